/*
 * Checks the Linux sources of frequency and power data, from the text parsers up to the readers
 * that use them. Most tests copy a fixture tree of proc and sys files, build LinuxIOReport on it
 * and hand its bindings to FrequencyReader or PowerReader. Both readers work on differences
 * between samples, so a test has to move the clocks and rewrite the counter files between two
 * samples. Where FrequencyReader would sleep, a callback makes those changes, so no real time
 * passes.
 */
#include "platform/linux/power/LinuxIOReport.h"

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/devices/LinuxRegistry.h"
#include "platform/linux/power/LinuxCpufreq.h"
#include "platform/linux/power/LinuxSMCClient.h"
#include "power/FrequencyReader.h"
#include "power/PowerReader.h"
#include "power/SMCBridge.h"
#include "testkit/FakePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

namespace fs = std::filesystem;
using testing::FakeLog;
using testing::FakeWallClock;
using testing::TempDir;

// Lines that do not fit are skipped without ending the parse. For time in state that means a
// non-numeric frequency, a missing count or a third field. Clock levels need a numeric index and
// the Mhz suffix; they come back sorted and without duplicates, so 500, 1100, 800, 1100 gives 500,
// 800, 1100.
TEST(LinuxCpufreqParsers, TimeInStateAndClockLevels) {
  EXPECT_EQ(parseTimeInState("600000 12\n1000000 0\nbad 1\n700000\n\n"
                             "1400000 5 extra\n2000000 7\n"),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                {600000, 12}, {1000000, 0}, {2000000, 7}}));
  EXPECT_EQ(parseClockLevels("0: 500Mhz\n1: 1100Mhz *\n2: 800Mhz\n"
                             "S: 100Mhz\n3: 1100Mhz\nnot a level\n4: 9\n"),
            (std::vector<std::uint64_t>{500, 800, 1100}));
  EXPECT_TRUE(parseClockLevels("").empty());
}

// A stepped ladder ends at its maximum even when the steps miss it: 800 to 1050 by 100 gives 800,
// 900, 1000, 1050. An inverted range gives an empty ladder, and a minimum of 0 is left out because
// it is not a usable frequency.
TEST(LinuxCpufreqParsers, LaddersStatesAndNames) {
  EXPECT_EQ(steppedLadder(800, 1200, 100),
            (std::vector<std::uint64_t>{800, 900, 1000, 1100, 1200}));
  EXPECT_EQ(steppedLadder(800, 1050, 100),
            (std::vector<std::uint64_t>{800, 900, 1000, 1050}));
  EXPECT_EQ(steppedLadder(500, 500, 100), (std::vector<std::uint64_t>{500}));
  EXPECT_TRUE(steppedLadder(900, 800, 100).empty());
  EXPECT_EQ(steppedLadder(0, 300, 100),
            (std::vector<std::uint64_t>{100, 200, 300}));

  // A tie goes to the lower state. 900 lies midway between 800 and 1000 and gives state 0, while
  // 901 gives 1; 1200 lies midway between 1000 and 1400 and gives 1, while 1201 gives 2. Values
  // beyond either end take the end state.
  const std::vector<std::uint64_t> ladder{800, 1000, 1400};
  const struct {
    std::uint64_t value;
    std::size_t state;
  } kStates[] = {{0, 0},   {800, 0},  {899, 0},  {900, 0},
                 {901, 1}, {1200, 1}, {1201, 2}, {99999, 2}};
  for (const auto &c : kStates) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(nearestState(ladder, c.value), c.state);
  }

  // The last argument is the highest index, and its digit count sets the width: 11 pads 3 to "03",
  // 3 needs no padding, and 100 pads 7 to "007".
  EXPECT_EQ(paddedChannelName("PCPU", 3, 11), "PCPU03");
  EXPECT_EQ(paddedChannelName("PCPU", 11, 11), "PCPU11");
  EXPECT_EQ(paddedChannelName("ECPU", 0, 3), "ECPU0");
  EXPECT_EQ(paddedChannelName("ECPU", 7, 100), "ECPU007");
}

