/*
 * Checks how processor load, time per mode and the kind of each core are derived. Load comes from
 * the difference between two readings of tick counters, so a reader keeps the last good reading
 * and a first sample can only give zeros. Seconds per mode come from a single reading. Core kinds
 * are found in the registry's core nodes, or from sysctl performance levels when nodes exist under
 * a service but none can be classified. They are attached to a sample only if their number matches
 * the number of processors.
 */
#include "readers/CPUReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace twk {
namespace {

using namespace std::string_literals;
using testing::FakePlatform;
constexpr CoreKind E = CoreKind::efficiency;
constexpr CoreKind P = CoreKind::performance;
constexpr CoreKind U = CoreKind::unknown;

// Note the order: idle comes before nice. The remaining parts, such as iowait and irq, keep their
// defaults and are set by the one test that needs them.
CPUTicks ticks(std::uint64_t user, std::uint64_t system, std::uint64_t idle,
               std::uint64_t nice) {
  return CPUTicks{user, system, idle, nice};
}

TEST(CPUReaderTest, UsageAcrossSamples) {
  // Each step is one reading of the counters (nothing: the read fails) and
  // the usage the sample then reports (nothing: the empty record).
  struct Step {
    // Absent differs from an empty vector: the first is a failed read and leaves the base alone,
    // the second is a good read with no processors. After a failure the next step still measures
    // from the first one, 40 busy of 100 ticks = 0.4.
    std::optional<std::vector<CPUTicks>> reading;
    // One entry per processor. Leaving it out expects an empty list, the same as a machine without
    // processors.
    std::optional<std::vector<double>> usage;
    double total;
  };
  // Nonzero in every counter, so a reader that took the first reading itself as growth would
  // report a load above 0 and fail.
  const CPUTicks base = ticks(1000, 500, 8000, 100);
  const struct {
    const char *name;
    std::vector<Step> steps;
  } kCases[] = {
      {"first sample gives one zero per processor",
       {{{{base, base}}, {{0.0, 0.0}}, 0.0}}},
      {"identical counters give 0, not a division error",
       {{{{base}}, {{0.0}}, 0.0}, {{{base}}, {{0.0}}, 0.0}}},
      {"all ticks busy is 1; 30 busy (nice counts) of 100 is 0.3; mean 0.65",
       {{{{base, base}}, {{0.0, 0.0}}, 0.0},
        {{{ticks(1060, 540, 8000, 100), ticks(1010, 510, 8070, 110)}},
         {{1.0, 0.3}},
         0.65}}},
      {"usages 1 and 0 average to 0.5",
       {{{{base, base}}, {{0.0, 0.0}}, 0.0},
        {{{ticks(1100, 500, 8000, 100), ticks(1000, 500, 8100, 100)}},
         {{1.0, 0.0}},
         0.5}}},
      {"a count change gives one sample of zeros, then usage again",
       {{{{base}}, {{0.0}}, 0.0},
        {{{ticks(1050, 500, 8050, 100), base}}, {{0.0, 0.0}}, 0.0},
        {{{ticks(1100, 500, 8100, 100), ticks(1000, 500, 8100, 100)}},
         {{0.5, 0.0}},
         0.25}}},
      {"a counter that went down gives 0 for that processor and is the new "
       "base",
       {{{{base, base}}, {{0.0, 0.0}}, 0.0},
        {{{ticks(900, 600, 8100, 100), ticks(1050, 500, 8050, 100)}},
         {{0.0, 0.5}},
         0.25},
        {{{ticks(950, 600, 8150, 100), ticks(1050, 500, 8050, 100)}},
         {{0.5, 0.0}},
         0.25}}},
      {"a failed read changes nothing: the next sample measures from the "
       "last good one",
       {{{{base}}, {{0.0}}, 0.0},
        {std::nullopt, std::nullopt, 0.0},
        {{{ticks(1040, 500, 8060, 100)}}, {{0.4}}, 0.4}}},
      {"64-bit counters beyond 32 bits",
       {{{{ticks(5'000'000'000, 0, 9'000'000'000, 0)}}, {{0.0}}, 0.0},
        {{{ticks(5'000'000'075, 0, 9'000'000'025, 0)}}, {{0.75}}, 0.75}}},
      {"no processors",
       {{{std::vector<CPUTicks>{}}, {std::vector<double>{}}, 0.0}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Reader and platform are new for each case but shared by its steps, since the reader's memory
    // of the last reading is what the steps exercise.
    FakePlatform platform;
    CPUReader reader(platform.services);
    int n = 0;
    for (const Step &step : c.steps) {
      SCOPED_TRACE(::testing::Message() << "step " << n++);
      platform.processorCounters.ticks = step.reading;
      const CPUMetrics m = reader.sample();
      const std::vector<double> expected =
          step.usage.value_or(std::vector<double>{});
      // Stops the test on a size mismatch, because the loop below indexes both vectors with the
      // same range.
      ASSERT_EQ(m.perCoreUsage.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(m.perCoreUsage[i], expected[i]) << "processor " << i;
      EXPECT_DOUBLE_EQ(m.totalUsage, step.total);
      // The registry is empty here, so each processor is of unknown kind, and the list still has
      // to be as long as the usage list.
      EXPECT_EQ(m.coreKinds, std::vector<CoreKind>(expected.size(), U));
      // The other fields are left for the engine to fill.
      EXPECT_EQ(m.efficiencyFreqMHz, 0.0);
      EXPECT_EQ(m.performanceMaxMHz, 0.0);
      EXPECT_TRUE(m.perCoreFreqMHz.empty());
      EXPECT_EQ(m.temperatureC, 0.0);
    }
  }
}

// The kernel's own split, in seconds at its tick rate: the parts counted
// inside system and idle are taken out of them.
TEST(CPUReaderTest, SecondsPerModeFromTheTicks) {
  FakePlatform platform;
  CPUReader reader(platform.services);
  // The rate is 100 ticks per second, so 1000 user ticks are 10 s. System contains irq, softirq
  // and steal: 700 - 100 - 150 - 50 = 400 ticks, or 4 s. Idle contains iowait: 9000 - 400 = 8600
  // ticks, or 86 s. If the parts were not taken out, adding up the modes would count them twice.
  CPUTicks t = ticks(1000, 700, 9000, 50);
  t.iowait = 400;
  t.irq = 100;
  t.softirq = 150;
  t.steal = 50;
  // A part larger than its whole (a torn read) counts as the whole.
  CPUTicks torn = ticks(10, 5, 20, 0);
  torn.iowait = 30;
  torn.irq = 10;
  platform.processorCounters.ticks = std::vector<CPUTicks>{t, torn};
  const CPUMetrics m = reader.sample();
  ASSERT_EQ(m.perCoreSeconds.size(), 2u);
  EXPECT_EQ(m.perCoreSeconds[0], (CPUModeSeconds{.user = 10,
                                                 .nice = 0.5,
                                                 .system = 4,
                                                 .idle = 86,
                                                 .iowait = 4,
                                                 .irq = 1,
                                                 .softirq = 1.5,
                                                 .steal = 0.5}));
  // Here 5 - 10 and 20 - 30 would go below zero, or wrap round in unsigned arithmetic, so both
  // remainders are held at 0. The part itself is reported in full: 30 iowait ticks are 0.3 s.
  EXPECT_EQ(m.perCoreSeconds[1].system, 0);
  EXPECT_EQ(m.perCoreSeconds[1].idle, 0);
  EXPECT_EQ(m.perCoreSeconds[1].iowait, 0.3);

  // A failed read must not repeat the seconds of the sample before.
  platform.processorCounters.ticks.reset();
  EXPECT_TRUE(reader.sample().perCoreSeconds.empty());
}

// An absent cluster type leaves the property out altogether, which is a different case from a
// property holding a value that cannot be decoded.
RegistryEntry coreNode(std::string name,
                       std::optional<RegistryValue> clusterType) {
  RegistryEntry e;
  e.name = std::move(name);
  if (clusterType)
    e.properties.emplace("cluster-type", *clusterType);
  return e;
}

// Takes a std::string so that a zero byte can be part of the value. The row with "E\0"s depends on
// the s suffix: as a plain literal the text would end at the zero and become a valid "E".
RegistryValue bytes(std::string s) {
  return RegistryValue::bytes(std::move(s));
}

// The number after "cpu" only sets the order and is not an index: a lone cpu+3 gives one entry,
// not four. Sorting by text would put cpu10 before cpu2. A numbered node that cannot be classified
// keeps its place as unknown, since dropping it would shift the kinds of the cores after it, while
// a node without a valid number takes no place at all.
TEST(CPUReaderTest, CoreKindsFromCoreNodes) {
  const struct {
    const char *name;
    std::vector<RegistryEntry> children;
    std::vector<CoreKind> kinds;
  } kCases[] = {
      {"sorted by number, not by name text",
       {coreNode("cpu10", bytes("P")), coreNode("cpu2", bytes("E")),
        coreNode("cpu0", bytes("E"))},
       {E, E, P}},
      {"names that are not cpu + integer are skipped; cpu-1 sorts first",
       {coreNode("cpu", bytes("P")), coreNode("cpux", bytes("P")),
        coreNode("cpu1x", bytes("P")), coreNode("cpu1", bytes("P")),
        coreNode("cpu-1", bytes("E")), coreNode("gpu0", bytes("P"))},
       {E, P}},
      {"M counts as performance",
       {coreNode("cpu0", bytes("M")), coreNode("cpu1", bytes("E"))},
       {P, E}},
      {"only bytes decoding to exactly E, P or M name a kind",
       {coreNode("cpu0", bytes("E")), coreNode("cpu1", RegistryValue("P")),
        coreNode("cpu2", bytes("E\0"s)), coreNode("cpu3", bytes("\xff")),
        coreNode("cpu4", std::nullopt), coreNode("cpu5", bytes("p")),
        coreNode("cpu6", RegistryValue(1))},
       {E, U, U, U, U, U, U}},
      {"equal numbers keep registry order",
       {coreNode("cpu1", bytes("P")), coreNode("cpu01", bytes("E")),
        coreNode("cpu0", bytes("E"))},
       {E, P, E}},
      {"a signed number is a number",
       {coreNode("cpu+3", bytes("P")), coreNode("cpu+", bytes("E"))},
       {P}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    RegistryEntry service;
    service.children = c.children;
    platform.registry.set("AppleARMPE", {service});
    EXPECT_EQ(CPUReader::detectCoreKinds(platform.registry, platform.sysctl),
              c.kinds);
    // Each row has at least one node of a known kind, and one is enough to rule out the fallback,
    // even with six unknown nodes beside it.
    EXPECT_TRUE(platform.sysctl.asked.empty()) << "the fallback was consulted";
  }
}

// With both services read, the result would have three entries instead of one.
TEST(CPUReaderTest, OnlyTheFirstServiceCounts) {
  FakePlatform platform;
  RegistryEntry first, second;
  first.children = {coreNode("cpu0", bytes("E"))};
  second.children = {coreNode("cpu0", bytes("P")),
                     coreNode("cpu1", bytes("P"))};
  platform.registry.set("AppleARMPE", {first, second});
  EXPECT_EQ(CPUReader::detectCoreKinds(platform.registry, platform.sysctl),
            std::vector<CoreKind>{E});
}

// The sysctl values are set to a usable answer on purpose, so an empty result shows that they were
// not asked for. The fallback needs a service to exist first.
TEST(CPUReaderTest, NoCoreServiceGivesNoKindsAndNoFallback) {
  FakePlatform platform;
  platform.sysctl.strings["hw.perflevel0.name"] = "Performance";
  platform.sysctl.integers["hw.perflevel0.physicalcpu"] = 4;
  // The class is unknown, then known without services.
  EXPECT_TRUE(
      CPUReader::detectCoreKinds(platform.registry, platform.sysctl).empty());
  platform.registry.set("AppleARMPE", {});
  EXPECT_TRUE(
      CPUReader::detectCoreKinds(platform.registry, platform.sysctl).empty());
  EXPECT_TRUE(platform.sysctl.asked.empty());

  // Every sample then reports unknown for each processor.
  platform.processorCounters.ticks = std::vector<CPUTicks>(3);
  CPUReader reader(platform.services);
  EXPECT_EQ(reader.sample().coreKinds, (std::vector<CoreKind>{U, U, U}));
}

// Having nodes but no usable kind, unlike having no service, does lead to the fallback. Level 0 is
// the performance one with 4 cores and level 1 the efficiency one with 6, yet the result lists the
// six efficiency cores first: the order is fixed by kind and not by level number.
TEST(CPUReaderTest, UnclassifiedNodesFallBackToPerformanceLevels) {
  FakePlatform platform;
  RegistryEntry service;
  service.children = {coreNode("cpu0", std::nullopt),
                      coreNode("cpu1", bytes("X"))};
  platform.registry.set("AppleARMPE", {service});
  platform.sysctl.strings["hw.perflevel0.name"] = "Performance";
  platform.sysctl.integers["hw.perflevel0.physicalcpu"] = 4;
  platform.sysctl.strings["hw.perflevel1.name"] = "Efficiency";
  platform.sysctl.integers["hw.perflevel1.physicalcpu"] = 6;
  const std::vector<CoreKind> expected = {E, E, E, E, E, E, P, P, P, P};
  EXPECT_EQ(CPUReader::detectCoreKinds(platform.registry, platform.sysctl),
            expected);

  // The same holds with no core node at all under the service.
  platform.registry.set("AppleARMPE", {RegistryEntry{}});
  EXPECT_EQ(CPUReader::detectCoreKinds(platform.registry, platform.sysctl),
            expected);
}

// Levels 0 to 3 are read, each needing a known name, and the counts are kept per kind. A second
// level of the same kind overwrites the first, so 4 and then 2 efficiency cores give two entries,
// not six. A name without a count adds no cores, and a count without a name is ignored, as with
// the 8 at level 0.
TEST(CPUReaderTest, PerfLevelFallbackTable) {
  using Strings = std::map<std::string, std::string, std::less<>>;
  using Integers = std::map<std::string, std::int64_t, std::less<>>;
  const struct {
    const char *name;
    Strings names;
    Integers counts;
    std::vector<CoreKind> kinds;
  } kCases[] = {
      {"nothing readable", {}, {}, {}},
      {"efficiency always first",
       {{"hw.perflevel0.name", "Performance"},
        {"hw.perflevel1.name", "Efficiency"}},
       {{"hw.perflevel0.physicalcpu", 2}, {"hw.perflevel1.physicalcpu", 1}},
       {E, P, P}},
      {"a later level with the same name replaces the count",
       {{"hw.perflevel0.name", "Efficiency"},
        {"hw.perflevel2.name", "Efficiency"}},
       {{"hw.perflevel0.physicalcpu", 4}, {"hw.perflevel2.physicalcpu", 2}},
       {E, E}},
      {"an unreadable name skips the level; an unreadable count is 0",
       {{"hw.perflevel1.name", "Performance"},
        {"hw.perflevel3.name", "Efficiency"}},
       {{"hw.perflevel0.physicalcpu", 8}, {"hw.perflevel1.physicalcpu", 3}},
       {P, P, P}},
      {"other names are ignored; levels above 3 are never read",
       {{"hw.perflevel0.name", "Turbo"}, {"hw.perflevel4.name", "Performance"}},
       {{"hw.perflevel0.physicalcpu", 4}, {"hw.perflevel4.physicalcpu", 4}},
       {}},
      {"counts that sum below 1 give nothing",
       {{"hw.perflevel0.name", "Performance"}},
       {{"hw.perflevel0.physicalcpu", 0}},
       {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per row, so no name or count carries over from the row before.
    testing::FakeSysctl sysctl;
    sysctl.strings = c.names;
    sysctl.integers = c.counts;
    EXPECT_EQ(CPUReader::perfLevelFallback(sysctl), c.kinds);
  }
}

// Kinds are matched to processors by position, which means nothing when the two lists differ in
// length. Ten kinds against twelve processors therefore give twelve unknowns, not ten kinds and
// two unknowns.
TEST(CPUReaderTest, KindsOfAnotherCountAreNeverUsed) {
  FakePlatform platform;
  RegistryEntry service;
  for (int i = 0; i < 10; ++i)
    service.children.push_back(
        coreNode("cpu" + std::to_string(i), bytes(i < 4 ? "E" : "P")));
  platform.registry.set("AppleARMPE", {service});
  CPUReader reader(platform.services);
  EXPECT_EQ(reader.coreKinds().size(), 10u);

  platform.processorCounters.ticks = std::vector<CPUTicks>(12);
  EXPECT_EQ(reader.sample().coreKinds, std::vector<CoreKind>(12, U));
  // Back at ten processors the detected kinds apply again, so the mismatch must not have erased or
  // changed what the reader holds.
  platform.processorCounters.ticks = std::vector<CPUTicks>(10);
  EXPECT_EQ(reader.sample().coreKinds, reader.coreKinds());
}

} // namespace
} // namespace twk
