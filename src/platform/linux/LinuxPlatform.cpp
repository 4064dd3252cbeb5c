#include "platform/linux/LinuxPlatform.h"

namespace twk {

LinuxPlatform::LinuxPlatform(SystemRoots roots)
    : roots_(std::move(roots)), registry_(roots_),
      commands_(roots_, SystemWallClock::instance()), taskCounters_(roots_),
      services_{SystemWallClock::instance(), registry_, commands_,
                taskCounters_} {}

} // namespace twk
