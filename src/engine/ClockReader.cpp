#include "engine/ClockReader.h"

#include <algorithm>
#include <cmath>

namespace twk {

double ClockReader::delayToNextSecond(Time t) {
  // Time zones are whole seconds away from UTC, so the next whole second of
  // the local calendar is the next whole second since 1970.
  const double s = t.secondsSince1970;
  double delay = 1.0;
  if (std::isfinite(s)) {
    const double next = std::floor(s) + 1.0;
    delay = next - s;
    if (!(delay > 0) || delay > 1.0)
      delay = 1.0;
  }
  return std::max(delay, 0.01);
}

} // namespace twk
