// Feeds the service manager's watchdog from the main thread, and only while
// sampling passes keep being published: a wedged main thread (which would
// hang every snapshot request) or a pass that never ends stops the
// keep-alives, and the manager restarts the helper.
#pragma once

#include "platform/ServiceNotifier.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace twk {

// The readiness message: "READY=1" and the status line the service
// manager shows, saying what the helper serves on `port` and how often it
// samples (`updateInterval` seconds, as the engine's timer runs it).
std::string readyNotification(std::uint16_t port, double updateInterval);

class RepeatingTimer;
class TaskQueue;

class ServiceWatchdog {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `period` is the manager's watchdog period; `updateInterval` the
  // engine's sampling interval in seconds. Passes count as flowing while
  // the last one was published within the longer of the period and three
  // intervals (the helper's start counts as a publication). The keep-alives
  // go from `mainQueue`, which must outlive the watchdog.
  ServiceWatchdog(ServiceNotifier &notifier, TaskQueue &mainQueue,
                  std::chrono::microseconds period, double updateInterval,
                  Clock clock = std::chrono::steady_clock::now);
  ~ServiceWatchdog();
  ServiceWatchdog(const ServiceWatchdog &) = delete;
  ServiceWatchdog &operator=(const ServiceWatchdog &) = delete;

  // Starts the keep-alive timer at half the period. Main thread.
  void start();
  // A pass was published. Any thread.
  void published();
  // One timer firing: sends "WATCHDOG=1" when passes are flowing; returns
  // whether it did. Main thread.
  bool tick();

private:
  ServiceNotifier &notifier_;
  TaskQueue &queue_;
  const std::chrono::microseconds period_;
  const std::chrono::steady_clock::duration staleAfter_;
  Clock clock_;
  // The clock's reading at the last publication, since its epoch.
  std::atomic<std::chrono::steady_clock::rep> lastPublished_;
  std::unique_ptr<RepeatingTimer> timer_;
};

} // namespace twk
