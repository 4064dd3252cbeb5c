#include "ctl/SnapshotViews.h"

#include "metrics/MetricsJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace twk {
namespace {

// A document as the snapshot route sends it.
std::string documentText(const SystemSnapshot &s,
                         std::string_view processes = R"({"cpu":[
        {"pid":412,"name":"editor","value":35.5},
        {"pid":7,"name":"a-very-long-process-name-that-goes-on-and-on","value":3.0}],
      "gpu":[],"memory":[{"pid":412,"name":"editor","value":1610612736.0}],
      "disk":[],"network":[{"pid":9,"name":"browser","value":12.0}],
      "power":[]})") {
  std::string text = *encodeSnapshot(s);
  text.pop_back();
  return text + R"(,"processes":)" + std::string(processes) + "}";
}

SystemSnapshot machine() {
  SystemSnapshot s;
  s.cpu.perCoreUsage = {0.1, 0.5, 1.0, 0.0};
  s.cpu.coreKinds = {CoreKind::efficiency, CoreKind::efficiency,
                     CoreKind::performance, CoreKind::performance};
  s.cpu.totalUsage = 0.4;
  s.cpu.performanceFreqMHz = 3200;
  s.memory.totalBytes = 16ull << 30;
  s.memory.usedBytes = 4ull << 30;
  s.network.downloadBytesPerSecond = 1536;
  s.network.uploadBytesPerSecond = 300;
  s.gpu.utilization = 0.05;
  s.battery.isPresent = true;
  s.battery.isCharging = true;
  s.battery.level = 0.8;
  s.load.value = 0.75;
  return s;
}

SnapshotDocument parsed(const SystemSnapshot &s) {
  auto p = parseSnapshotDocument(documentText(s));
  EXPECT_TRUE(p.document) << p.error;
  return p.document.value_or(SnapshotDocument{});
}

TEST(SnapshotViewsTest, ReadsTheDocumentAndTellsWhatIsNotOne) {
  const auto d = parsed(machine());
  EXPECT_EQ(d.snapshot, machine());
  ASSERT_EQ(d.processes[0].size(), 2u);
  EXPECT_EQ(d.processes[0][0].name, "editor");
  EXPECT_EQ(d.processes[4][0].value, 12.0);

  const struct {
    std::string body;
    std::string error;
  } kBad[] = {
      {R"({"error":"engine not started"})", "engine not started"},
      {"<html>hello</html>", "the answer is not a JSON object"},
      {"[1,2]", "the answer is not a JSON object"},
      {R"({"ok":true})", ""},
  };
  for (const auto &c : kBad) {
    SCOPED_TRACE(c.body);
    const auto p = parseSnapshotDocument(c.body);
    EXPECT_FALSE(p.document);
    if (c.error.empty())
      EXPECT_TRUE(p.error.starts_with("the answer is not a snapshot"))
          << p.error;
    else
      EXPECT_EQ(p.error, c.error);
  }
}

TEST(SnapshotViewsTest, PrettySnapshotAndTopTable) {
  SystemSnapshot s = machine();
  s.clock.now = Time{1797689130};
  const auto d = parsed(s);
  DisplaySettings settings;
  settings.language = AppLanguage::english;
  const std::string pretty = prettySnapshot(d, settings, utcTime);
  EXPECT_TRUE(pretty.starts_with("2026-12-19 14:05\n")) << pretty;
  EXPECT_NE(pretty.find("\nCPU 40%, 4 cores (2 efficiency cores, 2 "
                        "performance cores)\n"),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("\n  P0  100%\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\nBAT 80% charging\n"), std::string::npos) << pretty;
  EXPECT_EQ(pretty.find("n/a"), std::string::npos) << pretty;
  settings.language = AppLanguage::chinese;
  EXPECT_NE(prettySnapshot(d, settings, utcTime).find("\n电池 80% 充电中\n"),
            std::string::npos);

  EXPECT_EQ(topTable(d, 0), "PID     NAME                            cpu\n"
                            "412     editor                          35.5%\n"
                            "7       a-very-long-process-name-that-g 3.0%\n");
  EXPECT_EQ(topTable(d, 1), "PID     NAME                            gpu\n");
}

