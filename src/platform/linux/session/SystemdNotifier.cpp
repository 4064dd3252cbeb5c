#include "platform/linux/session/SystemdNotifier.h"

#include "platform/UniqueFd.h"
#include "support/ParseNumber.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace twk {

std::optional<NotifyAddress> parseNotifyAddress(std::string_view text) {
  NotifyAddress a;
  a.address.sun_family = AF_UNIX;
  if (text.size() < 2 || (text[0] != '/' && text[0] != '@'))
    return std::nullopt;
  // A path needs room for its terminating NUL; an abstract name has none.
  const std::size_t room = sizeof a.address.sun_path - (text[0] == '/' ? 1 : 0);
  if (text.size() > room)
    return std::nullopt;
  std::memcpy(a.address.sun_path, text.data(), text.size());
  if (text[0] == '@')
    a.address.sun_path[0] = '\0';
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                    text.size() + (text[0] == '/' ? 1 : 0));
  return a;
}

SystemdNotifier::SystemdNotifier()
    : SystemdNotifier(
          [](const char *name) -> const char * { return std::getenv(name); }) {}

SystemdNotifier::SystemdNotifier(const GetEnv &getEnv) {
  if (const char *socket = getEnv("NOTIFY_SOCKET"))
    address_ = parseNotifyAddress(socket);
  const char *usecText = getEnv("WATCHDOG_USEC");
  const auto usec =
      usecText ? parseWhole<std::uint64_t>(usecText) : std::nullopt;
  if (!usec || *usec == 0)
    return;
  // The period is meant for the process the manager started; a child that
  // inherited the variables has no watchdog.
  if (const char *pidText = getEnv("WATCHDOG_PID")) {
    const auto pid = parseWhole<pid_t>(pidText);
    if (!pid || *pid != ::getpid())
      return;
  }
  watchdogPeriod_ = std::chrono::microseconds(*usec);
}

void SystemdNotifier::notify(std::string_view state) {
  if (!address_)
    return;
  // A socket per datagram: states are rare (readiness, a keep-alive every
  // few seconds, stopping), and nothing is held open between them. The send
  // never blocks the caller, and a failure changes nothing for the helper:
  // it serves the same either way.
  const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    ++failedSends_;
    return;
  }
  const ssize_t sent = ::sendto(
      fd.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
      reinterpret_cast<const sockaddr *>(&address_->address), address_->length);
  if (sent != static_cast<ssize_t>(state.size()))
    ++failedSends_;
}

std::optional<std::chrono::microseconds>
SystemdNotifier::watchdogPeriod() const {
  return watchdogPeriod_;
}

} // namespace twk
