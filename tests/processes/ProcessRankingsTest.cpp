/*
 * Checks the rankings that need more than one listing: GPU share, disk rate and power per process.
 * GPU shares come from a single pass, while disk and power compare a process's counters with those
 * kept from the previous call, so their first call lists nothing. The fixture supplies fake
 * counters, a hand-driven clock and a GPU utilisation. A typical test makes one call to take a
 * base, advances the clock, changes the counters and checks the second call.
 */
#include "processes/ProcessRankings.h"

#include "processes/Printers.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using Row = PSRow;

// The fixture owns everything a ProcessRankings works with, so one made here must not outlive it.
// The utilisation callback reads the member through this at call time, which is why a test may
// change gpuUtilization after makeRankings and still see the new value used.
struct RankingsFixture : ::testing::Test {
  ProcessRankings makeRankings() {
    return ProcessRankings{taskCounters, clock,
                           [this] { return gpuUtilization; }};
  }

  testing::FakeTaskCounters taskCounters;
  testing::FakeWallClock clock;
  double gpuUtilization = 0.5;
};

// Numbers the rows from pid 100 in argument order, so the expected values below can be worked out
// from the position: the n-th CPU value, counting from 0, belongs to pid 100 + n. Memory stays 0
// because nothing here ranks by it.
std::vector<Row> rows(std::initializer_list<double> cpus) {
  std::vector<Row> out;
  std::int32_t pid = 100;
  for (double cpu : cpus) {
    out.push_back(Row{pid, "p" + std::to_string(pid), cpu, 0});
    ++pid;
  }
  return out;
}

