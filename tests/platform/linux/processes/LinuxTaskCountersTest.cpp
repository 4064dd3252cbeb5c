/*
 * Checks how energy, CPU time and storage bytes are read for a process, first straight from the
 * counters over small written trees, then through the whole sampler. The end-to-end fixture copies
 * a fixture machine into a temporary directory and builds the command runner, the counters and the
 * reader on that one tree and one fake clock. A test ticks the reader, moves files and clock on
 * together with advance(), and ticks again, because power comes from the difference between two
 * readings. The ranking is then read back from the reader's cache.
 */
#include "platform/linux/processes/LinuxTaskCounters.h"
#include "platform/linux/processes/LinuxCommandRunner.h"
#include "platform/linux/processes/LinuxProcessList.h"
#include "platform/linux/processes/LinuxSocketList.h"

#include "processes/ProcessReader.h"
#include "testkit/FakePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace twk {
namespace {

namespace fs = std::filesystem;

// Ticks per second handed to the counters, so the expected times do not depend on the host's own
// setting.
constexpr std::uint64_t kTicks = 100;

// Core energy is already part of its package's counter, and psys covers the packages too, so
// adding either to the packages would count the same energy twice.
TEST(LinuxTaskCounters, CPUEnergyIsThePackagesOrElseThePlatform) {
  // The kind is worked out from the name by powercapZoneKind, so the cases test that
  // classification along with the choice. The parent is the id of the enclosing zone.
  auto zone = [](const char *id, const char *name, const char *parent = "") {
    PowercapZone z;
    z.id = id;
    z.name = name;
    z.kind = powercapZoneKind(name);
    z.parent = parent;
    return z;
  };
  const struct {
    const char *name;
    std::vector<PowercapZone> zones;
    std::vector<std::string> picked;
  } kCases[] = {
      {"every package, never what lies inside one",
       {zone("intel-rapl:0", "package-0"),
        zone("intel-rapl:0:0", "core", "intel-rapl:0"),
        zone("intel-rapl:0:1", "uncore", "intel-rapl:0"),
        zone("intel-rapl:0:2", "dram", "intel-rapl:0"),
        zone("intel-rapl:1", "package-1"), zone("intel-rapl:2", "psys")},
       {"intel-rapl:0", "intel-rapl:1"}},
      {"psys where there is no package",
       {zone("intel-rapl:0", "psys"),
        zone("intel-rapl:0:0", "core", "intel-rapl:0")},
       {"intel-rapl:0"}},
      {"only a dram zone: no CPU meter", {zone("intel-rapl:0", "dram")}, {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> picked;
    for (const auto &z : cpuEnergyZones(c.zones))
      picked.push_back(z.id);
    // Vectors compare by order as well as content, so the packages must come out in the order they
    // went in.
    EXPECT_EQ(picked, c.picked);
  }
}

// Process 30 has both files, 31 has an io file without write_bytes and no stat, and 32 has no
// directory. Together they show which request depends on which file.
TEST(LinuxTaskCounters, StorageBytesAndTimesOfAProcess) {
  testing::TempDir dir;
  dir.write("30/io", "rchar: 1\nread_bytes: 4096\nwrite_bytes: 512\n");
  dir.write("30/stat", "30 (x) S 1 30 30 0 -1 4194560 10 0 0 0 250 50 0 0 20 "
                       "0 1 0 0 1000 10 18446744073709551615 1 1\n");
  dir.write("31/io", "read_bytes: 1\n");
  // One directory serves as both roots. It holds no powercap tree, which is why the energy below
  // is 0 although the call succeeds.
  LinuxTaskCounters counters(SystemRoots{dir.path(), dir.path()}, kTicks);

  std::uint64_t r = 1, w = 1;
  EXPECT_EQ(counters.readDiskIO(30, &r, &w), 0);
  EXPECT_EQ(r, 4096u);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(counters.readDiskIO(30, nullptr, nullptr), 0);
  // 31 fails for its missing write_bytes, 32 for its missing directory, and 0 and -1 name no
  // process.
  for (std::int32_t bad : {31, 32, 0, -1})
    EXPECT_EQ(counters.readDiskIO(bad, &r, &w), -1) << bad;

  // Every output starts at 9, so a 0 found below was written by the call and is not a leftover.
  std::uint64_t energy = 9, gpu = 9, user = 9, system = 9, wakeups = 9;
  EXPECT_EQ(counters.readTaskPower(30, &energy, &gpu, &user, &system, &wakeups),
            0);
  EXPECT_EQ(energy, 0u) << "no energy meter under this root";
  EXPECT_EQ(gpu, 0u);
  // 250 ticks at 100 a second are 2.5 s and the 50 system ticks are 0.5 s, both reported in
  // nanoseconds.
  EXPECT_EQ(user, 2'500'000'000u);
  EXPECT_EQ(system, 500'000'000u);
  EXPECT_EQ(wakeups, 0u);
  EXPECT_EQ(
      counters.readTaskPower(30, nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  // Energy alone only asks whether the process exists; its times need stat.
  EXPECT_EQ(
      counters.readTaskPower(31, &energy, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(
      counters.readTaskPower(31, &energy, nullptr, &user, nullptr, nullptr),
      -1);
  EXPECT_EQ(
      counters.readTaskPower(32, &energy, nullptr, nullptr, nullptr, nullptr),
      -1);
}

TEST(LinuxTaskCounters, ShimsReadThisProcess) {
  // The two shims take no roots argument, so the test runs only where the environment leaves the
  // proc root at its default.
  if (SystemRoots::fromEnvironment().proc != SystemRoots().proc)
    GTEST_SKIP() << "proc root points elsewhere";
  std::uint64_t energy = 1, read = 0;
  EXPECT_EQ(
      TWKReadDiskIO(static_cast<std::int32_t>(::getpid()), &read, nullptr), 0);
  EXPECT_EQ(TWKReadTaskPower(static_cast<std::int32_t>(::getpid()), &energy,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(energy, 0u);
  EXPECT_EQ(TWKReadDiskIO(-1, &read, nullptr), -1);
  EXPECT_EQ(TWKReadTaskPower(-1, nullptr, nullptr, nullptr, nullptr, nullptr),
            -1);
}

// The sampler over the Linux stand-ins and task counters, reading a machine
// of four CPUs with two packages whose counters a test advances between
// ticks.
struct ProcessPowerEndToEnd : ::testing::Test {
  void energy(const char *zone, std::uint64_t microjoules) {
    tree.write(std::string("sys/class/powercap/") + zone + "/energy_uj",
               std::to_string(microjoules) + "\n");
  }
  // Puts a directory where the counter file was, so that reading it fails. It can be called again
  // for the same zone, since fs::remove also deletes an empty directory.
  void unreadable(const char *zone) {
    const auto counter =
        tree.path() / "sys/class/powercap" / zone / "energy_uj";
    fs::remove(counter);
    fs::create_directory(counter); // unreadable even for root
  }
  // Moves a process's user and system time on.
  void cpu(std::int32_t pid, std::uint64_t utime, std::uint64_t stime) {
    const auto path = "proc/" + std::to_string(pid) + "/stat";
    std::string stat = testing::readWholeFile(tree.path() / path);
    // Fields 14 and 15 of the line, after the name.
    std::size_t at = stat.rfind(')');
    // The last ')' ends field 2, so a name with spaces such as "web browser" cannot shift the
    // count. Each turn moves to the next space, and twelve turns leave `at` on the space just
    // before field 14.
    for (int field = 2; field < 14; ++field)
      at = stat.find(' ', at + 1);
    // The inner find stops at the space after field 14 and the outer one at the space after field
    // 15, so the replacement covers exactly those two numbers and leaves the other fields in
    // place.
    const std::size_t end = stat.find(' ', stat.find(' ', at + 1) + 1);
    stat.replace(at + 1, end - at - 1,
                 std::to_string(utime) + " " + std::to_string(stime));
    tree.write(path, stat);
  }
  // Two seconds of a machine whose CPUs are busy 302 ticks of 800.
  void advance() {
    // Two seconds at 100 ticks a second on four CPUs make 800 ticks, and the processes below use
    // 200 + 100 + 2 = 302 of them. Changing one of these figures means changing the others and the
    // expected watts.
    clock.advance(2.0);
    tree.write("proc/stat", "cpu  40250 100 10052 150498 900 0 0 0 0 0\n"
                            "cpu0 10063 25 2513 37624 225 0 0 0 0 0\n");
    cpu(101, 3150, 1050);                  // a whole CPU: 200 ticks
    cpu(102, 1580, 520);                   // 100 ticks
    cpu(104, 41, 21);                      // 2 ticks; 103 used none
    // Package 0 gives 4 + 6 = 10 J and package 1 gives 6 J, 16 J together. The new reading of
    // package 0 is below the old one, so a plain subtraction would not do.
    energy("intel-rapl:0", 6'000'000);     // wrapped: 4 J to the top, then 6 J
    energy("intel-rapl:1", 56'000'000);    // 6 J
    energy("intel-rapl:0:0", 109'000'000); // inside package 0: not added
    energy("intel-rapl:2", 930'000'000);   // the platform: not added
  }

  // The tree is in place before the counters list its zones.
  static SystemRoots copyFixture(const testing::TempDir &into) {
    fs::copy(fs::path(TWK_FIXTURES_DIR) / "process_power", into.path(),
             fs::copy_options::recursive);
    return {into.path() / "proc", into.path() / "sys"};
  }

  // Members are built in the order they are declared, and each needs those above it: copyFixture
  // fills the tree while `roots` is initialised, and the reader takes the runner, the counters and
  // the clock. Keep this order.
  testing::TempDir tree;
  SystemRoots roots = copyFixture(tree);
  testing::FakeWallClock clock{Time{5000.0}};
  LinuxCommandRunner commands{LinuxProcessList(roots, clock, kTicks, 4096),
                              LinuxSocketList(roots)};
  // The counters take their time from the same fake clock as the reader, so advance() moves both
  // by the same two seconds.
  LinuxTaskCounters counters{roots, kTicks,
                             [this] { return clock.now().secondsSince1970; }};
  // Ticks run by hand: no scheduler.
  ProcessReader reader{
      ProcessSources{commands, counters, clock, [] { return 0.0; }}, {}};
};

// The first tick only sets a baseline and ranks nothing. After the second, a process gets the
// meter's power times its share of all CPU ticks: 200 of 800 ticks at 8 W is 2 W, and 2 ticks are
// 0.02 W.
TEST_F(ProcessPowerEndToEnd, RanksProcessesByTheirShareOfTheMeter) {
  reader.tick();
  EXPECT_TRUE(reader.cached(ProcessCategory::power, 10).empty());

  // 16 J over two seconds is 8 W for four CPUs: a whole CPU is 2 W.
  advance();
  reader.tick();
  const auto power = reader.cached(ProcessCategory::power, 10);
  // Process 103 used no time and must be absent. The fixed size also keeps the index into
  // kExpected within its three rows.
  ASSERT_EQ(power.size(), 3u);
  const struct {
    std::int32_t pid;
    const char *name;
    double watts;
  } kExpected[] = {
      {101, "encoder", 2.0}, {102, "web browser", 1.0}, {104, "cron", 0.02}};
  double sum = 0;
  for (std::size_t i = 0; i < power.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(power[i].pid, kExpected[i].pid);
    EXPECT_EQ(power[i].name, kExpected[i].name);
    EXPECT_NEAR(power[i].value, kExpected[i].watts, 1e-9);
    sum += power[i].value;
  }
  // The sum is 3.02 W. The power that falls to the idle ticks is not spread over the processes, so
  // the total stays under the meter's 8 W.
  EXPECT_LE(sum, 8.0);
}

// One package still reads well here, but a sum that lacks the other would understate every
// process, so no power is ranked at all.
TEST_F(ProcessPowerEndToEnd, UnreadableMeterLeavesThePowerRankingEmpty) {
  unreadable("intel-rapl:0");
  reader.tick();
  advance();
  // advance() writes this zone's counter as well, so the directory is put in place again before
  // the second tick.
  unreadable("intel-rapl:0");
  reader.tick();
  EXPECT_TRUE(reader.cached(ProcessCategory::power, 10).empty());
  // The rest of the sampler goes on as before.
  EXPECT_EQ(reader.cached(ProcessCategory::cpu, 1),
            (std::vector<TopProcess>{{101, "encoder", 100.0}}));

  std::uint64_t nanojoules = 1;
  // A failed meter does not fail the call: the process exists, so the result is 0 and the energy,
  // set to 1 beforehand, is overwritten with 0.
  EXPECT_EQ(counters.readTaskPower(101, &nanojoules, nullptr, nullptr, nullptr,
                                   nullptr),
            0);
  EXPECT_EQ(nanojoules, 0u);
}

} // namespace
} // namespace twk
