#include "support/NumberFormat.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace twk {
namespace {

// Every value is written whole and reads back as itself, however long its
// text: the largest doubles need over 300 characters in fixed notation.
TEST(NumberFormatTest, FixedNotationIsWholeForAnyMagnitude) {
  const struct {
    double value;
    int precision;
    std::size_t minLength;
  } kCases[] = {
      {3.25, 1, 3},
      {0.0, 1, 3},
      {-12.5, 0, 3},
      {1e300, 1, 303},
      {std::numeric_limits<double>::max(), 1, 311},
      {-std::numeric_limits<double>::max(), 100, 411},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.value);
    std::string out = "x";
    number::appendFixed(out, c.value, c.precision);
    ASSERT_GE(out.size(), c.minLength + 1);
    EXPECT_EQ(out[0], 'x');
    double back = 0;
    const auto r =
        std::from_chars(out.data() + 1, out.data() + out.size(), back);
    EXPECT_EQ(r.ptr, out.data() + out.size());
    EXPECT_NEAR(back, c.value, std::abs(c.value) * 1e-15 + 0.5);
  }
  std::string s;
  number::appendFixed(s, 3.25, 1);
  EXPECT_EQ(s, "3.2");
}

TEST(NumberFormatTest, IntegersAndShortestForms) {
  std::string s;
  number::appendInteger(s, std::numeric_limits<std::uint64_t>::max());
  s += ' ';
  number::appendInteger(s, std::numeric_limits<std::int64_t>::min());
  s += ' ';
  number::appendInteger(s, std::int32_t{-7});
  EXPECT_EQ(s, "18446744073709551615 -9223372036854775808 -7");
  EXPECT_EQ(number::shortest(0.1), "0.1");
  EXPECT_EQ(number::shortest(10.0), "10");
  EXPECT_EQ(number::shortest(5e-324), "5e-324");
  std::string fixed;
  number::appendFixedShortest(fixed, std::numeric_limits<double>::max());
  EXPECT_EQ(fixed.size(), 309u);
}

} // namespace
} // namespace twk
