// The Linux adapters end to end into the readers, on small /proc and /sys
// trees of three kinds of machine: a homogeneous VM, a hybrid x86 laptop
// and a heterogeneous ARM board.
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"
#include "platform/linux/procfs/LinuxVMCounters.h"
#include "readers/CPUReader.h"
#include "readers/DiskReader.h"
#include "readers/MemoryReader.h"
#include "readers/NetworkReader.h"
#include "testkit/FakePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace twk {
namespace {

constexpr CoreKind E = CoreKind::efficiency;
constexpr CoreKind P = CoreKind::performance;
constexpr CoreKind U = CoreKind::unknown;
constexpr std::uint64_t KiB = 1024;

SystemRoots rootsIn(const std::filesystem::path &dir) {
  return SystemRoots{dir / "proc", dir / "sys"};
}

SystemRoots fixtureRoots(std::string_view scenario) {
  return rootsIn(std::filesystem::path(TWK_FIXTURES_DIR) / scenario);
}

// The Linux adapters on a fixture tree, with a clock the test moves and a
// fixed 4 KiB page so the figures do not depend on the test machine.
struct FixtureMachine {
  explicit FixtureMachine(const SystemRoots &roots)
      : vmCounters(roots, 4096),
        platform(roots, {.clock = &clock, .vmCounters = &vmCounters}) {}

