#include "support/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace twk {
namespace {

TEST(HexTest, DigitValues) {
  EXPECT_EQ(hex::digitValue('0'), 0);
  EXPECT_EQ(hex::digitValue('9'), 9);
  EXPECT_EQ(hex::digitValue('a'), 10);
  EXPECT_EQ(hex::digitValue('F'), 15);
  // The neighbours of each digit range are no digits.
  for (char c : std::string_view("/:@G`g \0x", 9))
    EXPECT_EQ(hex::digitValue(c), std::nullopt) << int(c);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(hex::digitValue(hex::kLowerDigits[i]), i);
    EXPECT_EQ(hex::digitValue(hex::kUpperDigits[i]), i);
  }
}

TEST(HexTest, ByteValues) {
  const struct {
    char high, low;
    std::optional<unsigned char> value;
  } kCases[] = {
      {'0', '0', 0x00}, {'2', '0', 0x20}, {'7', 'f', 0x7f}, {'F', 'f', 0xff},
      {'a', 'B', 0xab}, {'g', '0', {}},   {'0', 'g', {}},   {'x', '1', {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE((std::string{c.high, c.low}));
    EXPECT_EQ(hex::byteValue(c.high, c.low), c.value);
  }
}

// Every byte written as two digits reads back as itself, in either case.
TEST(HexTest, AppendedBytesReadBack) {
  std::string lower, upper;
  for (int b = 0; b < 256; ++b) {
    hex::appendByte(lower, static_cast<unsigned char>(b));
    hex::appendByte(upper, static_cast<unsigned char>(b), hex::Case::upper);
  }
  ASSERT_EQ(lower.size(), 512u);
  ASSERT_EQ(upper.size(), 512u);
  for (int b = 0; b < 256; ++b) {
    const auto i = static_cast<std::size_t>(b) * 2;
    EXPECT_EQ(hex::byteValue(lower[i], lower[i + 1]), b);
    EXPECT_EQ(hex::byteValue(upper[i], upper[i + 1]), b);
  }
  EXPECT_EQ(lower.substr(0x1f * 2, 4), "1f20");
  EXPECT_EQ(upper.substr(0xab * 2, 2), "AB");

  std::string out = "id:";
  hex::appendBytes(out, std::string_view("\x00\x7f\xff\n", 4));
  EXPECT_EQ(out, "id:007fff0a");
  hex::appendBytes(out, "", hex::Case::upper);
  EXPECT_EQ(out, "id:007fff0a");
}

} // namespace
} // namespace twk
