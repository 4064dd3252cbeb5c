#include "engine/MonitorEngine.h"

#include "metrics/MetricsJson.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "testkit/FakeIOReport.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::FakeLog;
using testing::FakePlatform;

struct EngineFixture : ::testing::Test {
  explicit EngineFixture(double interval = 1.0)
      : defaults(nlohmann::json{{"updateInterval", interval}}),
        settings(defaults) {}
  // A pass may still be running on the pool; it uses the fakes below.
  ~EngineFixture() override { loop.shutdown(); }

  std::shared_ptr<MonitorEngine> makeEngine() {
    return MonitorEngine::create(settings, loop, platform.services, log);
  }

  // Runs the main loop for `d`, then returns with it stopped.
  void runMainFor(std::chrono::milliseconds d) {
    asio::steady_timer stop(loop.mainContext(), d);
    stop.async_wait([this](const asio::error_code &) { loop.stopMain(); });
    loop.runMain();
  }

  EventLoop loop{2};
  FakePlatform platform;
  FakeLog log;
  JsonFileDefaults defaults;
  SettingsStore settings;
};

TEST_F(EngineFixture, LoadIndexTable) {
  auto engine = makeEngine();
  const struct {
    double cpu, gpu, power, value, peakAfter;
  } kCases[] = {
      {0.30, 0.10, 0.0, 0.30, 5.0},
      {0.30, 0.10, 2.5, 0.5, 5.0},
      {0.20, 0.10, 0.5, 0.20, 5.0}, // 0.5 W exactly is ignored
      {0.0, 0.0, 0.0, 0.0, 5.0},
      {1.2, 0.0, 0.0, 1.0, 5.0},
      {-0.3, std::nan(""), 0.0, 0.0, 5.0},
      {0.20, 0.10, 12.0, 1.0, 12.0}, // a new peak gives exactly 1
      {0.20, 0.10, 6.0, 0.5, 12.0},  // measured against the kept peak
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.cpu << " " << c.gpu << " " << c.power);
    EXPECT_DOUBLE_EQ(engine->computeLoad(c.cpu, c.gpu, c.power).value, c.value);
    EXPECT_EQ(engine->peakPowerWatts(), c.peakAfter);
  }
}

TEST_F(EngineFixture, DefaultSnapshotBeforeTheFirstPass) {
  platform.clock.set(Time{1734441234.561});
  auto engine = makeEngine();
  const auto doc = nlohmann::json::parse(engine->snapshotJSON());
  EXPECT_EQ(doc["timestamp"].get<double>(), 1734441234.561);
  EXPECT_EQ(doc["battery"]["timeRemainingMinutes"], -1);
  EXPECT_TRUE(doc["cpu"]["perCoreUsage"].empty());
  EXPECT_FALSE(engine->timerRunning());
}

TEST_F(EngineFixture, PassStampsItsStartAndTheClock) {
  platform.clock.set(Time{1000.25});
  auto engine = makeEngine();
  SystemSnapshot s = engine->collectSnapshot();
  EXPECT_EQ(s.timestamp.secondsSince1970, 1000.25);
  EXPECT_LE(s.timestamp, s.clock.now);
  EXPECT_EQ(s.load.value, 0.0);
}

TEST_F(EngineFixture, GpuBatteryAndTemperaturesTakeTheirPlaces) {
  RegistryEntry accelerator;
  accelerator.properties.emplace(
      "PerformanceStatistics", RegistryDictionary{{"Device Utilization %", 80},
                                                  {"Core Clock(MHz)", 900}});
  platform.registry.set("IOAccelerator", {accelerator});
  platform.powerSources.sources =
      PowerSourceList{RegistryDictionary{{"Type", "InternalBattery"},
                                         {"Current Capacity", 40},
                                         {"Max Capacity", 50}}};
  platform.powerSources.adapter = RegistryDictionary{{"Watts", 30}};
  platform.temperatureSensors.services =
      std::vector<SensorReading>{{"PMU tdie1", 50.0}, {"GPU1", 61.5}};
  auto engine = makeEngine();
  const SystemSnapshot s = engine->collectSnapshot();
  EXPECT_EQ(s.gpu, (GPUMetrics{0.8, 900, 0, 61.5}));
  EXPECT_TRUE(s.battery.isPresent);
  EXPECT_DOUBLE_EQ(s.battery.level, 0.8);
  EXPECT_EQ(s.battery.adapterWatts, 30);
  EXPECT_EQ(s.cpu.temperatureC, 50.0);
  // The GPU's utilisation enters the load index.
  EXPECT_DOUBLE_EQ(s.load.value, 0.8);
}