  testing::FakeWallClock clock;
  LinuxVMCounters vmCounters;
  LinuxPlatform platform;
  const PlatformServices &services = platform.services();
  const Registry &registry = services.registry;
  const Sysctl &sysctl = services.sysctl;
};

struct Expected {
  const char *scenario;
  std::vector<CoreKind> kinds;
  // "hw.perflevel0/1" physical core counts; nothing where the kinds are
  // not told apart.
  std::optional<std::pair<std::int64_t, std::int64_t>> perfLevelCores;
  MemoryMetrics memory;
  std::uint64_t uploaded, downloaded;
  std::vector<std::string> disks;
};

const Expected kMachines[] = {
    {"homogeneous-vm",
     {U, U, U, U},
     std::nullopt,
     {.totalBytes = 4025640 * KiB,
      // Active + Inactive + wired - file pages; the anonymous pages.
      .usedBytes = (702044 + 796420 + 74608 - 1139356) * KiB,
      .appBytes = (2336 + 356772) * KiB,
      .wiredBytes = (4096 + 57596 + 5232 + 7684) * KiB,
      .compressedBytes = 0,
      .pressureLevel = kPressureNormal,
      .pressureFraction = 74608.0 / 4025640,
      .swapUsedBytes = 0,
      .swapTotalBytes = 0},
     52428800,
     734003200,
     {"vda"}},
    {"hybrid-x86-laptop",
     {P, P, P, P, E, E, E, E, E, E, E, E},
     std::pair<std::int64_t, std::int64_t>{2, 8},
     {.totalBytes = 16080604 * KiB,
      .usedBytes = (6550312 + 4800440 + 590756 + 204800 - 5950312) * KiB,
      .appBytes = (3300100 + 2100340) * KiB,
      .wiredBytes = (160000 + 310112 + 30400 + 90244) * KiB,
      .compressedBytes = 204800 * KiB,
      .pressureLevel = kPressureWarning,
      .pressureFraction = (590756.0 + 204800) / 16080604,
      .swapUsedBytes = (8388604 - 7340028) * KiB,
      .swapTotalBytes = 8388604 * KiB},
     250000000,
     5000000000,
     {"nvme0n1", "sda"}},
    {"heterogeneous-arm-board",
     {E, E, E, E, P, P, P, P},
     std::pair<std::int64_t, std::int64_t>{4, 4},
     {.totalBytes = 8055380 * KiB,
      .usedBytes = (1200364 + 1420500 + 82188 - 1760532) * KiB,
      .appBytes = (220120 + 640212) * KiB,
      .wiredBytes = 82188 * KiB,
      .compressedBytes = 0,
      // No pressure stall information on this kernel.
      .pressureLevel = 0,
      .pressureFraction = 82188.0 / 8055380,
      .swapUsedBytes = (4027688 - 3978536) * KiB,
      .swapTotalBytes = 4027688 * KiB},
     40000000,
     300000000,
     {"mmcblk0", "mmcblk0boot0"}},
};

TEST(LinuxFixturesTest, MachinesIntoReaders) {
  for (const Expected &x : kMachines) {
    SCOPED_TRACE(x.scenario);
    FixtureMachine machine(fixtureRoots(x.scenario));

    CPUReader cpu(machine.services);
    EXPECT_EQ(cpu.coreKinds(),
              x.kinds.front() == U ? std::vector<CoreKind>{} : x.kinds);
    const CPUMetrics first = cpu.sample();
    EXPECT_EQ(first.perCoreUsage, std::vector<double>(x.kinds.size(), 0.0));
    EXPECT_EQ(first.coreKinds, x.kinds);

    EXPECT_EQ(MemoryReader(machine.services).sample(), x.memory);

    NetworkReader network(machine.services);
    const NetworkMetrics n = network.sample();
    EXPECT_EQ(n.totalUploaded, x.uploaded);
    EXPECT_EQ(n.totalDownloaded, x.downloaded);

    const auto disks =
        machine.registry.matchingServices("IOBlockStorageDriver");
    ASSERT_TRUE(disks);
    std::vector<std::string> names;
    for (const RegistryEntry &d : *disks) {
      names.push_back(d.name);
      EXPECT_TRUE(d.property("Statistics")) << d.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, x.disks);

    const auto levels = machine.sysctl.integer("hw.nperflevels");
    if (x.perfLevelCores) {
      EXPECT_EQ(levels, 2);
      EXPECT_EQ(machine.sysctl.string("hw.perflevel0.name"), "Performance");
      EXPECT_EQ(machine.sysctl.integer("hw.perflevel0.physicalcpu"),
                x.perfLevelCores->first);
      EXPECT_EQ(machine.sysctl.string("hw.perflevel1.name"), "Efficiency");
      EXPECT_EQ(machine.sysctl.integer("hw.perflevel1.physicalcpu"),
                x.perfLevelCores->second);
    } else {
      EXPECT_FALSE(levels);
      EXPECT_FALSE(machine.sysctl.string("hw.perflevel0.name"));
      EXPECT_FALSE(machine.sysctl.integer("hw.perflevel0.physicalcpu"));
    }
    EXPECT_FALSE(machine.sysctl.string("hw.perflevel2.name"));
    EXPECT_FALSE(machine.sysctl.integer("hw.model"));
    EXPECT_EQ(machine.sysctl.integer("hw.memsize"),
              static_cast<std::int64_t>(x.memory.totalBytes));
  }
}

TEST(LinuxFixturesTest, CoreNodesCarryNamesAndKnownClusterTypes) {
  const auto services = coreNodeServices(fixtureRoots("hybrid-x86-laptop"));
  ASSERT_EQ(services.size(), 1u);
  const auto &nodes = services.front().children;
  ASSERT_EQ(nodes.size(), 12u);
  EXPECT_EQ(nodes[10].name, "cpu10");
  EXPECT_EQ(*nodes[10].property("name"),
            RegistryValue::bytes(std::string("cpu10\0", 6)));
  EXPECT_EQ(*nodes[10].property("cluster-type"), RegistryValue::bytes("E"));
  EXPECT_EQ(*nodes[1].property("cluster-type"), RegistryValue::bytes("P"));

  // Equal capacities tell nothing: no cluster type at all.
  const auto vm = coreNodeServices(fixtureRoots("homogeneous-vm"));
  ASSERT_EQ(vm.size(), 1u);
  for (const RegistryEntry &node : vm.front().children) {
    EXPECT_TRUE(node.property("name")) << node.name;
    EXPECT_FALSE(node.property("cluster-type")) << node.name;
  }
}

TEST(LinuxFixturesTest, EmptyTreeGivesDefaults) {
  testing::TempDir dir;
  const SystemRoots roots = rootsIn(dir.path());
  FixtureMachine machine(roots);
  EXPECT_TRUE(coreNodeServices(roots).empty());
  const auto disks = machine.registry.matchingServices("IOBlockStorageDriver");
  ASSERT_TRUE(disks);
  EXPECT_TRUE(disks->empty());
  EXPECT_FALSE(machine.registry.matchingServices("IOPlatformExpertDevice"));

  CPUReader cpu(machine.services);
  EXPECT_EQ(cpu.sample(), CPUMetrics{});
  EXPECT_EQ(MemoryReader(machine.services).sample(), MemoryMetrics{});
  EXPECT_EQ(NetworkReader(machine.services).sample(), NetworkMetrics{});
  EXPECT_EQ(DiskReader(machine.services).sample(), DiskMetrics{});
}

TEST(LinuxFixturesTest, RatesFollowTheFilesBetweenPasses) {
  testing::TempDir dir;
  std::filesystem::copy(
      std::filesystem::path(TWK_FIXTURES_DIR) / "homogeneous-vm", dir.path(),
      std::filesystem::copy_options::recursive |
          std::filesystem::copy_options::copy_symlinks);
  FixtureMachine machine(rootsIn(dir.path()));
  CPUReader cpu(machine.services);
  NetworkReader network(machine.services);
  DiskReader disk(machine.services);
  cpu.sample();
  network.sample();
  disk.sample();

  // Two seconds later: cpu0 busy throughout (user, nice, system, irq,
  // softirq), cpu1 a quarter busy with iowait counted idle, cpu2 and cpu3
  // idle.
  dir.write("proc/stat", "cpu  0 0 0 0 0 0 0 0 0 0\n"
                         "cpu0 5100 150 1300 100000 250 0 100 10 0 0\n"
                         "cpu1 5050 100 1300 100100 300 0 50 15 0 0\n"
                         "cpu2 5000 50 1250 100200 250 0 50 10 0 0\n"
                         "cpu3 5000 50 1250 100200 250 0 50 15 0 0\n");
  dir.write("proc/net/dev",
            "Inter-|   Receive\n face |bytes\n"
            "    lo: 99999999 0 0 0 0 0 0 0 99999999 0 0 0 0 0 0 0\n"
            "enp0s3: 734005200 0 0 0 0 0 0 0 52429800 0 0 0 0 0 0 0\n");
  // vda read 4 MiB and wrote 1 MiB; the devices that are not whole disks
  // (partition, loop, device-mapper, zram) do not count.
  dir.write("sys/block/vda/stat", "1 0 2105344 0 1 0 1050624 0 0 0 0\n");
  dir.write("sys/block/vda/vda1/stat", "1 0 9999999 0 1 0 9999999 0 0 0 0\n");
  dir.write("sys/block/dm-0/stat", "1 0 9999999 0 1 0 9999999 0 0 0 0\n");
  dir.write("sys/block/loop0/stat", "1 0 9999999 0 1 0 9999999 0 0 0 0\n");
  machine.clock.advance(2.0);

  const CPUMetrics c = cpu.sample();
  ASSERT_EQ(c.perCoreUsage.size(), 4u);
  EXPECT_DOUBLE_EQ(c.perCoreUsage[0], 1.0);
  EXPECT_DOUBLE_EQ(c.perCoreUsage[1], 0.25);
  EXPECT_DOUBLE_EQ(c.perCoreUsage[2], 0.0);
  EXPECT_DOUBLE_EQ(c.totalUsage, 1.25 / 4);

  const NetworkMetrics n = network.sample();
  EXPECT_DOUBLE_EQ(n.downloadBytesPerSecond, 1000.0);
  EXPECT_DOUBLE_EQ(n.uploadBytesPerSecond, 500.0);

  const DiskMetrics d = disk.sample();
  EXPECT_DOUBLE_EQ(d.readBytesPerSecond, 8192.0 * 512 / 2);
  EXPECT_DOUBLE_EQ(d.writeBytesPerSecond, 2048.0 * 512 / 2);
}

// The hybrid laptop with cpu2 (a performance core) taken offline: its
// directory stays without topology and /proc/stat no longer lists it. The
// other eleven keep their kinds and positions.
TEST(LinuxFixturesTest, OfflineCPUDropsOutAndTheRestKeepTheirKinds) {
  testing::TempDir dir;
  std::filesystem::copy(
      std::filesystem::path(TWK_FIXTURES_DIR) / "hybrid-x86-laptop", dir.path(),
      std::filesystem::copy_options::recursive |
          std::filesystem::copy_options::copy_symlinks);
  std::filesystem::remove_all(dir.path() /
                              "sys/devices/system/cpu/cpu2/topology");
  dir.write("sys/devices/system/cpu/online", "0-1,3-11\n");
  const auto stat = [&](std::uint64_t cpu3User, std::uint64_t cpu3Idle) {
    std::string text = "cpu  1 1 1 1 0 0 0 0 0 0\n";
    for (int n = 0; n < 12; ++n) {
      if (n == 2)
        continue;
      const bool three = n == 3;
      text += "cpu" + std::to_string(n) + " " +
              std::to_string(three ? cpu3User : 100) + " 0 0 " +
              std::to_string(three ? cpu3Idle : 100) + " 0 0 0 0 0 0\n";
    }
    dir.write("proc/stat", text);
  };
  stat(100, 100);

  FixtureMachine machine(rootsIn(dir.path()));
  CPUReader cpu(machine.services);
  const std::vector<CoreKind> kinds = {P, P, P, E, E, E, E, E, E, E, E};
  EXPECT_EQ(cpu.coreKinds(), kinds);
  EXPECT_EQ(cpu.sample().coreKinds, kinds);

  // Only cpu3 worked since: it sits at position 2.
  stat(300, 100);
  machine.clock.advance(1.0);
  const CPUMetrics c = cpu.sample();
  std::vector<double> usage(11, 0.0);
  usage[2] = 1.0;
  EXPECT_EQ(c.perCoreUsage, usage);
  EXPECT_EQ(c.coreKinds, kinds);
  // cpu2's sibling thread cpu3 still holds their core.
  EXPECT_EQ(machine.sysctl.integer("hw.perflevel0.physicalcpu"), 2);
}

TEST(LinuxFixturesTest, RootsFromTheEnvironmentReachTheAdapters) {
  const SystemRoots roots = fixtureRoots("heterogeneous-arm-board");
  ::setenv("TWK_PROC_ROOT", roots.proc.c_str(), 1);
  ::setenv("TWK_SYS_ROOT", roots.sys.c_str(), 1);
  LinuxPlatform platform;
  ::unsetenv("TWK_PROC_ROOT");
  ::unsetenv("TWK_SYS_ROOT");
  CPUReader cpu(platform.services());
  EXPECT_EQ(cpu.coreKinds(), (std::vector<CoreKind>{E, E, E, E, P, P, P, P}));
  EXPECT_EQ(MemoryReader(platform.services()).sample().totalBytes,
            8055380 * KiB);
}

} // namespace
} // namespace twk
