#include "platform/linux/devices/LinuxPowerSources.h"
#include "platform/linux/devices/LinuxSmartBatteryProvider.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

PowerSupply battery(std::string status) {
  PowerSupply b;
  b.name = "BAT0";
  b.type = "Battery";
  b.status = std::move(status);
  return b;
}

PowerSupply adapter(std::string type, std::int64_t online) {
  PowerSupply a;
  a.name = "AC";
  a.type = std::move(type);
  a.online = online;
  return a;
}

TEST(LinuxPowerSources, BatteryDescriptions) {
  PowerSupply energy = battery("Discharging");
  energy.energyNow = 30'000'000; // µWh
  energy.energyFull = 45'000'000;
  energy.powerNow = 10'000'000; // µW: 3 hours left
  energy.capacity = 66;

  PowerSupply energyByCurrent = battery("Discharging");
  energyByCurrent.energyNow = 30'000'000;
  energyByCurrent.energyFull = 45'000'000;
  energyByCurrent.currentNow = -800'000; // µA at 12.5 V: 10 W
  energyByCurrent.voltageNow = 12'500'000;

  PowerSupply charging = battery("Charging");
  charging.chargeNow = 3'000'000; // µAh
  charging.chargeFull = 4'500'000;
  charging.currentNow = 1'000'000; // µA: 1.5 hours to full

  PowerSupply chargeByPower = battery("Charging");
  chargeByPower.chargeNow = 3'000'000;
  chargeByPower.chargeFull = 4'500'000;
  chargeByPower.powerNow = 15'000'000; // µW at 15 V: 1 A
  chargeByPower.voltageNow = 15'000'000;

  PowerSupply idle = battery("Discharging");
  idle.energyNow = 30'000'000;
  idle.energyFull = 45'000'000;
  idle.powerNow = 0;

  PowerSupply brokenFull = battery("Full");
  brokenFull.energyNow = 40;
  brokenFull.energyFull = 0; // unusable: the percentage stands in
  brokenFull.capacity = 97;

  PowerSupply peripheral = battery("Discharging");
  peripheral.scope = "Device";
  peripheral.capacity = 15;

  const struct {
    const char *what;
    std::vector<PowerSupply> supplies;
    PowerSourceList expected;
  } kCases[] = {
      {"no supplies", {}, {}},
      {"a peripheral's battery is not the machine's", {peripheral}, {}},
      {"energy figures, discharging",
       {energy, adapter("Mains", 0)},
       {RegistryDictionary{{"Type", "InternalBattery"},
                           {"Is Charging", false},
                           {"Power Source State", "Battery Power"},
                           {"Current Capacity", 30'000'000},
                           {"Max Capacity", 45'000'000},
                           {"Time to Empty", 180}}}},
      {"energy figures with the rate from current and voltage",
       {energyByCurrent},
       {RegistryDictionary{{"Type", "InternalBattery"},
                           {"Is Charging", false},
                           {"Power Source State", "Battery Power"},
                           {"Current Capacity", 30'000'000},
                           {"Max Capacity", 45'000'000},
                           {"Time to Empty", 180}}}},
      {"charge figures, charging on USB",
       {charging, adapter("USB", 1)},
       {RegistryDictionary{{"Type", "InternalBattery"},
                           {"Is Charging", true},
                           {"Power Source State", "AC Power"},
                           {"Current Capacity", 3'000'000},
                           {"Max Capacity", 4'500'000},
                           {"Time to Full Charge", 90}}}},
      {"charge figures with the rate from power and voltage, old USB type",
       {chargeByPower, adapter("USB_PD", 2)},
       {RegistryDictionary{{"Type", "InternalBattery"},
                           {"Is Charging", true},
                           {"Power Source State", "AC Power"},
                           {"Current Capacity", 3'000'000},
                           {"Max Capacity", 4'500'000},
                           {"Time to Full Charge", 90}}}},
      {"rate 0: no time",
       {idle},
       {RegistryDictionary{{"Type", "InternalBattery"},
                           {"Is Charging", false},
                           {"Power Source State", "Battery Power"},
                           {"Current Capacity", 30'000'000},
                           {"Max Capacity", 45'000'000}}}},
      {"unusable full figure falls back to the percentage, on mains",
       {brokenFull, adapter("Mains", 1), peripheral},
       {RegistryDictionary{{"Type", "InternalBattery"},
                           {"Is Charging", false},
                           {"Power Source State", "AC Power"},
                           {"Current Capacity", 97},
                           {"Max Capacity", 100}}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describePowerSources(c.supplies), c.expected);
  }
}

TEST(LinuxPowerSources, AdapterWatts) {
  PowerSupply byPower = adapter("Mains", 1);
  byPower.powerNow = 90'000'000;
  PowerSupply byRating = adapter("USB", 1);
  byRating.voltageNow = 20'000'000;
  byRating.currentMax = 3'250'000;
  PowerSupply offline = byPower;
  offline.online = 0;
  PowerSupply silent = adapter("Mains", 1);
  PowerSupply batteryWithPower = battery("Discharging");
  batteryWithPower.powerNow = 12'000'000;

  const struct {
    const char *what;
    std::vector<PowerSupply> supplies;
    std::optional<double> watts;
  } kCases[] = {
      {"power_now", {byPower}, 90.0},
      {"voltage times maximum current", {byRating}, 65.0},
      {"offline adapter", {offline}, std::nullopt},
      {"online adapter that tells nothing", {silent}, std::nullopt},
      {"the first adapter that tells", {silent, byRating}, 65.0},
      {"a battery is no adapter", {batteryWithPower}, std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    const auto details = describeAdapter(c.supplies);
    ASSERT_EQ(details.has_value(), c.watts.has_value());
    if (c.watts) {
      EXPECT_DOUBLE_EQ(*details->at("Watts").asDouble(), *c.watts);
    }
  }
}

TEST(LinuxSmartBatteryProvider, RegistryProperties) {
  PowerSupply charge = battery("Discharging");
  charge.chargeFullDesign = 5'000'000; // µAh
  charge.chargeFull = 4'500'000;
  charge.voltageNow = 12'500'000; // µV
  charge.currentNow = 1'200'000;  // this driver counts discharge as positive
  charge.cycleCount = 321;

  PowerSupply energy = battery("Charging");
  energy.energyFullDesign = 57'000'000; // µWh at 11.4 V design: 5000 mAh
  energy.energyFull = 51'300'000;
  energy.voltageMinDesign = 11'400'000;
  energy.voltageNow = 12'000'000;
  energy.powerNow = 24'000'000; // µW at 12 V: 2000 mA

  PowerSupply energyNoDesignVoltage = battery("Discharging");
  energyNoDesignVoltage.energyFull = 51'300'000;
  energyNoDesignVoltage.currentNow = -900'000;

  PowerSupply full = battery("Full");
  full.currentNow = -3000; // the driver's own sign stands

  const struct {
    const char *what;
    PowerSupply battery;
    RegistryDictionary expected;
  } kCases[] = {
      {"charge figures, positive current while discharging",
       charge,
       {{"DesignCapacity", 5000.0},
        {"AppleRawMaxCapacity", 4500.0},
        {"Voltage", 12500.0},
        {"InstantAmperage", -1200.0},
        {"CycleCount", 321}}},
      {"energy figures converted at the design voltage",
       energy,
       {{"DesignCapacity", 5000.0},
        {"AppleRawMaxCapacity", 4500.0},
        {"Voltage", 12000.0},
        {"InstantAmperage", 2000.0}}},
      {"energy without a design voltage has no capacities",
       energyNoDesignVoltage,
       {{"InstantAmperage", -900.0}}},
      {"neither charging nor discharging", full, {{"InstantAmperage", -3.0}}},
      {"nothing offered", battery("Unknown"), {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    PowerSupply mouse = battery("Discharging");
    mouse.name = "hidpp_battery_0";
    mouse.scope = "Device";
    mouse.chargeFull = 100;
    const auto entry = smartBatteryEntry({mouse, c.battery, battery("Full")});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "BAT0");
    EXPECT_EQ(entry->properties, c.expected);
  }
  EXPECT_FALSE(smartBatteryEntry({adapter("Mains", 1)}));
}

} // namespace
} // namespace twk