TEST_F(EngineFixture, FrequencyAndPowerTakeTheirPlacesAndPowerMovesTheLoad) {
  using testing::energyChannel;
  using testing::stateChannel;
  RegistryEntry accelerator;
  accelerator.properties.emplace("PerformanceStatistics",
                                 RegistryDictionary{{"Core Clock(MHz)", 900}});
  platform.registry.set("IOAccelerator", {accelerator});
  // Performance ladder 1000/2000 MHz and a GPU ladder 389/700 MHz (kHz).
  RegistryEntry pmgr;
  pmgr.properties.emplace("name", RegistryValue::bytes("pmgr"));
  pmgr.properties.emplace(
      "voltage-states5-sram",
      RegistryValue::bytes(std::string("\x40\x42\x0f\0\0\0\0\0"
                                       "\x80\x84\x1e\0\0\0\0\0",
                                       16)));
  pmgr.properties.emplace(
      "voltage-states9-sram",
      RegistryValue::bytes(std::string("\x88\xef\x05\0\0\0\0\0"
                                       "\x60\xae\x0a\0\0\0\0\0",
                                       16)));
  platform.registry.set("AppleARMIODevice", {pmgr});
  testing::FakeIOReport io;
  io.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      stateChannel("PCPU", {})};
  io.groups[{"Energy Model", ""}] = {energyChannel("CPU Energy", "mJ", 0)};
  platform.services.ioReport = &io.bindings();
  auto engine = makeEngine();
  // Subscriptions: clusters 1 (no per-core group), energy 2.
  ASSERT_EQ(io.subscriptionsMade(), 2);

  io.scriptWindow(1, {stateChannel("PCPU", {{"V0", 1}, {"V1", 1}})});
  io.script(2, {IOReportSample{
                   IOReportChannels{energyChannel("CPU Energy", "mJ", 1000)}}});
  SystemSnapshot s = engine->collectSnapshot();
  EXPECT_EQ(s.cpu.performanceFreqMHz, 1500);
  EXPECT_EQ(s.cpu.performanceMaxMHz, 2000);
  EXPECT_TRUE(s.cpu.perCoreFreqMHz.empty());
  // No GPU channel: the GPU reader's clock stays, the ladder's top replaces
  // its maximum.
  EXPECT_EQ(s.gpu.frequencyMHz, 900);
  EXPECT_EQ(s.gpu.maxFrequencyMHz, 700);
  EXPECT_EQ(s.power, PowerMetrics{});

  platform.clock.advance(1.0);
  io.scriptWindow(1, {stateChannel("GPUPH", {{"V0", 1}})});
  io.script(2, {IOReportSample{IOReportChannels{
                   energyChannel("CPU Energy", "mJ", 13'000)}}});
  s = engine->collectSnapshot();
  EXPECT_EQ(s.gpu.frequencyMHz, 389);
  EXPECT_EQ(s.cpu.performanceFreqMHz, 1500); // kept while idle
  EXPECT_DOUBLE_EQ(s.power.totalWatts, 12.0);
  EXPECT_DOUBLE_EQ(s.load.value, 1.0);
  EXPECT_EQ(engine->peakPowerWatts(), 12.0);
  loop.shutdown();
}

TEST_F(EngineFixture, ADiscreteCardsOwnPowerWhenItIsTheGpuDescribed) {
  using testing::energyChannel;
  auto card = [](int busy, std::optional<double> watts) {
    RegistryDictionary stats{{"Device Utilization %", busy}};
    if (watts) {
      stats.emplace("Card Power(W)", *watts);
      stats.emplace("Temperature(C)", 70.0);
    }
    RegistryEntry e;
    e.properties.emplace("PerformanceStatistics", std::move(stats));
    return e;
  };
  testing::FakeIOReport io;
  io.groups[{"Energy Model", ""}] = {energyChannel("CPU Energy", "mJ", 0),
                                     energyChannel("GPU Energy", "mJ", 0)};
  platform.services.ioReport = &io.bindings();
  platform.temperatureSensors.services =
      std::vector<SensorReading>{{"GPU1", 50.0}};
  auto engine = makeEngine();
  const int energy = io.subscriptionsMade();
  io.script(
      energy,
      {IOReportSample{IOReportChannels{energyChannel("CPU Energy", "mJ", 0),
                                       energyChannel("GPU Energy", "mJ", 0)}}});
  engine->collectSnapshot();

  const struct {
    const char *name;
    int integratedBusy, discreteBusy;
    double gpuWatts, temperature;
  } kCases[] = {
      {"the discrete card is busier", 20, 60, 150.0, 70.0},
      {"the integrated GPU is busier", 60, 20, 3.0, 50.0},
  };
  std::int64_t mj = 0;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    platform.registry.set("IOAccelerator", {card(c.integratedBusy, {}),
                                            card(c.discreteBusy, 150.0)});
    platform.clock.advance(1.0);
    mj += 1000;
    io.script(energy, {IOReportSample{IOReportChannels{
                          energyChannel("CPU Energy", "mJ", 12 * mj),
                          energyChannel("GPU Energy", "mJ", 3 * mj)}}});
    const SystemSnapshot s = engine->collectSnapshot();
    EXPECT_DOUBLE_EQ(s.power.gpuWatts, c.gpuWatts);
    // The package's CPU and uncore only, never the card.
    EXPECT_DOUBLE_EQ(s.power.totalWatts, 15.0);
    EXPECT_DOUBLE_EQ(s.gpu.temperatureC, c.temperature);
  }
}

TEST_F(EngineFixture, MachineWithoutGpuBatteryOrSensorsKeepsDefaults) {
  auto engine = makeEngine();
  const SystemSnapshot s = engine->collectSnapshot();
  EXPECT_EQ(s.gpu, GPUMetrics{});
  EXPECT_EQ(s.battery, BatteryMetrics{});
  EXPECT_EQ(s.cpu.temperatureC, 0);
  EXPECT_TRUE(log.outLines().empty());
  EXPECT_TRUE(log.errLines().empty());
  EXPECT_TRUE(log.connectionLines().empty());
}

TEST_F(EngineFixture, PassPlacesTheBasicReadersAndLoadFollowsTheCPU) {
  platform.sysctl.integers["hw.memsize"] = 1 << 30;
  platform.vmCounters.pageSizeBytes = 4096;
  platform.vmCounters.stats = VMStatistics{.active = 100, .wired = 20};
  platform.processorCounters.ticks =
      std::vector<CPUTicks>{{100, 0, 100, 0}, {100, 0, 100, 0}};
  platform.networkInterfaces.list = std::vector<InterfaceEntry>{
      {"en0", AddressFamily::link, LinkStatistics{1000, 400}}};
  RegistryEntry disk;
  disk.properties.emplace("Statistics",
                          RegistryDictionary{{"Bytes (Read)", 5000}});
  platform.registry.set("IOBlockStorageDriver", {disk});
  auto engine = makeEngine();
  engine->collectSnapshot();

  // One second later: the first processor fully busy, the second at 40 %.
  platform.processorCounters.ticks =
      std::vector<CPUTicks>{{200, 0, 100, 0}, {140, 0, 160, 0}};
  platform.networkInterfaces.list = std::vector<InterfaceEntry>{
      {"en0", AddressFamily::link, LinkStatistics{3000, 500}}};
  disk.properties["Statistics"] = RegistryDictionary{{"Bytes (Read)", 9000}};
  platform.registry.set("IOBlockStorageDriver", {disk});
  platform.clock.advance(1.0);
  const SystemSnapshot s = engine->collectSnapshot();

  EXPECT_EQ(s.cpu.perCoreUsage, (std::vector<double>{1.0, 0.4}));
  EXPECT_DOUBLE_EQ(s.cpu.totalUsage, 0.7);
  EXPECT_DOUBLE_EQ(s.load.value, 0.7);
  EXPECT_EQ(s.memory.totalBytes, 1u << 30);
  EXPECT_EQ(s.memory.usedBytes, 120u * 4096);
  EXPECT_EQ(s.network.downloadBytesPerSecond, 2000.0);
  EXPECT_EQ(s.network.totalUploaded, 500u);
  EXPECT_EQ(s.disk.readBytesPerSecond, 4000.0);
}

TEST_F(EngineFixture, StartLogsAndBeginsAtTheNextWholeSecond) {
  // 0.9 s past a whole second: the first pass comes about 0.1 s later.
  platform.clock.set(Time{1734441234.9});
  auto engine = makeEngine();
  const auto started = std::chrono::steady_clock::now();
  engine->start();
  runMainFor(60ms);
  EXPECT_FALSE(engine->timerRunning());
  runMainFor(200ms);
  EXPECT_TRUE(engine->timerRunning());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"[TWK] engine.start 调用",
                                      "[TWK] scheduleTimer 触发"}));
  // The first pass has been published on the main thread.
  EXPECT_EQ(engine->snapshot().timestamp.secondsSince1970, 1734441234.9);
}

