// The service manager that started the helper, if any: it hears when the
// helper is ready, its watchdog keep-alives, and when it is stopping.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace twk {

class ServiceNotifier {
public:
  virtual ~ServiceNotifier() = default;
  // Sends one state assignment ("READY=1", "WATCHDOG=1", "STOPPING=1");
  // does nothing when no manager listens.
  virtual void notify(std::string_view state) = 0;
  // The watchdog period the manager asked for; nothing when it set none.
  virtual std::optional<std::chrono::microseconds> watchdogPeriod() const = 0;
};

} // namespace twk
