#include "power/PowerReader.h"

#include "testkit/FakeIOReport.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace twk {
namespace {

using testing::energyChannel;
using testing::FakeIOReport;
using testing::FakeWallClock;

TEST(PowerUnits, MillijoulesByUnitLabel) {
  const struct {
    std::optional<std::string> unit;
    std::int64_t value;
    double mj;
  } kCases[] = {
      {"nJ", 3'000'000'000, 3000},
      {"uJ", 3'000'000, 3000},
      {"\u00b5J", 3'000'000, 3000},
      {std::nullopt, 3000, 3000},
      {"mJ", 3000, 3000},
      {"nJ per tick", 2'000'000, 2},
      {"J", 7, 7},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.unit.value_or("(none)"));
    EXPECT_DOUBLE_EQ(PowerReader::millijoules(c.value, c.unit), c.mj);
  }
}

TEST(PowerUnits, ClassificationFirstRuleWins) {
  PowerReader::EnergySums sums;
  for (const char *name : {"CPU Energy", "EACC_CPU Energy", "DRAM CPU Energy",
                           "GPU Energy", "ANE0", "DRAM0", "ISP", "cpu energy",
                           "Package Energy", "Package Energy 2"})
    PowerReader::classify(name, 1, sums);
  EXPECT_EQ(sums, (PowerReader::EnergySums{3, 1, 1, 1, 1}));
}

struct PowerFixture : ::testing::Test {
  void SetUp() override {
    io.groups[{"Energy Model", ""}] = {energyChannel("CPU Energy", "mJ", 0)};
  }

  std::unique_ptr<PowerReader> make() {
    loader = std::make_unique<IOReportLoader>(io.bindings());
    return std::make_unique<PowerReader>(
        *loader, clock, [this](const char *key) {
          asked.push_back(key);
          return smc.count(key) ? smc[key] : -1.0;
        });
  }

  // One sample of the latest subscription with these cumulative counters.
  void next(IOReportChannels channels) {
    io.script(static_cast<std::uint64_t>(io.subscriptionsMade()),
              {IOReportSample{std::move(channels)}});
  }

