// Whole machines from fixture trees, read through the Linux adapters into the
// GPU, battery and temperature readers.
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/devices/LinuxAcceleratorProvider.h"
#include "platform/linux/devices/LinuxTemperatureSensors.h"
#include "readers/BatteryReader.h"
#include "readers/GPUReader.h"
#include "readers/TemperatureReader.h"
#include "testkit/OpenedFiles.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(FixtureMachines, GpuBatteryAndTemperatures) {
  BatteryMetrics laptopBattery;
  laptopBattery.isPresent = true;
  laptopBattery.level = 3.0 / 4.5; // charge_now of charge_full
  laptopBattery.health = 0.9;
  laptopBattery.cycleCount = 321;
  laptopBattery.maxCapacityWh = 56.25;
  laptopBattery.designCapacityWh = 62.5;
  laptopBattery.powerWatts = 15.0;
  laptopBattery.timeRemainingMinutes = 150; // 3.0 Ah at 1.2 A

  BatteryMetrics capacityOnly;
  capacityOnly.isPresent = true;
  capacityOnly.isCharging = true;
  capacityOnly.onACPower = true;
  capacityOnly.level = 0.55;
  capacityOnly.adapterWatts = 65; // 20 V at up to 3.25 A

  const struct {
    const char *scenario;
    GPUMetrics gpu;
    BatteryMetrics battery;
    TemperatureReader::Result temperatures;
  } kCases[] = {
      // amdgpu at 37 % and 1100 MHz, the Intel GPU at 1300 MHz; the package
      // sensor and zone average to 53, the amdgpu's edge and junction to 49.
      {"laptop-amdgpu", {0.37, 1300, 0, 0}, laptopBattery, {53.0, 49.0}},
      // A display-only card, a mouse's battery, board sensors only.
      {"desktop", {}, {}, {}},
      {"battery-capacity-only", {}, capacityOnly, {}},
      // The Intel GPU at 900 MHz; the sleeping amdgpu counts as idle and its
      // sensor is not read, so the GPU falls back to the CPU's 61.
      {"hybrid-graphics-laptop", {0.0, 900, 0, 0}, {}, {61.0, 61.0}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.scenario);
    const LinuxPlatform platform(SystemRoots{
        .proc = std::string(TWK_FIXTURES_DIR) + "/" + c.scenario + "/proc",
        .sys = std::string(TWK_FIXTURES_DIR) + "/" + c.scenario + "/sys"});
    const auto &services = platform.services();

    const GPUMetrics gpu = GPUReader(services.registry).sample();
    EXPECT_DOUBLE_EQ(gpu.utilization, c.gpu.utilization);
    EXPECT_DOUBLE_EQ(gpu.frequencyMHz, c.gpu.frequencyMHz);

    const BatteryMetrics b =
        BatteryReader(services.powerSources, services.registry).sample();
    EXPECT_EQ(b.isPresent, c.battery.isPresent);
    EXPECT_EQ(b.isCharging, c.battery.isCharging);
    EXPECT_EQ(b.onACPower, c.battery.onACPower);
    EXPECT_DOUBLE_EQ(b.level, c.battery.level);
    EXPECT_DOUBLE_EQ(b.health, c.battery.health);
    EXPECT_EQ(b.cycleCount, c.battery.cycleCount);
    EXPECT_DOUBLE_EQ(b.maxCapacityWh, c.battery.maxCapacityWh);
    EXPECT_DOUBLE_EQ(b.designCapacityWh, c.battery.designCapacityWh);
    EXPECT_DOUBLE_EQ(b.powerWatts, c.battery.powerWatts);
    EXPECT_DOUBLE_EQ(b.adapterWatts, c.battery.adapterWatts);
    EXPECT_EQ(b.timeRemainingMinutes, c.battery.timeRemainingMinutes);

    const auto t = TemperatureReader(services.temperatureSensors).sample();
    EXPECT_DOUBLE_EQ(t.cpuCelsius, c.temperatures.cpuCelsius);
    EXPECT_DOUBLE_EQ(t.gpuCelsius, c.temperatures.gpuCelsius);
  }
}

// Of the counters and sensor inputs the tree offers, only the CPU and GPU
// sensors of awake chips and the awake card's clock are opened: not the
// drives' sensors, not the Wi-Fi zone, not the per-core sensors that count
// for nothing, and nothing of the runtime-suspended GPU but its power state.
TEST(FixtureMachines, NoReadWakesOrCommandsADevice) {
  const std::filesystem::path sys =
      std::string(TWK_FIXTURES_DIR) + "/hybrid-graphics-laptop/sys";
  testing::OpenedFiles opened;
  opened.watchTree(sys);

  const SystemRoots roots{.proc = {}, .sys = sys};
  ASSERT_TRUE(LinuxTemperatureSensors(roots).readHIDTemperatures());
  ASSERT_EQ(acceleratorServices(roots).size(), 2u);

  std::set<std::string> counters;
  for (const std::string &path : opened.take()) {
    const std::string name = std::filesystem::path(path).filename();
    if (name.ends_with("_input") || name == "temp" ||
        name == "gpu_busy_percent" || name == "pp_dpm_sclk" ||
        name == "gt_act_freq_mhz" || name == "runtime_status")
      counters.insert(path.substr(sys.string().size() + 1));
  }
  EXPECT_EQ(counters, (std::set<std::string>{
                          "class/hwmon/hwmon0/temp1_input",
                          "class/thermal/thermal_zone1/temp",
                          "class/drm/card0/device/power/runtime_status",
                          "class/drm/card0/gt_act_freq_mhz",
                          "class/drm/card1/device/power/runtime_status",
                      }));
}

} // namespace
} // namespace twk
