#include "platform/linux/power/Powercap.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace twk {
namespace {

using testing::TempDir;

// A zone directory under class/powercap with its name, range and counter.
void writeZone(const TempDir &dir, const std::string &id,
               const std::string &name, const std::string &range,
               const std::string &energy) {
  const std::string base = "class/powercap/" + id + "/";
  dir.write(base + "name", name + "\n");
  if (!range.empty())
    dir.write(base + "max_energy_range_uj", range + "\n");
  if (!energy.empty())
    dir.write(base + "energy_uj", energy + "\n");
}

void setEnergy(const TempDir &dir, const std::string &id, std::uint64_t uj) {
  dir.write("class/powercap/" + id + "/energy_uj", std::to_string(uj) + "\n");
}

SystemRoots rootsAt(const TempDir &dir) {
  SystemRoots roots;
  roots.sys = dir.path();
  return roots;
}

TEST(Powercap, ListsRaplZonesInOrderWithKindParentAndRange) {
  TempDir dir;
  writeZone(dir, "intel-rapl:1", "psys", "262143328850", "5");
  writeZone(dir, "intel-rapl:0:1", "uncore", "262143328850", "1");
  writeZone(dir, "intel-rapl:0", "package-0", "262143328850", "3");
  writeZone(dir, "intel-rapl:0:0", "core", "262143328850", "2");
  writeZone(dir, "intel-rapl:0:2", "dram", "", "4");
  writeZone(dir, "intel-rapl:10", "package-1", "100", "6");
  // The MMIO view of package 0 and the control type itself are no zones of
  // their own; neither is a directory without a name.
  writeZone(dir, "intel-rapl-mmio:0", "package-0", "262143328850", "3");
  dir.write("class/powercap/intel-rapl/enabled", "1\n");
  dir.write("class/powercap/intel-rapl:2/energy_uj", "7\n");

  const auto zones = powercapZones(rootsAt(dir));
  ASSERT_EQ(zones.size(), 6u);
  const struct {
    const char *id, *name;
    PowercapZoneKind kind;
    const char *parent;
    std::uint64_t range;
  } kExpected[] = {
      {"intel-rapl:0", "package-0", PowercapZoneKind::package, "",
       262143328850},
      {"intel-rapl:0:0", "core", PowercapZoneKind::core, "intel-rapl:0",
       262143328850},
      {"intel-rapl:0:1", "uncore", PowercapZoneKind::uncore, "intel-rapl:0",
       262143328850},
      {"intel-rapl:0:2", "dram", PowercapZoneKind::dram, "intel-rapl:0", 0},
      {"intel-rapl:1", "psys", PowercapZoneKind::psys, "", 262143328850},
      {"intel-rapl:10", "package-1", PowercapZoneKind::package, "", 100},
  };
  for (std::size_t i = 0; i < zones.size(); ++i) {
    SCOPED_TRACE(kExpected[i].id);
    EXPECT_EQ(zones[i].id, kExpected[i].id);
    EXPECT_EQ(zones[i].name, kExpected[i].name);
    EXPECT_EQ(zones[i].kind, kExpected[i].kind);
    EXPECT_EQ(zones[i].parent, kExpected[i].parent);
    EXPECT_EQ(zones[i].maxEnergyRangeUj, kExpected[i].range);
    EXPECT_EQ(zones[i].path, dir.path() / "class/powercap" / kExpected[i].id);
  }
}

TEST(Powercap, NoPowercapClassMeansNoZones) {
  TempDir dir;
  EXPECT_TRUE(powercapZones(rootsAt(dir)).empty());
}

TEST(Powercap, EnergyRiseAcrossTheRange) {
  constexpr std::uint64_t kW = 1'000'000'000; // µW
  const struct {
    std::uint64_t previous, current, range;
    double seconds;
    std::uint64_t maxPowerUw;
    std::optional<std::uint64_t> rise;
  } kCases[] = {
      {100, 250, 1000, 1, 0, 150}, // ordinary rise
      {7, 7, 1000, 1, 0, 0},       // no change
      {900, 50, 1000, 1, 0, 150},  // wrapped: 100 to the top, 50 after it
      {1000, 0, 1000, 1, 0, 0},    // wrapped exactly at the top
      {900, 50, 0, 1, 0, {}},      // fell with no known range: a reset
      {2000, 50, 1000, 1, 0, {}},  // fell from above the range: a reset
      {400, 50, 1000, 1, 0, {}},   // fell from the lower half: a reset
      {900, 600, 1000, 1, 0, {}},  // fell into the upper half: a reset
      {900, 50, 1000, 0, 0, {}},   // no time passed: cannot be told
      // A psys counter dropping to 5 after a resume: 262 kJ in a second.
      {262'000'000, 5, 262'143'328'850, 1, 0, {}},
      // A real wrap of that counter near its top.
      {262'143'000'000, 5'000'000, 262'143'328'850, 1, 0, 5'328'850},
      // Implied power against the zone's own maximum and against 1 kW.
      {900'000'000, 100'000'000, 1'000'000'000, 1, 250'000'000, 200'000'000},
      {900'000'000, 100'000'000, 1'000'000'000, 1, 150'000'000, {}},
      {3 * kW, 1 * kW, 4 * kW, 1, 0, {}},     // 2 kW without a stated max
      {3 * kW, 1 * kW, 4 * kW, 4, 0, 2 * kW}, // 500 W over four seconds
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.previous) + " -> " +
                 std::to_string(c.current) + " in " +
                 std::to_string(c.seconds) + " s");
    EXPECT_EQ(powercapEnergyRise(c.previous, c.current, c.range, c.seconds,
                                 c.maxPowerUw),
              c.rise);
  }
}

TEST(Powercap, ResetCounterStartsANewBaseAndIsAbsentForThatRead) {
  TempDir dir;
  writeZone(dir, "intel-rapl:1", "psys", "262143328850", "1000000");
  double now = 0;
  PowercapEnergyReader reader(rootsAt(dir), [&now] { return now; });
  EXPECT_EQ(reader.read(0), 1'000'000u);
  now = 1;
  setEnergy(dir, "intel-rapl:1", 31'000'000); // 30 W
  EXPECT_EQ(reader.read(0), 31'000'000u);
  now = 2;
  setEnergy(dir, "intel-rapl:1", 5); // a driver reload
  EXPECT_EQ(reader.read(0), std::nullopt);
  now = 3;
  setEnergy(dir, "intel-rapl:1", 20'000'005); // 20 W from the new base
  EXPECT_EQ(reader.read(0), 51'000'000u);
}

TEST(Powercap, ZoneMaximumPowerIsTheHighestConstraint) {
  TempDir dir;
  writeZone(dir, "intel-rapl:0", "package-0", "1000", "1");
  dir.write("class/powercap/intel-rapl:0/constraint_0_max_power_uw",
            "95000000\n");
  dir.write("class/powercap/intel-rapl:0/constraint_1_max_power_uw",
            "120000000\n");
  dir.write("class/powercap/intel-rapl:0/constraint_2_max_power_uw", "0\n");
  writeZone(dir, "intel-rapl:1", "psys", "1000", "1");
  const auto zones = powercapZones(rootsAt(dir));
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0].maxPowerUw, 120'000'000u);
  EXPECT_EQ(zones[1].maxPowerUw, 0u);
}

