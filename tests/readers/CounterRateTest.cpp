/*
 * Feeds short series of timed readings of two counters to a rate tracker and checks the two
 * per-second rates each reading returns. The order within a series matters, since a rate is worked
 * out against the reading before it; a new tracker per series keeps one case from being the base
 * of the next.
 */
#include "readers/CounterRate.h"

#include <gtest/gtest.h>

#include <vector>

namespace twk {
namespace {

TEST(CounterRateTest, RatesAcrossReadings) {
  struct Reading {
    double at; // seconds on the wall clock
    std::uint64_t first, second;
    double firstRate, secondRate;
  };
  // In the last case the difference has to be taken in integers: as doubles, UINT64_MAX - 1 and
  // UINT64_MAX both round to 2^64, and the second rate would be 0, not 1.
  const struct {
    const char *name;
    std::vector<Reading> readings;
  } kCases[] = {
      {"first reading gives 0", {{100, 5000, 7000, 0, 0}}},
      {"two seconds apart",
       {{100, 1000, 500, 0, 0}, {102, 3000, 1500, 1000, 500}}},
      {"a counter that went down gives 0 and is the new base; the other "
       "keeps its own rate",
       {{100, 1000, 500, 0, 0},
        {101, 400, 900, 0, 400},
        {102, 600, 900, 200, 0}}},
      {"clock stood still, then went back: 0, and each reading is the base",
       {{100, 100, 100, 0, 0},
        {100, 200, 200, 0, 0},
        {99, 300, 300, 0, 0},
        {101, 500, 700, 100, 200}}},
      {"rates over the time measured, not a nominal interval",
       {{100, 0, 0, 0, 0}, {100.25, 1000, 0, 4000, 0}}},
      {"the whole 64-bit range without overflow",
       {{0, 0, UINT64_MAX - 1, 0, 0},
        {1, UINT64_MAX, UINT64_MAX, 18446744073709551615.0, 1}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    CounterRates<2> rates;
    int n = 0;
    for (const Reading &r : c.readings) {
      SCOPED_TRACE(::testing::Message() << "reading " << n++);
      const auto [first, second] =
          rates.update({r.first, r.second}, Time{r.at});
      EXPECT_DOUBLE_EQ(first, r.firstRate);
      EXPECT_DOUBLE_EQ(second, r.secondRate);
    }
  }
}

} // namespace
} // namespace twk
