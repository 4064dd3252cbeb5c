#include "platform/linux/devices/LinuxPowerSources.h"

#include <algorithm>
#include <cmath>

namespace twk {
namespace {

// What is left and what is full, with the rate of flow in the same unit per
// hour: energy (µWh, µW) or charge (µAh, µA).
struct Figures {
  std::int64_t now = 0;
  std::int64_t full = 0;
  std::optional<double> rate;
};

std::optional<Figures> figures(const PowerSupply &b) {
  // The driver's sign of the rate varies; only its size is used.
  const auto volts = static_cast<double>(b.voltageNow.value_or(0));
  if (b.energyNow && b.energyFull && *b.energyFull > 0) {
    Figures f{*b.energyNow, *b.energyFull, std::nullopt};
    if (b.powerNow)
      f.rate = std::fabs(static_cast<double>(*b.powerNow));
    else if (b.currentNow && volts > 0)
      f.rate = std::fabs(static_cast<double>(*b.currentNow) * volts / 1e6);
    return f;
  }
  if (b.chargeNow && b.chargeFull && *b.chargeFull > 0) {
    Figures f{*b.chargeNow, *b.chargeFull, std::nullopt};
    if (b.currentNow)
      f.rate = std::fabs(static_cast<double>(*b.currentNow));
    else if (b.powerNow && volts > 0)
      f.rate = std::fabs(static_cast<double>(*b.powerNow) * 1e6 / volts);
    return f;
  }
  return std::nullopt;
}

// Minutes, to the nearest whole one, for `amount` at `rate` per hour;
// nothing for no rate.
std::optional<std::int64_t> minutes(double amount, double rate) {
  if (!(rate > 0))
    return std::nullopt;
  const double m = std::max(0.0, amount) / rate * 60;
  if (!(m < 0x1p62))
    return std::nullopt;
  return std::llround(m);
}

} // namespace

PowerSourceList describePowerSources(const std::vector<PowerSupply> &supplies) {
  const bool onAC =
      std::any_of(supplies.begin(), supplies.end(),
                  [](const auto &s) { return s.isOnlineAdapter(); });
  PowerSourceList list;
  for (const auto &b : supplies) {
    if (!b.isMachineBattery())
      continue;
    const bool charging = b.status.value_or("") == "Charging";
    RegistryDictionary d;
    d.emplace("Type", "InternalBattery");
    d.emplace("Is Charging", charging);
    d.emplace("Power Source State", onAC ? "AC Power" : "Battery Power");
    if (auto f = figures(b)) {
      d.emplace("Current Capacity", f->now);
      d.emplace("Max Capacity", f->full);
      const auto left = static_cast<double>(f->now);
      const auto full = static_cast<double>(f->full);
      if (auto t = minutes(charging ? full - left : left, f->rate.value_or(0)))
        d.emplace(charging ? "Time to Full Charge" : "Time to Empty", *t);
    } else if (b.capacity) {
      d.emplace("Current Capacity", *b.capacity);
      d.emplace("Max Capacity", 100);
    }
    list.emplace_back(std::move(d));
  }
  return list;
}

std::optional<RegistryDictionary>
describeAdapter(const std::vector<PowerSupply> &supplies) {
  for (const auto &s : supplies) {
    if (!s.isOnlineAdapter())
      continue;
    double watts = 0;
    if (s.powerNow)
      watts = static_cast<double>(*s.powerNow) / 1e6;
    else if (s.voltageNow && s.currentMax)
      watts = static_cast<double>(*s.voltageNow) *
              static_cast<double>(*s.currentMax) / 1e12;
    if (watts > 0)
      return RegistryDictionary{{"Watts", watts}};
  }
  return std::nullopt;
}

std::optional<PowerSourceList>
LinuxPowerSources::powerSourceDescriptions() const {
  return describePowerSources(walk_.supplies());
}

std::optional<RegistryDictionary>
LinuxPowerSources::externalPowerAdapterDetails() const {
  return describeAdapter(walk_.supplies());
}

} // namespace twk
