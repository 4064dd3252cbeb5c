/*
 * Ties the service manager's keep-alive to two signs of life: the timer's task running on the main
 * queue, and published() having stored a recent clock reading. Each tick compares that reading
 * with the clock and stays silent once it is too old. The reading is atomic because publications
 * may come from other threads.
 */
#include "app/ServiceWatchdog.h"

#include "engine/MonitorEngine.h"
#include "platform/EventLoop.h"
#include "support/NumberFormat.h"

#include <algorithm>

namespace twk {

std::string readyNotification(std::uint16_t port, double updateInterval) {
  const double interval =
      std::max(updateInterval, MonitorEngine::kMinTimerIntervalSeconds);
  return "READY=1\nSTATUS=Serving snapshots, top processes and metrics on "
         "127.0.0.1:" +
         std::to_string(port) + "; sampling every " +
         number::shortest(interval) + " s";
}

// With a 10 s period and a 5 s interval, passes may be 15 s apart. lastPublished_ calls clock_, so
// clock_ must stay declared before it.
ServiceWatchdog::ServiceWatchdog(ServiceNotifier &notifier,
                                 TaskQueue &mainQueue,
                                 std::chrono::microseconds period,
                                 double updateInterval, Clock clock)
    : notifier_(notifier), queue_(mainQueue), period_(period),
      staleAfter_(std::max<std::chrono::steady_clock::duration>(
          period, timerDuration(3.0 * updateInterval))),
      clock_(std::move(clock)),
      lastPublished_(clock_().time_since_epoch().count()) {}

// Defined here because unique_ptr needs the complete RepeatingTimer to destroy it.
ServiceWatchdog::~ServiceWatchdog() = default;

void ServiceWatchdog::start() {
  const double seconds = std::chrono::duration<double>(period_).count() / 2.0;
  timer_ =
      std::make_unique<RepeatingTimer>(queue_, seconds, [this] { tick(); });
  timer_->start(/*fireImmediately=*/true);
}

void ServiceWatchdog::published() {
  lastPublished_ = clock_().time_since_epoch().count();
}

bool ServiceWatchdog::tick() {
  const std::chrono::steady_clock::time_point last{
      std::chrono::steady_clock::duration{lastPublished_.load()}};
  if (clock_() - last > staleAfter_)
    return false;
  notifier_.notify("WATCHDOG=1");
  return true;
}

} // namespace twk
