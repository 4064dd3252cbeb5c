// The dashboard's display document: the menu bar's own texts for every
// metric in the user's order and units, the cores with their kinds, the
// rankings cut to the user's count, and the newest pass under the history's
// keys with absent readings left out.
#include "app/DashboardDocument.h"

#include "display/MenuBarSegments.h"
#include "display/Popover.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace twk {
namespace {

SnapshotDocument laptop() {
  SnapshotDocument d;
  SystemSnapshot &s = d.snapshot;
  s.timestamp = Time{1734441234.5};
  s.clock.now = s.timestamp;
  s.cpu.perCoreUsage = {0.5, std::nan(""), 0.25};
  s.cpu.coreKinds = {CoreKind::performance, CoreKind::efficiency,
                     CoreKind::efficiency};
  s.cpu.totalUsage = 0.375;
  s.cpu.performanceFreqMHz = 3400;
  s.cpu.temperatureC = 50;
  s.memory.totalBytes = 16ull << 30;
  s.memory.usedBytes = 4ull << 30;
  s.network.downloadBytesPerSecond = 2048;
  s.load.value = 0.42;
  s.ip.localIPv4 = "192.168.1.20";
  s.ip.publicIP = "203.0.113.7";
  s.ip.regionName = "Iceland";
  d.processes[kCPUCategory] = {
      {7, "make", 150.0}, {9, "cc1plus", 80.0}, {3, "sh", 1.0}};
  return d;
}

TEST(DashboardDocumentTest, TheMenuBarsTextsForEveryMetricInTheUsersUnits) {
  DisplaySettings settings;
  settings.language = AppLanguage::english;
  settings.tempUnit = TempUnit::fahrenheit;
  settings.freqUnit = FreqUnit::mhz;
  settings.use24Hour = false;
  settings.topProcessCount = 2;
  settings.enabledMetrics = {MenuBarMetric::cpuFreq, MenuBarMetric::network};
  settings.metricOrder = allMenuBarMetrics();
  std::swap(settings.metricOrder.front(), settings.metricOrder.back());
  const SnapshotDocument d = laptop();

  const auto doc =
      nlohmann::json::parse(dashboardDocument(d, settings, utcTime));
  EXPECT_EQ(doc["language"], "en");
  // Every metric, in the user's order, with the menu bar's very text.
  DisplaySettings all = settings;
  all.enabledMetrics = {allMenuBarMetrics().begin(), allMenuBarMetrics().end()};
  const auto segments = menuBarSegments(d.snapshot, all, utcTime);
  ASSERT_EQ(doc["metrics"].size(), 11u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto &m = doc["metrics"][i];
    SCOPED_TRACE(m.dump());
    EXPECT_EQ(m["metric"], rawValue(settings.metricOrder[i]));
    EXPECT_EQ(m["text"], segments[i].text);
    EXPECT_EQ(m["absent"], segments[i].absent);
    EXPECT_EQ(m["enabled"],
              settings.enabledMetrics.count(settings.metricOrder[i]) > 0);
  }
  EXPECT_NE(doc["metrics"][2]["text"].get<std::string>().find("3400 MHz"),
            std::string::npos);
  EXPECT_EQ(doc["temperatures"][0]["text"],
            temperatureText(50, TempUnit::fahrenheit));
  EXPECT_EQ(doc["temperatures"][1]["absent"], true);
  EXPECT_EQ(doc["clock"], clockText(*utcTime(d.snapshot.clock.now), false,
                                    AppLanguage::english));

  ASSERT_EQ(doc["cores"].size(), 3u);
  EXPECT_EQ(doc["cores"][0]["kind"], "performance");
  EXPECT_EQ(doc["cores"][1]["kind"], "efficiency");
  EXPECT_EQ(doc["cores"][1]["name"], coreName(d.snapshot.cpu, 1));
  EXPECT_EQ(doc["cores"][1]["usage"], 0); // no reading: an empty bar
  EXPECT_EQ(doc["cores"][2]["text"], percentText(0.25));

  ASSERT_EQ(doc["processes"].size(), 6u);
  EXPECT_EQ(doc["processes"][0]["category"], "cpu");
  const auto &rows = doc["processes"][0]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "make");
  EXPECT_EQ(rows[0]["text"], processValueText(kCPUCategory, 150.0));
  EXPECT_EQ(doc["identity"][1]["text"], "203.0.113.7 Iceland");

  const auto &values = doc["sample"]["values"];
  EXPECT_EQ(doc["sample"]["time"], 1734441234.5);
  EXPECT_EQ(values["cpu.totalUsage"], 0.375);
  EXPECT_EQ(values["memory.usedBytes"], 4.0 * (1ull << 30));
  EXPECT_EQ(values["cpu.perCoreUsage.2"], 0.25);
  for (const char *absent : {"cpu.perCoreUsage.1", "battery.level",
                             "gpu.temperatureC", "power.totalWatts"})
    EXPECT_FALSE(values.contains(absent)) << absent;
}

TEST(DashboardDocumentTest, WordsFollowTheLanguage) {
  DisplaySettings settings;
  settings.language = AppLanguage::chinese;
  const auto zh = nlohmann::json::parse(dashboardDocument(laptop(), settings));
  settings.language = AppLanguage::english;
  const auto en = nlohmann::json::parse(dashboardDocument(laptop(), settings));
  EXPECT_EQ(zh["language"], "zh");
  EXPECT_EQ(zh["words"]["helperDown"],
            word(Word::helperDown, AppLanguage::chinese));
  EXPECT_NE(zh["words"]["helperDown"], en["words"]["helperDown"]);
  EXPECT_NE(zh["charts"]["memory"]["title"], en["charts"]["memory"]["title"]);
}

} // namespace
} // namespace twk
