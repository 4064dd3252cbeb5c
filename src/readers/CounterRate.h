// Rates from cumulative counters read at two wall-clock times.
#pragma once

#include <cstdint>

namespace twk {

// (current - previous) / seconds. A counter that went down (a device went
// away, a reset) contributes 0, and so does an elapsed time that is not
// positive: neither ever gives a negative or huge rate.
inline double counterRate(std::uint64_t previous, std::uint64_t current,
                          double seconds) {
  if (!(seconds > 0) || current < previous)
    return 0.0;
  return static_cast<double>(current - previous) / seconds;
}

} // namespace twk
