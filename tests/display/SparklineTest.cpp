// Sparklines: scaling to the top or to the largest value, gaps, padding
// and cutting to the width, and the values read from a history document.
#include "display/Sparkline.h"

#include "display/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace twk {
namespace {

TEST(SparklineTest, BlocksScaledFitTheWidth) {
  const double nan = std::nan("");
  const struct {
    std::vector<double> values;
    std::size_t width;
    std::optional<double> top;
    std::string line;
  } kCases[] = {
      {{0, 0.5, 1}, 3, 1.0, "▁▅█"},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 8, std::nullopt, "▁▂▃▄▅▆▇█"},
      // A top above the data keeps the blocks low; values past it clamp.
      {{1, 2}, 2, 8.0, "▂▃"},
      {{-3, 20}, 2, 10.0, "▁█"},
      // Only the newest that fit; fewer values than cells pad on the left.
      {{9, 9, 0, 1}, 2, std::nullopt, "▁█"},
      {{1}, 4, std::nullopt, "   █"},
      {{}, 3, std::nullopt, "   "},
      // All zero: the lowest block, not nothing; a gap stays a gap.
      {{0, 0}, 2, std::nullopt, "▁▁"},
      {{1, nan, 1}, 3, std::nullopt, "█ █"},
      {{1, 2}, 0, std::nullopt, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sparkline(c.values, c.width, c.top), c.line);
  }
}

TEST(SparklineTest, SeriesFromTheHistoryThenExtended) {
  const auto values = passHistoryValues(
      R"({"interval":1,"series":{"cpu.totalUsage":[[1,0.5],[2,1]],)"
      R"("battery.level":[],"bad":3}})");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("cpu.totalUsage"), (std::vector<double>{0.5, 1}));
  EXPECT_TRUE(values.at("battery.level").empty());
  EXPECT_TRUE(passHistoryValues("{\"error\":\"x\"}").empty());
  EXPECT_TRUE(passHistoryValues("not json").empty());

  SparkSeries series(3);
  series.assign(values.at("cpu.totalUsage"));
  series.push(0);
  series.push(1);
  EXPECT_EQ(series.size(), 3u);
  EXPECT_EQ(series.render(4, 1.0), " █▁█");
}

TEST(SparklineTest, GraphsFromTheHistoryThenEachNewPassFitTheWidth) {
  SparkGraphs graphs;
  // Two passes; the second without a power reading, so its power is a gap.
  ASSERT_TRUE(graphs.fill(
      R"({"interval":1,"series":{"cpu.totalUsage":[[10,0],[11,1]],)"
      R"("memory.usedBytes":[[10,4],[11,8]],"power.totalWatts":[[10,5]],)"
      R"("network.downloadBytesPerSecond":[[10,1],[11,3]],)"
      R"("network.uploadBytesPerSecond":[[10,1],[11,1]]}})"));
  EXPECT_EQ(graphs.points(), 2u);
  SystemSnapshot s;
  s.memory.totalBytes = 8;
  s.memory.usedBytes = 8;
  s.cpu.totalUsage = 0.5;
  s.timestamp = Time{11.0001}; // the history's newest pass, again
  graphs.extend(s);
  EXPECT_EQ(graphs.points(), 2u);
  s.timestamp = Time{12};
  graphs.extend(s);
  EXPECT_EQ(graphs.points(), 3u);

  const auto lines = graphs.lines(80, s);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto &line : lines)
    EXPECT_EQ(textCells(line), 80u - 1) << line;
  // CPU 0, 1, 0.5 against 1; memory 4, 8, 8 of 8; network 2, 4, then 0.
  EXPECT_TRUE(lines[0].starts_with("CPU   " + std::string(30, ' ') + "▁█▅ "))
      << lines[0];
  EXPECT_NE(lines[0].find("Mem   " + std::string(30, ' ') + "▅██"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("▅█▁ Disk"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("█  ")) << lines[2];

  // Narrow: one graph to a line, still within the width.
  const auto narrow = graphs.lines(40, s);
  ASSERT_EQ(narrow.size(), 6u);
  EXPECT_EQ(textCells(narrow[5]), 40u - 1);
  EXPECT_FALSE(graphs.fill("{\"error\":\"engine not started\"}"));
}

} // namespace
} // namespace twk
