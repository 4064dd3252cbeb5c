#include "platform/linux/LinuxPlatform.h"

namespace twk {

LinuxPlatform::LinuxPlatform(SystemRoots roots)
    : roots_(std::move(roots)), registry_(roots_), powerSources_(roots_),
      temperatureSensors_(roots_), services_{SystemWallClock::instance(),
                                             registry_, powerSources_,
                                             temperatureSensors_} {}

} // namespace twk
