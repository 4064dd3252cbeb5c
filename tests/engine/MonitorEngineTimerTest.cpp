#include "engine/MonitorEngine.h"

#include "engine/EngineFixture.h"
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

// When passes run: aligned to the whole second, one per interval, never
// two at once, a slow one named once; on the queue's time, which the test
// moves.
namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::EngineFixture;

TEST_F(EngineFixture, StartLogsAndBeginsAtTheNextWholeSecond) {
  // 0.9 s past a whole second: the first pass comes 0.1 s later.
  platform.clock.set(Time{1734441234.9});
  auto engine = makeEngine();
  const int before = platform.processorCounters.reads;
  engine->start();
  queue->advance(90ms);
  EXPECT_FALSE(engine->timerRunning());
  EXPECT_EQ(platform.processorCounters.reads, before);
  queue->advance(20ms);
  EXPECT_TRUE(engine->timerRunning());
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"[TWK] engine.start 调用",
                                      "[TWK] scheduleTimer 触发"}));
  // The first pass ran at once and has been published.
  EXPECT_EQ(platform.processorCounters.reads, before + 1);
  EXPECT_EQ(engine->snapshot().timestamp.secondsSince1970, 1734441234.9);
  // Then one pass per interval.
  queue->advance(3s);
  EXPECT_EQ(platform.processorCounters.reads, before + 4);
}

TEST_F(EngineFixture, SecondStartOnlyLogs) {
  platform.clock.set(Time{1734441234.99});
  auto engine = makeEngine();
  const int before = platform.processorCounters.reads;
  engine->start();
  queue->advance(100ms);
  ASSERT_TRUE(engine->timerRunning());
  engine->start();
  queue->advance(100ms);
  EXPECT_EQ(log.outLines().size(), 4u);
  EXPECT_TRUE(engine->timerRunning());
  EXPECT_EQ(platform.processorCounters.reads, before + 1)
      << "a second start runs no pass of its own";
  queue->advance(1s);
  EXPECT_EQ(platform.processorCounters.reads, before + 2)
      << "nor a second timer";
}

TEST_F(EngineFixture, ReleasedEngineDoesNothing) {
  platform.clock.set(Time{1734441234.99});
  auto engine = makeEngine();
  const int before = platform.processorCounters.reads;
  engine->start();
  std::weak_ptr<MonitorEngine> weak = engine;
  engine.reset();
  queue->advance(2s);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(log.outLines().back(), "[TWK] scheduleTimer 触发");
  EXPECT_EQ(platform.processorCounters.reads, before);
}

// What the observers and the settings reach may go once stop() returns.
TEST_F(EngineFixture, StoppedEngineRunsNoMorePasses) {
  for (const bool afterFirstPass : {false, true}) {
    SCOPED_TRACE(afterFirstPass ? "stopped while sampling"
                                : "stopped before the first pass");
    platform.clock.set(Time{1734441234.5});
    auto engine = makeEngine();
    int published = 0;
    engine->addPublishObserver([&](const SystemSnapshot &) { ++published; });
    engine->start();
    if (afterFirstPass)
      queue->advance(600ms);
    engine->stop();
    queue->advance(5s);
    EXPECT_EQ(published, afterFirstPass ? 1 : 0);
    EXPECT_EQ(queue->pendingTimers(), 0u);
  }
}

struct ShortIntervalEngine : EngineFixture {
  ShortIntervalEngine() : EngineFixture(0.02) {}
};

TEST_F(ShortIntervalEngine, SlowPassesCollapseFiringsAndPublishInOrder) {
  platform.clock.set(Time{500.999});
  auto engine = makeEngine();
  // Each pass takes 250 ms, over twice the timer's 0.1 s floor.
  std::vector<double> published;
  engine->addPublishObserver([&](const SystemSnapshot &s) {
    published.push_back(s.timestamp.secondsSince1970);
    platform.clock.advance(0.25);
    queue->elapse(250ms);
  });
  engine->start();
  // The start waits 10 ms at least.
  queue->advance(10ms);
  ASSERT_EQ(published.size(), 1u);
  queue->advance(1s);
  // Back to back, never piled up: a pass each 250 ms, five in the second
  // after the first, not one per 0.1 s firing.
  EXPECT_EQ(published.size(), 6u);
  EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));
  EXPECT_EQ(std::adjacent_find(published.begin(), published.end()),
            published.end());
}