// The frame's lines without the cursor sequences around them.
std::vector<std::string> frameLines(std::string frame) {
  EXPECT_TRUE(frame.starts_with("\x1b[H"));
  EXPECT_TRUE(frame.ends_with("\x1b[J"));
  frame = frame.substr(3, frame.size() - 6);
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const auto end = frame.find("\r\n", at);
    std::string line = frame.substr(at, end - at);
    EXPECT_TRUE(line.ends_with("\x1b[K")) << line;
    line.resize(line.size() - std::min<std::size_t>(3, line.size()));
    lines.push_back(line);
    if (end == std::string::npos)
      break;
    at = end + 2;
  }
  return lines;
}

TEST(SnapshotViewsTest, WatchFrameFitsTheTerminalInBothLanguages) {
  SystemSnapshot s = machine();
  s.cpu.perCoreUsage.assign(32, 0.5);
  const auto d = parsed(s);
  for (AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
    DisplaySettings settings;
    settings.language = language;
    for (const auto &[width, height] :
         {std::pair{20, 5}, std::pair{60, 30}, std::pair{80, 24},
          std::pair{200, 60}}) {
      SCOPED_TRACE(std::string(rawValue(language)) + " " +
                   std::to_string(width) + "x" + std::to_string(height));
      const auto lines =
          frameLines(watchFrame(d, settings, utcTime, width, height, "title"));
      EXPECT_LE(lines.size(), static_cast<std::size_t>(height));
      for (const auto &line : lines)
        EXPECT_LE(textCells(line), static_cast<std::size_t>(width)) << line;
    }
  }
  DisplaySettings english;
  english.language = AppLanguage::english;
  // Narrow: the CPU ranking alone.
  const std::string narrow = watchFrame(d, english, utcTime, 60, 60, "title");
  EXPECT_NE(narrow.find("Top CPU"), std::string::npos);
  EXPECT_EQ(narrow.find("Top memory"), std::string::npos);
  const std::string wide = watchFrame(d, english, utcTime, 200, 60, "title");
  EXPECT_NE(wide.find("Top memory"), std::string::npos);
  // The menu bar's line under the title.
  EXPECT_EQ(frameLines(wide)[1],
            "Load  75%  CPU  40%  ↓  1.5 KiB/s ↑  300   B/s");
}

// A terminal tall enough shows every row of both rankings; a short one as
// many as fit.
TEST(SnapshotViewsTest, WatchShowsAllTenRowsWhenTallEnough) {
  SystemSnapshot s = machine();
  s.cpu.perCoreUsage.assign(16, 0.25);
  SnapshotDocument d = parsed(s);
  d.processes[kCPUCategory].clear();
  d.processes[kMemoryCategory].clear();
  for (int i = 0; i < 10; ++i) {
    d.processes[kCPUCategory].push_back(
        {100 + i, "busy" + std::to_string(i), 10.0});
    d.processes[kMemoryCategory].push_back(
        {200 + i, "big" + std::to_string(i), 1e9});
  }
  DisplaySettings settings;
  settings.language = AppLanguage::english;
  const std::string tall = watchFrame(d, settings, utcTime, 120, 40, "title");
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(tall.find("busy" + std::to_string(i)), std::string::npos) << i;
    EXPECT_NE(tall.find("big" + std::to_string(i)), std::string::npos) << i;
  }
  const auto shortLines =
      frameLines(watchFrame(d, settings, utcTime, 80, 24, "title"));
  EXPECT_EQ(shortLines.size(), 24u);
  EXPECT_NE(shortLines.back().find("busy"), std::string::npos)
      << shortLines.back();
}

} // namespace
} // namespace twk
