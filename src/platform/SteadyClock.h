// The monotonic clock, for how old a reading is or how long something took.
// Adapters whose behaviour depends on elapsed time take one of these, so
// their tests move time by hand instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace twk {

// The current point on a clock that never goes back.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Seconds on a clock that never goes back, from an arbitrary origin.
using MonotonicSeconds = std::function<double()>;

// The real steady clock, in seconds.
inline double steadySeconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace twk
