/*
 * Runs tables of input against the field, line and trim helpers. nextField, nextFieldAcrossLines
 * and nextLine work as cursors: each takes a view, returns its next piece and shortens the view to
 * what remains. The field helpers signal the end with an empty result, while a line may itself be
 * empty, so lines are read until the view runs out.
 */
#include "support/TextFields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace twk {
namespace {

template <class Next>
std::vector<std::string> allFields(std::string_view text, Next next) {
  std::vector<std::string> out;
  // Each call shortens the local copy of the view, which is what ends the loop. For "a\nb c",
  // nextField yields "a\nb", then "c", then an empty view.
  for (std::string_view f = next(text); !f.empty(); f = next(text))
    out.emplace_back(f);
  return out;
}

using Fields = std::vector<std::string>;

// Spaces and tabs separate fields; a line break separates them only in
// nextFieldAcrossLines.
TEST(TextFieldsTest, FieldsSplitOnBlanks) {
  const struct {
    std::string_view text;
    Fields onLine;
    Fields acrossLines;
  } kCases[] = {
      {"", {}, {}},
      {"  \t ", {}, {}},
      {"cpu0 12 34", {"cpu0", "12", "34"}, {"cpu0", "12", "34"}},
      {"\t a \t\tb  ", {"a", "b"}, {"a", "b"}},
      {"123.45 678.9\n", {"123.45", "678.9\n"}, {"123.45", "678.9"}},
      {"a\nb c", {"a\nb", "c"}, {"a", "b", "c"}},
      {"\n\n", {"\n\n"}, {}},
      {"x\r", {"x\r"}, {"x\r"}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(allFields(c.text, text::nextField), c.onLine);
    EXPECT_EQ(allFields(c.text, text::nextFieldAcrossLines), c.acrossLines);
  }
}

// Blanks before a field go with it, but those after it stay in the view for the next call to skip.
TEST(TextFieldsTest, FieldMovesPastItselfOnly) {
  std::string_view rest = "  key  value rest";
  EXPECT_EQ(text::nextField(rest), "key");
  EXPECT_EQ(rest, "  value rest");
  EXPECT_EQ(text::nextField(rest), "value");
  EXPECT_EQ(rest, " rest");
}

TEST(TextFieldsTest, LinesAndTrim) {
  const struct {
    std::string_view text;
    Fields lines;
  } kCases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\nthree\n", {"one", "", "three"}},
      {"\r\n", {"\r"}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    std::string_view rest = c.text;
    Fields lines;
    // Testing the returned line instead would stop "one\n\nthree\n" at its empty second line.
    while (!rest.empty())
      lines.emplace_back(text::nextLine(rest));
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(text::trim(" \t 1200\r\n"), "1200");
  EXPECT_EQ(text::trim("a b"), "a b");
  EXPECT_EQ(text::trim("\n \r\t"), "");
  EXPECT_EQ(text::trim(""), "");
}

} // namespace
} // namespace twk
