#include "readers/MemoryReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using testing::FakePlatform;

constexpr std::uint64_t kPage = 16384;
constexpr std::uint64_t kTotal = 8ull << 30;

// A machine with every source readable.
void setUpMachine(FakePlatform &p) {
  p.vmCounters.pageSizeBytes = kPage;
  p.sysctl.integers["hw.memsize"] = static_cast<std::int64_t>(kTotal);
  p.vmCounters.stats = VMStatistics{.active = 1000,
                                    .inactive = 500,
                                    .speculative = 100,
                                    .wired = 2000,
                                    .compressor = 300,
                                    .purgeable = 50,
                                    .external = 400};
  p.vmCounters.pressure = 2;
  p.vmCounters.swap =
      SwapUsage{.totalBytes = 2ull << 30, .usedBytes = 1ull << 29};
}

TEST(MemoryReaderTest, FormulaFromPageCounts) {
  FakePlatform platform;
  setUpMachine(platform);
  const MemoryReader reader(platform.services);
  EXPECT_EQ(reader.pageSize(), kPage);
  EXPECT_EQ(reader.totalBytes(), kTotal);
  const MemoryMetrics m = reader.sample();
  EXPECT_EQ(m.totalBytes, kTotal);
  EXPECT_EQ(m.usedBytes, 3450 * kPage);
  EXPECT_EQ(m.appBytes, 1150 * kPage);
  EXPECT_EQ(m.wiredBytes, 2000 * kPage);
  EXPECT_EQ(m.compressedBytes, 300 * kPage);
  EXPECT_DOUBLE_EQ(m.pressureFraction, 2300.0 * kPage / kTotal);
  EXPECT_EQ(m.pressureLevel, 2);
  EXPECT_EQ(m.swapTotalBytes, 2ull << 30);
  EXPECT_EQ(m.swapUsedBytes, 1ull << 29);
  // No smoothing and no history.
  EXPECT_EQ(reader.sample(), m);
}

TEST(MemoryReaderTest, MissingOrOddSources) {
  const struct {
    const char *name;
    void (*change)(FakePlatform &);
    void (*check)(const MemoryMetrics &);
  } kCases[] = {
      {"pressure level passed through untranslated",
       [](FakePlatform &p) { p.vmCounters.pressure = 4; },
       [](const MemoryMetrics &m) { EXPECT_EQ(m.pressureLevel, 4); }},
      {"pressure unavailable is 0",
       [](FakePlatform &p) { p.vmCounters.pressure.reset(); },
       [](const MemoryMetrics &m) {
         EXPECT_EQ(m.pressureLevel, 0);
         EXPECT_EQ(m.usedBytes, 3450 * kPage);
       }},
      {"swap unavailable leaves the rest",
       [](FakePlatform &p) { p.vmCounters.swap.reset(); },
       [](const MemoryMetrics &m) {
         EXPECT_EQ(m.swapTotalBytes, 0u);
         EXPECT_EQ(m.swapUsedBytes, 0u);
         EXPECT_EQ(m.appBytes, 1150 * kPage);
         EXPECT_EQ(m.pressureLevel, 2);
       }},
      {"no physical memory size: fraction 0, never a division by zero",
       [](FakePlatform &p) { p.sysctl.integers.clear(); },
       [](const MemoryMetrics &m) {
         EXPECT_EQ(m.totalBytes, 0u);
         EXPECT_EQ(m.pressureFraction, 0.0);
         EXPECT_EQ(m.usedBytes, 3450 * kPage);
       }},
      {"inconsistent counters give 0, not a wrapped figure",
       [](FakePlatform &p) {
         p.vmCounters.stats = VMStatistics{
             .active = 10, .wired = 5, .compressor = 1, .external = 100};
       },
       [](const MemoryMetrics &m) {
         EXPECT_EQ(m.usedBytes, 0u);
         EXPECT_EQ(m.appBytes, 0u);
         EXPECT_EQ(m.wiredBytes, 5 * kPage);
       }},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    setUpMachine(platform);
    c.change(platform);
    c.check(MemoryReader(platform.services).sample());
  }
}

TEST(MemoryReaderTest, WithoutPageCountersOnlyTheTotalRemains) {
  FakePlatform platform;
  setUpMachine(platform);
  platform.vmCounters.stats.reset();
  MemoryMetrics expected;
  expected.totalBytes = kTotal;
  EXPECT_EQ(MemoryReader(platform.services).sample(), expected);
  // Neither the pressure level nor swap are looked up, though swap is in use.
  EXPECT_EQ(platform.vmCounters.pressureLookups, 0);
  EXPECT_EQ(platform.vmCounters.swapLookups, 0);
}

} // namespace
} // namespace twk
