#include "engine/MonitorEngine.h"

#include "engine/EngineFixture.h"
#include "testkit/FakeIOReport.h"

#include <gtest/gtest.h>

#include <cmath>

// What one pass reads and where each reading lands.
namespace twk {
namespace {

using testing::EngineFixture;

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

} // namespace
} // namespace twk
