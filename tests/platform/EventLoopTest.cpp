#include "platform/EventLoop.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopTest, RunOnMainAndWaitReturnsTheResultFromTheMainThread) {
  EventLoop loop(1);
  std::thread::id mainId;
  std::thread main([&] {
    mainId = std::this_thread::get_id();
    loop.runMain();
  });
  std::thread::id ranOn;
  auto r = loop.runOnMainAndWait([&] {
    ranOn = std::this_thread::get_id();
    return 42;
  });
  EXPECT_EQ(r, 42);
  EXPECT_EQ(ranOn, mainId);
  loop.stopMain();
  main.join();
}

TEST(EventLoopTest, RunOnMainAndWaitGivesNothingWhenTheLoopIsTornDown) {
  std::optional<int> result = 1;
  EventLoop loop(1);
  // Queued before the shutdown or asked after it: either way the task
  // never runs and the waiter is told so. The loop outlives the waiter.
  std::thread waiter([&] { result = loop.runOnMainAndWait([] { return 7; }); });
  loop.shutdown(); // the main loop never ran
  waiter.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(loop.runOnMainAndWait([] { return 8; }), std::nullopt);
}

TEST(EventLoopTest, SerialQueueRunsOneTaskAtATimeInOrder) {
  EventLoop loop(4);
  SerialQueue q = loop.makeSerialQueue();
  std::atomic<int> running{0}, maxRunning{0};
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 50; ++i)
    asio::post(q, [&, i] {
      maxRunning = std::max(maxRunning.load(), ++running);
      order.push_back(i);
      std::this_thread::sleep_for(100us);
      --running;
      if (i == 49)
        done.set_value();
    });
  done.get_future().wait();
  EXPECT_EQ(maxRunning.load(), 1);
  ASSERT_EQ(order.size(), 50u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(EventLoopTest, RepeatingTimerCollapsesFiringsDuringALongTick) {
  // The interval is long enough that a loaded machine's scheduling delay
  // cannot pass for it; the first tick outlasts three and a half of them.
  constexpr auto kInterval = 100ms;
  EventLoop loop(2);
  SerialQueue q = loop.makeSerialQueue();
  std::vector<std::chrono::steady_clock::time_point> ticks;
  std::chrono::steady_clock::time_point longTickEnd;
  std::promise<void> done;
  RepeatingTimer *timerPtr = nullptr;
  auto timer = std::make_unique<RepeatingTimer>(q, 0.1, [&] {
    ticks.push_back(std::chrono::steady_clock::now());
    if (ticks.size() == 1) {
      std::this_thread::sleep_for(350ms);
      longTickEnd = std::chrono::steady_clock::now();
    }
    if (ticks.size() == 3) {
      timerPtr->cancel();
      done.set_value();
    }
  });
  timerPtr = timer.get();
  asio::post(q, [&] { timer->start(/*fireImmediately=*/true); });
  done.get_future().wait();
  // The firings missed during the long tick collapse into one, due at once:
  // it comes sooner than a whole interval after the long tick...
  EXPECT_LT(ticks[1] - longTickEnd, kInterval);
  // ...and the next one is a whole interval after that one was due, so
  // never earlier than an interval after the long tick ended. (The timer
  // never fires early; only a late tick can make a gap longer.)
  EXPECT_GE(ticks[2] - longTickEnd, kInterval);
  std::promise<void> destroyed;
  asio::post(q, [&] {
    timer.reset();
    destroyed.set_value();
  });
  destroyed.get_future().wait();
}

// Every kind of task the loop runs: a throw is logged once and the thread
// that ran it goes on with the next task.
TEST(EventLoopTest, TasksThatThrowAreLoggedAndTheLoopRunsOn) {
  testing::FakeLog log;
  EventLoop loop(1, &log);
  std::promise<void> backgroundAfter;
  loop.postBackground([] { throw std::runtime_error("background boom"); });
  loop.postBackground([&] { backgroundAfter.set_value(); });
  backgroundAfter.get_future().wait();

  int ticks = 0;
  RepeatingTimer timer(
      loop.mainExecutor(), 0.01,
      [&] {
        if (++ticks == 1)
          throw std::runtime_error("tick boom");
        if (ticks == 3)
          loop.stopMain();
      },
      &log, "[TWK] test timer");
  loop.postToMain([] { throw std::runtime_error("main boom"); });
  loop.postToMain([&] { timer.start(/*fireImmediately=*/true); });
  loop.runMain();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{
                "[TWKHelper] background task failed: "
                "background boom",
                "[TWKHelper] main-thread task failed: main boom",
                "[TWK] test timer failed: tick boom"}));
}

TEST(EventLoopTest, ShutdownWithinGivesUpOnAStuckTask) {
  EventLoop loop(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> entered;
  loop.postBackground([&, released] {
    entered.set_value();
    released.wait();
  });
  entered.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.shutdownWithin(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Let the task end, so the loop can be destroyed in this test.
  release.set_value();
  EXPECT_TRUE(loop.shutdownWithin(5s));
}

TEST(EventLoopTest, TimerDurationSaturates) {
  EXPECT_EQ(timerDuration(-1), asio::steady_timer::duration::zero());
  EXPECT_EQ(timerDuration(std::nan("")), asio::steady_timer::duration::zero());
  EXPECT_GT(timerDuration(1e300), timerDuration(1e6));
  EXPECT_EQ(timerDuration(0.5), std::chrono::milliseconds(500));
}

} // namespace
} // namespace twk
