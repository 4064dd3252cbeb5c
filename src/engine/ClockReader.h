// Clock alignment for the sampling engine.
#pragma once

#include "support/Time.h"

namespace twk {

class ClockReader {
public:
  // Seconds from `t` to the next whole wall-clock second strictly after it,
  // raised to at least 0.01: always within [0.01, 1.0].
  static double delayToNextSecond(Time t);
};

} // namespace twk
