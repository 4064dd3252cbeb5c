#include "processes/ProcessReader.h"

#include <algorithm>

namespace twk {

std::string_view rawValue(ProcessCategory category) {
  switch (category) {
  case ProcessCategory::cpu:
    return "cpu";
  case ProcessCategory::gpu:
    return "gpu";
  case ProcessCategory::memory:
    return "memory";
  case ProcessCategory::disk:
    return "disk";
  case ProcessCategory::network:
    return "network";
  case ProcessCategory::power:
    return "power";
  }
  return "cpu";
}

std::optional<ProcessCategory> processCategoryFromRaw(std::string_view raw) {
  for (ProcessCategory c : kAllProcessCategories)
    if (rawValue(c) == raw)
      return c;
  return std::nullopt;
}

ProcessReader::ProcessReader() = default;

ProcessReader::ProcessReader(ProcessSources sources, SerialQueue workQueue) {
  configure(std::move(sources), std::move(workQueue));
}

ProcessReader::~ProcessReader() = default;

ProcessReader &ProcessReader::shared() {
  static ProcessReader *instance = new ProcessReader();
  return *instance;
}

void ProcessReader::configure(ProcessSources sources, SerialQueue workQueue) {
  std::lock_guard lock(stateLock_);
  if (sources_)
    return;
  sources_.emplace(std::move(sources));
  workQueue_.emplace(std::move(workQueue));
}

void ProcessReader::start() {
  std::lock_guard lock(stateLock_);
  if (residentTimer_ || !sources_)
    return;
  // The timer belongs to this reader: once the reader is gone its firings
  // find the timer gone too and do nothing.
  residentTimer_ = std::make_unique<RepeatingTimer>(
      *workQueue_, kTickInterval, [this] { tick(); }, nullptr,
      "[TWKHelper] process sampler tick");
  residentTimer_->start(/*fireImmediately=*/true);
}

bool ProcessReader::started() const {
  std::lock_guard lock(stateLock_);
  return residentTimer_ != nullptr;
}

std::vector<TopProcess> ProcessReader::cached(ProcessCategory category,
                                              std::size_t count) const {
  std::lock_guard lock(resultsLock_);
  auto it = lastResults_.find(category);
  if (it == lastResults_.end())
    return {};
  const auto &list = it->second;
  const auto n = std::min(count, list.size());
  return std::vector<TopProcess>(list.begin(),
                                 list.begin() + static_cast<std::ptrdiff_t>(n));
}

void ProcessReader::store(ProcessCategory category,
                          std::vector<TopProcess> ranking) {
  if (ranking.empty())
    return;
  std::lock_guard lock(resultsLock_);
  lastResults_[category] = std::move(ranking);
}

void ProcessReader::tick() {
  if (!sources_)
    return;
  const std::vector<PSRow> ps = psSnapshot();
  auto [gpu, energy] = samplePowerGpu(ps);
  for (ProcessCategory category : kAllProcessCategories) {
    std::vector<TopProcess> list;
    switch (category) {
    case ProcessCategory::cpu:
      list = topCPU(kListLength, ps);
      break;
    case ProcessCategory::gpu:
      list = std::move(gpu);
      break;
    case ProcessCategory::memory:
      list = topMemory(kListLength, ps);
      break;
    case ProcessCategory::disk:
      list = topDisk(kListLength, ps);
      break;
    case ProcessCategory::network:
      list = lsofConnections(kListLength);
      break;
    case ProcessCategory::power:
      list = std::move(energy);
      break;
    }
    store(category, std::move(list));
  }
}

} // namespace twk
