#include "platform/linux/devices/LinuxTemperatureSensors.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(LinuxTemperatureSensors, PresentedNames) {
  const struct {
    const char *chip, *label, *name;
  } kCases[] = {
      {"coretemp", "Package id 0", "PMU tdie coretemp Package id 0"},
      {"coretemp", "Package id 1", "PMU tdie coretemp Package id 1"},
      {"coretemp", "Core 3", "coretemp Core 3"},
      {"k10temp", "Tctl", "PMU tdie k10temp Tctl"},
      {"k10temp", "Tdie", "PMU tdie k10temp Tdie"},
      {"k10temp", "Tccd2", "PMU tdie k10temp Tccd2"},
      {"zenpower", "Tccd1", "PMU tdie zenpower Tccd1"},
      {"zenpower", "SVI2_Core", "zenpower SVI2_Core"},
      {"cpu_thermal", "temp1", "PMU tdie cpu_thermal temp1"},
      {"cpu-thermal", "", "PMU tdie cpu-thermal"}, // thermal zone
      {"x86_pkg_temp", "", "PMU tdie x86_pkg_temp"},
      {"amdgpu", "edge", "GPU amdgpu edge"},
      {"nouveau", "temp1", "GPU nouveau temp1"},
      {"radeon", "temp1", "GPU radeon temp1"},
      {"nvme", "Composite", "nvme Composite"},
      {"acpitz", "", "acpitz"},
      {"dell_smm", "GPU", "dell_smm GPU"}, // a label alone decides nothing
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presentedSensorName(c.chip, c.label), c.name);
  }
}

// The package sensor, the amdgpu's two and the package zone; the ACPI zone,
// the per-core sensors and the drive's sensor count for neither and are not
// read.
TEST(LinuxTemperatureSensors, CpuAndGpuSensorsOfTheLaptop) {
  const LinuxTemperatureSensors sensors(
      SystemRoots{.proc = {}, .sys = TWK_FIXTURES_DIR "/laptop-amdgpu/sys"});
  EXPECT_EQ(sensors.readHIDTemperatures(),
            (SensorMap{{"PMU tdie coretemp Package id 0", 52.0},
                       {"GPU amdgpu edge", 47.0},
                       {"GPU amdgpu junction", 51.0},
                       {"PMU tdie x86_pkg_temp", 54.0}}));
}

TEST(LinuxTemperatureSensors, UnreadableAndOutOfRangeSensorsAreLeftOut) {
  testing::TempDir dir;
  dir.write("class/hwmon/hwmon0/name", "k10temp\n");
  dir.write("class/hwmon/hwmon0/temp1_label", "Tctl\n");
  dir.write("class/hwmon/hwmon0/temp1_input", "61250\n");
  dir.write("class/hwmon/hwmon0/temp2_label", "Tccd1\n");
  dir.write("class/hwmon/hwmon0/temp2_input", ""); // read error stands as empty
  dir.write("class/hwmon/hwmon0/temp3_label", "Tccd2\n");
  dir.write("class/hwmon/hwmon0/temp3_input", "-273000\n");
  // A chip without a name file goes by its directory, and so counts for
  // neither.
  dir.write("class/hwmon/hwmon10/temp1_input", "30000\n");
  dir.write("class/hwmon/hwmon2/name", "amdgpu\n");
  dir.write("class/hwmon/hwmon2/temp1_input", "200000\n");
  dir.write("class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
  dir.write("class/thermal/thermal_zone0/temp", "bogus\n");
  const LinuxTemperatureSensors sensors(
      SystemRoots{.proc = {}, .sys = dir.path()});
  EXPECT_EQ(sensors.readHIDTemperatures(),
            (SensorMap{{"PMU tdie k10temp Tctl", 61.25}}));

  const LinuxTemperatureSensors none(
      SystemRoots{.proc = {}, .sys = dir.path() / "missing"});
  EXPECT_EQ(none.readHIDTemperatures(), SensorMap{});
}

} // namespace
} // namespace twk
