#include "engine/ClockReader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace twk {
namespace {

TEST(ClockReaderTest, DelayToNextWholeSecond) {
  // 2024-12-17 12:00:00 UTC.
  constexpr double kNoon = 1734436800.0;
  const struct {
    double offset;
    double delay;
  } kCases[] = {
      {0.250, 0.75}, {0.000, 1.0}, // exactly on a second: the following one
      {0.995, 0.01},               // 0.005 raised to the minimum
      {0.5, 0.5},    {0.999999, 0.01},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.offset);
    EXPECT_NEAR(ClockReader::delayToNextSecond(Time{kNoon + c.offset}), c.delay,
                1e-6);
  }
}

TEST(ClockReaderTest, DelayStaysInRangeForAnyTime) {
  for (double t : {-1.25, 0.0, 1e15, std::nan(""), HUGE_VAL}) {
    const double d = ClockReader::delayToNextSecond(Time{t});
    EXPECT_GE(d, 0.01);
    EXPECT_LE(d, 1.0);
  }
  EXPECT_NEAR(ClockReader::delayToNextSecond(Time{-1.25}), 0.25, 1e-12);
}

} // namespace
} // namespace twk
