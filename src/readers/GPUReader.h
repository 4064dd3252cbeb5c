// GPU utilisation and core clock from the performance statistics that every
// graphics accelerator publishes in the registry: the busiest accelerator
// decides the utilisation and the fastest clock the frequency.
#pragma once

#include "metrics/Metrics.h"
#include "platform/Registry.h"

#include <optional>
#include <vector>

namespace twk {

class GPUReader {
public:
  explicit GPUReader(const Registry &registry);

  // Utilisation (0 to 1) and frequency in MHz; the maximum frequency and the
  // temperature are left at 0. Keeps no state, so two threads may call it at
  // once.
  GPUMetrics sample() const;

  // The record for the accelerator services of one lookup; nothing means
  // the lookup failed.
  static GPUMetrics
  fromAccelerators(const std::optional<std::vector<RegistryEntry>> &services);

private:
  const Registry &registry_;
};

} // namespace twk
