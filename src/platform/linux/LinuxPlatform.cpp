#include "platform/linux/LinuxPlatform.h"

namespace twk {

LinuxPlatform::LinuxPlatform(SystemRoots roots)
    : roots_(std::move(roots)), registry_(roots_), processorCounters_(roots_),
      sysctl_(roots_), vmCounters_(roots_), networkInterfaces_(roots_),
      services_{SystemWallClock::instance(), registry_, processorCounters_,
                sysctl_, vmCounters_, networkInterfaces_} {}

} // namespace twk
