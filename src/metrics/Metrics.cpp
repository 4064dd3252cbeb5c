#include "metrics/Metrics.h"

#include "platform/Clock.h"

namespace twk {

SystemSnapshot SystemSnapshot::makeDefault(const WallClock &wallClock) {
  SystemSnapshot s;
  // The timestamp is read first so it is never later than the clock.
  s.timestamp = wallClock.now();
  s.clock.now = wallClock.now();
  return s;
}

} // namespace twk
