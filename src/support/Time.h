// A point in wall-clock time: seconds since 1970-01-01 00:00:00 UTC with the
// fraction of a second kept. This is also its JSON form.
#pragma once

#include <compare>

namespace twk {

struct Time {
  double secondsSince1970 = 0;

  // The start of year 1, the earliest time anything here compares against.
  static constexpr Time distantPast() { return Time{-62135596800.0}; }

  friend auto operator<=>(const Time &, const Time &) = default;
  // Seconds from `earlier` to this time.
  double operator-(const Time &earlier) const {
    return secondsSince1970 - earlier.secondsSince1970;
  }
  Time operator+(double seconds) const {
    return Time{secondsSince1970 + seconds};
  }
};

} // namespace twk
