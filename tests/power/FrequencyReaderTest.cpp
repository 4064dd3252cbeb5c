/*
 * Checks the way from raw performance-state residencies to frequencies. Ladders and core types are
 * read from a fake registry, and each state's residency is then weighted by the ladder step at its
 * position. The first tests call the static steps alone with small tables. ReaderFixture then
 * builds a whole reader over fake bindings, for which a test scripts sample windows per
 * subscription before it samples. Ladders and cluster samples are in Hz, while the results of
 * sample() and samplePerCore() are in MHz.
 */
#include "power/FrequencyReader.h"

#include "testkit/FakeIOReport.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using testing::FakeIOReport;
using testing::FakeLog;
using testing::FakeRegistry;
using testing::stateChannel;
using StateList = FrequencyReader::StateList;

// One MHz in Hz, the unit of the ladders.
constexpr double kMHz = 1'000'000;

// 8-byte ladder records with these frequency fields.
std::string records(std::vector<std::uint32_t> freqs) {
  std::string bytes;
  for (std::uint32_t f : freqs) {
    // Writes the lowest byte first: 600000 is 0x000927C0 and becomes C0 27 09 00. The filler after
    // it is not zero, so a reader that took in the wrong four bytes would show a wrong frequency.
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>(f >> (8 * i)));
    bytes.append(4, '\x7f'); // not used
  }
  return bytes;
}

// Each record is eight bytes: the number in the name of the voltage-states table, the kind of
// cluster, and six zeros. In the tests below kind 0 selects the efficiency ladder, 1 the M ladder
// and 2 the performance ladder.
std::string clusterRecords(std::vector<std::pair<int, int>> list) {
  std::string bytes;
  for (auto [table, kind] : list) {
    bytes.push_back(static_cast<char>(table));
    bytes.push_back(static_cast<char>(kind));
    bytes.append(6, '\0');
  }
  return bytes;
}

RegistryEntry pmgr(RegistryDictionary properties) {
  RegistryEntry e;
  e.name = "pmgr";
  e.properties = std::move(properties);
  // The name is stored as bytes with its closing NUL, which the explicit length of 5 keeps. The
  // lookup has to trim it.
  e.properties.emplace("name", RegistryValue::bytes(std::string("pmgr\0", 5)));
  return e;
}

RegistryEntry cpuNode(std::string name, std::optional<std::string> type) {
  RegistryEntry e;
  e.name = std::move(name);
  // Without a type the property is absent altogether, which is not the same as an empty one.
  if (type)
    e.properties.emplace("cluster-type", RegistryValue::bytes(*type));
  return e;
}

// The position in the list becomes the core number, so {"E", "P"} makes cpu0 an E core and cpu1 a
// P core.
void setCoreTypes(FakeRegistry &registry, std::vector<std::string> types) {
  RegistryEntry pe;
  for (std::size_t i = 0; i < types.size(); ++i)
    pe.children.push_back(cpuNode("cpu" + std::to_string(i), types[i]));
  registry.set("AppleARMPE", {pe});
}

