#include "platform/linux/devices/LinuxSmartBatteryProvider.h"

#include <cmath>

namespace twk {
namespace {

// mAh from a charge in µAh, or from an energy in µWh at the design voltage
// in µV for batteries that report only energy.
std::optional<double> milliampHours(std::optional<std::int64_t> charge,
                                    std::optional<std::int64_t> energy,
                                    std::optional<std::int64_t> designVolts) {
  if (charge)
    return static_cast<double>(*charge) / 1000;
  if (energy && designVolts && *designVolts > 0)
    return static_cast<double>(*energy) / static_cast<double>(*designVolts) *
           1000;
  return std::nullopt;
}

// mA, from current_now or else from power_now at voltage_now; negative while
// discharging and positive while charging whatever sign the driver uses.
std::optional<double> milliamps(const PowerSupply &b) {
  std::optional<double> ma;
  if (b.currentNow)
    ma = static_cast<double>(*b.currentNow) / 1000;
  else if (b.powerNow && b.voltageNow && *b.voltageNow > 0)
    ma = static_cast<double>(*b.powerNow) / static_cast<double>(*b.voltageNow) *
         1000;
  if (!ma)
    return std::nullopt;
  const std::string status = b.status.value_or("");
  if (status == "Discharging")
    return -std::fabs(*ma);
  if (status == "Charging")
    return std::fabs(*ma);
  return ma;
}

} // namespace

std::optional<RegistryEntry>
smartBatteryEntry(const std::vector<PowerSupply> &supplies) {
  for (const auto &b : supplies) {
    if (!b.isMachineBattery())
      continue;
    RegistryEntry entry;
    entry.name = b.name;
    auto &p = entry.properties;
    if (auto design = milliampHours(b.chargeFullDesign, b.energyFullDesign,
                                    b.voltageMinDesign))
      p.emplace("DesignCapacity", *design);
    if (auto full =
            milliampHours(b.chargeFull, b.energyFull, b.voltageMinDesign))
      p.emplace("AppleRawMaxCapacity", *full);
    if (b.voltageNow)
      p.emplace("Voltage", static_cast<double>(*b.voltageNow) / 1000);
    if (auto ma = milliamps(b))
      p.emplace("InstantAmperage", *ma);
    if (b.cycleCount)
      p.emplace("CycleCount", *b.cycleCount);
    return entry;
  }
  return std::nullopt;
}

std::vector<RegistryEntry>
smartBatteryServicesFrom(const std::vector<PowerSupply> &supplies) {
  std::vector<RegistryEntry> services;
  if (auto entry = smartBatteryEntry(supplies))
    services.push_back(std::move(*entry));
  return services;
}

std::vector<RegistryEntry> smartBatteryServices(const SystemRoots &roots) {
  return smartBatteryServicesFrom(readPowerSupplies(roots));
}

} // namespace twk
