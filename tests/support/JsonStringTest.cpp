#include "support/JsonString.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(JsonStringTest, EscapesInBothControlStyles) {
  const struct {
    const char *text;
    const char *shortForms;
    const char *unicode;
  } kCases[] = {
      {"", R"("")", R"("")"},
      {"plain", R"("plain")", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")",
       R"("line\u000afeed\u0009tab\u000d")"},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {"\x01\x1f", R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"Z\xc3\xbcrich \xf0\x9f\x8c\x90", "\"Z\xc3\xbcrich \xf0\x9f\x8c\x90\"",
       "\"Z\xc3\xbcrich \xf0\x9f\x8c\x90\""},
      {"\x7f/", "\"\x7f/\"", "\"\x7f/\""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out = "x";
    appendJsonString(out, c.text);
    EXPECT_EQ(out, std::string("x") + c.shortForms);
    out.clear();
    appendJsonString(out, c.text, ControlEscapes::unicode);
    EXPECT_EQ(out, c.unicode);
  }
  // A NUL inside the text is escaped, not a terminator.
  std::string out;
  appendJsonString(out, std::string_view("a\0b", 3));
  EXPECT_EQ(out, R"("a\u0000b")");
}

} // namespace
} // namespace twk
