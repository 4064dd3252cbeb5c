#include "ctl/BarOutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace twk {
namespace {

using namespace std::chrono_literals;

SnapshotDocument machine(double load) {
  SnapshotDocument d;
  SystemSnapshot &s = d.snapshot;
  s.cpu.perCoreUsage = {0.4};
  s.cpu.totalUsage = 0.4;
  s.memory.totalBytes = 16ull << 30;
  s.memory.usedBytes = 4ull << 30;
  s.clock.now = Time{1797689130};
  s.load.value = load;
  d.processes[kCPUCategory].push_back({7, "a<b>&c", 12.5});
  return d;
}

DisplaySettings english() {
  DisplaySettings s;
  s.language = AppLanguage::english;
  s.metricOrder = {MenuBarMetric::cpuUsage, MenuBarMetric::memoryUsage,
                   MenuBarMetric::clock};
  s.enabledMetrics = {MenuBarMetric::cpuUsage, MenuBarMetric::memoryUsage,
                      MenuBarMetric::clock};
  return s;
}

TEST(BarOutputTest, WaybarObjectFollowsTheSettingsAndEscapesMarkup) {
  const struct {
    double load;
    std::string cls;
    int percentage;
  } kLoads[] = {{0.0, "normal", 0},     {0.699, "normal", 70},
                {0.7, "warning", 70},   {0.9, "critical", 90},
                {1.0, "critical", 100}, {1.7, "critical", 100}};
  for (const auto &c : kLoads) {
    SCOPED_TRACE(c.load);
    const std::string text = waybarObject(machine(c.load), english(), utcTime);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["text"], "CPU  40%  MEM  25%  14:05");
    EXPECT_EQ(j["class"], c.cls);
    EXPECT_EQ(j["percentage"], c.percentage);
    const std::string tooltip = j["tooltip"];
    EXPECT_NE(tooltip.find("MEM 4.0 GiB of 16.0 GiB (25%)"), std::string::npos)
        << tooltip;
    // Pango markup: a process name cannot break the tooltip.
    EXPECT_NE(tooltip.find("a&lt;b&gt;&amp;c"), std::string::npos) << tooltip;
  }
  // Quotes, reverse solidi, line feeds and bytes that are not UTF-8 in a
  // name still give one valid object on one line.
  SnapshotDocument odd = machine(0.5);
  odd.processes[kCPUCategory][0].name = "q\"\\\n\xFFz";
  const std::string oddText = waybarObject(odd, english(), utcTime);
  EXPECT_EQ(oddText.find('\n'), std::string::npos);
  const auto oddJson = nlohmann::json::parse(oddText, nullptr, false);
  ASSERT_TRUE(oddJson.is_object()) << oddText;
  EXPECT_NE(oddJson["tooltip"].get<std::string>().find("q\"\\\n\xEF\xBF\xBDz"),
            std::string::npos);
  const auto down =
      nlohmann::json::parse(waybarDownObject("nothing <listens>", english()));
  EXPECT_EQ(down["class"], "disconnected");
  EXPECT_EQ(down["text"], "TWK helper down");
  EXPECT_EQ(down["tooltip"], "nothing &lt;listens&gt;");
  DisplaySettings chinese = english();
  chinese.language = AppLanguage::chinese;
  EXPECT_EQ(nlohmann::json::parse(waybarDownObject("", chinese))["text"],
            "TWK 助手未运行");
}

// The stream as i3bar reads it: the header, the opening bracket, then one
// array per line, every one after the first led by a comma.
TEST(BarOutputTest, I3barFraming) {
  std::string stream = i3barHeader();
  stream += i3barBlocks(machine(0.5), english(), utcTime, true) + "\n";
  stream += i3barDownBlocks("down", english(), false) + "\n";
  stream += i3barBlocks(machine(0.95), english(), utcTime, false) + "\n";

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t end = stream.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(stream.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(nlohmann::json::parse(lines[0]), nlohmann::json({{"version", 1}}));
  EXPECT_EQ(lines[1], "[");
  // The lines after the bracket, closed, are one JSON array of arrays.
  const auto all =
      nlohmann::json::parse("[" + lines[2] + lines[3] + lines[4] + "]");
  ASSERT_EQ(all.size(), 3u);
  const auto &first = all[0];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["name"], "cpuUsage");
  EXPECT_EQ(first[0]["full_text"], "CPU  40%");
  EXPECT_EQ(first[2]["name"], "clock");
  EXPECT_FALSE(first[0].contains("urgent"));
  ASSERT_EQ(all[1].size(), 1u);
  EXPECT_EQ(all[1][0]["name"], "helper");
  EXPECT_EQ(all[1][0]["full_text"], "TWK helper down");
  for (const auto &block : all[2])
    EXPECT_EQ(block["urgent"], true);
}

TEST(BarOutputTest, RetriesBackOffToFiveSeconds) {
  std::vector<long long> delays;
  std::chrono::milliseconds d{0};
  for (int i = 0; i < 7; ++i) {
    d = nextRetryDelay(d);
    delays.push_back(d.count());
  }
  EXPECT_EQ(delays,
            (std::vector<long long>{500, 1000, 2000, 4000, 5000, 5000, 5000}));
}

TEST(BarOutputTest, UpdatesFollowTheHelpersPasses) {
  const struct {
    double stamp, now, interval;
    long long wantMs;
  } kCases[] = {
      // Asked 0.25 s after the next pass.
      {100.0, 100.3, 1.0, 950},
      {100.0, 100.0, 2.0, 2250},
      // Late: at once, but never sooner than 0.2 s.
      {100.0, 103.0, 1.0, 200},
      // A stamp ahead of this clock, or none: one interval.
      {100.0, 90.0, 1.0, 1000},
      {0, 100.0, 1.0, 1000},
      // Absurd intervals are held to 0.2 s ... 60 s.
      {100.0, 100.0, 1e300, 60250},
      {100.0, 100.0, 0.001, 200},
      {100.0, 100.0, -1, 1250},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.stamp) + " " + std::to_string(c.now) + " " +
                 std::to_string(c.interval));
    EXPECT_EQ(nextUpdateDelay(c.stamp, c.now, c.interval).count(), c.wantMs);
  }
}

TEST(BarOutputTest, AStreamStallsAfterThreePassesAndTheDeadline) {
  const struct {
    double interval, seenGap;
    long long wantMs;
  } kCases[] = {
      {1.0, 0, 5000},
      {1.0, 1.0, 5000},
      // The helper's passes are further apart than the settings say.
      {1.0, 5.0, 17000},
      {5.0, 1.0, 17000},
      // Held to 0.2 s ... 60 s, whatever the settings or the stamps say.
      {0.001, 0, 2600},
      {1e300, 0, 182000},
      {1.0, 1e300, 182000},
      {1.0, std::nan(""), 5000},
      {-1, -3, 5000},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.seenGap));
    EXPECT_EQ(streamStallLimit(c.interval, c.seenGap, std::chrono::seconds(2))
                  .count(),
              c.wantMs);
  }
}

} // namespace
} // namespace twk
