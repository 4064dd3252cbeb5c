/*
 * Checks the cache of rankings per category, the tick that fills it and the timer that drives the
 * tick. A tick runs the listing tools, ranks the results and stores them; cached then serves
 * copies of the first entries without running anything. Most tests call store or tick directly or
 * record the scheduled tick, so they need no waiting. Only the event loop test uses a real timer.
 * Disk and power need a second tick, because they are rates.
 */
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"

#include "processes/Printers.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace twk {
namespace {

// Values fall from 10.0 by one per entry, so the list is already in ranking order and each entry
// is distinct.
std::vector<TopProcess> ranking(int n) {
  std::vector<TopProcess> v;
  for (int i = 0; i < n; ++i)
    v.push_back({100 + i, "p" + std::to_string(i), 10.0 - i});
  return v;
}

// A store touches only its own category, and a count above the stored size returns what there is
// instead of padding.
TEST(ProcessReaderTest, CachedCopiesTheFirstEntries) {
  ProcessReader reader;
  for (ProcessCategory c : kAllProcessCategories)
    EXPECT_TRUE(reader.cached(c, 10).empty());
  const auto ten = ranking(10);
  reader.store(ProcessCategory::memory, ten);
  EXPECT_EQ(reader.cached(ProcessCategory::memory, 3),
            (std::vector<TopProcess>(ten.begin(), ten.begin() + 3)));
  EXPECT_TRUE(reader.cached(ProcessCategory::memory, 0).empty());
  EXPECT_EQ(reader.cached(ProcessCategory::memory, 25).size(), 10u);
  EXPECT_TRUE(reader.cached(ProcessCategory::cpu, 10).empty());
}

// An empty ranking is taken as a failed or silent sample, not as news that nothing is running. The
// consequence to keep in mind is that store cannot be used to clear a category.
TEST(ProcessReaderTest, EmptyRankingKeepsTheLastNonEmptyOne) {
  ProcessReader reader;
  reader.store(ProcessCategory::network, ranking(2));
  reader.store(ProcessCategory::network, {});
  EXPECT_EQ(reader.cached(ProcessCategory::network, 10), ranking(2));
}

// Raw names are matched exactly, case included. The joined string also fixes the order of
// kAllProcessCategories, so reordering or adding a category shows up here.
TEST(ProcessReaderTest, CategoryRawValues) {
  EXPECT_EQ(processCategoryFromRaw("network"), ProcessCategory::network);
  EXPECT_EQ(processCategoryFromRaw("Network"), std::nullopt);
  EXPECT_EQ(processCategoryFromRaw(""), std::nullopt);
  std::string joined;
  for (ProcessCategory c : kAllProcessCategories)
    joined += std::string(rawValue(c)) + " ";
  EXPECT_EQ(joined, "cpu gpu memory disk network power ");
}

} // namespace
} // namespace twk

namespace twk {
namespace {

using namespace std::chrono_literals;

// Records what a reader asks to have scheduled and runs nothing itself: the
// test runs the recorded ticks.
struct RecordingScheduler {
  // An empty handle to satisfy the return type. Dropping it cancels nothing: the recorded function
  // stays in ticks and can still be called.
  struct Tick final : RepeatingTick {};

  // The returned function captures this, so the recorder has to outlive whatever holds the
  // scheduler. The lock is there because start is called from several threads, and the vectors
  // must stay intact even if more than one call got through.
  TickScheduler scheduler() {
    return
        [this](double intervalSeconds,
               std::function<void()> tick) -> std::unique_ptr<RepeatingTick> {
          std::lock_guard lock(mutex);
          intervals.push_back(intervalSeconds);
          ticks.push_back(std::move(tick));
          return std::make_unique<Tick>();
        };
  }

  std::mutex mutex;
  std::vector<double> intervals;
  std::vector<std::function<void()>> ticks;
};

// Three processes whose CPU order (10, 11, 12) differs from their memory order (11, 12, 10), so a
// mix-up of the two rankings cannot go unnoticed. Counters start at 0, giving the first tick a
// readable base for disk and energy.
struct SamplerFixture : ::testing::Test {
  SamplerFixture() {
    platform.clock.set(Time{1000.0});
    platform.commands.setOutput("/bin/ps", " 30.0 10 100 /bin/busy\n"
                                           " 10.0 11 300 idle daemon\n"
                                           "  0.0 12 200 /sbin/init\n");
    platform.commands.setOutput("/usr/sbin/lsof", "COMMAND PID\n"
                                                  "daemon 11 TCP\n"
                                                  "daemon 11 UDP\n"
                                                  "init 12 TCP\n");
    for (std::int32_t pid : {10, 11, 12}) {
      platform.taskCounters.setDisk(pid, 0, 0);
      platform.taskCounters.setEnergy(pid, 0);
    }
  }

