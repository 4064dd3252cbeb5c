#include "display/MenuBarSegments.h"

#include "display/Format.h"

#include <gtest/gtest.h>

#include <optional>

namespace twk {
namespace {

// A laptop with every figure present.
SystemSnapshot laptop() {
  SystemSnapshot s;
  s.cpu.perCoreUsage = {0.1, 0.5, 1.0, 0.0};
  s.cpu.coreKinds = {CoreKind::efficiency, CoreKind::efficiency,
                     CoreKind::performance, CoreKind::performance};
  s.cpu.totalUsage = 0.4;
  s.cpu.efficiencyFreqMHz = 1800;
  s.cpu.performanceFreqMHz = 3200;
  s.gpu.utilization = 0.05;
  s.gpu.frequencyMHz = 1300;
  s.memory.totalBytes = 16ull << 30;
  s.memory.usedBytes = 4ull << 30;
  s.network.downloadBytesPerSecond = 1536;
  s.network.uploadBytesPerSecond = 300;
  s.disk.readBytesPerSecond = 2.5 * 1024 * 1024;
  s.power.totalWatts = 12.34;
  s.clock.now = Time{1797689130}; // 2026-12-19 14:05:30 UTC
  s.battery.isPresent = true;
  s.battery.isCharging = true;
  s.battery.level = 0.8;
  s.load.value = 0.75;
  return s;
}

// A desktop without GPU, battery, power meter or cpufreq, whose helper has
// not read the clock, memory or cores.
SystemSnapshot bare() {
  SystemSnapshot s;
  s.load.value = 0.2;
  return s;
}

Segment only(MenuBarMetric m, const SystemSnapshot &s, AppLanguage language,
             FreqUnit freq, bool use24Hour) {
  DisplaySettings settings;
  settings.metricOrder = {m};
  settings.enabledMetrics = {m};
  settings.language = language;
  settings.freqUnit = freq;
  settings.use24Hour = use24Hour;
  const auto segments = menuBarSegments(s, settings, utcTime);
  EXPECT_EQ(segments.size(), 1u);
  return segments.empty() ? Segment{m, "", true, false} : segments[0];
}

using M = MenuBarMetric;
constexpr AppLanguage zh = AppLanguage::chinese;
constexpr AppLanguage en = AppLanguage::english;

// Every metric in both languages, on both machines; a row without a unit or
// clock form must read the same in both.
TEST(MenuBarSegmentsTest, EveryMetricInBothLanguagesUnitsAndClockForms) {
  const struct {
    M metric;
    AppLanguage language;
    std::optional<FreqUnit> freq;
    std::optional<bool> use24Hour;
    std::string present;
    std::string absent; // on bare(); empty: the metric is never absent
  } kCases[] = {
      {M::loadIndex, en, {}, {}, "Load  75%", ""},
      {M::loadIndex, zh, {}, {}, "负载  75%", ""},
      {M::cpuUsage, en, {}, {}, "CPU  40%", "CPU    —"},
      {M::cpuUsage, zh, {}, {}, "CPU  40%", "CPU    —"},
      {M::cpuFreq, en, FreqUnit::ghz, {}, "CPU  3.2 GHz", "CPU        —"},
      {M::cpuFreq, en, FreqUnit::mhz, {}, "CPU 3200 MHz", "CPU        —"},
      {M::cpuFreq, zh, FreqUnit::ghz, {}, "CPU  3.2 GHz", "CPU        —"},
      {M::cpuFreq, zh, FreqUnit::mhz, {}, "CPU 3200 MHz", "CPU        —"},
      {M::gpuUsage, en, {}, {}, "GPU   5%", "GPU    —"},
      {M::gpuUsage, zh, {}, {}, "GPU   5%", "GPU    —"},
      {M::gpuFreq, en, FreqUnit::ghz, {}, "GPU  1.3 GHz", "GPU        —"},
      {M::gpuFreq, en, FreqUnit::mhz, {}, "GPU 1300 MHz", "GPU        —"},
      {M::gpuFreq, zh, FreqUnit::ghz, {}, "GPU  1.3 GHz", "GPU        —"},
      {M::gpuFreq, zh, FreqUnit::mhz, {}, "GPU 1300 MHz", "GPU        —"},
      {M::memoryUsage, en, {}, {}, "MEM  25%", "MEM    —"},
      {M::memoryUsage, zh, {}, {}, "内存  25%", "内存    —"},
      {M::network, en, {}, {}, "↓  1.5 KiB/s ↑  300   B/s", ""},
      {M::network, zh, {}, {}, "↓  1.5 KiB/s ↑  300   B/s", ""},
      {M::disk, en, {}, {}, "DISK R  2.5 MiB/s W    0   B/s", ""},
      {M::disk, zh, {}, {}, "磁盘 读  2.5 MiB/s 写    0   B/s", ""},
      {M::power, en, {}, {}, "PWR  12.3 W", "PWR       —"},
      {M::power, zh, {}, {}, "功耗  12.3 W", "功耗       —"},
      {M::clock, en, {}, true, "14:05", "    —"},
      {M::clock, en, {}, false, " 2:05 PM", "       —"},
      {M::clock, zh, {}, true, "14:05", "    —"},
      {M::clock, zh, {}, false, "下午 2:05", "        —"},
      {M::battery, en, {}, {}, "BAT  80%+", "BAT    — "},
      {M::battery, zh, {}, {}, "电池  80%+", "电池    — "},
  };
  std::set<M> covered;
  for (const auto &c : kCases) {
    covered.insert(c.metric);
    for (FreqUnit freq : {FreqUnit::ghz, FreqUnit::mhz}) {
      if (c.freq && *c.freq != freq)
        continue;
      for (bool use24 : {true, false}) {
        if (c.use24Hour && *c.use24Hour != use24)
          continue;
        SCOPED_TRACE(std::string(rawValue(c.metric)) + " " +
                     std::string(rawValue(c.language)) + " " +
                     std::string(rawValue(freq)) + (use24 ? " 24h" : " 12h"));
        const Segment present =
            only(c.metric, laptop(), c.language, freq, use24);
        EXPECT_EQ(present.text, c.present);
        EXPECT_FALSE(present.absent);
        const Segment missing = only(c.metric, bare(), c.language, freq, use24);
        if (c.absent.empty()) {
          EXPECT_FALSE(missing.absent) << missing.text;
        } else {
          EXPECT_EQ(missing.text, c.absent);
          EXPECT_TRUE(missing.absent);
          // An absent figure takes the cells of a present one.
          EXPECT_EQ(textCells(missing.text), textCells(present.text));
        }
      }
    }
  }
  EXPECT_EQ(covered.size(), allMenuBarMetrics().size());
}

TEST(MenuBarSegmentsTest, EnabledMetricsInTheUsersOrderOnce) {
  DisplaySettings settings;
  settings.language = en;
  settings.metricOrder = {M::clock, M::memoryUsage, M::loadIndex, M::cpuUsage};
  settings.enabledMetrics = {M::cpuUsage, M::clock, M::loadIndex};
  const auto segments = menuBarSegments(laptop(), settings, utcTime);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].metric, M::clock);
  EXPECT_EQ(segments[1].metric, M::loadIndex);
  EXPECT_EQ(segments[2].metric, M::cpuUsage);
  EXPECT_EQ(statusLine(segments), "14:05  Load  75%  CPU  40%");
  EXPECT_EQ(statusLine(segments, " | "), "14:05 | Load  75% | CPU  40%");