  FakeIOReport io;
  FakeWallClock clock{Time{1000}};
  std::unique_ptr<IOReportLoader> loader;
  std::map<std::string, double> smc;
  std::vector<std::string> asked;
};

TEST_F(PowerFixture, FirstSampleIsABaselineThenWattsFollowTheCounters) {
  smc = {{"PSTR", 20.5}, {"PBwo", 3.0}};
  auto reader = make();
  next({energyChannel("CPU Energy", "mJ", 10'000),
        energyChannel("EACC_CPU Energy", "mJ", 500),
        energyChannel("GPU Energy", "nJ", 4'000'000'000),
        energyChannel("ANE", "uJ", 0), energyChannel("DRAM", std::nullopt, 50),
        energyChannel("ISP", "mJ", 1'000'000)});
  EXPECT_EQ(reader->sample(), PowerMetrics{});
  EXPECT_TRUE(asked.empty());

  clock.advance(1.0);
  next({energyChannel("CPU Energy", "mJ", 12'000),
        energyChannel("EACC_CPU Energy", "mJ", 1000),
        energyChannel("GPU Energy", "nJ", 5'000'000'000),
        energyChannel("ANE", "uJ", 250'000),
        energyChannel("DRAM", std::nullopt, 150),
        energyChannel("ISP", "mJ", 9'000'000)});
  const PowerMetrics m = reader->sample();
  EXPECT_DOUBLE_EQ(m.cpuWatts, 2.5);
  EXPECT_DOUBLE_EQ(m.gpuWatts, 1.0);
  EXPECT_DOUBLE_EQ(m.aneWatts, 0.25);
  EXPECT_DOUBLE_EQ(m.dramWatts, 0.1);
  EXPECT_DOUBLE_EQ(m.totalWatts, 3.85);
  EXPECT_EQ(m.systemWatts, 20.5);
  EXPECT_EQ(m.displayWatts, 3.0);
  EXPECT_EQ(asked, (std::vector<std::string>{"PSTR", "PBwo"}));
}

// Only domains with a channel or an answering controller key are measured;
// their energy adds up pass after pass, a counter that fell adding nothing.
TEST_F(PowerFixture, MeasuredDomainsAndTheirEnergy) {
  smc = {{"PSTR", 12.0}}; // the display keys fail
  auto reader = make();
  next({energyChannel("CPU Energy", "mJ", 1000),
        energyChannel("DRAM", "mJ", 100),
        energyChannel("Package Energy", "mJ", 0)});
  EXPECT_TRUE(reader->sample().measured.empty());
  const struct {
    double advance;
    double cpuMJ, dramMJ;
    std::map<std::string, PowerDomainReading> measured;
  } kPasses[] = {
      {2.0,
       5000,
       300,
       {{"cpu", {2, 4}}, {"dram", {0.1, 0.2}}, {"system", {12, 24}}}},
      {1.0,
       4000,
       400,
       {{"cpu", {0, 4}}, {"dram", {0.1, 0.3}}, {"system", {12, 36}}}},
      {1.0,
       5000,
       400,
       {{"cpu", {1, 5}}, {"dram", {0, 0.3}}, {"system", {12, 48}}}},
  };
  double packageMJ = 0;
  double packageJoules = 0;
  for (const auto &pass : kPasses) {
    clock.advance(pass.advance);
    packageMJ += 10'000 * pass.advance; // 10 W throughout
    next({energyChannel("CPU Energy", "mJ",
                        static_cast<std::int64_t>(pass.cpuMJ)),
          energyChannel("DRAM", "mJ", static_cast<std::int64_t>(pass.dramMJ)),
          energyChannel("Package Energy", "mJ",
                        static_cast<std::int64_t>(packageMJ))});
    const PowerMetrics m = reader->sample();
    packageJoules += 10 * pass.advance;
    ASSERT_TRUE(m.measured.contains("package"));
    EXPECT_NEAR(m.measured.at("package").watts, 10, 1e-9);
    EXPECT_NEAR(m.measured.at("package").joules, packageJoules, 1e-9);
    // The package is a total, never one of the parts' sum.
    EXPECT_DOUBLE_EQ(m.totalWatts, m.cpuWatts + m.dramWatts);
    ASSERT_EQ(m.measured.size(), pass.measured.size() + 1);
    for (const auto &[domain, expected] : pass.measured) {
      SCOPED_TRACE(domain);
      ASSERT_TRUE(m.measured.contains(domain));
      EXPECT_NEAR(m.measured.at(domain).watts, expected.watts, 1e-9);
      EXPECT_NEAR(m.measured.at(domain).joules, expected.joules, 1e-9);
    }
  }
}

TEST_F(PowerFixture, BackwardsCounterZeroesOnlyItsComponent) {
  auto reader = make();
  next({energyChannel("CPU Energy", "mJ", 5000),
        energyChannel("GPU Energy", "mJ", 100)});
  reader->sample();
  clock.advance(2.0);
  next({energyChannel("CPU Energy", "mJ", 1000),
        energyChannel("GPU Energy", "mJ", 4100)});
  const PowerMetrics m = reader->sample();
  EXPECT_EQ(m.cpuWatts, 0);
  EXPECT_DOUBLE_EQ(m.gpuWatts, 2.0);
  EXPECT_DOUBLE_EQ(m.totalWatts, 2.0);
  // The lower counter is the new base.
  clock.advance(1.0);
  next({energyChannel("CPU Energy", "mJ", 2000),
        energyChannel("GPU Energy", "mJ", 4100)});
  EXPECT_DOUBLE_EQ(reader->sample().cpuWatts, 1.0);
}

TEST_F(PowerFixture, ClockRulesAndFailedSamplesKeepingTheBaseline) {
  auto reader = make();
  next({energyChannel("CPU Energy", "mJ", 0)});
  reader->sample();
  // Clock stood still: zeros and a new baseline.
  next({energyChannel("CPU Energy", "mJ", 9000)});
  EXPECT_EQ(reader->sample(), PowerMetrics{});
  // Clock set back: zeros again.
  clock.advance(-5);
  next({energyChannel("CPU Energy", "mJ", 10'000)});
  EXPECT_EQ(reader->sample(), PowerMetrics{});
  // A failed sample and one without a channel array leave the baseline.
  clock.advance(1);
  io.script(static_cast<std::uint64_t>(io.subscriptionsMade()),
            {std::nullopt, IOReportSample{}});
  EXPECT_EQ(reader->sample(), PowerMetrics{});
  EXPECT_EQ(reader->sample(), PowerMetrics{});
  clock.advance(1);
  next({energyChannel("CPU Energy", "mJ", 14'000)});
  EXPECT_DOUBLE_EQ(reader->sample().cpuWatts, 2.0); // 4000 mJ over 2 s
}

TEST_F(PowerFixture, DisplayFallbackAndControllerFailures) {
  const struct {
    std::map<std::string, double> keys;
    double system, display;
  } kCases[] = {
      {{{"PBwo", -1.0}, {"PDBR", 4.2}}, 0, 4.2},
      {{{"PBwo", 0.0}}, 0, 0},
      {{{"PSTR", std::nan("")}, {"PBwo", 2.0}}, 0, 2.0},
      {{{"PSTR", 11.0}, {"PDBR", -3.0}}, 11.0, 0},
  };
  for (const auto &c : kCases) {
    smc = c.keys;
    auto reader = make();
    next({energyChannel("CPU Energy", "mJ", 0)});
    reader->sample();
    clock.advance(1);
    next({energyChannel("CPU Energy", "mJ", 0)});
    const PowerMetrics m = reader->sample();
    EXPECT_EQ(m.systemWatts, c.system);
    EXPECT_EQ(m.displayWatts, c.display);
  }
}

TEST(PowerReaderBindings, NoGroupOrNoLibraryGivesZerosForLife) {
  FakeWallClock clock;
  FakeIOReport io; // no "Energy Model" group
  IOReportLoader loader(io.bindings());
  int smcReads = 0;
  auto smc = [&smcReads](const char *) {
    ++smcReads;
    return 5.0;
  };
  PowerReader reader(loader, clock, smc);
  IOReportLoader none;
  PowerReader without(none, clock, smc);
  for (int i = 0; i < 3; ++i) {
    clock.advance(1);
    EXPECT_EQ(reader.sample(), PowerMetrics{});
    EXPECT_EQ(without.sample(), PowerMetrics{});
  }
  EXPECT_EQ(io.subscriptionsMade(), 0);
  EXPECT_EQ(io.samplesTaken(), 0);
  EXPECT_EQ(smcReads, 0);
}

TEST_F(PowerFixture, ChannelsWithoutNameOrIntegerBindingAreSkipped) {
  IOReportBindings bindings = io.bindings();
  bindings.simpleGetIntegerValue = nullptr;
  bindings.channelGetUnitLabel = nullptr; // every label taken as mJ
  IOReportLoader loader(bindings);
  PowerReader noValues(loader, clock, [](const char *) { return -1.0; });
  io.script(
      1,
      {IOReportSample{IOReportChannels{energyChannel("CPU Energy", "nJ", 0)}},
       IOReportSample{
           IOReportChannels{energyChannel("CPU Energy", "nJ", 5000)}}});
  noValues.sample();
  clock.advance(1);
  EXPECT_EQ(noValues.sample().cpuWatts, 0);

  bindings = io.bindings();
  bindings.channelGetUnitLabel = nullptr;
  IOReportLoader noUnits(bindings);
  PowerReader millis(noUnits, clock, [](const char *) { return -1.0; });
  IOReportChannel unnamed = energyChannel("CPU Energy", "mJ", 100'000);
  unnamed.name.reset();
  io.script(
      2,
      {IOReportSample{IOReportChannels{energyChannel("CPU Energy", "nJ", 0)}},
       IOReportSample{IOReportChannels{energyChannel("CPU Energy", "nJ", 5000),
                                       unnamed}}});
  millis.sample();
  clock.advance(1);
  EXPECT_DOUBLE_EQ(millis.sample().cpuWatts, 5.0);
}

} // namespace
} // namespace twk
