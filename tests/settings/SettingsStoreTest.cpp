#include "settings/SettingsStore.h"

#include "platform/linux/session/JsonFileDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace twk {
namespace {

using nlohmann::json;
using M = MenuBarMetric;

TEST(SettingsStoreTest, NothingStoredGivesTheDefaults) {
  L10n::setLanguage(AppLanguage::english);
  JsonFileDefaults d;
  SettingsStore s(d);
  EXPECT_EQ(s.updateInterval(), 1.0);
  EXPECT_EQ(s.metricOrder(), allMenuBarMetrics());
  EXPECT_EQ(s.enabledMetrics(),
            (std::set<M>{M::loadIndex, M::cpuUsage, M::network}));
  EXPECT_TRUE(s.use24Hour());
  EXPECT_EQ(s.freqUnit(), FreqUnit::ghz);
  EXPECT_EQ(s.tempUnit(), TempUnit::celsius);
  EXPECT_EQ(s.iconTextGap(), 3.0);
  EXPECT_EQ(s.segmentGap(), 6.0);
  EXPECT_EQ(s.topProcessCount(), 5);
  EXPECT_TRUE(s.showProcessSidebar());
  EXPECT_EQ(s.language(), AppLanguage::chinese);
  EXPECT_EQ(L10n::language(), AppLanguage::chinese);
  EXPECT_EQ(s.languageVersion(), 0);
}

TEST(SettingsStoreTest, RepairRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    json stored;
    double interval;
    std::int64_t count;
  } kCases[] = {
      {{{"updateInterval", 0.25}, {"topProcessCount", -3}}, 0.25, 5},
      {{{"updateInterval", 0}, {"topProcessCount", 7}}, 1.0, 7},
      {{{"updateInterval", -2}, {"topProcessCount", 10}}, 1.0, 10},
      {{{"updateInterval", 3600}, {"topProcessCount", 25}}, 3600, 10},
      {{{"updateInterval", "2.0"}, {"topProcessCount", "7"}}, 1.0, 5},
      {{{"updateInterval", inf}, {"topProcessCount", 7.9}}, 1.0, 7},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.stored.dump());
    JsonFileDefaults d(c.stored);
    SettingsStore s(d);
    EXPECT_EQ(s.updateInterval(), c.interval);
    EXPECT_EQ(s.topProcessCount(), c.count);
  }
}

TEST(SettingsStoreTest, EnumerationsAndLists) {
  JsonFileDefaults d(json{
      {"metricOrder", {"clock", "nothing", "cpuUsage", "clock"}},
      {"enabledMetrics", json::array()},
      {"tempUnit", "Kelvin"},
      {"freqUnit", "mhz"},
      {"language", "EN"},
      {"use24Hour", false},
      {"iconTextGap", -1},
      {"segmentGap", 2.5},
  });
  SettingsStore s(d);
  EXPECT_EQ(s.metricOrder(),
            (std::vector<M>{M::clock, M::cpuUsage, M::clock, M::loadIndex,
                            M::cpuFreq, M::gpuUsage, M::gpuFreq, M::memoryUsage,
                            M::network, M::disk, M::power, M::battery}));
  EXPECT_TRUE(s.enabledMetrics().empty());
  EXPECT_EQ(s.tempUnit(), TempUnit::celsius);
  EXPECT_EQ(s.freqUnit(), FreqUnit::mhz);
  EXPECT_EQ(s.language(), AppLanguage::chinese);
  EXPECT_FALSE(s.use24Hour());
  EXPECT_TRUE(s.showProcessSidebar());
  EXPECT_EQ(s.iconTextGap(), 3.0);
  EXPECT_EQ(s.segmentGap(), 2.5);

  JsonFileDefaults other(json{{"language", "en"},
                              {"tempUnit", "fahrenheit"},
                              {"enabledMetrics", {"disk", "bogus", 3}},
                              {"metricOrder", json::array()},
                              {"showProcessSidebar", "YES"}});
  SettingsStore t(other);
  EXPECT_EQ(t.language(), AppLanguage::english);
  EXPECT_EQ(L10n::language(), AppLanguage::english);
  EXPECT_EQ(t.tempUnit(), TempUnit::fahrenheit);
  // An array holding a non-string is not a string array: the default set.
  EXPECT_EQ(t.enabledMetrics(),
            (std::set<M>{M::loadIndex, M::cpuUsage, M::network}));
  EXPECT_EQ(t.metricOrder(), allMenuBarMetrics());
  EXPECT_TRUE(t.showProcessSidebar());
}

TEST(SettingsStoreTest, IntervalSetterNotifiesOnlyOnChangeAndAlwaysWrites) {
  JsonFileDefaults d;
  SettingsStore s(d);
  int notified = 0;
  auto observe = [&] {
    s.registrar().track([&] { (void)s.updateInterval(); }, [&] { ++notified; });
  };
  observe();
  s.setUpdateInterval(1.0);
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(d.objectForKey("updateInterval"));
  s.setUpdateInterval(2.0);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(d.doubleForKey("updateInterval"), 2.0);
  // Not validated: 0 is stored and persisted; only the next load repairs.
  observe();
  s.setUpdateInterval(0);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(s.updateInterval(), 0);
  EXPECT_EQ(d.doubleForKey("updateInterval"), 0);
  EXPECT_EQ(SettingsStore(d).updateInterval(), 1.0);
}

TEST(SettingsStoreTest, RawValues) {
  EXPECT_EQ(rawValue(M::memoryUsage), "memoryUsage");
  EXPECT_EQ(menuBarMetricFromRaw("battery"), M::battery);
  EXPECT_EQ(menuBarMetricFromRaw("Battery"), std::nullopt);
  EXPECT_EQ(rawValue(AppLanguage::english), "en");
  EXPECT_EQ(rawValue(AppLanguage::chinese), "zh");
  EXPECT_EQ(rawValue(TempUnit::kelvin), "kelvin");
  EXPECT_EQ(rawValue(FreqUnit::ghz), "ghz");
}

} // namespace
} // namespace twk
