// The pure parsers behind the Linux adapters, on recorded and malformed
// texts.
#include "platform/linux/devices/LinuxBlockStorage.h"
#include "platform/linux/network/LinuxNetworkInterfaces.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"
#include "platform/linux/procfs/LinuxProcessorCounters.h"
#include "platform/linux/procfs/LinuxVMCounters.h"
#include "platform/linux/procfs/Meminfo.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(LinuxParsersTest, ProcStatTicks) {
  using Ticks = std::optional<std::vector<NumberedCPUTicks>>;
  const struct {
    const char *name;
    const char *text;
    Ticks ticks;
  } kCases[] = {
      {"per-processor lines only; irq, softirq and steal are system time, "
       "iowait idle time, guest is already inside user",
       "cpu  30 3 60 900 90 12 15 70 40 4\n"
       "cpu0 10 1 20 300 30 4 5 20 10 1\n"
       "cpu1 20 2 40 600 60 8 10 50 30 3\n"
       "intr 1 2 3\nctxt 99\ncpu9 1 1 1 1\n",
       Ticks{{{0, {10, 49, 330, 1, 30, 4, 5, 20}},
              {1, {20, 108, 660, 2, 60, 8, 10, 50}}}}},
      {"a vCPU the host starved: steal alone makes it busy",
       "cpu3 0 0 0 100 0 0 0 900 0 0\n",
       Ticks{{{3, {0, 900, 100, 0, 0, 0, 0, 900}}}}},
      {"numbers kept as the file gives them",
       "cpu0 1 0 0 1\ncpu2 2 0 0 2\ncpu5 3 0 0 3\n",
       Ticks{{{0, {1, 0, 1, 0}}, {2, {2, 0, 2, 0}}, {5, {3, 0, 3, 0}}}}},
      {"counters beyond 32 bits", "cpu0 6000000000 0 0 7000000000 0 0 0\n",
       Ticks{{{0, {6000000000, 0, 7000000000, 0}}}}},
      {"old kernels stop after idle", "cpu0 1 2 3 4\n",
       Ticks{{{0, {1, 3, 4, 2}}}}},
      {"too few fields", "cpu0 1 2 3\n", std::nullopt},
      {"a field that is not a number", "cpu0 1 2 x 4 5 6 7\n", std::nullopt},
      {"a negative field", "cpu0 1 2 -3 4 5 6 7\n", std::nullopt},
      {"a CPU number that is not one", "cpu1x 1 2 3 4\n", std::nullopt},
      {"no per-processor line", "cpu  1 2 3 4 5 6 7\nintr 5\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseProcStatTicks(c.text), c.ticks);
  }
}

TEST(LinuxParsersTest, TicksOfOnlineCPUs) {
  const std::vector<NumberedCPUTicks> all = {
      {3, {3, 0, 0, 0}}, {0, {0, 0, 0, 0}}, {1, {1, 0, 0, 0}}};
  using Online = std::optional<std::vector<int>>;
  const struct {
    const char *name;
    Online online;
    std::vector<std::uint64_t> users;
  } kCases[] = {
      {"online list unknown: every CPU, by number", std::nullopt, {0, 1, 3}},
      {"an offline CPU drops out", Online{{0, 3}}, {0, 3}},
      {"online but without counters", Online{{0, 1, 2, 3}}, {0, 1, 3}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> users;
    for (const CPUTicks &t : ticksOfOnlineCPUs(all, c.online))
      users.push_back(t.user);
    EXPECT_EQ(users, c.users);
  }
}

TEST(LinuxParsersTest, MeminfoToPageCounts) {
  const char *text = "MemTotal:       16384000 kB\n"
                     "MemFree:         1000000 kB\n"
                     "Active:          4096000 kB\n"
                     "Inactive:        2048000 kB\n"
                     "Active(anon):    1024000 kB\n"
                     "Inactive(anon):   512000 kB\n"
                     "Active(file):    3072000 kB\n"
                     "Inactive(file):  1536000 kB\n"
                     "Unevictable:        4096 kB\n"
                     "SwapTotal:       2097152 kB\n"
                     "SwapFree:        1048576 kB\n"
                     "Zswap:             40960 kB\n"
                     "SUnreclaim:       102400 kB\n"
                     "KernelStack:       16384 kB\n"
                     "PageTables:        32768 kB\n"
                     "HugePages_Total:       0\n"
                     "Bogus line without colon\n";
  const MeminfoFields f = parseMeminfo(text);
  EXPECT_EQ(f.memTotal, 16384000u);
  EXPECT_EQ(f.activeFile, 3072000u);
  EXPECT_EQ(f.swapFree, 1048576u);

  const auto s = vmStatisticsFromMeminfo(f, 4096);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->active, 1024000u);
  EXPECT_EQ(s->inactive, 512000u);
  EXPECT_EQ(s->speculative, 0u);
  EXPECT_EQ(s->wired, (4096u + 102400 + 16384 + 32768) / 4);
  EXPECT_EQ(s->compressor, 10240u);
  EXPECT_EQ(s->purgeable, 0u);
  EXPECT_EQ(s->external, (3072000u + 1536000) / 4);

  // A kernel without zswap: the compressor holds nothing.
  MeminfoFields noZswap = f;
  noZswap.zswap.reset();
  EXPECT_EQ(vmStatisticsFromMeminfo(noZswap, 4096)->compressor, 0u);
  // Without the LRU lists, or without a page size, there are no counts.
  MeminfoFields noFile = f;
  noFile.inactiveFile.reset();
  EXPECT_FALSE(vmStatisticsFromMeminfo(noFile, 4096));
  EXPECT_FALSE(vmStatisticsFromMeminfo(f, 0));
  EXPECT_FALSE(vmStatisticsFromMeminfo(parseMeminfo(""), 4096));
  // A value in another unit or with trailing text is not read.
  EXPECT_FALSE(parseMeminfo("Active: 5 MB\n").active);
  EXPECT_FALSE(parseMeminfo("Active: 5 kB 6\n").active);
}

