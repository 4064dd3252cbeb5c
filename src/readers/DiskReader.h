// Disk read and write rates, summed over every block-storage driver in the
// registry.
#pragma once

#include "metrics/Metrics.h"
#include "platform/PlatformServices.h"
#include "readers/CounterRate.h"

#include <cstdint>
#include <optional>

namespace twk {

class DiskReader {
public:
  explicit DiskReader(const PlatformServices &platform);

  // Rates over the wall-clock time since the previous sample (0 on the
  // first), and the bytes counted so far when some driver has them. Never
  // fails.
  DiskMetrics sample();

private:
  struct Counters {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
  };

  // Bytes read and written, summed over the drivers' "Statistics"; nothing
  // when the drivers cannot be looked up or none has statistics.
  std::optional<Counters> readCounters() const;

  const Registry &registry_;
  const WallClock &clock_;
  // Read and written bytes.
  CounterRates<2> rates_;
};

} // namespace twk