// In the first case the leading IDLE is dropped and V0 to V3 take positions 0 to 3. V3 lies past
// the three steps and uses the top one: (10 * 600 + 30 * 1000 + 10 * 1400) / 50 = 1000 MHz. Once
// an active state has been seen, a later IDLE takes a step and counts: (10 * 1000 + 90 * 2000 + 10
// * 3000) / 110 = 2000. A state with negative residency adds nothing but still uses up its
// position.
TEST(FrequencyWeighting, WeightedTable) {
  const FrequencyReader::Ladder ladder{600 * kMHz, 1000 * kMHz, 1400 * kMHz};
  const FrequencyReader::Ladder ghz{1000 * kMHz, 2000 * kMHz, 3000 * kMHz};
  const struct {
    const char *what;
    StateList states;
    FrequencyReader::Ladder ladder;
    double hz;
  } kCases[] = {
      {"leading idle skipped, past the ladder uses its top",
       {{"IDLE", 50}, {"V0", 10}, {"V1", 30}, {"V2", 0}, {"V3", 10}},
       ladder,
       1000 * kMHz},
      {"only idle-like states", {{"OFF", 5}, {"IDLE", 5}}, ladder, 0},
      {"IDLE after an active state is numbered",
       {{"V0", 10}, {"IDLE", 90}, {"V2", 10}},
       ghz,
       2000 * kMHz},
      {"DOWN is idle-like", {{"DOWN", 99}, {"V0", 1}}, ladder, 600 * kMHz},
      {"no residency", {{"V0", 0}, {"V1", 0}}, ladder, 0},
      {"negative residency is left out",
       {{"V0", -5}, {"V1", 5}},
       ladder,
       1000 * kMHz},
      {"empty ladder", {{"V0", 10}}, {}, 0},
      {"no states", {}, ladder, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(FrequencyReader::weighted(c.states, c.ladder), c.hz);
  }
}

// Each cluster's frequency is weighted by its active residency: (30 * 1000 + 10 * 2000) / 40 =
// 1250 MHz, where a plain mean would give 1500. The order of the clusters makes no difference, and
// with no activity at all the result is 0.
TEST(FrequencyWeighting, MiddleClustersWeighByActiveResidency) {
  const FrequencyReader::Ladder ladder{1000 * kMHz, 2000 * kMHz};
  const StateList at1000{{"IDLE", 70}, {"V0", 30}};
  const StateList at2000{{"IDLE", 90}, {"V0", 0}, {"V1", 10}};
  EXPECT_DOUBLE_EQ(FrequencyReader::middleFrequency({at1000, at2000}, ladder),
                   1250 * kMHz);
  EXPECT_DOUBLE_EQ(FrequencyReader::middleFrequency({at2000, at1000}, ladder),
                   1250 * kMHz);
  EXPECT_EQ(FrequencyReader::middleFrequency(
                {{{"IDLE", 5}}, {{"OFF", 1}, {"V0", 0}}}, ladder),
            0);
  EXPECT_EQ(FrequencyReader::middleFrequency({}, ladder), 0);
  // An IDLE state after the leading run is not activity, though weighted
  // counts it.
  const StateList inner{{"V0", 10}, {"IDLE", 90}, {"V1", 10}};
  // With a single cluster its weight cancels out, leaving the result of weighted: (10 * 1000 + 90
  // * 2000 + 10 * 2000) / 110, about 1909 MHz.
  EXPECT_DOUBLE_EQ(FrequencyReader::middleFrequency({inner}, ladder),
                   FrequencyReader::weighted(inner, ladder));
}

// The unit is told from the size of the values: 600000 is taken as kHz and multiplied by 1000,
// while 600000000 is already in Hz. 3228000000 does not fit in a signed 32-bit integer, so the
// field must be read as unsigned. Bytes after the last whole record are ignored. The text value is
// long enough for two records, so it is refused for its type, not its length.
TEST(FrequencyLadders, OneTable) {
  const struct {
    const char *what;
    RegistryValue value;
    FrequencyReader::Ladder ladder;
  } kCases[] = {
      {"kHz table: zero skipped, sorted, scaled",
       RegistryValue::bytes(records({600000, 972000, 0, 1332000})),
       {600 * kMHz, 972 * kMHz, 1332 * kMHz}},
      {"Hz table used as it is",
       RegistryValue::bytes(records({3228000000u, 600000000})),
       {600 * kMHz, 3228 * kMHz}},
      {"20 bytes: two records",
       RegistryValue::bytes(records({1000, 2000}) + "abcd"),
       {1000 * 1000, 2000 * 1000}},
      {"7 bytes: no record",
       RegistryValue::bytes(records({1000}).substr(0, 7)),
       {}},
      {"not a byte string", RegistryValue("0123456789abcdef"), {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    RegistryEntry e;
    e.properties.emplace("voltage-states1-sram", c.value);
    EXPECT_EQ(FrequencyReader::readLadder(e, "voltage-states1-sram"), c.ladder);
  }
  EXPECT_TRUE(
      FrequencyReader::readLadder(RegistryEntry{}, "voltage-states1-sram")
          .empty());
}

// For performance clusters an empty table is passed over, so table 4 gives way to table 6. For M
// clusters the first entry decides: table 8 does not exist, and the result is an empty ladder
// although table 3 has data. That empty ladder differs from nullopt, which means that no M cluster
// was listed. A list of unknown kinds gives no ladders, while a missing or short list falls back
// to tables 1 and 5.
TEST(FrequencyLadders, ClusterListChoosesTheTables) {
  const auto e = records({600000});
  const auto p = records({3000000});
  const auto m = records({2000000});
  const auto p2 = records({3500000});
  const FrequencyReader::Ladder eL{600 * kMHz}, pL{3000 * kMHz},
      mL{2000 * kMHz}, p2L{3500 * kMHz};
  const struct {
    const char *what;
    std::optional<std::vector<std::pair<int, int>>> clusters;
    FrequencyReader::Ladders expected;
  } kCases[] = {
      {"(1,0) and (5,2)", {{{1, 0}, {5, 2}}}, {eL, pL, std::nullopt, {}}},
      {"and (3,1)", {{{1, 0}, {5, 2}, {3, 1}}}, {eL, pL, mL, {}}},
      {"first performance table empty",
       {{{4, 2}, {6, 2}}},
       {{}, p2L, std::nullopt, {}}},
      {"first M table missing wins",
       {{{8, 1}, {3, 1}}},
       {{}, {}, FrequencyReader::Ladder{}, {}}},
      {"only unknown kinds: no fallback",
       {{{1, 7}, {5, 7}}},
       {{}, {}, std::nullopt, {}}},
      {"no cluster list: the fallback tables",
       std::nullopt,
       {eL, pL, std::nullopt, {}}},
      {"a short cluster list counts as none", {{}}, {eL, pL, std::nullopt, {}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    RegistryDictionary props{
        {"voltage-states1-sram", RegistryValue::bytes(e)},
        {"voltage-states5-sram", RegistryValue::bytes(p)},
        {"voltage-states3-sram", RegistryValue::bytes(m)},
        {"voltage-states6-sram", RegistryValue::bytes(p2)},
        {"voltage-states4-sram", RegistryValue::bytes("")},
    };
    if (c.clusters)
      props.emplace("acc-clusters",
                    RegistryValue::bytes(clusterRecords(*c.clusters)));
    FakeRegistry registry;
    registry.set("AppleARMIODevice", {pmgr(props)});
    EXPECT_EQ(FrequencyReader::readLadders(registry), c.expected);
  }
}

// The search goes past nodes that do not match, including one whose name is text instead of bytes.
// The GPU ladder comes from table 9 and needs no cluster list.
TEST(FrequencyLadders, PowerManagerNodeIsFoundByItsTrimmedName) {
  FakeRegistry registry;
  EXPECT_EQ(FrequencyReader::readLadders(registry), FrequencyReader::Ladders{});

  RegistryEntry other;
  other.properties.emplace("name",
                           RegistryValue::bytes(std::string("gfx\0", 4)));
  RegistryEntry textName;
  textName.properties.emplace("name", RegistryValue("pmgr"));
  RegistryEntry found;
  found.properties.emplace("name",
                           RegistryValue::bytes(std::string("\n pmgr\0\0", 8)));
  found.properties.emplace("voltage-states9-sram",
                           RegistryValue::bytes(records({389000})));
  registry.set("AppleARMIODevice", {other, textName, found});
  // " pmgr" keeps its space: only control characters are trimmed.
  EXPECT_FALSE(FrequencyReader::findPMGRService(registry));

  found.properties["name"] = RegistryValue::bytes(std::string("\npmgr\0\0", 7));
  registry.set("AppleARMIODevice", {other, textName, found});
  const auto ladders = FrequencyReader::readLadders(registry);
  EXPECT_EQ(ladders.gpu, FrequencyReader::Ladder{389 * kMHz});
  EXPECT_FALSE(ladders.m);
}

// Children are sorted by the number in their name, not by their place in the registry. Names that
// are not "cpu" plus a number are left out. A core without a type, or with one that is not
// readable text, keeps its place as "?", so that the later cores do not shift.
TEST(FrequencyLadders, CoreTypesInCoreNumberOrder) {
  FakeRegistry registry;
  EXPECT_TRUE(FrequencyReader::readCoreTypes(registry).empty());
  RegistryEntry pe;
  pe.children = {cpuNode("cpu2", "P"),
                 cpuNode("cpu0", "E"),
                 cpuNode("cpu1", std::nullopt),
                 cpuNode("cpux", "E"),
                 cpuNode("gpu0", "E"),
                 cpuNode("cpu", "E"),
                 cpuNode("cpu3", std::string("\xff"))};
  registry.set("AppleARMPE", {pe});
  EXPECT_EQ(FrequencyReader::readCoreTypes(registry),
            (std::vector<std::string>{"E", "?", "P", "?"}));
}

// The n-th core of a type is looked up under that type and n, and is written as P plus its overall
// number. With M, M, P, P the third core is the first P core, so P0 moves to P2. A type other than
// M or P leaves the whole map as it was, and no types at all give an empty map.
TEST(FrequencyLabels, LegacyRelabelling) {
  const std::map<std::string, double> r{
      {"M0", 1000}, {"M1", 1100}, {"P0", 3000}, {"P1", 3100}};
  EXPECT_EQ(FrequencyReader::legacyCoreFrequencies(r, {"M", "M", "P", "P"}),
            (std::map<std::string, double>{
                {"P0", 1000}, {"P1", 1100}, {"P2", 3000}, {"P3", 3100}}));
  EXPECT_EQ(FrequencyReader::legacyCoreFrequencies(r, {"M", "X", "P"}), r);
  EXPECT_TRUE(FrequencyReader::legacyCoreFrequencies(r, {}).empty());
  // A core with no entry writes nothing; unnamed keys are dropped.
  EXPECT_EQ(FrequencyReader::legacyCoreFrequencies({{"M1", 5}, {"Z0", 1}},
                                                   {"M", "M"}),
            (std::map<std::string, double>{{"P1", 5}}));
}

// A reader over the fake bindings with the given core types and ladders:
// E 600/1000/1400 MHz, P 1000/2000/3000 MHz, GPU 389/700 MHz, and an M
// ladder of 1500/2500 MHz when `withM`.
struct ReaderFixture : ::testing::Test {
  // These groups are what a subscription can find. The reader subscribes when it is built, so a
  // test that changes them must do so before it calls make().
  void SetUp() override {
    io.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
        stateChannel("ECPU", {}), stateChannel("PCPU", {})};
    io.groups[{"GPU Stats", "GPU Performance States"}] = {
        stateChannel("GPUPH", {}, "GPU Stats", "GPU Performance States")};
    io.groups[{"CPU Stats", "CPU Core Performance States"}] = {
        stateChannel("ECPU0", {}, "CPU Stats", "CPU Core Performance States")};
  }

  std::unique_ptr<FrequencyReader> make(std::vector<std::string> types,
                                        bool withM = false, bool dump = false) {
    std::vector<std::pair<int, int>> clusters{{1, 0}, {5, 2}};
    if (withM)
      clusters.emplace_back(3, 1);
    // Table 3 is always there, but it becomes the M ladder only when the cluster list names it,
    // which withM decides.
    registry.set(
        "AppleARMIODevice",
        {pmgr({{"voltage-states1-sram",
                RegistryValue::bytes(records({600000, 1000000, 1400000}))},
               {"voltage-states5-sram",
                RegistryValue::bytes(records({1000000, 2000000, 3000000}))},
               {"voltage-states3-sram",
                RegistryValue::bytes(records({1500000, 2500000}))},
               {"voltage-states9-sram",
                RegistryValue::bytes(records({389000, 700000}))},
               {"acc-clusters",
                RegistryValue::bytes(clusterRecords(clusters))}})});
    setCoreTypes(registry, std::move(types));
    loader = std::make_unique<IOReportLoader>(io.bindings());
    // The sleep function captures this fixture and adds up the seconds asked for, so tests do not
    // really wait. The reader must therefore not outlive the fixture.
    return std::make_unique<FrequencyReader>(
        registry, *loader, log,
        FrequencyReader::Options{dump, [this](double s) { slept += s; }});
  }

  FakeIOReport io;
  FakeRegistry registry;
  FakeLog log;
  std::unique_ptr<IOReportLoader> loader;
  double slept = 0;
};

// The subscription numbers under which the fake looks up scripted samples: one for cluster
// windows, the other for per-core windows.
constexpr std::uint64_t kCluster = 1;
constexpr std::uint64_t kCores = 2;

// The M value combines MCPU at 1000 MHz and MCPU12 at 2000 MHz, both with residency 10, into 1500.
// MCPU1x and ECPU0 carry a residency of 1000 so that taking either for a cluster would clearly
// shift the result. The window is a tenth of a second long.
TEST_F(ReaderFixture, ClusterChannelsAreClassifiedByName) {
  auto reader = make({"E", "P"});
  io.scriptWindow(
      kCluster,
      {stateChannel(
           "ECPU",
           {{"IDLE", 50}, {"V0", 10}, {"V1", 30}, {"V2", 0}, {"V3", 10}}),
       stateChannel("PCPU", {{"V0", 0}, {"V1", 0}, {"V2", 10}}),
       stateChannel("GPUPH", {{"OFF", 3}, {"V0", 0}, {"V1", 4}}),
       stateChannel("MCPU", {{"V0", 10}}),
       stateChannel("MCPU12", {{"V0", 0}, {"V1", 10}}),
       stateChannel("MCPU1x", {{"V0", 1000}}),
       stateChannel("ECPU0", {{"V0", 1000}})});
  const auto c = reader->sampleCluster();
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->ecpu, 1000 * kMHz);
  EXPECT_DOUBLE_EQ(c->pcpu, 3000 * kMHz);
  EXPECT_DOUBLE_EQ(c->gpu, 700 * kMHz);
  // No M ladder: the M clusters use the performance ladder; MCPU1x is not
  // one of them.
  EXPECT_DOUBLE_EQ(c->mcpu, 1500 * kMHz);
  EXPECT_DOUBLE_EQ(slept, 0.1);
}

TEST_F(ReaderFixture, SampleCachesClustersAndReportsLadderTops) {
  auto reader = make({"E", "M", "P"}, /*withM=*/true);
  io.scriptWindow(kCluster, {stateChannel("ECPU", {{"V0", 0}, {"V1", 5}}),
                             stateChannel("PCPU", {{"V0", 5}}),
                             stateChannel("GPUPH", {{"V0", 1}})});
  // Both states are called V2, yet the second one means 1000 MHz: the step follows from the
  // position in the list, not from the number in the name.
  io.scriptWindow(kCores, {stateChannel("ECPU0", {{"V2", 0}, {"V2", 8}})});
  auto r = reader->sample();
  EXPECT_EQ(r.efficiencyFreqMHz, 1000);
  EXPECT_EQ(r.performanceFreqMHz, 1000);
  EXPECT_EQ(r.gpuFreqMHz, 389);
  EXPECT_EQ(r.efficiencyMaxMHz, 1400);
  EXPECT_EQ(r.performanceMaxMHz, 3000);
  EXPECT_EQ(r.gpuMaxMHz, 700);
  EXPECT_EQ(r.perCoreFreqMHz, (std::map<std::string, double>{{"E0", 1000}}));

  // Idle clusters keep their last frequency.
  io.scriptWindow(kCluster,
                  {stateChannel("ECPU", {{"IDLE", 90}}),
                   stateChannel("PCPU", {{"V0", 0}, {"V1", 0}, {"V2", 7}})});
  io.scriptWindow(kCores, {stateChannel("ECPU0", {{"IDLE", 1}})});
  r = reader->sample();
  // The efficiency cluster was idle and the GPU channel is absent from this window, so both repeat
  // their last values. The performance cluster was active and moves on to 3000.
  EXPECT_EQ(r.efficiencyFreqMHz, 1000);
  EXPECT_EQ(r.performanceFreqMHz, 3000);
  EXPECT_EQ(r.gpuFreqMHz, 389);
  EXPECT_EQ(r.perCoreFreqMHz.at("E0"), 1000);

  // A failed sample reports zeros (not the caches), the maxima and an empty
  // map.
  r = reader->sample();
  // Both scripted windows are used up, so this third sample fails. The ladder tops do not depend
  // on sampling and are still reported.
  EXPECT_EQ(r.efficiencyFreqMHz, 0);
  EXPECT_EQ(r.performanceFreqMHz, 0);
  EXPECT_EQ(r.gpuFreqMHz, 0);
  EXPECT_EQ(r.performanceMaxMHz, 3000);
  EXPECT_TRUE(r.perCoreFreqMHz.empty());
}

// With M and P cores but no E core, the efficiency figures come from the M clusters and the M
// ladder. The ECPU channel would give 600 MHz here and is ignored.
TEST_F(ReaderFixture, LegacyMachineTakesEfficiencyFromTheMClusters) {
  auto reader = make({"M", "M", "P", "P"}, /*withM=*/true);
  io.scriptWindow(kCluster, {stateChannel("ECPU", {{"V0", 5}}),
                             stateChannel("MCPU0", {{"V0", 0}, {"V1", 5}})});
  const auto r = reader->sample();
  EXPECT_EQ(r.efficiencyFreqMHz, 2500);
  EXPECT_EQ(r.efficiencyMaxMHz, 2500);
}

// Channel names are sorted as text, so PCPU10 and PCPU11 come before PCPU2, and a label's number
// is the place in that order. PCPU3 is sixth and becomes P5. The efficiency cores are numbered
// separately: ECPU0 is E0 although it was listed after ECPU1.
TEST_F(ReaderFixture, PerCoreLabelsFollowSortedChannelNames) {
  auto reader = make({"E", "P"});
  IOReportChannels cores;
  for (int i = 0; i < 12; ++i)
    cores.push_back(
        stateChannel("PCPU" + std::to_string(i), {{"IDLE", 1},
                                                  {"V0", i == 10 ? 1 : 0},
                                                  {"V1", i == 9 ? 1 : 0},
                                                  {"V2", i == 3 ? 1 : 0}}));
  cores.push_back(stateChannel("ECPU1", {{"V1", 4}}));
  cores.push_back(stateChannel("ECPU0", {{"V2", 0}}));
  cores.push_back(stateChannel("XCPU0", {{"V2", 9}}));
  io.scriptWindow(kCores, cores);
  const auto map = reader->samplePerCore();
  // PCPU0, PCPU1, PCPU10, PCPU11, PCPU2, ..., PCPU9.
  EXPECT_EQ(map.at("P2"), 1000);  // PCPU10
  EXPECT_EQ(map.at("P11"), 2000); // PCPU9
  EXPECT_EQ(map.at("P5"), 3000);  // PCPU3
  EXPECT_EQ(map.at("P0"), 0);     // never positive, still present
  EXPECT_EQ(map.at("E0"), 0);
  EXPECT_EQ(map.at("E1"), 600); // its first non-idle state is the lowest
  EXPECT_EQ(map.size(), 14u);   // XCPU0 ignored, no M keys
}

// The first window gives (2000 + 3000) / 2 = 2500 MHz. In the idle window P0 repeats that value,
// while P1 has never been active and has nothing to repeat, so it shows 0.
TEST_F(ReaderFixture, PerCoreCacheBridgesIdleWindows) {
  auto reader = make({"E", "P"});
  io.scriptWindow(kCores,
                  {stateChannel("PCPU0", {{"V0", 0}, {"V1", 1}, {"V2", 1}})});
  EXPECT_EQ(reader->samplePerCore().at("P0"), 2500);
  io.scriptWindow(kCores, {stateChannel("PCPU0", {{"IDLE", 1}}),
                           stateChannel("PCPU1", {{"IDLE", 1}})});
  EXPECT_EQ(reader->samplePerCore(),
            (std::map<std::string, double>{{"P0", 2500}, {"P1", 0}}));
}

TEST(FrequencyReaderBindings, UnavailableLibraryGivesZerosAndLaddersOnly) {
  FakeRegistry registry;
  registry.set("AppleARMIODevice",
               {pmgr({{"voltage-states5-sram",
                       RegistryValue::bytes(records({2424000}))}})});
  FakeLog log;
  FakeIOReport io;
  io.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      stateChannel("PCPU", {})};
  IOReportBindings bindings = io.bindings();
  // One missing function makes the whole library count as unavailable, so no sample is taken. The
  // ladders come from the registry and still give the maximum.
  bindings.stateGetResidency = nullptr;
  IOReportLoader loader(bindings);
  EXPECT_FALSE(loader.isAvailable());
  FrequencyReader reader(registry, loader, log, {false, [](double) {}});
  const auto r = reader.sample();
  EXPECT_EQ(r.performanceMaxMHz, 2424);
  EXPECT_EQ(r.performanceFreqMHz, 0);
  EXPECT_TRUE(r.perCoreFreqMHz.empty());
  EXPECT_EQ(io.samplesTaken(), 0);

  // A loader built with no bindings has to behave in the same way.
  IOReportLoader none;
  FrequencyReader without(registry, none, log, {false, [](double) {}});
  EXPECT_EQ(without.sample().performanceMaxMHz, 2424);
}

TEST_F(ReaderFixture, ExtraGroupAloneMakesNoSubscription) {
  // Removed before the reader is built, so the main group has no channels left. The extra group
  // may add to a subscription but must not start one, although its channels exist.
  io.groups.erase({"CPU Stats", "CPU Complex Performance States"});
  auto reader = make({"E", "P"});
  const auto s =
      reader->makeSubscription("CPU Stats", {"CPU Complex Performance States"},
                               "GPU Stats", "GPU Performance States");
  EXPECT_FALSE(s.subscription);
  EXPECT_FALSE(s.channels);
  // Only the per-core subscription was made at construction.
  EXPECT_EQ(io.subscriptionsMade(), 1);
}

// A subgroup without channels is skipped and does not end the merge. The channels keep the order
// in which the subgroups were asked for, and the extra group comes last.
TEST_F(ReaderFixture, SubscriptionMergesSubgroupsAndTheExtraGroup) {
  io.groups[{"CPU Stats", "Other"}] = {stateChannel("OTHER", {})};
  auto reader = make({"E", "P"});
  const auto s = reader->makeSubscription(
      "CPU Stats", {"Missing", "CPU Complex Performance States", "Other"},
      "GPU Stats", "GPU Performance States");
  ASSERT_TRUE(s.channels);
  std::vector<std::string> names;
  for (const auto &c : *s.channels)
    names.push_back(*c.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ECPU", "PCPU", "OTHER", "GPUPH"}));
}

// Only the exact text "1" turns the dump on. The names printed are those of the window's first
// sample, as the second one here holds no channels, and a channel without a name shows as "?". The
// second sample() adds no lines.
TEST_F(ReaderFixture, ChannelDumpOnceOnFirstSample) {
  EXPECT_FALSE(FrequencyReader::dumpChannelsSetting(nullptr));
  EXPECT_FALSE(FrequencyReader::dumpChannelsSetting("true"));
  EXPECT_FALSE(FrequencyReader::dumpChannelsSetting("01"));
  EXPECT_TRUE(FrequencyReader::dumpChannelsSetting("1"));

  auto reader = make({"E", "P"}, false, /*dump=*/true);
  IOReportChannel unnamed = stateChannel("x", {});
  unnamed.name.reset();
  io.script(kCluster, {IOReportSample{
                           IOReportChannels{stateChannel("ECPU", {}), unnamed}},
                       IOReportSample{IOReportChannels{}}});
  io.scriptWindow(kCores, {});
  reader->sample();
  io.scriptWindow(kCluster, {});
  reader->sample();
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"==== IOReport channels ====", "  ECPU",
                                      "  ?"}));
}