TEST(EngineTimerTest, TinyIntervalsFireNoMoreOftenThanTheFloor) {
  for (const double interval : {1e-9, 5e-324}) {
    SCOPED_TRACE(interval);
    testing::FakePlatform platform;
    testing::FakeLog log;
    JsonFileDefaults defaults(nlohmann::json{{"updateInterval", interval}});
    SettingsStore settings(defaults);
    EXPECT_EQ(settings.updateInterval(), interval) << "the setting is kept";
    auto queue = std::make_shared<testing::FakeTaskQueue>();
    platform.clock.set(Time{100.999});
    auto engine = MonitorEngine::create(settings, EngineQueues{queue, {}},
                                        platform.services, log);
    const int created = platform.processorCounters.reads;
    engine->start();
    queue->advance(10ms); // the shortest wait for the whole second
    const int before = platform.processorCounters.reads;
    ASSERT_EQ(before, created + 1) << "the pass at the aligned second";
    queue->advance(1s);
    // Then one per 0.1 s.
    EXPECT_EQ(platform.processorCounters.reads - before, 10);
  }
}

TEST_F(EngineFixture, PassThatThrowsIsLoggedAndSkipped) {
  platform.clock.set(Time{700.999});
  auto engine = makeEngine();
  int publications = 0;
  engine->addPublishObserver([&](const SystemSnapshot &) { ++publications; });
  platform.processorCounters.throwingReads = 1;
  const int before = platform.processorCounters.reads;
  engine->start();
  queue->advance(2300ms);
  const auto lines = log.outLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[TWK] sampling pass failed: counters unreadable"),
            1);
  // The passes after it run and are published as usual.
  EXPECT_EQ(platform.processorCounters.reads - before, 3);
  EXPECT_EQ(publications, 2);
}

TEST_F(EngineFixture, PassStillRunningIsNamedOnceEach) {
  const struct {
    const char *name;
    std::vector<std::chrono::milliseconds> passTakes;
    long named;
  } kCases[] = {
      {"passes within the limit", {50ms, 50ms, 50ms}, 0},
      {"each pass over the limit", {250ms, 250ms, 250ms}, 3},
      // However many firings come meanwhile.
      {"one pass far over it", {2500ms, 0ms, 0ms}, 1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    testing::FakeLog caseLog;
    platform.clock.set(Time{800.999});
    auto engine =
        MonitorEngine::create(settings, EngineQueues{queue, queue->alarms()},
                              platform.services, caseLog);
    engine->setStuckPassSeconds(0.1);
    std::size_t pass = 0;
    engine->addPublishObserver([&](const SystemSnapshot &) {
      if (pass < c.passTakes.size())
        queue->elapse(c.passTakes[pass]);
      ++pass;
    });
    engine->start();
    queue->advance(5s);
    EXPECT_GE(pass, 4u);
    const auto lines = caseLog.failureLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[TWK] sampling pass still running after 0.1 s"),
              c.named);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.named));
    engine.reset();
    queue->advance(10s); // the released engine's timers come to nothing
  }
}

// The real loop, in real time on purpose: passes run and are published on
// the engine's own queue, neither the main thread nor the caller's.
TEST(EngineOnTheLoopTest, PassesRunAndPublishOnTheEnginesOwnThread) {
  testing::FakePlatform platform;
  testing::FakeLog log;
  JsonFileDefaults defaults(nlohmann::json::object());
  SettingsStore settings(defaults);
  EventLoop loop(1);
  platform.clock.set(Time{900.999});
  auto engine = MonitorEngine::create(settings, loop, platform.services, log);
  std::promise<std::thread::id> publishedOn;
  bool first = true;
  engine->addPublishObserver([&](const SystemSnapshot &) {
    if (std::exchange(first, false))
      publishedOn.set_value(std::this_thread::get_id());
  });
  std::thread::id mainId;
  std::thread main([&] {
    mainId = std::this_thread::get_id();
    loop.runMain();
  });
  engine->start();
  auto published = publishedOn.get_future();
  ASSERT_EQ(published.wait_for(10s), std::future_status::ready);
  const std::thread::id on = published.get();
  // As the helper ends: the main loop returns first, then the loop goes.
  loop.stopMain();
  main.join();
  loop.shutdown();
  EXPECT_NE(on, mainId);
  EXPECT_NE(on, std::this_thread::get_id());
  engine.reset();
}

} // namespace
} // namespace twk
