#include "support/ParseNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace twk {
namespace {

// The rules every whole-field reader relies on: digits and nothing else,
// no blanks, no '+', and nothing for a value that does not fit.
TEST(ParseNumberTest, WholeFieldIntegers) {
  using U = std::optional<std::uint64_t>;
  using S = std::optional<std::int64_t>;
  const struct {
    std::string_view text;
    U asUnsigned;
    S asSigned;
  } kCases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"-5", {}, -5},
      {"18446744073709551615", UINT64_MAX, {}},
      {"18446744073709551616", {}, {}},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"-9223372036854775808", {}, INT64_MIN},
      {"-9223372036854775809", {}, {}},
      {"", {}, {}},
      {"-", {}, {}},
      {"+5", {}, {}},
      {" 5", {}, {}},
      {"5 ", {}, {}},
      {"5\n", {}, {}},
      {"5kB", {}, {}},
      {"0x1f", {}, {}},
      {"1.5", {}, {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseWhole<std::uint64_t>(c.text), c.asUnsigned);
    EXPECT_EQ(parseWhole<std::int64_t>(c.text), c.asSigned);
  }
  // The range is the requested type's, not 64 bits.
  EXPECT_EQ(parseWhole<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parseWhole<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parseWhole<std::int32_t>("-2147483649"), std::nullopt);
  // Text past the end of the view is not read.
  constexpr std::string_view kLonger = "12345";
  EXPECT_EQ(parseWhole<unsigned>(kLonger.substr(0, 2)), 12u);
}

TEST(ParseNumberTest, WholeFieldInOtherBases) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> value;
  } kCases[] = {
      {"0001A8C0", 0x1A8C0},
      {"ffffffff", 0xffffffff},
      {"FfFf", 0xffff},
      {"0x10", {}},
      {"g", {}},
      {"", {}},
      {"10000000000000000", {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseWhole<std::uint64_t>(c.text, 16), c.value);
  }
  EXPECT_EQ(parseWhole<unsigned>("777", 8), 0777u);
  EXPECT_EQ(parseWhole<unsigned>("8", 8), std::nullopt);
}

TEST(ParseNumberTest, WholeFieldFloatingPoint) {
  const struct {
    std::string_view text;
    std::optional<double> value;
  } kCases[] = {
      {"12.50", 12.5}, {"0", 0.0},  {"-0.25", -0.25}, {"1e3", 1000.0},
      {"1.", 1.0},     {".5", 0.5}, {"", {}},         {"+1", {}},
      {" 1", {}},      {"1 ", {}},  {"1.5x", {}},     {"1e999", {}},
      {"abc", {}},     {"1,5", {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseWhole<double>(c.text), c.value);
  }
  // from_chars reads these words; a caller that must refuse them checks.
  const auto inf = parseWhole<double>("inf");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(*inf));
  const auto nan = parseWhole<double>("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseNumberTest, WholeFieldAllowingOneLeadingPlus) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } kCases[] = {
      {"+7", 7},
      {"7", 7},
      {"-7", -7},
      {"+0", 0},
      {"+", {}},
      {"", {}},
      {"+-7", {}},
      {"++7", {}},
      {"+ 7", {}},
      {"+7+", {}},
      {"+9223372036854775808", {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseWholeAllowingPlus<std::int64_t>(c.text), c.value);
  }
  EXPECT_EQ(parseWholeAllowingPlus<std::uint64_t>("+-0"), std::nullopt);
}

// A leading number moves the view past its digits and only past them; on
// failure the view is as it was.
TEST(ParseNumberTest, LeadingNumberLeavesWhatFollows) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
    std::string_view rest;
  } kCases[] = {
      {"1200Mhz *", 1200, "Mhz *"},
      {"42", 42, ""},
      {"-3 x", -3, " x"},
      {"0007a", 7, "a"},
      {"Mhz", {}, "Mhz"},
      {" 5", {}, " 5"},
      {"+5", {}, "+5"},
      {"", {}, ""},
      {"99999999999999999999 MHz", {}, "99999999999999999999 MHz"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    std::string_view rest = c.text;
    EXPECT_EQ(parseLeading<std::int64_t>(rest), c.value);
    EXPECT_EQ(rest, c.rest);
  }
  std::string_view unsignedRest = "-1 left";
  EXPECT_EQ(parseLeading<std::uint64_t>(unsignedRest), std::nullopt);
  EXPECT_EQ(unsignedRest, "-1 left");
}

} // namespace
} // namespace twk
