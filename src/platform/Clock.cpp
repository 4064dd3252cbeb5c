#include "platform/Clock.h"

#include <chrono>

namespace twk {

Time SystemWallClock::now() const {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  return Time{duration<double>(since).count()};
}

const SystemWallClock &SystemWallClock::instance() {
  static const SystemWallClock clock;
  return clock;
}

} // namespace twk