TEST_F(EngineFixture, SecondStartOnlyLogs) {
  platform.clock.set(Time{1734441234.99});
  auto engine = makeEngine();
  engine->start();
  runMainFor(100ms);
  ASSERT_TRUE(engine->timerRunning());
  engine->start();
  runMainFor(100ms);
  EXPECT_EQ(log.outLines().size(), 4u);
  EXPECT_TRUE(engine->timerRunning());
}

TEST_F(EngineFixture, ReleasedEngineDoesNothing) {
  platform.clock.set(Time{1734441234.99});
  auto engine = makeEngine();
  engine->start();
  std::weak_ptr<MonitorEngine> weak = engine;
  engine.reset();
  runMainFor(100ms);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(log.outLines().back(), "[TWK] scheduleTimer 触发");
}

struct ShortIntervalEngine : EngineFixture {
  ShortIntervalEngine() : EngineFixture(0.02) {}
};

TEST_F(ShortIntervalEngine, SlowPassesNeverOverlapAndPublishInOrder) {
  platform.clock.set(Time{500.999});
  // Every clock reading takes 30 ms, so a pass (five readings: the
  // snapshot's two, the clock slot, the network and disk rates) outlasts the
  // timer's 0.1 s floor and firings come while a pass is running.
  platform.clock.readDelay = 30ms;
  auto engine = makeEngine();
  engine->start();
  std::vector<double> published;
  RepeatingTimer watch(loop.mainExecutor(), 0.005, [&] {
    const double t = engine->snapshot().timestamp.secondsSince1970;
    if (published.empty() || published.back() != t)
      published.push_back(t);
    platform.clock.advance(0.001);
  });
  watch.start(true);
  runMainFor(1200ms);
  watch.cancel();
  EXPECT_EQ(platform.clock.maxConcurrentReaders.load(), 1)
      << "two passes read the clock at once";
  ASSERT_GE(published.size(), 4u);
  EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));
}

