/*
 * Checks how the statistics of several GPU accelerators become one set of metrics, and that a
 * reader fetches them from the registry. The case table calls the static conversion directly with
 * lists of entries; the other tests go through sample() with a fake registry, once with no
 * accelerator entry and once from two threads at a time.
 */
#include "readers/GPUReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <thread>

namespace twk {
namespace {

RegistryEntry accelerator(RegistryDictionary stats) {
  RegistryEntry e;
  e.name = "accelerator";
  e.properties.emplace("PerformanceStatistics", std::move(stats));
  return e;
}

TEST(GPUReader, BusiestAcceleratorAndFastestClockDecide) {
  RegistryEntry noStatistics;
  noStatistics.name = "bare";
  RegistryEntry statisticsNotADictionary;
  statisticsNotADictionary.properties.emplace("PerformanceStatistics", 90);

  // Percentages come out as fractions from 0 to 1, so 37 gives 0.37 and 120 gives 1. The two
  // maxima are taken apart from each other: with 30 % at 1200 MHz and 70 % at 400 MHz the result
  // is 0.70 and 1200, a pair that no single accelerator reported.
  const struct {
    const char *what;
    std::vector<RegistryEntry> services;
    double utilization, frequencyMHz;
  } kCases[] = {
      {"none", {}, 0, 0},
      {"37 %", {accelerator({{"Device Utilization %", 37}})}, 0.37, 0},
      {"text value falls back to GPU Activity",
       {accelerator({{"Device Utilization %", "37"}, {"GPU Activity(%)", 12}})},
       0.12,
       0},
      {"Device Utilization wins over GPU Activity",
       {accelerator({{"Device Utilization %", 20}, {"GPU Activity(%)", 90}})},
       0.20,
       0},
      {"two accelerators: maximum, not mean",
       {accelerator({{"Device Utilization %", 30}, {"Core Clock(MHz)", 1200}}),
        accelerator({{"Device Utilization %", 70}, {"Core Clock(MHz)", 400}})},
       0.70,
       1200},
      {"above 100 % is clamped",
       {accelerator({{"Device Utilization %", 120}})},
       1.0,
       0},
      {"below 0 % is clamped", {accelerator({{"GPU Activity(%)", -5}})}, 0, 0},
      {"a clock from another accelerator stays",
       {accelerator({{"Device Utilization %", 10}}),
        accelerator({{"Core Clock(MHz)", 389.5}})},
       0.10,
       389.5},
      {"accelerators without usable statistics count for nothing",
       {noStatistics, statisticsNotADictionary,
        accelerator({{"Core Clock(MHz)", "fast"}}),
        accelerator({{"Device Utilization %", 45}})},
       0.45,
       0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    const GPUMetrics m = GPUReader::fromAccelerators(c.services);
    EXPECT_DOUBLE_EQ(m.utilization, c.utilization);
    EXPECT_DOUBLE_EQ(m.frequencyMHz, c.frequencyMHz);
    // These two stay 0 in every case, as none of the entries carries a value for them.
    EXPECT_EQ(m.maxFrequencyMHz, 0);
    EXPECT_EQ(m.temperatureC, 0);
  }
}

TEST(GPUReader, FailedLookupGivesZeros) {
  testing::FakePlatform platform; // "IOAccelerator" never set
  EXPECT_EQ(GPUReader(platform.registry).sample(), GPUMetrics{});
}

TEST(GPUReader, SamplesTheRegistryFromTwoThreads) {
  testing::FakePlatform platform;
  platform.registry.set(
      "IOAccelerator",
      {accelerator({{"Device Utilization %", 64}, {"Core Clock(MHz)", 900}})});
  const GPUReader reader(platform.registry);
  GPUMetrics a, b;
  // Each thread writes its own result, and a is read only after join(), so what both use at once
  // is the const reader with its registry.
  std::thread other([&] { a = reader.sample(); });
  b = reader.sample();
  other.join();
  EXPECT_EQ(a, b);
  EXPECT_DOUBLE_EQ(b.utilization, 0.64);
  EXPECT_EQ(b.frequencyMHz, 900);
}

} // namespace
} // namespace twk
