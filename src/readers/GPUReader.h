// GPU utilisation and core clock from the performance statistics that every
// graphics accelerator publishes in the registry: the busiest accelerator
// decides the utilisation and the fastest clock the frequency. An
// accelerator without a busy figure of its own takes the use its DRM
// clients' counters show, where a client source is given.
#pragma once

#include "metrics/Metrics.h"
#include "platform/Clock.h"
#include "platform/GPUClientUsage.h"
#include "platform/GPUClients.h"
#include "platform/Registry.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace twk {

class GPUReader {
public:
  explicit GPUReader(const Registry &registry);
  // With the DRM clients' counters, read at `clock`'s time.
  GPUReader(const Registry &registry, const GPUClientSource *clients,
            const WallClock *clock);

  struct Reading {
    // Utilisation (0 to 1), frequency and, where an accelerator reports
    // them, the maximum frequency and the temperature.
    GPUMetrics metrics;
    // The watts of the accelerator that decided the utilisation, when it
    // measures its own (a discrete card).
    std::optional<double> cardWatts;
  };

  // Safe from two threads at once.
  GPUMetrics sample() const { return read().metrics; }
  Reading read() const;

  // The record for the accelerator services of one lookup; nothing means
  // the lookup failed. `clientUse` holds each device's use from its
  // clients, by the bus address the service names as "DRM Device".
  static GPUMetrics
  fromAccelerators(const std::optional<std::vector<RegistryEntry>> &services) {
    return describe(services, {}).metrics;
  }
  static Reading
  describe(const std::optional<std::vector<RegistryEntry>> &services,
           const std::map<std::string, double> &clientUse);

private:
  const Registry &registry_;
  const GPUClientSource *clients_ = nullptr;
  const WallClock *clock_ = nullptr;
  mutable std::mutex usageLock_;
  mutable GPUClientUsage usage_;
};

} // namespace twk