TEST(EngineTimerTest, TinyIntervalsFireNoMoreOftenThanTheFloor) {
  for (const double interval : {1e-9, 5e-324}) {
    SCOPED_TRACE(interval);
    FakePlatform platform;
    FakeLog log;
    JsonFileDefaults defaults(nlohmann::json{{"updateInterval", interval}});
    SettingsStore settings(defaults);
    EXPECT_EQ(settings.updateInterval(), interval) << "the setting is kept";
    EventLoop loop{1};
    platform.clock.set(Time{100.999});
    auto engine = MonitorEngine::create(settings, loop, platform.services, log);
    const int before = platform.processorCounters.reads;
    engine->start();
    asio::steady_timer stop(loop.mainContext(), 1s);
    stop.async_wait([&](const asio::error_code &) { loop.stopMain(); });
    loop.runMain();
    loop.shutdown();
    // One pass at the aligned second, then one per 0.1 s at most.
    const int passes = platform.processorCounters.reads - before;
    EXPECT_GE(passes, 5);
    EXPECT_LE(passes, 12);
  }
}

TEST_F(EngineFixture, PassThatThrowsIsLoggedAndSkipped) {
  platform.clock.set(Time{700.999});
  auto engine = makeEngine();
  platform.processorCounters.throwingReads = 1;
  const int before = platform.processorCounters.reads;
  engine->start();
  runMainFor(2300ms);
  loop.shutdown();
  const auto lines = log.outLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[TWK] sampling pass failed: counters unreadable"),
            1);
  // The passes after it run as usual.
  EXPECT_GE(platform.processorCounters.reads - before, 2);
}

