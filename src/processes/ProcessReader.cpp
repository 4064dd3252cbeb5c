#include "processes/ProcessReader.h"

#include <algorithm>

namespace twk {

std::string_view rawValue(ProcessCategory category) {
  switch (category) {
  case ProcessCategory::cpu: return "cpu";
  case ProcessCategory::gpu: return "gpu";
  case ProcessCategory::memory: return "memory";
  case ProcessCategory::disk: return "disk";
  case ProcessCategory::network: return "network";
  case ProcessCategory::power: return "power";
  }
  return "cpu";
}

std::optional<ProcessCategory> processCategoryFromRaw(std::string_view raw) {
  for (ProcessCategory c : kAllProcessCategories)
    if (rawValue(c) == raw)
      return c;
  return std::nullopt;
}

ProcessReader &ProcessReader::shared() {
  static ProcessReader *instance = new ProcessReader();
  return *instance;
}

std::vector<TopProcess> ProcessReader::cached(ProcessCategory category,
                                              std::size_t count) const {
  std::lock_guard lock(resultsLock_);
  auto it = lastResults_.find(category);
  if (it == lastResults_.end())
    return {};
  const auto &list = it->second;
  const auto n = std::min(count, list.size());
  return std::vector<TopProcess>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
}

void ProcessReader::store(ProcessCategory category,
                          std::vector<TopProcess> ranking) {
  if (ranking.empty())
    return;
  std::lock_guard lock(resultsLock_);
  lastResults_[category] = std::move(ranking);
}

} // namespace twk
