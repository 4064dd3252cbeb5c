#include "platform/EventLoop.h"

#include "testkit/FakePlatform.h"
#include "testkit/FakeTaskQueue.h"

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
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
    q->post([&, i] {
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
  testing::FakeTaskQueue q;
  std::vector<TaskQueue::TimePoint> ticks;
  TaskQueue::TimePoint longTickEnd;
  RepeatingTimer timer(q, 0.1, [&] {
    ticks.push_back(q.now());
    // The first tick outlasts three and a half intervals.
    if (ticks.size() == 1) {
      q.elapse(350ms);
      longTickEnd = q.now();
    }
  });
  const auto start = q.now();
  timer.start(/*fireImmediately=*/true);
  q.advance(1s);
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_EQ(ticks[0], start);
  // The firings missed during the long tick collapse into one, due at
  // once...
  EXPECT_EQ(ticks[1], longTickEnd);
  // ...and the next one is a whole interval after that one was due.
  EXPECT_EQ(ticks[2], longTickEnd + 100ms);
  // Then one per interval, up to the second: 350 ms, 450 ms, ... 950 ms.
  EXPECT_EQ(ticks.size(), 8u);

  timer.cancel();
  q.advance(1s);
  EXPECT_EQ(ticks.size(), 8u) << "a cancelled timer fires no more";
  EXPECT_EQ(q.pendingTimers(), 0u);
}

// The real queues, in real time on purpose: a serial queue's timers set
// from another thread run in time order on its thread, a cancelled one
// never, and the main loop's alarm rings once, only when not silenced.
TEST(EventLoopTest, SerialQueueTimersAndMainAlarmRunOnTheirThreads) {
  EventLoop loop(1);
  SerialQueue q = loop.makeSerialQueue();
  std::mutex lock;
  std::vector<int> fired;
  std::set<std::thread::id> threads;
  std::promise<void> last;
  const auto now = q->now();
  const auto record = [&](int n) {
    std::lock_guard guard(lock);
    fired.push_back(n);
    threads.insert(std::this_thread::get_id());
  };
  q->postAt(now + 30ms, [&] { record(2); });
  const auto cancelled = q->postAt(now + 20ms, [&] { record(99); });
  q->postAt(now + 10ms, [&] { record(1); });
  q->postAt(now + 40ms, [&] {
    record(3);
    last.set_value();
  });
  q->cancel(cancelled);
  last.get_future().wait();
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  std::atomic<int> rings{0};
  std::thread::id mainId, rangOn;
  auto silenced = loop.makeMainAlarm([&] { ++rings; });
  auto alarm = loop.makeMainAlarm([&] {
    rangOn = std::this_thread::get_id();
    ++rings;
    loop.postToMain([&] { loop.stopMain(); });
  });
  silenced->ringAfter(0.02);
  silenced->silence();
  alarm->ringAfter(0.05);
  std::thread main([&] {
    mainId = std::this_thread::get_id();
    loop.runMain();
  });
  main.join();
  EXPECT_EQ(rings.load(), 1);
  EXPECT_EQ(rangOn, mainId);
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
      loop.mainQueue(), 0.01,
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

// Real time on purpose: the limit is a real wait.
TEST(EventLoopTest, ShutdownWithinGivesUpOnAStuckTask) {
  for (const bool serial : {false, true}) {
    SCOPED_TRACE(serial ? "serial queue" : "background pool");
    EventLoop loop(1);
    SerialQueue q = loop.makeSerialQueue();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    auto stuck = [&, released] {
      entered.set_value();
      released.wait();
    };
    if (serial)
      q->post(stuck);
    else
      loop.postBackground(stuck);
    entered.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.shutdownWithin(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    bool ranAfterShutdown = false;
    q->post([&] { ranAfterShutdown = true; });
    // Let the task end, so the loop can be destroyed in this test.
    release.set_value();
    EXPECT_TRUE(loop.shutdownWithin(5s));
    EXPECT_FALSE(ranAfterShutdown) << "a stopped queue drops its tasks";
  }
}

TEST(EventLoopTest, TimerDurationSaturates) {
  using D = std::chrono::steady_clock::duration;
  EXPECT_EQ(timerDuration(-1), D::zero());
  EXPECT_EQ(timerDuration(std::nan("")), D::zero());
  EXPECT_GT(timerDuration(1e300), timerDuration(1e6));
  EXPECT_EQ(timerDuration(0.5), std::chrono::milliseconds(500));
}

} // namespace
} // namespace twk