  settings.enabledMetrics.clear();
  EXPECT_TRUE(menuBarSegments(laptop(), settings, utcTime).empty());
}

TEST(MenuBarSegmentsTest, UrgentPastTheLoadThreshold) {
  SystemSnapshot s = laptop();
  for (const auto &[load, urgent] :
       {std::pair{0.9, false}, std::pair{0.91, true}, std::pair{0.2, false}}) {
    s.load.value = load;
    const Segment seg = only(M::cpuUsage, s, en, FreqUnit::ghz, true);
    EXPECT_EQ(seg.urgent, urgent) << load;
  }
}

// Within one unit a segment keeps its width whatever the figure.
TEST(MenuBarSegmentsTest, WidthHoldsWithinAUnit) {
  const struct {
    M metric;
    void (*set)(SystemSnapshot &, double);
    std::vector<double> values;
  } kCases[] = {
      {M::cpuUsage,
       [](SystemSnapshot &s, double v) { s.cpu.totalUsage = v; },
       {0, 0.09, 0.12, 0.999, 1.0}},
      {M::loadIndex,
       [](SystemSnapshot &s, double v) { s.load.value = v; },
       {0, 0.05, 0.5, 1.0}},
      {M::network,
       [](SystemSnapshot &s, double v) {
         s.network.downloadBytesPerSecond = v;
         s.network.uploadBytesPerSecond = v;
       },
       {0, 9, 99, 999}},
      {M::network,
       [](SystemSnapshot &s, double v) {
         s.network.downloadBytesPerSecond = v;
       },
       {1000, 10 * 1024, 999 * 1024}},
      {M::disk,
       [](SystemSnapshot &s, double v) { s.disk.writeBytesPerSecond = v; },
       {1 << 20, 100 << 20, 999 << 20}},
      {M::cpuFreq,
       [](SystemSnapshot &s, double v) { s.cpu.performanceFreqMHz = v; },
       {400, 1000, 3456, 9900}},
      {M::power,
       [](SystemSnapshot &s, double v) { s.power.totalWatts = v; },
       {0.4, 9.99, 45, 999.9}},
      {M::battery,
       [](SystemSnapshot &s, double v) { s.battery.level = v; },
       {0.05, 0.5, 1.0}},
  };
  for (const auto &c : kCases) {
    for (FreqUnit freq : {FreqUnit::ghz, FreqUnit::mhz}) {
      SCOPED_TRACE(std::string(rawValue(c.metric)) + " " +
                   std::string(rawValue(freq)));
      std::optional<std::size_t> width;
      for (double v : c.values) {
        SystemSnapshot s = laptop();
        c.set(s, v);
        const std::string text = only(c.metric, s, en, freq, true).text;
        if (!width)
          width = textCells(text);
        EXPECT_EQ(textCells(text), *width) << "'" << text << "' at " << v;
      }
    }
  }
  // The battery's mark keeps its cell when charging stops.
  SystemSnapshot s = laptop();
  const auto charging = only(M::battery, s, en, FreqUnit::ghz, true).text;
  s.battery.isCharging = false;
  EXPECT_EQ(only(M::battery, s, en, FreqUnit::ghz, true).text, "BAT  80% ");
  EXPECT_EQ(textCells(charging), textCells("BAT  80% "));
}

} // namespace
} // namespace twk
