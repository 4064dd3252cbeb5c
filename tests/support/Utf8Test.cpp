#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(Utf8Test, ValidityAndRepair) {
  const struct {
    std::string_view in;
    bool valid;
    std::string_view repaired;
  } kCases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", true,
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},
      {"\xFF", false, "\xEF\xBF\xBD"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},   // cut before the last byte
      {"\xE2\x80", false, "\xEF\xBF\xBD"}, // maximal subpart: one U+FFFD
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong
      {"\xED\xA0\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(utf8::isValid(c.in), c.valid);
    EXPECT_EQ(utf8::repair(c.in), c.repaired);
  }
}

TEST(Utf8Test, TrimsUnicodeWhitespaceAndLineBreaks) {
  EXPECT_EQ(utf8::trimWhitespaceAndNewlines(" \t\r\nabc def\n"), "abc def");
  // NO-BREAK SPACE, IDEOGRAPHIC SPACE and NEXT LINE count as white space.
  EXPECT_EQ(utf8::trimWhitespaceAndNewlines("\xC2\xA0x\xE3\x80\x80\xC2\x85"),
            "x");
  EXPECT_EQ(utf8::trimWhitespaceAndNewlines(" \n \r\n "), "");
  // A non-space multi-byte letter at either end stays.
  EXPECT_EQ(utf8::trimWhitespaceAndNewlines("\xC3\xA9 \xC3\xA9"),
            "\xC3\xA9 \xC3\xA9");
}

TEST(Utf8Test, AppendAndDecodeRoundTrip) {
  std::string s;
  for (char32_t c : {U'A', U'\u00E9', U'\u2014', U'\U0001F310'})
    utf8::append(s, c);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x80\x94\xF0\x9F\x8C\x90");
  EXPECT_EQ(utf8::decode(s),
            (std::vector<char32_t>{U'A', U'\u00E9', U'\u2014', U'\U0001F310'}));
  EXPECT_TRUE(utf8::decode("\xFF").empty());
}

} // namespace
} // namespace twk
