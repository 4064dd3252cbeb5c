#include "readers/BatteryReader.h"

#include <cmath>

namespace twk {
namespace {

const RegistryValue *find(const RegistryDictionary &map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<double> number(const RegistryDictionary &map,
                             std::string_view key) {
  const RegistryValue *v = find(map, key);
  return v ? v->asDouble() : std::nullopt;
}

// The number under `key`, else under `fallback`, else 0.
double numberOr0(const RegistryDictionary &map, std::string_view key,
                 std::string_view fallback = {}) {
  if (auto n = number(map, key))
    return *n;
  if (!fallback.empty())
    if (auto n = number(map, fallback))
      return *n;
  return 0;
}

// A time in minutes; absent or not a number counts as 0.
std::int64_t minutes(const RegistryDictionary &map, std::string_view key) {
  const RegistryValue *v = find(map, key);
  if (!v)
    return 0;
  return v->asInteger().value_or(0);
}

void readSource(const RegistryDictionary &source, BatteryMetrics &m) {
  m.isPresent = true;
  const auto current = number(source, "Current Capacity");
  const auto max = number(source, "Max Capacity");
  if (current && max && *max > 0)
    m.level = *current / *max;

  const RegistryValue *charging = find(source, "Is Charging");
  const bool isCharging = charging && charging->asBool().value_or(false);
  const RegistryValue *state = find(source, "Power Source State");
  const bool onAC = state && state->asText() && *state->asText() == "AC Power";

  if (isCharging) {
    const auto t = minutes(source, "Time to Full Charge");
    m.timeRemainingMinutes = t > 0 ? t : -1;
  } else if (onAC) {
    m.timeRemainingMinutes = -1;
  } else {
    const auto t = minutes(source, "Time to Empty");
    m.timeRemainingMinutes = t > 0 ? t : -1;
  }
  m.isCharging = isCharging;
  m.onACPower = onAC;
}

void readBattery(const RegistryDictionary &battery, BatteryMetrics &m) {
  const double design = numberOr0(battery, "DesignCapacity");
  const double full =
      numberOr0(battery, "AppleRawMaxCapacity", "NominalChargeCapacity");
  const double volts = numberOr0(battery, "Voltage", "AppleRawBatteryVoltage");
  const double amps = numberOr0(battery, "InstantAmperage", "Amperage");

  m.health = full > 0 && design > 0 ? full / design : 0;
  // A count outside the 64-bit range (never reported) is taken as 0.
  if (const RegistryValue *cycles = find(battery, "CycleCount"))
    m.cycleCount = cycles->asInteger().value_or(0);

  const double v = volts / 1000;
  const double a = amps / 1000;
  if (volts > 0) {
    m.maxCapacityWh = v * (full / 1000);
    m.designCapacityWh = v * (design / 1000);
  }
  m.powerWatts = std::fabs(v * a);
}

} // namespace

BatteryReader::BatteryReader(const PowerSources &powerSources,
                             const Registry &registry)
    : powerSources_(powerSources), registry_(registry) {}

BatteryMetrics BatteryReader::sample() const {
  std::optional<RegistryDictionary> battery;
  if (auto entries = registry_.matchingServices("AppleSmartBattery");
      entries && !entries->empty())
    battery = std::move(entries->front().properties);
  return fromSources(powerSources_.powerSourceDescriptions(), battery,
                     powerSources_.externalPowerAdapterDetails());
}

BatteryMetrics
BatteryReader::fromSources(const std::optional<PowerSourceList> &sources,
                           const std::optional<RegistryDictionary> &battery,
                           const std::optional<RegistryDictionary> &adapter) {
  BatteryMetrics m;
  if (sources) {
    for (const auto &source : *sources) {
      if (!source)
        continue;
      const RegistryValue *type = find(*source, "Type");
      if (!type || !type->asText() || *type->asText() != "InternalBattery")
        continue;
      readSource(*source, m);
    }
  }
  if (battery)
    readBattery(*battery, m);
  if (adapter)
    m.adapterWatts = number(*adapter, "Watts").value_or(0);
  return m;
}

} // namespace twk
