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

GPUReader::GPUReader(const Registry &registry, const GPUClientSource *clients,
                     const WallClock *clock)
    : registry_(registry), clients_(clock ? clients : nullptr), clock_(clock) {}

GPUReader::Reading GPUReader::read() const {
  std::map<std::string, double> clientUse;
  if (clients_) {
    const GPUClientsReading reading{clients_->readDRMClients(), {}};
    std::lock_guard lock(usageLock_);
    clientUse = usage_.update(reading, clock_->now()).byDevice;
  }
  return describe(registry_.matchingServices("IOAccelerator"), clientUse);
}

GPUReader::Reading
GPUReader::describe(const std::optional<std::vector<RegistryEntry>> &services,
                    const std::map<std::string, double> &clientUse) {
  Reading r;
  if (!services)
    return r;
  double utilization = 0;
  double frequency = 0;
  double maxFrequency = 0;
  double temperature = 0;
  bool decided = false;
  for (const auto &service : *services) {
    const RegistryValue *property = service.property("PerformanceStatistics");
    const RegistryDictionary *stats =
        property ? property->asDictionary() : nullptr;
    if (!stats)
      continue;
    auto busy = number(*stats, "Device Utilization %");
    if (!busy)
      busy = number(*stats, "GPU Activity(%)");
    if (!busy) {
      const auto device = stats->find("DRM Device");
      const std::string *pdev =
          device != stats->end() ? device->second.asText() : nullptr;
      if (pdev)
        if (const auto it = clientUse.find(*pdev); it != clientUse.end())
          busy = it->second * 100.0;
    }
    const double use = busy.value_or(0) / 100.0;
    // The first accelerator, or a busier one, is the one described: its
    // own power and temperature go with the utilisation.
    if (!decided || use > utilization) {
      decided = true;
      utilization = std::max(utilization, use);
      r.cardWatts = number(*stats, "Card Power(W)");
      temperature = number(*stats, "Temperature(C)").value_or(0);
    }
    if (auto clock = number(*stats, "Core Clock(MHz)"))
      frequency = std::max(frequency, *clock);
    if (auto max = number(*stats, "Max Clock(MHz)"))
      maxFrequency = std::max(maxFrequency, *max);
  }
  // The negated test also turns a NaN into 0.
  if (!(utilization > 0))
    utilization = 0;
  else if (utilization > 1)
    utilization = 1;
  r.metrics.utilization = utilization;
  r.metrics.frequencyMHz = frequency;
  r.metrics.maxFrequencyMHz = maxFrequency;
  r.metrics.temperatureC = temperature > 0 ? temperature : 0;
  if (r.cardWatts && !(*r.cardWatts >= 0))
    r.cardWatts.reset();
  return r;
}

} // namespace twk
