// Upload and download rates and running totals, summed over the Ethernet
// and Wi-Fi interfaces whose names begin with "en".
#pragma once

#include "metrics/Metrics.h"
#include "platform/PlatformServices.h"
#include "readers/CounterRate.h"

#include <cstdint>
#include <optional>

namespace twk {

class NetworkReader {
public:
  explicit NetworkReader(const PlatformServices &platform);

  // Rates over the wall-clock time since the previous sample (0 on the
  // first); totals as the interfaces count them. Never fails.
  NetworkMetrics sample();

private:
  struct Counters {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
  };

  // The received and sent bytes of the counted interfaces; (0, 0) when the
  // interface list cannot be read.
  Counters readCounters() const;

  const NetworkInterfaces &interfaces_;
  const WallClock &clock_;
  // Received and sent bytes.
  CounterRates<2> rates_;
};

} // namespace twk