TEST_F(EngineFixture, PassStillRunningIsLoggedOnce) {
  platform.clock.set(Time{800.999});
  auto engine = makeEngine();
  engine->setStuckPassSeconds(0.1);
  // A pass takes five slow clock readings: over a second.
  platform.clock.readDelay = 250ms;
  engine->start();
  runMainFor(2500ms);
  const auto lines = log.outLines();
  const auto stuck =
      std::count(lines.begin(), lines.end(),
                 "[TWK] sampling pass still running after 0.1 s");
  // The first pass and the one after it each outlast the limit; each is
  // named once, however many firings come meanwhile.
  EXPECT_GE(stuck, 1);
  EXPECT_LE(stuck, 2);
}

TEST_F(EngineFixture, NonFiniteSnapshotRendersAsEmptyObjectUntilReplaced) {
  auto engine = makeEngine();
  SystemSnapshot bad = engine->collectSnapshot();
  bad.cpu.perCoreUsage = {std::nan("")};
  engine->publish(bad);
  EXPECT_EQ(engine->snapshotJSON(), "{}");
  engine->publish(engine->collectSnapshot());
  EXPECT_TRUE(decodeSnapshot(engine->snapshotJSON()));
}

TEST_F(EngineFixture, InvalidUtf8TextIsRepairedInTheDocument) {
  auto engine = makeEngine();
  SystemSnapshot s = engine->collectSnapshot();
  s.ip.regionName = "bad \xFF byte";
  engine->publish(s);
  const std::string doc = engine->snapshotJSON();
  EXPECT_NE(doc.find("bad \xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(decodeSnapshot(doc));
}

TEST_F(EngineFixture, IdentitySlotNeverWaitsForThePublicLookup) {
  platform.interfaces.set(std::vector{testing::ipv4("en0", "192.168.1.20"),
                                      testing::ipv4("utun3", "10.8.0.2")});
  auto engine = makeEngine();
  const SystemSnapshot first = engine->collectSnapshot();
  EXPECT_EQ(first.ip.localIPv4, "192.168.1.20");
  EXPECT_EQ(first.ip.utunGateway, "10.8.0.2");
  EXPECT_TRUE(first.ip.proxyDetected);
  EXPECT_EQ(first.ip.publicIP, "");
  // The pass returned with its lookup still unanswered.
  EXPECT_EQ(platform.http.pendingCount(), 1u);

  // The answer reaches the cache through the main thread.
  ASSERT_TRUE(platform.http.answerNext(
      200,
      R"({"success":true,"ip":"203.0.113.7","country_code":"DE","country":"Germany"})"));
  EXPECT_EQ(engine->collectSnapshot().ip.publicIP, "");
  loop.postToMain([this] { loop.stopMain(); });
  loop.runMain();
  const SystemSnapshot later = engine->collectSnapshot();
  EXPECT_EQ(later.ip.publicIP, "203.0.113.7");
  EXPECT_EQ(later.ip.regionName, "Germany");
}

} // namespace
} // namespace twk
