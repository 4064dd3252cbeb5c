#include "processes/ProcessReader.h"
#include "processes/ProcessListing.h"
#include "processes/SocketListing.h"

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

ProcessReader::ProcessReader(ProcessSources sources, TickScheduler schedule) {
  configure(std::move(sources), std::move(schedule));
}

ProcessReader::~ProcessReader() = default;

ProcessReader &ProcessReader::shared() {
  static ProcessReader *instance = new ProcessReader();
  return *instance;
}

void ProcessReader::configure(ProcessSources sources, TickScheduler schedule) {
  std::lock_guard lock(stateLock_);
  if (sources_)
    return;
  sources_.emplace(std::move(sources));
  rankings_.emplace(sources_->counters, sources_->clock,
                    sources_->gpuUtilization, sources_->gpuClients);
  schedule_ = std::move(schedule);
}

void ProcessReader::start() {
  std::lock_guard lock(stateLock_);
  if (residentTick_ || !sources_ || !schedule_)
    return;
  // The tick belongs to this reader: once the reader is gone its firings
  // find the tick gone too and do nothing.
  residentTick_ = schedule_(kTickInterval, [this] { tick(); });
}

bool ProcessReader::started() const {
  std::lock_guard lock(stateLock_);
  return residentTick_ != nullptr;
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
  const Time began = sources_->clock.now();
  const std::vector<PSRow> ps = psSnapshot(sources_->commands);
  const std::vector<PSRow> busiest = ProcessRankings::candidates(ps);
  auto [gpu, power] = rankings_->samplePowerGpuOf(busiest, ps);
  store(ProcessCategory::cpu, topCPU(kListLength, ps));
  store(ProcessCategory::gpu, std::move(gpu));
  store(ProcessCategory::memory, topMemory(kListLength, ps));
  store(ProcessCategory::disk, rankings_->topDiskOf(kListLength, busiest));
  store(ProcessCategory::network,
        lsofConnections(sources_->commands, kListLength));
  store(ProcessCategory::power, std::move(power));
  const double took = sources_->clock.now() - began;
  lastTickSeconds_.store(took > 0 ? took : 0);
}

std::optional<double> ProcessReader::lastTickSeconds() const {
  const double seconds = lastTickSeconds_.load();
  if (seconds < 0)
    return std::nullopt;
  return seconds;
}

} // namespace twk
