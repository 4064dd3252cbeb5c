/*
 * Checks deviceAwake() on a temporary device tree: of the states tried, the device counts as awake
 * for active, unsupported or no status file, and as asleep for the rest, error included.
 */
#include "platform/linux/devices/RuntimePower.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace twk {
namespace {

TEST(RuntimePowerTest, OnlyARunningDeviceOrOneWithoutRuntimePMIsAwake) {
  const struct {
    std::optional<std::string_view> status; // nothing: no such file
    bool awake;
  } kCases[] = {
      {"active\n", true},
      {"active", true},
      // Runtime power management is off: the device stays powered.
      {"unsupported\n", true},
      {std::nullopt, true},
      {"suspended\n", false},
      {"suspending\n", false},
      {"resuming\n", false},
      {"error\n", false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status.value_or("(no file)"));
    testing::TempDir dir;
    const auto device = dir.path() / "devices/pci0000:00/0000:01:00.0";
    std::filesystem::create_directories(device);
    // The device's directory is made in either case, so without a status only the file itself is
    // absent.
    if (c.status)
      dir.write("devices/pci0000:00/0000:01:00.0/power/runtime_status",
                *c.status);
    EXPECT_EQ(deviceAwake(device), c.awake);
  }
}

} // namespace
} // namespace twk
