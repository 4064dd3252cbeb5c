#include "display/DisplaySettings.h"

#include "platform/linux/session/JsonFileDefaults.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace twk {
namespace {

using M = MenuBarMetric;

TEST(DisplaySettingsTest, NothingStoredGivesTheStoresDefaults) {
  JsonFileDefaults defaults;
  const DisplaySettings s = DisplaySettings::load(defaults);
  EXPECT_EQ(s.updateInterval, 1.0);
  EXPECT_EQ(s.metricOrder, allMenuBarMetrics());
  EXPECT_EQ(s.shownMetrics(),
            (std::vector<M>{M::loadIndex, M::cpuUsage, M::network}));
  EXPECT_EQ(s.freqUnit, FreqUnit::ghz);
  EXPECT_EQ(s.tempUnit, TempUnit::celsius);
  EXPECT_TRUE(s.use24Hour);
  EXPECT_EQ(s.language, AppLanguage::chinese);
  EXPECT_EQ(s.topProcessCount, 5);
  EXPECT_TRUE(s.showProcessSidebar);
}

// The user's file, read with the helper's repair rules.
TEST(DisplaySettingsTest, TheSettingsFileThroughTheStore) {
  testing::TempDir dir;
  const auto path = dir.path() / "defaults.json";
  std::ofstream(path) << R"({
    "updateInterval": 1e300,
    "metricOrder": ["clock", "nonsense", "cpuUsage", "clock"],
    "enabledMetrics": ["cpuUsage", "clock", "battery", "Battery"],
    "freqUnit": "mhz", "tempUnit": "Kelvin", "use24Hour": false,
    "language": "en", "topProcessCount": 25, "showProcessSidebar": 0
  })";
  JsonFileDefaults defaults(path);
  const DisplaySettings s = DisplaySettings::load(defaults);
  EXPECT_EQ(s.updateInterval, 1e300);
  ASSERT_EQ(s.metricOrder.size(), allMenuBarMetrics().size());
  EXPECT_EQ(s.metricOrder[0], M::clock);
  EXPECT_EQ(s.metricOrder[1], M::cpuUsage);
  EXPECT_EQ(s.metricOrder[2], M::loadIndex);
  EXPECT_EQ(s.shownMetrics(),
            (std::vector<M>{M::clock, M::cpuUsage, M::battery}));
  EXPECT_EQ(s.freqUnit, FreqUnit::mhz);
  EXPECT_EQ(s.tempUnit, TempUnit::celsius);
  EXPECT_FALSE(s.use24Hour);
  EXPECT_EQ(s.language, AppLanguage::english);
  EXPECT_EQ(s.topProcessCount, 10);
  EXPECT_FALSE(s.showProcessSidebar);

  std::ofstream(path) << R"({"enabledMetrics": [], "updateInterval": -2,
                             "topProcessCount": -3})";
  JsonFileDefaults again(path);
  const DisplaySettings t = DisplaySettings::load(again);
  EXPECT_TRUE(t.shownMetrics().empty());
  EXPECT_EQ(t.updateInterval, 1.0);
  EXPECT_EQ(t.topProcessCount, 5);

  // A damaged file reads as nothing stored.
  std::ofstream(path) << "{not json";
  JsonFileDefaults damaged(path);
  EXPECT_EQ(DisplaySettings::load(damaged).shownMetrics().size(), 3u);
}

} // namespace
} // namespace twk
