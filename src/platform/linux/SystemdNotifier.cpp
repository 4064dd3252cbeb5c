#include "platform/linux/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace twk {

void SystemdNotifier::notify(std::string_view state) {
  // Failures (no manager, a socket that went away) change nothing for the
  // helper: it serves the same either way.
  (void)sd_notify(0, std::string(state).c_str());
}

std::optional<std::chrono::microseconds>
SystemdNotifier::watchdogPeriod() const {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
    return std::nullopt;
  return std::chrono::microseconds(usec);
}

} // namespace twk
