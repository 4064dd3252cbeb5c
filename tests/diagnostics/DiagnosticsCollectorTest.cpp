#include "diagnostics/DiagnosticsCollector.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace twk {
namespace {

using testing::FakeAppInfo;
using testing::FakePlatform;

RegistryEntry node(std::string name, RegistryDictionary properties = {}) {
  RegistryEntry e;
  e.name = name;
  properties.emplace("name", RegistryValue::bytes(name + '\0'));
  e.properties = std::move(properties);
  return e;
}

std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

struct CollectorFixture : ::testing::Test {
  CollectorFixture() {
    app.bundle = {{"CFBundleShortVersionString", "1.0.0"},
                  {"CFBundleVersion", "42"}};
    app.osVersion = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)";
    platform.sysctl.strings = {{"hw.model", "Board X1"},
                               {"machdep.cpu.brand_string", "Cortex-A76"},
                               {"hw.perflevel0.name", "Performance"},
                               {"hw.perflevel1.name", "Efficiency"}};
    platform.sysctl.integers = {{"hw.nperflevels", 2},
                                {"hw.perflevel0.physicalcpu", 4}};
    smc = {{"PSTR", 0.0}, {"PDBR", 12.5}, {"PBwo", -1.0}};
  }

  DiagnosticsSources sources() {
    return DiagnosticsSources{platform.clock,
                              platform.sysctl,
                              app,
                              platform.registry,
                              [this] { return smcAvailable.load(); },
                              [this](const char *key) {
                                auto it = smc.find(key);
                                return it == smc.end() ? -1.0 : it->second;
                              }};
  }

