#include "display/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace twk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatTest, Figures) {
  const struct {
    std::string got;
    std::string want;
  } kCases[] = {
      {percentText(0.425), "42%"},
      {percentText(0.09, Pad::fixed), "  9%"},
      {percentText(1.0, Pad::fixed), "100%"},
      {percentText(-0.2, Pad::fixed), "  0%"},
      {percentText(kNaN, Pad::fixed), "   —"},
      {frequencyText(3456, FreqUnit::ghz), "3.5 GHz"},
      {frequencyText(3456, FreqUnit::mhz), "3456 MHz"},
      {frequencyText(800, FreqUnit::ghz, Pad::fixed), " 0.8 GHz"},
      {frequencyText(800, FreqUnit::mhz, Pad::fixed), " 800 MHz"},
      {frequencyText(0, FreqUnit::ghz), "—"},
      {frequencyText(kInf, FreqUnit::mhz, Pad::fixed), "       —"},
      {temperatureText(45, TempUnit::celsius), "45°C"},
      {temperatureText(45, TempUnit::fahrenheit), "113°F"},
      {temperatureText(45, TempUnit::kelvin), "318 K"},
      {temperatureText(0, TempUnit::kelvin), "—"},
      {bytesText(0), "0 B"},
      {bytesText(999), "999 B"},
      {bytesText(1000), "1.0 KiB"},
      {bytesText(1536, Pad::fixed), "  1.5 KiB"},
      {bytesText(999.9 * 1024), "999.9 KiB"},
      {bytesText(999.96 * 1024), "1.0 MiB"},
      {bytesText(16.0 * (1ull << 30)), "16.0 GiB"},
      {bytesText(1e30), "867361737988.4 EiB"},
      {bytesText(-1), "—"},
      {rateText(300, Pad::fixed), "  300   B/s"},
      {rateText(kNaN, Pad::fixed), "          —"},
      {wattsText(3.25), "3.2 W"},
      {wattsText(123, Pad::fixed), "123.0 W"},
      {wattsText(-1, Pad::fixed), "      —"},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, ClockInBothFormsAndLanguages) {
  const struct {
    int hour, minute;
    bool use24;
    AppLanguage language;
    Pad pad;
    std::string want;
  } kCases[] = {
      {0, 5, true, AppLanguage::english, Pad::fixed, "00:05"},
      {0, 5, false, AppLanguage::english, Pad::fixed, "12:05 AM"},
      {12, 0, false, AppLanguage::english, Pad::fixed, "12:00 PM"},
      {9, 30, false, AppLanguage::english, Pad::fixed, " 9:30 AM"},
      {9, 30, false, AppLanguage::english, Pad::natural, "9:30 AM"},
      {23, 59, false, AppLanguage::chinese, Pad::fixed, "下午11:59"},
      {7, 1, false, AppLanguage::chinese, Pad::natural, "上午7:01"},
      {23, 59, true, AppLanguage::chinese, Pad::fixed, "23:59"},
  };
  for (const auto &c : kCases) {
    std::tm tm{};
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    EXPECT_EQ(clockText(tm, c.use24, c.language, c.pad), c.want);
  }
  EXPECT_FALSE(utcTime(Time{kNaN}));
  const auto tm = utcTime(Time{1797689130.9});
  ASSERT_TRUE(tm);
  EXPECT_EQ(tm->tm_hour, 14);
  EXPECT_EQ(tm->tm_sec, 30);
}

TEST(FormatTest, TerminalCells) {
  EXPECT_EQ(textCells("CPU"), 3u);
  EXPECT_EQ(textCells("内存 ↓—"), 7u);
  EXPECT_EQ(fitCells("内存", 3), "内");
  EXPECT_EQ(fitCells("ab↓cd", 3), "ab↓");
  EXPECT_EQ(padRight("内", 4), "内  ");
  EXPECT_EQ(padLeft("—", 3), "  —");
  EXPECT_EQ(padRight("toolong", 3), "too");
  // A stray continuation byte counts as one cell and is kept whole.
  EXPECT_EQ(textCells("a\x80z"), 3u);
}

} // namespace
} // namespace twk