TEST_F(RankingsFixture, GpuUtilisationIsSharedByCpu) {
  const struct {
    const char *name;
    std::vector<Row> ps;
    double utilization;
    std::vector<TopProcess> gpu;
  } kCases[] = {
      {"shares in proportion",
       rows({10.0, 30.0, 0.0}),
       0.5,
       {{101, "p101", 0.375}, {100, "p100", 0.125}, {102, "p102", 0.0}}},
      {"busiest ten all idle",
       rows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       0.5,
       {}},
      {"no rows", {}, 0.5, {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    gpuUtilization = c.utilization;
    auto rankings = makeRankings();
    EXPECT_EQ(rankings.samplePowerGpu(c.ps).first, c.gpu);
  }
}

// The sum is taken over the ten rows that are kept, not over all twelve. Pids 102 to 111 have CPU
// 3 to 12, together 75, so the first gets 12 / 75 = 0.16. Dividing by the sum of all rows, 78,
// would leave the shares short of the full utilisation.
TEST_F(RankingsFixture, GpuSharesGoToTheTenBusiest) {
  auto rankings = makeRankings();
  gpuUtilization = 1.0;
  const auto gpu =
      rankings.samplePowerGpu(rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))
          .first;
  ASSERT_EQ(gpu.size(), 10u);
  EXPECT_EQ(gpu.front().pid, 111);
  EXPECT_EQ(gpu.back().pid, 102);
  double sum = 0;
  for (const auto &p : gpu)
    sum += p.value;
  EXPECT_DOUBLE_EQ(sum, 1.0);
}

// The rate is the growth in bytes read plus the growth in bytes written, over the seconds between
// calls: (4000 + 1000) / 2 = 2500. Only rates strictly above 1.0 are listed. Read and written are
// compared separately, so in the last row the fallen read count adds 0 and the 200 written bytes
// still give 100 per second.
TEST_F(RankingsFixture, DiskRatesAgainstThePreviousTick) {
  const struct {
    const char *name;
    std::pair<std::uint64_t, std::uint64_t> before, after;
    double seconds;
    std::vector<TopProcess> listed;
  } kCases[] = {
      {"read and written",
       {1000, 0},
       {5000, 1000},
       2.0,
       {{100, "p100", 2500.0}}},
      {"0.5 byte/s is below the threshold", {1000, 0}, {1001, 0}, 2.0, {}},
      {"exactly 1.0 byte/s is not listed", {1000, 0}, {1001, 1}, 2.0, {}},
      {"interval floored at 0.1 s",
       {0, 0},
       {100, 0},
       0.05,
       {{100, "p100", 1000.0}}},
      {"a counter that went down adds nothing",
       {5000, 100},
       {10, 300},
       2.0,
       {{100, "p100", 100.0}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // A new object for every row, because a base left from the row before would make the first
    // call list something.
    auto rankings = makeRankings();
    clock.set(Time{1000.0});
    taskCounters.setDisk(100, c.before.first, c.before.second);
    EXPECT_TRUE(rankings.topDisk(10, rows({1.0})).empty()) << "no base yet";
    clock.advance(c.seconds);
    taskCounters.setDisk(100, c.after.first, c.after.second);
    EXPECT_EQ(rankings.topDisk(10, rows({1.0})), c.listed);
  }
}

// The base must follow every call, whatever that call returned. In the third call pid 100 went
// from 4000 to 6000 in one second, which is 2000; measured from the first call it would be 6000
// over two seconds, or 3000.
TEST_F(RankingsFixture, DiskBaseIsReplacedEveryCall) {
  auto rankings = makeRankings();
  clock.set(Time{1000.0});
  taskCounters.setDisk(100, 0, 0);
  taskCounters.setDisk(101, 0, 0);
  rankings.topDisk(10, rows({1.0, 2.0}));

  // A count of 0 lists nothing but still takes the new base.
  clock.advance(1.0);
  taskCounters.setDisk(100, 4000, 0);
  taskCounters.forget(101); // unreadable this tick
  EXPECT_TRUE(rankings.topDisk(0, rows({1.0, 2.0})).empty());

  clock.advance(1.0);
  taskCounters.setDisk(100, 6000, 0);
  taskCounters.setDisk(101, 9000, 0);
  EXPECT_EQ(rankings.topDisk(10, rows({1.0, 2.0})),
            (std::vector<TopProcess>{{100, "p100", 2000.0}}))
      << "rate against the last call; 101 lost its base when it failed";

  // An empty listing empties the base.
  clock.advance(1.0);
  EXPECT_TRUE(rankings.topDisk(10, {}).empty());
  clock.advance(1.0);
  EXPECT_TRUE(rankings.topDisk(10, rows({1.0, 2.0})).empty());
}

// Counters grow with the pid while CPU is equal, so the expected order can come only from the
// rates. Pid 111 gains 100 * 12 bytes in one second, hence 1200.0.
TEST_F(RankingsFixture, DiskListSortedAndCut) {
  auto rankings = makeRankings();
  clock.set(Time{1000.0});
  auto ps = rows({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  for (const auto &r : ps)
    taskCounters.setDisk(r.pid, 0, 0);
  rankings.topDisk(10, ps);
  clock.advance(1.0);
  for (const auto &r : ps)
    taskCounters.setDisk(r.pid, 100 * static_cast<std::uint64_t>(r.pid - 99),
                         0);
  const auto disk = rankings.topDisk(3, ps);
  EXPECT_EQ(disk, (std::vector<TopProcess>{{111, "p111", 1200.0},
                                           {110, "p110", 1100.0},
                                           {109, "p109", 1000.0}}));
}

// Energy is counted in nanojoules and reported in watts: 3'000'000'000 nJ is 3 J, over 2 s that is
// 1.5 W. The limit is strict as for disk: 2'000'000 nJ over 2 s is exactly 0.001 W and stays out.
// A falling counter must give no entry instead of a wrapped difference.
TEST_F(RankingsFixture, PowerFromEnergyCounters) {
  const struct {
    const char *name;
    std::uint64_t before, after;
    std::vector<TopProcess> listed;
  } kCases[] = {
      {"3 J over 2 s", 1'000'000'000, 4'000'000'000, {{100, "p100", 1.5}}},
      {"exactly 0.001 W is not listed", 0, 2'000'000, {}},
      {"a source without energy lists nothing", 0, 0, {}},
      {"counter went down", 9'000, 10, {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    auto rankings = makeRankings();
    clock.set(Time{1000.0});
    taskCounters.setEnergy(100, c.before);
    EXPECT_TRUE(rankings.samplePowerGpu(rows({1.0})).second.empty());
    clock.advance(2.0);
    taskCounters.setEnergy(100, c.after);
    EXPECT_EQ(rankings.samplePowerGpu(rows({1.0})).second, c.listed);
  }
}

// Pid 111 gains 12 J in one second and leads with 12.0 W. Ten of the twelve rows are kept, so the
// last one is pid 102 with 3.0 W.
TEST_F(RankingsFixture, PowerListSortedAndLimitedToTen) {
  auto rankings = makeRankings();
  clock.set(Time{1000.0});
  const auto ps = rows({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  for (const auto &r : ps)
    taskCounters.setEnergy(r.pid, 0);
  rankings.samplePowerGpu(ps);
  clock.advance(1.0);
  for (const auto &r : ps)
    taskCounters.setEnergy(r.pid, 1'000'000'000ull *
                                      static_cast<std::uint64_t>(r.pid - 99));
  const auto power = rankings.samplePowerGpu(ps).second;
  ASSERT_EQ(power.size(), 10u);
  EXPECT_EQ(power.front(), (TopProcess{111, "p111", 12.0}));
  EXPECT_EQ(power.back(), (TopProcess{102, "p102", 3.0}));
  EXPECT_EQ(taskCounters.powerRounds(), 2) << "one round per pass";
}

// Limits how many processes have their counters read in a pass. The choice is by CPU with ties in
// listing order, so of 61 equal rows it is the last one, pid 61, that goes unread for both disk
// and power.
TEST_F(RankingsFixture, OnlyTheSixtyBusiestAreRead) {
  auto rankings = makeRankings();
  // Sixty-one rows at equal CPU: the later one in listing order sorts last.
  std::vector<Row> ps;
  for (std::int32_t pid = 1; pid <= 61; ++pid)
    ps.push_back(Row{pid, "p", 2.0, 0});
  rankings.topDisk(10, ps);
  rankings.samplePowerGpu(ps);
  for (const auto &asked :
       {taskCounters.diskReads(), taskCounters.powerReads()}) {
    ASSERT_EQ(asked.size(), 60u);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 61), 0);
  }

  // A row outside the sixty by CPU is never read, whatever its place.
  taskCounters.clearReads();
  ps.insert(ps.begin(), Row{99, "idle", 0.0, 0});
  rankings.topDisk(10, ps);
  const auto asked = taskCounters.diskReads();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 99), 0);
  // The idle row now stands first in the listing, so a cut by position would have asked for pid 99
  // first.
  EXPECT_EQ(asked.front(), 1);
}

} // namespace
} // namespace twk
