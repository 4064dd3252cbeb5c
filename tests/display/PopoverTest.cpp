#include "display/Popover.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace twk {
namespace {

SnapshotDocument laptop() {
  SnapshotDocument d;
  SystemSnapshot &s = d.snapshot;
  s.cpu.perCoreUsage = {0.1, 0.5, 1.0};
  s.cpu.coreKinds = {CoreKind::efficiency, CoreKind::performance,
                     CoreKind::performance};
  s.cpu.totalUsage = 0.5;
  s.cpu.efficiencyFreqMHz = 1200;
  s.cpu.efficiencyMaxMHz = 2000;
  s.cpu.performanceFreqMHz = 3200;
  s.cpu.performanceMaxMHz = 4000;
  s.cpu.perCoreFreqMHz = {{"E0", 1200}, {"P0", 3200}};
  s.cpu.temperatureC = 45;
  s.memory.totalBytes = 16ull << 30;
  s.memory.usedBytes = 4ull << 30;
  s.memory.pressureLevel = 2;
  s.gpu.utilization = 0.3;
  s.power.totalWatts = 10;
  s.power.cpuWatts = 6;
  s.battery.isPresent = true;
  s.battery.level = 0.5;
  s.battery.timeRemainingMinutes = 90;
  s.ip.localIPv4 = "192.168.1.20";
  s.load.value = 0.4;
  for (int i = 0; i < 10; ++i) {
    d.processes[kCPUCategory].push_back(
        {100 + i, "cpu" + std::to_string(i), 50.0 - i});
    d.processes[kMemoryCategory].push_back(
        {200 + i, "mem" + std::to_string(i), 1e9});
  }
  return d;
}

bool has(const std::vector<std::string> &lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &l : lines)
    text += l + "\n";
  return text;
}

TEST(PopoverTest, TheDetailInTheUsersUnitsAndLanguage) {
  DisplaySettings settings;
  settings.language = AppLanguage::english;
  settings.tempUnit = TempUnit::fahrenheit;
  settings.topProcessCount = 3;
  const auto lines = popoverLines(laptop(), settings);
  SCOPED_TRACE(joined(lines));
  for (const char *want : {
           "Load 40%",
           "CPU 50%, 3 cores (1 efficiency cores, 2 performance cores)",
           "  E0   10%   1.2 GHz",
           "  P0   50%   3.2 GHz",
           "  P1  100%",
           "Efficiency cluster 1.2 GHz of 2.0 GHz",
           "Performance cluster 3.2 GHz of 4.0 GHz",
           "MEM 4.0 GiB of 16.0 GiB (25%), pressure warning",
           "GPU 30%",
           "PWR 10.0 W total (CPU 6.0 W, GPU 0.0 W, DRAM 0.0 W)",
           "Temperatures CPU 113°F, GPU —",
           "BAT 50% on battery, 90 min left",
           "Addresses local 192.168.1.20, public —",
           "Top CPU",
           "Top memory",
       })
    EXPECT_TRUE(has(lines, want)) << want;
  // topProcessCount rows of each ranking.
  EXPECT_TRUE(has(lines, "  cpu2                     48.0%"));
  EXPECT_FALSE(has(lines, "  cpu3                     47.0%"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto &l) { return l.starts_with("  mem"); }),
            3);

  settings.showProcessSidebar = false;
  const auto without = popoverLines(laptop(), settings);
  EXPECT_FALSE(has(without, "Top CPU"));
  EXPECT_FALSE(has(without, "Top memory"));
}

TEST(PopoverTest, AbsentFiguresReadAsAbsentInChinese) {
  SnapshotDocument d;
  const auto lines = popoverLines(d, DisplaySettings{});
  SCOPED_TRACE(joined(lines));
  for (const char *want : {"CPU —", "内存 —", "GPU —", "功耗 —", "电池 无电池",
                           "性能集群 —", "温度 CPU —, GPU —"})
    EXPECT_TRUE(has(lines, want)) << want;
  // Nothing reads as a made-up zero frequency or "n/a".
  for (const auto &l : lines) {
    EXPECT_EQ(l.find("n/a"), std::string::npos) << l;
    EXPECT_EQ(l.find("0.0 GHz"), std::string::npos) << l;
  }
}

TEST(PopoverTest, RankingValuesInTheirUnits) {
  const struct {
    std::size_t category;
    double value;
    std::string want;
  } kCases[] = {
      {0, 135.25, "135.2%"},       {1, 0.25, "25.0%"},
      {2, 104857600, "100.0 MiB"}, {3, 2048, "2.0 KiB/s"},
      {4, 12, "12 sockets"},       {5, 3.25, "3.2 W"},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(processValueText(c.category, c.value), c.want) << c.category;
}

TEST(PopoverTest, CoreNamesFollowTheKinds) {
  CPUMetrics cpu;
  cpu.coreKinds = {CoreKind::performance, CoreKind::efficiency,
                   CoreKind::performance, CoreKind::unknown};
  EXPECT_EQ(coreName(cpu, 0), "P0");
  EXPECT_EQ(coreName(cpu, 1), "E0");
  EXPECT_EQ(coreName(cpu, 2), "P1");
  EXPECT_EQ(coreName(cpu, 3), "C0");
  EXPECT_EQ(coreName(cpu, 7), "C4");
}

} // namespace
} // namespace twk
