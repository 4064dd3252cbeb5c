#include "platform/linux/devices/LinuxPowerSupplies.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

PowerSupply supply(std::string type, std::optional<std::string> scope,
                   std::optional<std::int64_t> online) {
  PowerSupply s;
  s.type = std::move(type);
  s.scope = std::move(scope);
  s.online = online;
  return s;
}

TEST(LinuxPowerSuppliesTest, KindsOfSupply) {
  const struct {
    PowerSupply supply;
    bool machineBattery;
    bool onlineAdapter;
  } kCases[] = {
      {supply("Battery", std::nullopt, std::nullopt), true, false},
      {supply("Battery", "System", std::nullopt), true, false},
      // A mouse's or a headset's battery.
      {supply("Battery", "Device", std::nullopt), false, false},
      // A battery that says it is online is still no adapter.
      {supply("Battery", std::nullopt, 1), true, false},
      {supply("Mains", std::nullopt, 1), false, true},
      {supply("Mains", std::nullopt, 0), false, false},
      {supply("Mains", std::nullopt, std::nullopt), false, false},
      {supply("USB", std::nullopt, 1), false, true},
      {supply("USB_PD", std::nullopt, 1), false, true},
      {supply("USB_C", std::nullopt, 0), false, false},
      {supply("UPS", std::nullopt, 1), false, false},
      {supply("Wireless", std::nullopt, 1), false, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.supply.type + "/" + c.supply.scope.value_or("-") + "/" +
                 std::to_string(c.supply.online.value_or(-1)));
    EXPECT_EQ(c.supply.isMachineBattery(), c.machineBattery);
    EXPECT_EQ(c.supply.isOnlineAdapter(), c.onlineAdapter);
  }
}

// A small power_supply class: the machine's battery with every figure, a
// peripheral's battery whose capacity files are not its own concern, a
// charger, an entry without a type, and attributes that do not read as
// numbers.
TEST(LinuxPowerSuppliesTest, ReadsTheClassInNameOrder) {
  testing::TempDir dir;
  const std::string base = "sys/class/power_supply/";
  const auto attribute = [&](std::string_view entry, std::string_view name,
                             std::string_view value) {
    dir.write(base + std::string(entry) + "/" + std::string(name), value);
  };
  attribute("BAT0", "type", "Battery\n");
  attribute("BAT0", "status", "Discharging\n");
  attribute("BAT0", "capacity", "66\n");
  attribute("BAT0", "energy_now", "30000000\n");
  attribute("BAT0", "energy_full", "45000000\n");
  attribute("BAT0", "energy_full_design", "50000000\n");
  attribute("BAT0", "power_now", "10000000\n");
  attribute("BAT0", "voltage_now", "12500000\n");
  attribute("BAT0", "voltage_min_design", "11400000\n");
  attribute("BAT0", "cycle_count", "not supported\n");
  attribute("hidpp_battery_0", "type", "Battery\n");
  attribute("hidpp_battery_0", "scope", "Device\n");
  attribute("hidpp_battery_0", "capacity", "40\n");
  attribute("hidpp_battery_0", "status", "Discharging\n");
  attribute("AC", "type", "Mains\n");
  attribute("AC", "online", "1\n");
  attribute("ucsi-source-psy-USBC000:001", "type", "USB\n");
  attribute("ucsi-source-psy-USBC000:001", "online", "0\n");
  attribute("ucsi-source-psy-USBC000:001", "current_max", "3000000\n");
  attribute("ucsi-source-psy-USBC000:001", "voltage_now", "5000000\n");
  attribute("broken", "status", "Full\n");

  const auto supplies = readPowerSupplies(
      SystemRoots{.proc = dir.path() / "proc", .sys = dir.path() / "sys"});
  ASSERT_EQ(supplies.size(), 4u);
  EXPECT_EQ(supplies[0].name, "AC");
  EXPECT_EQ(supplies[1].name, "BAT0");
  EXPECT_EQ(supplies[2].name, "hidpp_battery_0");
  EXPECT_EQ(supplies[3].name, "ucsi-source-psy-USBC000:001");

  const PowerSupply &ac = supplies[0];
  EXPECT_EQ(ac.type, "Mains");
  EXPECT_EQ(ac.online, 1);
  EXPECT_TRUE(ac.isOnlineAdapter());
  EXPECT_FALSE(ac.status);

  const PowerSupply &bat = supplies[1];
  EXPECT_TRUE(bat.isMachineBattery());
  EXPECT_EQ(bat.status, "Discharging");
  EXPECT_FALSE(bat.scope);
  EXPECT_EQ(bat.capacity, 66);
  EXPECT_EQ(bat.energyNow, 30000000);
  EXPECT_EQ(bat.energyFull, 45000000);
  EXPECT_EQ(bat.energyFullDesign, 50000000);
  EXPECT_EQ(bat.powerNow, 10000000);
  EXPECT_EQ(bat.voltageNow, 12500000);
  EXPECT_EQ(bat.voltageMinDesign, 11400000);
  EXPECT_FALSE(bat.cycleCount) << "text that is no number reads as absent";
  EXPECT_FALSE(bat.chargeNow);
  EXPECT_FALSE(bat.currentNow);

  const PowerSupply &mouse = supplies[2];
  EXPECT_EQ(mouse.scope, "Device");
  EXPECT_FALSE(mouse.isMachineBattery());
  EXPECT_EQ(mouse.status, "Discharging");
  EXPECT_FALSE(mouse.capacity) << "only the machine's batteries' figures";

  const PowerSupply &usb = supplies[3];
  EXPECT_EQ(usb.currentMax, 3000000);
  EXPECT_EQ(usb.voltageNow, 5000000);
  EXPECT_FALSE(usb.isOnlineAdapter());
}

TEST(LinuxPowerSuppliesTest, NoClassIsNoSupplies) {
  testing::TempDir dir;
  EXPECT_TRUE(readPowerSupplies(SystemRoots{.proc = dir.path() / "proc",
                                            .sys = dir.path() / "sys"})
                  .empty());
}

} // namespace
} // namespace twk
