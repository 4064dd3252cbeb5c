/*
 * Runs a disk reader against a fake registry and a fake clock and checks its rates and its raw
 * totals. For the rates, each step moves the clock, then fills or empties the registry, then takes
 * one sample; the reader is kept for the whole case, because a rate comes from the difference to
 * its previous sample. The totals need no history, so a single sample from a new reader shows
 * them.
 */
#include "readers/DiskReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace twk {
namespace {

using testing::FakePlatform;

// Without a value the entry has no "Statistics" property at all, which is a different case from a
// property of the wrong type, such as the bytes value used below.
RegistryEntry driver(std::optional<RegistryValue> statistics) {
  RegistryEntry e;
  if (statistics)
    e.properties.emplace("Statistics", *statistics);
  return e;
}

RegistryEntry driver(std::uint64_t read, std::uint64_t written) {
  return driver(
      RegistryDictionary{{"Bytes (Read)", read}, {"Bytes (Write)", written}});
}

TEST(DiskReaderTest, RatesAcrossPasses) {
  struct Rates {
    double read;
    double write;
  };
  struct Step {
    double advance;
    std::optional<std::vector<RegistryEntry>> drivers; // nothing: lookup fails
    Rates expected;
  };
  // In the summing case the reads are 100 + 300 + 1000 + 2000 = 3400 and the writes 50 + 7 = 57: a
  // missing, textual or negative number adds 0, while the other number of the same driver still
  // counts.
  const struct {
    const char *name;
    std::vector<Step> steps;
  } kCases[] = {
      {"first pass gives 0", {{0, {{driver(10000, 4000)}}, {0, 0}}}},
      {"half a second apart",
       {{0, {{driver(10000, 4000)}}, {0, 0}},
        {0.5, {{driver(30000, 4000)}}, {40000, 0}}}},
      {"read sum went down: read 0, write from its own delta",
       {{0, {{driver(10000, 4000)}}, {0, 0}},
        {1, {{driver(5000, 6000)}}, {0, 2000}},
        {1, {{driver(5500, 6000)}}, {500, 0}}}},
      {"clock stood still, then went back",
       {{0, {{driver(100, 100)}}, {0, 0}},
        {0, {{driver(200, 200)}}, {0, 0}},
        {-1, {{driver(300, 300)}}, {0, 0}},
        {2, {{driver(500, 700)}}, {100, 200}}}},
      {"failed lookup reads as zeros, which become the base",
       {{0, {{driver(1000, 1000)}}, {0, 0}},
        {1, std::nullopt, {0, 0}},
        {1, {{driver(300, 100)}}, {300, 100}}}},
      {"every driver is summed; odd statistics are skipped or add 0",
       {{0, {{driver(0, 0)}}, {0, 0}},
        {1,
         {{driver(100, 50), driver(300, 0), driver(std::nullopt),
           driver(RegistryValue::bytes("x")),
           driver(RegistryDictionary{{"Bytes (Read)", 1000}}),
           driver(RegistryDictionary{{"Bytes (Read)", "lots"},
                                     {"Bytes (Write)", 7}}),
           driver(RegistryDictionary{{"Bytes (Read)", 2.0e3},
                                     {"Bytes (Write)", -5}})}},
         {3400, 57}}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    DiskReader reader(platform.services);
    int n = 0;
    for (const Step &step : c.steps) {
      SCOPED_TRACE(::testing::Message() << "pass " << n++);
      platform.clock.advance(step.advance);
      // A failed lookup needs a fresh registry, since the drivers set in the step before would
      // otherwise still be found.
      if (step.drivers)
        platform.registry.set("IOBlockStorageDriver", *step.drivers);
      else
        platform.registry = testing::FakeRegistry{};
      const DiskMetrics m = reader.sample();
      EXPECT_EQ(m.readBytesPerSecond, step.expected.read);
      EXPECT_EQ(m.writeBytesPerSecond, step.expected.write);
    }
  }
}

// The counters themselves, for whoever computes rates over its own window:
// the drivers' sums as they are, and nothing without a driver to count.
TEST(DiskReaderTest, TotalsAreTheDriversSumsOrAbsent) {
  using Totals = std::optional<CumulativeBytes>;
  // An empty optional differs from a total of 0: it says that no driver could be counted, where
  // zeros would look like counters that had been reset.
  const struct {
    const char *name;
    std::optional<std::vector<RegistryEntry>> drivers;
    Totals totals;
  } kCases[] = {
      {"two drivers", {{driver(100, 50), driver(300, 0)}}, {{400, 50}}},
      {"a driver without statistics is not counted",
       {{driver(100, 50), driver(std::nullopt)}},
       {{100, 50}}},
      {"no driver has statistics", {{driver(std::nullopt)}}, std::nullopt},
      {"no drivers", {{}}, std::nullopt},
      {"the lookup fails", std::nullopt, std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    if (c.drivers)
      platform.registry.set("IOBlockStorageDriver", *c.drivers);
    DiskReader reader(platform.services);
    EXPECT_EQ(reader.sample().totalBytes, c.totals);
  }
}

} // namespace
} // namespace twk