TEST(LinuxParsersTest, PressureLevels) {
  const struct {
    const char *text;
    std::optional<std::int32_t> level;
  } kCases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       kPressureNormal},
      {"some avg10=9.99 avg60=50.00 avg300=0.00 total=5\n", kPressureNormal},
      {"some avg10=10.00 avg60=0.00 avg300=0.00 total=5\n", kPressureWarning},
      {"some avg10=39.99 avg60=0.00 avg300=0.00 total=5\n", kPressureWarning},
      {"some avg10=40.00 avg60=0.00 avg300=0.00 total=5\n", kPressureCritical},
      {"full avg10=90.00 avg60=0.00 avg300=0.00 total=5\n"
       "some avg10=55.10 avg60=0.00 avg300=0.00 total=5\n",
       kPressureCritical},
      {"full avg10=90.00 avg60=0.00 avg300=0.00 total=5\n", std::nullopt},
      {"some avg10=high avg60=0.00\n", std::nullopt},
      {"some avg60=1.00\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePressureLevel(c.text), c.level);
  }
}

TEST(LinuxParsersTest, NetDev) {
  const char *text = "Inter-|   Receive                                        "
                     "        |  Transmit\n"
                     " face |bytes    packets errs drop fifo frame compressed "
                     "multicast|bytes    "
                     "packets errs drop fifo colls carrier compressed\n"
                     "    lo:  1000      10    0    0    0     0          0    "
                     "     0  1000      "
                     "10    0    0    0     0       0          0\n"
                     "enp0s31f6: 9876543210123 5 0 0 0 0 0 0 42 1 0 0 0 0 0 0\n"
                     "  eth0:12 1 0 0 0 0 0 0 34 1 0 0 0 0 0 0\n"
                     "  bad0: 1 2 3\n";
  const std::vector<InterfaceEntry> expected = {
      {"lo", AddressFamily::link, LinkStatistics{1000, 1000}},
      {"enp0s31f6", AddressFamily::link, LinkStatistics{9876543210123, 42}},
      {"eth0", AddressFamily::link, LinkStatistics{12, 34}},
      {"bad0", AddressFamily::link, std::nullopt},
  };
  EXPECT_EQ(parseNetDev(text), expected);
  EXPECT_TRUE(parseNetDev("").empty());
}

TEST(LinuxParsersTest, BlockStat) {
  const struct {
    const char *name;
    const char *text;
    std::optional<BlockSectors> sectors;
  } kCases[] = {
      {"current kernels, 17 fields",
       "   92214    51000  5184698   120365    34848    21811 19111904   391757"
       "        0   114708   634637     7945      106 15903832   122427     "
       "1231"
       "       87\n",
       BlockSectors{5184698, 19111904}},
      {"older kernels, 11 fields", "1 2 3 4 5 6 7 8 9 10 11\n",
       BlockSectors{3, 7}},
      {"too short", "1 2 3 4 5 6\n", std::nullopt},
      {"not numbers", "a b c d e f g h i j k\n", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseBlockStat(c.text), c.sectors);
  }
}

TEST(LinuxParsersTest, CPULists) {
  using List = std::optional<std::vector<int>>;
  const struct {
    const char *text;
    List cpus;
  } kCases[] = {
      {"0-3\n", List{{0, 1, 2, 3}}},
      {"4-11", List{{4, 5, 6, 7, 8, 9, 10, 11}}},
      {"0,2,8-9\n", List{{0, 2, 8, 9}}},
      {"5,1-2", List{{1, 2, 5}}},
      {"\n", List{std::vector<int>{}}},
      {"3-1", std::nullopt},
      {"0-", std::nullopt},
      {"a", std::nullopt},
      {"0,,1", std::nullopt},
      {"0-99999999", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseCPUList(c.text), c.cpus);
  }
}

} // namespace
} // namespace twk
