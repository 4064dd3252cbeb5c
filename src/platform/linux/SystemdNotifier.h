// ServiceNotifier for systemd, through libsystemd's sd_notify: the socket
// named by NOTIFY_SOCKET, and the period of WATCHDOG_USEC when WATCHDOG_PID
// is unset or this process. Without NOTIFY_SOCKET every call does nothing.
#pragma once

#include "platform/ServiceNotifier.h"

namespace twk {

class SystemdNotifier final : public ServiceNotifier {
public:
  void notify(std::string_view state) override;
  std::optional<std::chrono::microseconds> watchdogPeriod() const override;
};

} // namespace twk