// A fixture tree copied where the test may rewrite its counters, with a
// monotonic clock the test moves.
struct MachineCopy {
  // The copy runs while roots is being initialised and writes into dir, so dir must be declared
  // before roots, and roots before io, which reads it. The clock callback in io captures this, so
  // the object must stay where it was built.
  explicit MachineCopy(const char *scenario) : roots(copy(dir, scenario)) {}
  static SystemRoots copy(const TempDir &dir, const char *scenario) {
    fs::copy(fs::path(TWK_FIXTURES_DIR) / scenario, dir.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return SystemRoots{.proc = dir.path() / "proc", .sys = dir.path() / "sys"};
  }
  void write(const std::string &relative, std::string_view contents) {
    dir.write("sys/" + relative, contents);
  }
  // Channel names of a group in reported order. A missing group gives an empty list, and a channel
  // without a name shows up as "?" so that it still fails a comparison.
  std::vector<std::string> names(std::string_view group,
                                 std::optional<std::string_view> sub) const {
    std::vector<std::string> out;
    if (const auto channels = io.copyChannelsInGroup(group, sub))
      for (const auto &c : *channels)
        out.push_back(c.name.value_or("?"));
    return out;
  }

  TempDir dir;
  SystemRoots roots;
  double mono = 100;
  LinuxIOReport io{roots, [this] { return mono; }};
};

constexpr const char *kPolicy0 = "devices/system/cpu/cpufreq/policy0/";
constexpr const char *kPolicy2 = "devices/system/cpu/cpufreq/policy2/";

// Takes one machine with two kinds of cores through the whole chain: channel names, then
// frequencies, then power over several one-second steps that include a counter wrap and a reset.
TEST(LinuxIOReportFixture, HybridMachineWithStatsAndWrappingZones) {
  MachineCopy m("freq-hybrid");
  fs::remove(m.roots.sys / "class/powercap/intel-rapl:0:2/energy_uj");

  EXPECT_EQ(m.names("CPU Stats", "CPU Complex Performance States"),
            (std::vector<std::string>{"ECPU", "PCPU"}));
  EXPECT_EQ(m.names("CPU Stats", "CPU Core Performance States"),
            (std::vector<std::string>{"ECPU0", "ECPU1", "PCPU0", "PCPU1"}));
  EXPECT_EQ(m.names("GPU Stats", "GPU Performance States"),
            (std::vector<std::string>{"GPUPH"}));
  // The dram zone cannot be read: absent. Beside the core zone the package
  // is a total of its own; the psys zone is not an energy channel.
  EXPECT_EQ(
      m.names("Energy Model", std::nullopt),
      (std::vector<std::string>{"Package Energy", "CPU Energy", "GPU Energy"}));
  EXPECT_FALSE(m.io.copyChannelsInGroup("AMC Stats", std::nullopt));

  LinuxRegistry registry(m.roots);
  // FrequencyReader finds its ladders through the registry, so the node built by LinuxIOReport has
  // to be offered there before the reader is created.
  registry.setProvider("AppleARMIODevice", [&m](const SystemRoots &) {
    return m.io.pmgrServices();
  });
  FakeLog log;
  IOReportLoader loader(m.io.bindings());
  ASSERT_TRUE(loader.isAvailable());
  int windows = 0;
  // The callback stands in for the sleep between the two samples of a window. It moves the
  // monotonic clock by the requested time and then rewrites the files, so the second sample sees
  // both changes.
  FrequencyReader freq(registry, loader, log,
                       {false, [&](double seconds) {
                          m.mono += seconds;
                          // 100 ms at 1000 MHz and at 3000 MHz, and the
                          // GPU moves to its top level.
                          m.write(std::string(kPolicy0) + "stats/time_in_state",
                                  "600000 100\n1000000 " +
                                      std::to_string(10 * ++windows) +
                                      "\n1400000 0\n");
                          m.write(std::string(kPolicy2) + "stats/time_in_state",
                                  "1000000 50\n2000000 0\n3000000 " +
                                      std::to_string(10 * windows) + "\n");
                          m.write("class/drm/card0/device/pp_dpm_sclk",
                                  "0: 500Mhz\n1: 1000Mhz\n2: 2000Mhz *\n");
                        }});
  EXPECT_EQ(freq.physicalCoreTypes(),
            (std::vector<std::string>{"E", "E", "P", "P"}));
  const FrequencyReader::Result r = freq.sample();
  EXPECT_EQ(r.efficiencyFreqMHz, 1000);
  EXPECT_EQ(r.performanceFreqMHz, 3000);
  EXPECT_EQ(r.efficiencyMaxMHz, 1400);
  EXPECT_EQ(r.performanceMaxMHz, 3000);
  EXPECT_EQ(r.gpuFreqMHz, 2000);
  EXPECT_EQ(r.gpuMaxMHz, 2000);
  EXPECT_EQ(r.perCoreFreqMHz,
            (std::map<std::string, double>{
                {"E0", 1000}, {"E1", 1000}, {"P0", 3000}, {"P1", 3000}}));

  // Power: the core counter wraps at its range and keeps counting up.
  FakeWallClock clock{Time{5000}};
  LinuxSMCService smcService(m.roots, [&m] { return m.mono; });
  SMCConnection smc(&smcService);
  PowerReader power(loader, clock,
                    [&smc](const char *key) { return smc.read(key); });
  // The first sample has nothing to compare with, so it sets the base and reports empty metrics.
  EXPECT_EQ(power.sample(), PowerMetrics{});
  // Moves one second ahead and sets the new counter values. Both clocks must move together,
  // because PowerReader measures by the wall clock and the system power key by the monotonic one.
  // The files count microjoules, so a rise of 1,000,000 in one step is 1 W.
  auto advance = [&](std::uint64_t core, std::uint64_t uncore,
                     std::uint64_t psys) {
    clock.advance(1);
    m.mono += 1;
    m.write("class/powercap/intel-rapl:0:0/energy_uj", std::to_string(core));
    m.write("class/powercap/intel-rapl:0:1/energy_uj", std::to_string(uncore));
    m.write("class/powercap/intel-rapl:1/energy_uj", std::to_string(psys));
  };
  // The core counter now reads 1,500,000, yet 2.5 W is expected: the other 1,000,000 microjoules
  // were counted before it wrapped. The total is the CPU and GPU shares together, 2.5 + 1.0.
  advance(1'500'000, 1'000'000, 110'000'000);
  PowerMetrics p = power.sample();
  EXPECT_DOUBLE_EQ(p.cpuWatts, 2.5);
  EXPECT_DOUBLE_EQ(p.gpuWatts, 1.0);
  EXPECT_DOUBLE_EQ(p.totalWatts, 3.5);
  // The first read of the system key has no interval yet.
  EXPECT_EQ(p.systemWatts, 0);
  EXPECT_EQ(p.displayWatts, 0);
  // The core counter rises by 2,000,000 microjoules, giving 2 W, and the uncore counter stands
  // still, giving 0. The psys counter goes from 110,000,000 to 122,500,000, giving 12.5 W.
  advance(3'500'000, 1'000'000, 122'500'000);
  p = power.sample();
  EXPECT_DOUBLE_EQ(p.cpuWatts, 2.0);
  EXPECT_EQ(p.gpuWatts, 0);
  EXPECT_DOUBLE_EQ(p.systemWatts, 12.5);
  EXPECT_EQ(p.displayWatts, 0);

  // A driver reload resets the counters low in their range: no leap of
  // hundreds of kilowatts, the reset pass adds nothing, and both meters
  // count on from their new bases.
  advance(7, 1'000'000, 5);
  p = power.sample();
  EXPECT_EQ(p.cpuWatts, 0);
  EXPECT_EQ(p.systemWatts, 0);
  // The CPU value is back at once, as 2,000,007 less the base of 7 is 2 W. The system value needs
  // one more interval, so its 20 W appears in the next step.
  advance(2'000'007, 1'000'000, 20'000'005);
  p = power.sample();
  EXPECT_DOUBLE_EQ(p.cpuWatts, 2.0);
  EXPECT_EQ(p.systemWatts, 0) << "the average starts again after a reset";
  advance(4'000'007, 1'000'000, 40'000'005);
  p = power.sample();
  EXPECT_DOUBLE_EQ(p.systemWatts, 20.0);
  EXPECT_EQ(smc.read("PBwo"), -1.0);
  EXPECT_EQ(smc.read("PDBR"), -1.0);
  EXPECT_TRUE(log.outLines().empty());
}

// Compares the raw bytes of the node that FrequencyReader reads its ladders from, then checks that
// LinuxPlatform serves the same node from the same roots.
TEST(LinuxIOReportFixture, PowerManagerNodeHoldsTheLaddersInKHz) {
  MachineCopy m("freq-hybrid");
  const auto services = m.io.pmgrServices();
  ASSERT_EQ(services.size(), 1u);
  const RegistryEntry &pmgr = services[0];
  // A missing property, or one that does not hold bytes, reads as "absent", so a failed comparison
  // shows the reason instead of dereferencing null.
  auto bytes = [&](const char *key) {
    const RegistryValue *v = pmgr.property(key);
    return v != nullptr && v->asBytes() != nullptr ? v->asBytes()->data
                                                   : std::string("absent");
  };
  EXPECT_EQ(bytes("name"), std::string("pmgr\0", 5));
  // The explicit length is needed because the data is full of NULs and would otherwise be cut at
  // the first one.
  EXPECT_EQ(bytes("acc-clusters"),
            std::string("\x01\x00\0\0\0\0\0\0\x05\x02\0\0\0\0\0\0", 16));
  // 600000 kHz = 0x000927C0, little-endian, then four zero bytes.
  EXPECT_EQ(bytes("voltage-states1-sram").substr(0, 8),
            std::string("\xC0\x27\x09\x00\0\0\0\0", 8));
  // An entry takes eight bytes, so 24 bytes hold the three frequencies of a cluster.
  EXPECT_EQ(bytes("voltage-states1-sram").size(), 24u);
  EXPECT_EQ(bytes("voltage-states9-sram").size(), 24u);
  EXPECT_EQ(bytes("voltage-states22-sram"), "absent");

  // The platform serves the same node, bindings and controller.
  LinuxPlatform platform(m.roots);
  const PlatformServices &s = platform.services();
  const auto viaRegistry = s.registry.matchingServices("AppleARMIODevice");
  // The size is asserted first because the next line takes element 0.
  ASSERT_TRUE(viaRegistry && viaRegistry->size() == 1);
  EXPECT_EQ((*viaRegistry)[0].properties, pmgr.properties);
  ASSERT_NE(s.ioReport, nullptr);
  EXPECT_TRUE(IOReportLoader(*s.ioReport).isAvailable());
  ASSERT_NE(s.smc, nullptr);
  EXPECT_NE(s.smc->open(), nullptr);
}

// This machine has no time-in-state tables, so the report has to build residency itself from the
// current frequency and the time elapsed between samples. The whole window is credited to the
// ladder step nearest to that frequency.
TEST(LinuxIOReportFixture, PStateMachineAccumulatesTheCurrentFrequency) {
  MachineCopy m("freq-pstate");
  EXPECT_EQ(m.names("CPU Stats", std::nullopt),
            (std::vector<std::string>{"PCPU", "PCPU0", "PCPU1"}));
  LinuxRegistry registry(m.roots);
  registry.setProvider("AppleARMIODevice", [&m](const SystemRoots &) {
    return m.io.pmgrServices();
  });
  FakeLog log;
  IOReportLoader loader(m.io.bindings());
  FrequencyReader freq(registry, loader, log,
                       {false, [&](double seconds) {
                          m.mono += seconds;
                          // Both policies get the same new frequency, as each core has its own
                          // here and the result is checked per core.
                          for (const char *p : {"policy0", "policy1"})
                            m.write(std::string("devices/system/cpu/cpufreq/") +
                                        p + "/scaling_cur_freq",
                                    "1190000\n");
                          m.write("class/drm/card0/gt_act_freq_mhz", "440\n");
                        }});
  // No tables: a ladder from 800 to 1200 MHz in 100 MHz steps.
  EXPECT_EQ(freq.pLadderHz(),
            (FrequencyReader::Ladder{800e6, 900e6, 1000e6, 1100e6, 1200e6}));
  EXPECT_TRUE(freq.eLadderHz().empty());
  FrequencyReader::Result r = freq.sample();
  // 1190 MHz is 10 away from 1200 and 90 away from 1100, so it counts as the 1200 step.
  EXPECT_EQ(r.performanceFreqMHz, 1200);
  EXPECT_EQ(r.efficiencyFreqMHz, 0);
  EXPECT_EQ(r.efficiencyMaxMHz, 0);
  EXPECT_EQ(r.performanceMaxMHz, 1200);
  // The GPU reading is snapped to a step as well: 440 MHz is reported as 450.
  EXPECT_EQ(r.gpuFreqMHz, 450);
  EXPECT_EQ(r.gpuMaxMHz, 500);
  EXPECT_EQ(r.perCoreFreqMHz,
            (std::map<std::string, double>{{"P0", 1200}, {"P1", 1200}}));

  // No powercap: no energy group and no controller.
  EXPECT_FALSE(m.io.copyChannelsInGroup("Energy Model", std::nullopt));
  EXPECT_EQ(LinuxSMCService(m.roots).open(), nullptr);
}

// With no frequency or energy source the readers must return empty results and log nothing. The
// fixture is read in place, without a copy, because this test writes nothing to it.
TEST(LinuxIOReportFixture, MachineWithNeitherReportsNothing) {
  const SystemRoots roots{.proc = TWK_FIXTURES_DIR "/homogeneous-vm/proc",
                          .sys = TWK_FIXTURES_DIR "/homogeneous-vm/sys"};
  LinuxIOReport io(roots);
  LinuxRegistry registry(roots);
  registry.setProvider("AppleARMIODevice", [&io](const SystemRoots &) {
    return io.pmgrServices();
  });
  FakeLog log;
  IOReportLoader loader(io.bindings());
  int sleeps = 0;
  FrequencyReader freq(registry, loader, log,
                       {false, [&sleeps](double) { ++sleeps; }});
  EXPECT_EQ(freq.sample(), FrequencyReader::Result{});
  // A sample with no channels to measure must return without waiting out a window.
  EXPECT_EQ(sleeps, 0);
  FakeWallClock clock;
  // The key reader answers 7.0 to everything, yet the metrics must stay empty: without energy
  // channels no power value may be made from it. Two samples are taken because the first would be
  // empty on any machine.
  PowerReader power(loader, clock, [](const char *) { return 7.0; });
  power.sample();
  clock.advance(1);
  EXPECT_EQ(power.sample(), PowerMetrics{});
  EXPECT_TRUE(io.pmgrServices().empty());
  EXPECT_EQ(LinuxSMCService(roots).open(), nullptr);
  EXPECT_TRUE(log.outLines().empty());
}

// Sampling updates the accumulated counters kept inside the report, and two readers may do so at
// once. Two threads take 50 samples each from one report over the same channel list, and each
// sample must succeed. The test clock stands still meanwhile, so the threads do nothing but read
// it.
TEST(LinuxIOReportFixture, SamplesFromTwoThreadsShareTheCounters) {
  MachineCopy m("freq-pstate");
  const auto channels = m.io.copyChannelsInGroup("CPU Stats", std::nullopt);
  ASSERT_TRUE(channels);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(m.io.createSamples(*channels));
    });
  // The threads use m and channels by reference, so they must be joined before these go out of
  // scope.
  for (auto &t : threads)
    t.join();
}

} // namespace
} // namespace twk
