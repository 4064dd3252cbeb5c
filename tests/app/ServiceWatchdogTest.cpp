#include "app/ServiceWatchdog.h"

#include "testkit/FakeTaskQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;

struct RecordingNotifier : ServiceNotifier {
  void notify(std::string_view state) override { sent.emplace_back(state); }
  std::optional<std::chrono::microseconds> watchdogPeriod() const override {
    return std::nullopt;
  }
  std::vector<std::string> sent;
};

TEST(ServiceWatchdogTest, ReadinessSaysWhatIsServedAndHowOftenItSamples) {
  const struct {
    std::uint16_t port;
    double interval;
    const char *status;
  } kCases[] = {
      {18932, 1.0, "127.0.0.1:18932; sampling every 1 s"},
      {40000, 2.5, "127.0.0.1:40000; sampling every 2.5 s"},
      // The engine's timer runs no faster than every 0.1 s.
      {18932, 0.01, "127.0.0.1:18932; sampling every 0.1 s"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(readyNotification(c.port, c.interval),
              std::string("READY=1\nSTATUS=Serving snapshots, top processes "
                          "and metrics on ") +
                  c.status);
  }
}

TEST(ServiceWatchdogTest, KeepAlivesOnlyWhilePassesArePublished) {
  RecordingNotifier notifier;
  testing::FakeTaskQueue queue;
  auto now = std::chrono::steady_clock::time_point{};
  // A 10 s period with passes every second: stale after 10 s.
  ServiceWatchdog watchdog(notifier, queue, 10s, 1.0, [&] { return now; });
  const struct {
    std::chrono::seconds advance;
    bool publish;
    bool sent;
  } kSteps[] = {
      {0s, false, true},  // the start counts as a publication
      {10s, false, true}, // still within the period
      {1s, false, false}, // 11 s without a pass: the main thread is stuck
      {0s, true, true},   // a pass again
      {5s, true, true},   {9s, false, true}, {2s, false, false},
  };
  for (const auto &step : kSteps) {
    now += step.advance;
    if (step.publish)
      watchdog.published();
    const auto before = notifier.sent.size();
    EXPECT_EQ(watchdog.tick(), step.sent);
    EXPECT_EQ(notifier.sent.size(), before + (step.sent ? 1 : 0));
  }
  for (const auto &s : notifier.sent)
    EXPECT_EQ(s, "WATCHDOG=1");
}

TEST(ServiceWatchdogTest, SlowSamplingWidensTheWindow) {
  RecordingNotifier notifier;
  testing::FakeTaskQueue queue;
  auto now = std::chrono::steady_clock::time_point{};
  // Passes every 20 s against a 10 s period: three intervals of slack.
  ServiceWatchdog watchdog(notifier, queue, 10s, 20.0, [&] { return now; });
  now += 59s;
  EXPECT_TRUE(watchdog.tick());
  now += 2s;
  EXPECT_FALSE(watchdog.tick());
}

// The keep-alives on the main queue's time: one at the start, then one per
// half period while passes flow, none once they stop.
TEST(ServiceWatchdogTest, KeepAlivesFollowTheTimerAtHalfThePeriod) {
  RecordingNotifier notifier;
  testing::FakeTaskQueue queue;
  ServiceWatchdog watchdog(notifier, queue, 10s, 1.0,
                           [&] { return queue.now(); });
  watchdog.start();
  queue.advance(0s);
  EXPECT_EQ(notifier.sent.size(), 1u);
  for (int i = 0; i < 4; ++i) {
    queue.advance(5s);
    watchdog.published();
  }
  EXPECT_EQ(notifier.sent.size(), 5u);
  queue.advance(30s); // no passes: the first tick past 10 s sends nothing
  EXPECT_EQ(notifier.sent.size(), 7u);
}

} // namespace
} // namespace twk