  // A machine with three cores, a power manager with its cluster table and
  // ladders of every shape the report prints.
  void recordMachine() {
    RegistryEntry armpe = node("arm-io");
    armpe.children = {
        node("cpu0", {{"cluster-type", RegistryValue::bytes("E\0")}}),
        node("cpu10", {{"cluster-type", RegistryValue::bytes("P")}}),
        node("cpu2", {{"cluster-type", RegistryValue::bytes("P\0")}}),
        node("cpu3"),
        node("pmu0"),
    };
    // Children the report cannot name are left out.
    RegistryEntry textName;
    textName.properties.emplace("name", RegistryValue("cpu7"));
    RegistryEntry badName;
    badName.properties.emplace("name", RegistryValue::bytes("cpu\xff"));
    armpe.children.push_back(textName);
    armpe.children.push_back(badName);
    platform.registry.set("AppleARMPE", {armpe});

    std::string ladder(120, '\0');
    ladder.replace(0, 8, bytes({0x00, 0xa3, 0xe1, 0x11, 0, 0, 0, 0}));
    ladder.replace(8, 8, bytes({0x00, 0xd6, 0x0a, 0x12, 0, 0, 0, 0}));
    ladder.replace(16, 8, bytes({0x20, 0xa1, 0x07, 0, 0x10, 0x27, 0, 0}));
    ladder.replace(24, 8, bytes({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
    ladder.replace(32, 8, bytes({0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0}));
    platform.registry.set(
        "AppleARMIODevice",
        {node("gpio"),
         node("pmgr",
              {{"acc-clusters",
                RegistryValue::bytes(bytes({0, 0, 7, 7, 7, 7, 7, 7, 1, 2,
                                            0, 0, 0, 0, 0, 0, 9, 9, 9, 9}))},
               {"voltage-states1-sram", RegistryValue::bytes(ladder)},
               {"voltage-states5-sram", RegistryValue::bytes("1234567")},
               {"voltage-states9-sram", RegistryValue("not bytes")},
               {"voltage-states23-sram",
                RegistryValue::bytes(
                    bytes({0x80, 0x1a, 0x06, 0, 0, 0, 0, 0, 1, 2, 3}))}}),
         node("pmgr")});
  }

  FakePlatform platform;
  FakeAppInfo app;
  std::map<std::string, double> smc;
  std::atomic<std::int32_t> smcAvailable{1};
};

TEST_F(CollectorFixture, ReportOfARecordedMachine) {
  recordMachine();
  DiagnosticsCollector collector(sources());
  EXPECT_EQ(
      collector.collectFresh(),
      "=== Tarnwick Diagnostics ===\n"
      "Date: 2024-12-17T13:13:54Z\n"
      "App: 1.0.0 (42)\n"
      "macOS: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)\n"
      "Model: Board X1\n"
      "Chip: Cortex-A76\n"
      "\n"
      "--- hw.perflevel ---\n"
      "nperflevels: 2\n"
      "perflevel0: Performance \u00D74\n"
      "perflevel1: Efficiency \u00D7-1\n"
      "\n"
      "--- AppleARMPE cluster-type ---\n"
      "cpu0: E\n"
      "cpu10: P\n"
      "cpu2: P\n"
      "cpu3: ?\n"
      "\n"
      "--- pmgr ladders ---\n"
      "acc-clusters: domain0=E, domain1=S\n"
      "voltage-states1-sram: 15 states | "
      "[0] 00a3e11100000000 \u2192 300.0MHz  "
      "[1] 00d60a1200000000 \u2192 302.7MHz  "
      "[2] 20a1070010270000 \u2192 0.5MHz  "
      "[3] ffffffff00000000 \u2192 4295.0MHz\n"
      "voltage-states5-sram: 0 states | \n"
      "voltage-states23-sram: 1 states | [0] 801a060000000000 \u2192 0.4MHz\n"
      "\n"
      "--- IOReport channels ---\n"
      "\n"
      "--- IOReport all subgroups ---\n"
      "(no IOReport groups found)\n"
      "\n"
      "--- SMC keys ---\n"
      "available: 1\n"
      "PSTR: 0.0\n"
      "PDBR: 12.5\n"
      "PBwo: -1.0");
}

TEST_F(CollectorFixture, MissingSourcesAreWrittenInWords) {
  DiagnosticsCollector collector(sources());
  app.bundle.clear();
  platform.sysctl.strings.clear();
  platform.sysctl.integers.clear();
  smcAvailable = 0;
  smc.clear();
  const std::string text = collector.collectFresh();
  for (const char *expected :
       {"\nApp: ? (?)\n", "\nModel: ?\n", "\nChip: ?\n",
        "\n--- hw.perflevel ---\nnperflevels: -1\n\n",
        "\n--- AppleARMPE cluster-type ---\n(no AppleARMPE service)\n",
        "\n--- pmgr ladders ---\n(no AppleARMIODevice)\n",
        "\n--- SMC keys ---\navailable: 0\nPSTR: -1.0\nPDBR: -1.0\nPBwo: "
        "-1.0"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n"
                                                      << text;
  }
  EXPECT_EQ(text.find("perflevel0"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(CollectorFixture, RegistryGapsInTheClusterAndLadderSections) {
  const struct {
    const char *name;
    std::vector<RegistryEntry> armpe;
    std::vector<RegistryEntry> ioDevices;
    std::vector<std::string> clusters;
    std::vector<std::string> pmgr;
  } kCases[] = {
      {"no services at all",
       {},
       {},
       {"(no cpuN children)"},
       {"(no pmgr service)"}},
      {"children without cpu names",
       {[] {
         RegistryEntry e = node("arm-io");
         e.children = {node("pmu0"), node("CPU1")};
         return e;
       }()},
       {node("gpio"), node("pmgr2")},
       {"(no cpuN children)"},
       {"(no pmgr service)"}},
      {"pmgr without a cluster table",
       {},
       {node("pmgr", {{"acc-clusters", RegistryValue(7)}})},
       {"(no cpuN children)"},
       {"acc-clusters: (absent)"}},
      {"cluster table shorter than a record",
       {},
       {node("pmgr", {{"acc-clusters", RegistryValue::bytes("\x01\x02")}})},
       {"(no cpuN children)"},
       {"acc-clusters: "}},
      {"cores spread over two services, unknown cluster code",
       {node("a", {}),
        [] {
          RegistryEntry e = node("b");
          e.children = {node(
              "cpu1", {{"cluster-type", RegistryValue::bytes("\x01M\x7f")}})};
          return e;
        }()},
       {node("pmgr", {{"acc-clusters",
                       RegistryValue::bytes(bytes({4, 1, 0, 0, 0, 0, 0, 0, 5, 3,
                                                   0, 0, 0, 0, 0, 0}))}})},
       {"cpu1: M"},
       {"acc-clusters: domain4=M, domain5=?"}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    platform.registry.set("AppleARMPE", c.armpe);
    platform.registry.set("AppleARMIODevice", c.ioDevices);
    DiagnosticsCollector collector(sources());
    EXPECT_EQ(collector.clusterTypes(), c.clusters);
    EXPECT_EQ(collector.pmgrInfo(), c.pmgr);
  }
}

TEST_F(CollectorFixture, SysctlTextEndsAtItsFirstNul) {
  platform.sysctl.strings = {{"hw.model", std::string("Board\0junk", 10)},
                             {"machdep.cpu.brand_string", ""}};
  DiagnosticsCollector collector(sources());
  EXPECT_EQ(collector.sysctlString("hw.model"), "Board");
  EXPECT_EQ(collector.sysctlString("machdep.cpu.brand_string"), "?");
  EXPECT_EQ(collector.sysctlString("hw.unknown"), "?");
}

TEST_F(CollectorFixture, CacheServesTheSameReportForFiveMinutes) {
  DiagnosticsCollector collector(sources());
  const std::string first = collector.collect(false);
  platform.clock.advance(10);
  platform.sysctl.strings["hw.model"] = "Board X2";
  EXPECT_EQ(collector.collect(false), first) << "Date line included";

  platform.clock.advance(289.9);
  EXPECT_EQ(collector.collect(false), first);
  platform.clock.advance(0.1);
  const std::string second = collector.collect(false);
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("Model: Board X2"), std::string::npos);
  EXPECT_NE(second.find("Date: 2024-12-17T13:18:54Z"), std::string::npos);

  // A clock set back leaves the report fresh.
  platform.clock.advance(-3600);
  EXPECT_EQ(collector.collect(false), second);
}

TEST_F(CollectorFixture, ForcedRefreshBuildsAnewAndRenewsTheCache) {
  DiagnosticsCollector collector(sources());
  const std::string first = collector.collect(false);
  platform.clock.advance(1);
  const std::string forced = collector.collect(true);
  EXPECT_NE(forced, first);
  EXPECT_NE(forced.find("Date: 2024-12-17T13:13:55Z"), std::string::npos);
  platform.clock.advance(299);
  EXPECT_EQ(collector.collect(false), forced);
  // collectFresh leaves the cache alone.
  EXPECT_NE(collector.collectFresh(), forced);
  EXPECT_EQ(collector.collect(false), forced);
}

TEST_F(CollectorFixture, ConcurrentCallersAllGetAReport) {
  recordMachine();
  DiagnosticsCollector collector(sources());
  std::vector<std::thread> threads;
  std::vector<std::string> texts(8);
  for (std::size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] { texts[i] = collector.collect(i % 3 == 0); });
  for (auto &t : threads)
    t.join();
  for (const auto &text : texts)
    EXPECT_TRUE(text.starts_with("=== Tarnwick Diagnostics ===\nDate: "));
  EXPECT_EQ(collector.collect(false), collector.collect(false));
}

TEST(DiagnosticsDate, InternetDateTimeInUTC) {
  EXPECT_EQ(DiagnosticsCollector::isoDate(Time{0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(DiagnosticsCollector::isoDate(Time{1734442382.999}),
            "2024-12-17T13:33:02Z");
  EXPECT_EQ(DiagnosticsCollector::isoDate(Time{-0.5}), "1969-12-31T23:59:59Z");
}

} // namespace
} // namespace twk