// A channel without a name cannot be a key and is dropped, and so is one that holds a plain value
// instead of states. A state without a name is removed from its channel, but the channel stays:
// PCPU loses its only state and is kept with an empty list.
TEST_F(ReaderFixture, StatesSkipUnnamedChannelsAndStates) {
  auto reader = make({"E", "P"});
  IOReportChannel noName = stateChannel("gone", {{"V0", 1}});
  noName.name.reset();
  IOReportChannel noStateNames = stateChannel("PCPU", {{"V0", 1}});
  std::get<std::vector<IOReportState>>(noStateNames.value)[0].name.reset();
  IOReportChannel simple = testing::energyChannel("ECPU", "mJ", 5);
  io.scriptWindow(kCluster, {noName, noStateNames, simple,
                             stateChannel("GPUPH", {{"V0", 1}})});
  const auto states = reader->sampleStates(IOReportSubscription{kCluster}, {});
  ASSERT_TRUE(states);
  EXPECT_EQ(states->size(), 2u); // PCPU (empty list) and GPUPH
  EXPECT_TRUE(states->at("PCPU").empty());
  EXPECT_EQ(states->count("ECPU"), 0u);
  // A sample without a channel array fails the window.
  io.script(kCluster, {IOReportSample{}, IOReportSample{}});
  EXPECT_FALSE(reader->sampleStates(IOReportSubscription{kCluster}, {}));
}

} // namespace
} // namespace twk