  testing::FakePlatform platform;
  RecordingScheduler schedule;
  // Declared last because it is built from platform and schedule: members are constructed in
  // declaration order and destroyed in reverse, so both exist for the reader's whole life. The
  // fixture's constructor body runs after this, which is early enough since the tools are first
  // run by a tick.
  ProcessReader reader{ProcessSources{platform.commands, platform.taskCounters,
                                      platform.clock, [] { return 0.5; }},
                       schedule.scheduler()};
};

std::vector<std::int32_t> pids(const std::vector<TopProcess> &list) {
  std::vector<std::int32_t> out;
  for (const auto &p : list)
    out.push_back(p.pid);
  return out;
}

// One tick fills CPU, memory, GPU and network from one ps and one lsof run. The GPU value is 0.5 *
// 30 / (30 + 10) = 0.375, and the network value is the number of lsof lines with the pid, two for
// 11 and one for 12.
TEST_F(SamplerFixture, TicksFillTheCategoriesInTurn) {
  reader.tick();
  EXPECT_EQ(pids(reader.cached(ProcessCategory::cpu, 10)),
            (std::vector<std::int32_t>{10, 11, 12}));
  EXPECT_EQ(reader.cached(ProcessCategory::cpu, 1),
            (std::vector<TopProcess>{{10, "busy", 30.0}}));
  EXPECT_EQ(pids(reader.cached(ProcessCategory::memory, 10)),
            (std::vector<std::int32_t>{11, 12, 10}));
  EXPECT_EQ(reader.cached(ProcessCategory::gpu, 1),
            (std::vector<TopProcess>{{10, "busy", 0.375}}));
  EXPECT_EQ(reader.cached(ProcessCategory::network, 10),
            (std::vector<TopProcess>{{11, "daemon", 2.0}, {12, "init", 1.0}}));
  EXPECT_TRUE(reader.cached(ProcessCategory::disk, 10).empty())
      << "needs two ticks";
  EXPECT_TRUE(reader.cached(ProcessCategory::power, 10).empty());
  EXPECT_EQ(platform.commands.callCount("/bin/ps"), 1)
      << "one listing per tick";

  // Over 2 s pid 11 reads 8000 bytes, which gives 4000.0 per second. Pid 12 reads one byte, 0.5
  // per second, and stays below the listing limit.
  platform.clock.advance(2.0);
  platform.taskCounters.setDisk(11, 8000, 0);
  platform.taskCounters.setDisk(12, 1, 0);
  reader.tick();
  EXPECT_EQ(reader.cached(ProcessCategory::disk, 10),
            (std::vector<TopProcess>{{11, "idle daemon", 4000.0}}));
  EXPECT_TRUE(reader.cached(ProcessCategory::power, 10).empty())
      << "an energy source that reports 0 never lists";
}

TEST_F(SamplerFixture, FailingToolKeepsTheLastRanking) {
  reader.tick();
  const auto network = reader.cached(ProcessCategory::network, 10);
  const auto cpu = reader.cached(ProcessCategory::cpu, 10);
  platform.commands.setOutput("/usr/sbin/lsof", std::nullopt);
  platform.commands.setOutput("/bin/ps", std::nullopt);
  reader.tick();
  EXPECT_EQ(reader.cached(ProcessCategory::network, 10), network);
  EXPECT_EQ(reader.cached(ProcessCategory::cpu, 10), cpu);
  // Without this the comparisons above could pass on two empty lists.
  EXPECT_FALSE(network.empty());
}

// Eight threads race to start, and a later call comes on top. The intervals list must hold a
// single 2.0, so the check for an existing timer and its creation have to be one atomic step in
// the reader.
TEST_F(SamplerFixture, StartMakesOneTimerWhoeverCalls) {
  EXPECT_FALSE(reader.started());
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([this] { reader.start(); });
  // Joining first means the recorder's vectors can be read below without taking its mutex.
  for (auto &t : callers)
    t.join();
  reader.start();
  EXPECT_TRUE(reader.started());
  EXPECT_EQ(schedule.intervals, std::vector<double>{2.0});

  // What was scheduled is the reader's tick.
  ASSERT_EQ(schedule.ticks.size(), 1u);
  schedule.ticks[0]();
  EXPECT_EQ(platform.commands.callCount("/bin/ps"), 1);
  EXPECT_FALSE(reader.cached(ProcessCategory::cpu, 10).empty());
}

TEST(SamplerQueueTest, FirstTickComesAtOnce) {
  // Real time on purpose: the event loop's timer is what is tested. The
  // interval is an hour, so only an immediate first firing arrives.
  EventLoop loop{1};
  // Declared before the timer handle, as is the flag, because the callback refers to both and must
  // not run after they are gone.
  std::promise<void> ticked;
  // A promise accepts one value and throws on a second, so further firings must not reach
  // set_value.
  std::once_flag once;
  {
    // The handle lives only in this inner block, so the timer is given up before the loop is shut
    // down.
    auto running = tickOn(loop.makeSerialQueue())(
        3600.0, [&] { std::call_once(once, [&] { ticked.set_value(); }); });
    // The 20 s are an upper bound for a slow machine; a working timer ends the wait as soon as the
    // first tick runs.
    EXPECT_EQ(ticked.get_future().wait_for(20s), std::future_status::ready);
  }
  loop.shutdown();
}

// A default-constructed reader has no sources. Both start and tick must then do nothing, so such a
// reader can still serve as a plain cache through store and cached.
TEST(ProcessReaderTest, UnconfiguredReaderDoesNotStart) {
  ProcessReader reader;
  reader.start();
  EXPECT_FALSE(reader.started());
  reader.tick();
  for (ProcessCategory c : kAllProcessCategories)
    EXPECT_TRUE(reader.cached(c, 10).empty());
}

} // namespace
} // namespace twk
