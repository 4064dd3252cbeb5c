/*
 * Checks how battery figures are put together from three independent inputs: the power-source
 * list, the battery's registry entry and the adapter details. fromSources is a pure function over
 * the three, so the table tests pass one input and leave the others absent to show which fields
 * each one supplies. The list gives presence, level, charging and time; the registry gives health,
 * energy, power and cycles; the adapter gives its watts. The last test goes through sample with
 * fake platform services.
 */
#include "readers/BatteryReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

// Adds the type text that makes an entry count as a battery; without it a row would be passed over
// like the UPS one.
RegistryDictionary internalBattery(RegistryDictionary keys) {
  keys.emplace("Type", "InternalBattery");
  return keys;
}

// The time depends on the state: charging takes Time to Full Charge, discharging takes Time to
// Empty, and neither applies when the adapter is connected without charging. A time of 0 or below
// means no estimate yet and becomes -1. Values of the wrong type are treated as absent, so the
// integer 1 is not a true charging flag. With two batteries the later one replaces all these
// fields: level 3 / 4 = 0.75, not charging, and the earlier 50 minutes are gone.
TEST(BatteryReader, PowerSourceList) {
  const struct {
    const char *what;
    // An absent list means the query failed, and an empty one means there are no sources. An
    // absent element is a source whose description could not be read, and it must not stop the
    // others from being looked at.
    std::optional<PowerSourceList> sources;
    bool isPresent, isCharging, onACPower;
    double level;
    // Minutes, with -1 for unknown.
    std::int64_t timeRemainingMinutes;
  } kCases[] = {
      {"list cannot be had", std::nullopt, false, false, false, 0, -1},
      {"desktop: no sources", PowerSourceList{}, false, false, false, 0, -1},
      {"only an external UPS",
       PowerSourceList{RegistryDictionary{{"Type", "UPS"},
                                          {"Current Capacity", 50},
                                          {"Max Capacity", 100},
                                          {"Power Source State", "AC Power"}}},
       false, false, false, 0, -1},
      {"absent description and a type that is not text",
       PowerSourceList{std::nullopt, RegistryDictionary{{"Type", 1}}}, false,
       false, false, 0, -1},
      {"80 of 100",
       PowerSourceList{
           internalBattery({{"Current Capacity", 80}, {"Max Capacity", 100}})},
       true, false, false, 0.8, -1},
      {"max capacity 0 keeps the level",
       PowerSourceList{
           internalBattery({{"Current Capacity", 80}, {"Max Capacity", 0}})},
       true, false, false, 0, -1},
      {"charging, 45 minutes to full",
       PowerSourceList{internalBattery({{"Is Charging", true},
                                        {"Power Source State", "AC Power"},
                                        {"Time to Full Charge", 45},
                                        {"Time to Empty", 200}})},
       true, true, true, 0, 45},
      {"charging, still estimating",
       PowerSourceList{internalBattery(
           {{"Is Charging", true}, {"Time to Full Charge", -1}})},
       true, true, false, 0, -1},
      {"charging, time 0",
       PowerSourceList{internalBattery(
           {{"Is Charging", true}, {"Time to Full Charge", 0}})},
       true, true, false, 0, -1},
      {"full on the adapter ignores Time to Empty",
       PowerSourceList{internalBattery({{"Is Charging", false},
                                        {"Power Source State", "AC Power"},
                                        {"Time to Empty", 312}})},
       true, false, true, 0, -1},
      {"discharging, 312 minutes",
       PowerSourceList{internalBattery(
           {{"Power Source State", "Battery Power"}, {"Time to Empty", 312}})},
       true, false, false, 0, 312},
      {"discharging, still estimating",
       PowerSourceList{internalBattery({{"Time to Empty", 0}})}, true, false,
       false, 0, -1},
      {"a time that is not a number",
       PowerSourceList{internalBattery({{"Time to Empty", "312"}})}, true,
       false, false, 0, -1},
      {"other state text is not the adapter",
       PowerSourceList{internalBattery(
           {{"Power Source State", "ac power"}, {"Time to Empty", 90}})},
       true, false, false, 0, 90},
      {"charging flag that is not a boolean",
       PowerSourceList{
           internalBattery({{"Is Charging", 1}, {"Time to Empty", 30}})},
       true, false, false, 0, 30},
      {"a later battery overwrites an earlier one",
       PowerSourceList{
           internalBattery({{"Current Capacity", 20},
                            {"Max Capacity", 100},
                            {"Is Charging", true},
                            {"Time to Full Charge", 50}}),
           internalBattery({{"Current Capacity", 3}, {"Max Capacity", 4}})},
       true, false, false, 0.75, -1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    // With the registry and adapter absent, whatever is set in the result must have come from the
    // list.
    const BatteryMetrics m =
        BatteryReader::fromSources(c.sources, std::nullopt, std::nullopt);
    EXPECT_EQ(m.isPresent, c.isPresent);
    EXPECT_EQ(m.isCharging, c.isCharging);
    EXPECT_EQ(m.onACPower, c.onACPower);
    EXPECT_DOUBLE_EQ(m.level, c.level);
    EXPECT_EQ(m.timeRemainingMinutes, c.timeRemainingMinutes);
    // Nothing from the registry or the adapter.
    EXPECT_EQ(m.health, 0);
    EXPECT_EQ(m.powerWatts, 0);
    EXPECT_EQ(m.adapterWatts, 0);
  }
}

// Voltage is in mV and capacity in mAh, so energy in Wh is their product over 1'000'000: 12500 *
// 4500 gives 56.25 and 12500 * 5000 gives 62.5. Power works the same way with the current in mA,
// sign dropped: 12500 * 1200 gives 15.0 W. Health is the ratio of the capacities, 4500 / 5000 =
// 0.9, and needs no voltage, so it survives a voltage of 0.
TEST(BatteryReader, RegistryEntry) {
  const struct {
    const char *what;
    RegistryDictionary battery;
    // A figure whose input is missing or whose divisor is 0 comes out as 0, never as infinity or
    // NaN. In the row with design capacity 0 the maximum is still computed, 12000 * 4500 /
    // 1'000'000 = 54.0, as it does not depend on the design value.
    double health, maxCapacityWh, designCapacityWh, powerWatts;
    // Truncated to an integer, so 87.9 gives 87. A number that does not fit 64 bits gives 0, since
    // converting it directly would be undefined behaviour in C++.
    std::int64_t cycleCount;
  } kCases[] = {
      {"the worked example",
       {{"Voltage", 12500},
        {"AppleRawMaxCapacity", 4500},
        {"DesignCapacity", 5000},
        {"InstantAmperage", -1200},
        {"CycleCount", 321}},
       0.9,
       56.25,
       62.5,
       15.0,
       321},
      {"charging current gives the same magnitude",
       {{"Voltage", 12500},
        {"AppleRawMaxCapacity", 4500},
        {"DesignCapacity", 5000},
        {"InstantAmperage", 1200}},
       0.9,
       56.25,
       62.5,
       15.0,
       0},
      {"fallback keys",
       {{"AppleRawBatteryVoltage", 11800},
        {"NominalChargeCapacity", 4000},
        {"DesignCapacity", 5000},
        {"Amperage", -500}},
       0.8,
       47.2,
       59.0,
       5.9,
       0},
      {"a first key that is not a number falls back",
       {{"Voltage", "12V"},
        {"AppleRawBatteryVoltage", 10000},
        {"AppleRawMaxCapacity", RegistryValue::bytes("x")},
        {"NominalChargeCapacity", 1000},
        {"DesignCapacity", 2000},
        {"InstantAmperage", "a lot"},
        {"Amperage", 1000}},
       0.5,
       10.0,
       20.0,
       10.0,
       0},
      {"voltage 0: no energy figures, health still computed",
       {{"Voltage", 0},
        {"AppleRawMaxCapacity", 4500},
        {"DesignCapacity", 5000},
        {"InstantAmperage", -1200}},
       0.9,
       0,
       0,
       0,
       0},
      {"design capacity 0",
       {{"Voltage", 12000},
        {"AppleRawMaxCapacity", 4500},
        {"DesignCapacity", 0}},
       0,
       54.0,
       0,
       0,
       0},
      {"cycle count truncated toward zero",
       {{"CycleCount", 87.9}},
       0,
       0,
       0,
       0,
       87},
      {"cycle count beyond 64 bits", {{"CycleCount", 1e30}}, 0, 0, 0, 0, 0},
      {"empty entry", {}, 0, 0, 0, 0, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    const BatteryMetrics m =
        BatteryReader::fromSources(std::nullopt, c.battery, std::nullopt);
    EXPECT_DOUBLE_EQ(m.health, c.health);
    EXPECT_DOUBLE_EQ(m.maxCapacityWh, c.maxCapacityWh);
    EXPECT_DOUBLE_EQ(m.designCapacityWh, c.designCapacityWh);
    EXPECT_DOUBLE_EQ(m.powerWatts, c.powerWatts);
    EXPECT_EQ(m.cycleCount, c.cycleCount);
    // The registry says nothing about presence or time.
    EXPECT_FALSE(m.isPresent);
    EXPECT_EQ(m.timeRemainingMinutes, -1);
  }
}

// A missing adapter, a missing key and text in place of a number all read as 0 W.
TEST(BatteryReader, AdapterWatts) {
  const struct {
    const char *what;
    std::optional<RegistryDictionary> adapter;
    double watts;
  } kCases[] = {
      {"no adapter", std::nullopt, 0},
      {"96 W", RegistryDictionary{{"Watts", 96}}, 96},
      {"not a number", RegistryDictionary{{"Watts", "96"}}, 0},
      {"no Watts key", RegistryDictionary{{"Current", 3000}}, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    // Adapter details count whether or not a battery exists.
    EXPECT_DOUBLE_EQ(
        BatteryReader::fromSources(PowerSourceList{}, std::nullopt, c.adapter)
            .adapterWatts,
        c.watts);
  }
}

TEST(BatteryReader, SampleCombinesTheThreeSources) {
  testing::FakePlatform platform;
  // Built once and sampled several times while the fakes change underneath, so each sample has to
  // query the services anew and not keep what it saw at construction.
  BatteryReader reader(platform.powerSources, platform.registry);
  // Nothing anywhere: the defaults.
  EXPECT_EQ(reader.sample(), BatteryMetrics{});

  // A battery in the power-source list without a registry entry: presence,
  // level and time, but no capacities.
  platform.powerSources.sources =
      PowerSourceList{internalBattery({{"Current Capacity", 50},
                                       {"Max Capacity", 100},
                                       {"Time to Empty", 95}})};
  platform.powerSources.adapter = RegistryDictionary{{"Watts", 65}};
  BatteryMetrics m = reader.sample();
  EXPECT_TRUE(m.isPresent);
  EXPECT_DOUBLE_EQ(m.level, 0.5);
  // Time to Empty is used because neither the charging flag nor the adapter state is present, even
  // though adapter details report 65 W. Those watts do not count as being on AC power.
  EXPECT_EQ(m.timeRemainingMinutes, 95);
  EXPECT_EQ(m.health, 0);
  EXPECT_EQ(m.cycleCount, 0);
  EXPECT_EQ(m.maxCapacityWh, 0);
  EXPECT_EQ(m.powerWatts, 0);
  EXPECT_EQ(m.adapterWatts, 65);

  // The first registry entry is the battery.
  RegistryEntry first, second;
  // The two entries give different health, 4500 / 5000 = 0.9 and 100 / 100 = 1.0, so the result
  // tells which one was read.
  first.properties = {{"DesignCapacity", 5000}, {"AppleRawMaxCapacity", 4500}};
  second.properties = {{"DesignCapacity", 100}, {"AppleRawMaxCapacity", 100}};
  platform.registry.set("AppleSmartBattery", {first, second});
  EXPECT_DOUBLE_EQ(reader.sample().health, 0.9);
}

} // namespace
} // namespace twk
