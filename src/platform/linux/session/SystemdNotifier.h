// ServiceNotifier for systemd. Each state goes out as one datagram to the
// socket named by NOTIFY_SOCKET: a path ("/run/...") or an abstract address
// ("@name"). That datagram is systemd's documented, stable notification
// protocol, spoken here directly so that the helper does not load libsystemd
// and the libraries behind it. The watchdog period is WATCHDOG_USEC when
// WATCHDOG_PID is unset or this process. Without NOTIFY_SOCKET, or with an
// address it cannot use, every call does nothing.
#pragma once

#include "platform/Environment.h"
#include "platform/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <optional>

namespace twk {

// A socket address and the length to pass with it.
struct NotifyAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// NOTIFY_SOCKET's value as an address: nothing when it is neither an
// absolute path nor an abstract "@name", or too long for a socket address.
std::optional<NotifyAddress> parseNotifyAddress(std::string_view text);

class SystemdNotifier final : public ServiceNotifier {
public:
  // The variables are read at construction: from the process's environment,
  // or from getEnv.
  SystemdNotifier();
  explicit SystemdNotifier(const GetEnv &getEnv);

  void notify(std::string_view state) override;
  std::optional<std::chrono::microseconds> watchdogPeriod() const override;

  // Datagrams that could not be sent (no listener, a full queue).
  unsigned failedSends() const { return failedSends_.load(); }

private:
  std::optional<NotifyAddress> address_;
  std::optional<std::chrono::microseconds> watchdogPeriod_;
  std::atomic<unsigned> failedSends_{0};
};

} // namespace twk
