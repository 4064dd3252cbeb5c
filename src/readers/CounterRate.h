// Rates from cumulative counters read at two wall-clock times.
#pragma once

#include "support/Time.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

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

// N cumulative counters read once per pass, with the time of the last
// reading: each reading gives every counter's rate since the previous one
// and becomes the base of the next, whatever the rates were (a lower value,
// or a clock that stood still or went back, gives 0 and is the new base).
template <std::size_t N> class CounterRates {
public:
  using Counters = std::array<std::uint64_t, N>;
  using Rates = std::array<double, N>;

  // All rates 0 on the first reading.
  Rates update(const Counters &current, Time now) {
    Rates rates{};
    if (previous_) {
      const double seconds = now - previous_->time;
      for (std::size_t i = 0; i < N; ++i)
        rates[i] = counterRate(previous_->counters[i], current[i], seconds);
    }
    previous_ = Previous{current, now};
    return rates;
  }

private:
  struct Previous {
    Counters counters;
    Time time;
  };
  std::optional<Previous> previous_;
};

} // namespace twk