TEST(Powercap, ReaderUnwrapsEachZoneOnItsOwn) {
  TempDir dir;
  writeZone(dir, "intel-rapl:0", "package-0", "1000", "900");
  writeZone(dir, "intel-rapl:1", "package-1", "5000", "4000");
  double now = 0;
  PowercapEnergyReader reader(rootsAt(dir), [&now] { return now += 1; });
  ASSERT_EQ(reader.zones().size(), 2u);

  EXPECT_EQ(reader.read(0), 900u);
  EXPECT_EQ(reader.read(1), 4000u);
  setEnergy(dir, "intel-rapl:0", 100); // wrapped: +200
  setEnergy(dir, "intel-rapl:1", 4500);
  EXPECT_EQ(reader.read(0), 1100u);
  EXPECT_EQ(reader.read(1), 4500u);
  setEnergy(dir, "intel-rapl:0", 600); // wrapped again since: +500
  EXPECT_EQ(reader.read(0), 1600u);
  EXPECT_EQ(reader.read(2), std::nullopt);
}

TEST(Powercap, UnreadableCounterIsAbsentAndKeepsTheBase) {
  TempDir dir;
  writeZone(dir, "intel-rapl:0", "package-0", "1000", "");
  // A directory in the counter's place cannot be read, even by root.
  std::filesystem::create_directories(dir.path() /
                                      "class/powercap/intel-rapl:0/energy_uj");
  writeZone(dir, "intel-rapl:1", "package-1", "1000", "garbage");
  writeZone(dir, "intel-rapl:2", "package-2", "1000", "400");
  PowercapEnergyReader reader(rootsAt(dir));
  ASSERT_EQ(reader.zones().size(), 3u); // listed; only the counters fail
  EXPECT_EQ(reader.read(0), std::nullopt);
  EXPECT_EQ(reader.read(1), std::nullopt);

  EXPECT_EQ(reader.read(2), 400u);
  const auto counter = dir.path() / "class/powercap/intel-rapl:2/energy_uj";
  std::filesystem::remove(counter);
  EXPECT_EQ(reader.read(2), std::nullopt);
  setEnergy(dir, "intel-rapl:2", 700);
  EXPECT_EQ(reader.read(2), 700u); // continues from the last good read
}

TEST(Powercap, RootOnlyCounterIsAbsentForOtherUsers) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads a mode 0400 file anyway";
  TempDir dir;
  writeZone(dir, "intel-rapl:0", "package-0", "1000", "400");
  const auto counter = dir.path() / "class/powercap/intel-rapl:0/energy_uj";
  ASSERT_EQ(::chmod(counter.c_str(), 0), 0);
  PowercapEnergyReader reader(rootsAt(dir));
  EXPECT_EQ(reader.read(0), std::nullopt);
}

} // namespace
} // namespace twk
