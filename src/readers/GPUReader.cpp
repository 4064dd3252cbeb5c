#include "readers/GPUReader.h"

#include <algorithm>

namespace twk {
namespace {

// The number under `key`, when it holds one.
std::optional<double> number(const RegistryDictionary &stats,
                             std::string_view key) {
  auto it = stats.find(key);
  if (it == stats.end())
    return std::nullopt;
  return it->second.asDouble();
}

} // namespace

GPUReader::GPUReader(const Registry &registry) : registry_(registry) {}

GPUMetrics GPUReader::sample() const {
  return fromAccelerators(registry_.matchingServices("IOAccelerator"));
}

GPUMetrics GPUReader::fromAccelerators(
    const std::optional<std::vector<RegistryEntry>> &services) {
  GPUMetrics m;
  if (!services)
    return m;
  double utilization = 0;
  double frequency = 0;
  for (const auto &service : *services) {
    const RegistryValue *property = service.property("PerformanceStatistics");
    const RegistryDictionary *stats =
        property ? property->asDictionary() : nullptr;
    if (!stats)
      continue;
    auto busy = number(*stats, "Device Utilization %");
    if (!busy)
      busy = number(*stats, "GPU Activity(%)");
    utilization = std::max(utilization, busy.value_or(0) / 100.0);
    if (auto clock = number(*stats, "Core Clock(MHz)"))
      frequency = std::max(frequency, *clock);
  }
  // The negated test also turns a NaN into 0.
  if (!(utilization > 0))
    utilization = 0;
  else if (utilization > 1)
    utilization = 1;
  m.utilization = utilization;
  m.frequencyMHz = frequency;
  return m;
}

} // namespace twk
