#include "platform/linux/devices/LinuxPowerSupplies.h"

#include "platform/linux/files/FileReader.h"

#include <algorithm>

namespace twk {

bool PowerSupply::isMachineBattery() const {
  return type == "Battery" && scope.value_or("") != "Device";
}

bool PowerSupply::isOnlineAdapter() const {
  // Older kernels name USB chargers by kind ("USB_PD", "USB_DCP", ...).
  const bool external = type == "Mains" || type == "USB" ||
                        std::string_view(type).starts_with("USB_");
  return external && online.value_or(0) != 0;
}

std::vector<PowerSupply> readPowerSupplies(const SystemRoots &roots) {
  const auto dir = roots.sysPath("class/power_supply");
  auto names = listDirectory(dir);
  std::sort(names.begin(), names.end());
  std::vector<PowerSupply> supplies;
  for (auto &name : names) {
    const auto base = dir / name;
    auto type = readAttribute(base / "type");
    if (!type)
      continue;
    PowerSupply s;
    s.name = std::move(name);
    s.type = std::move(*type);
    s.scope = readAttribute(base / "scope");
    s.status = readAttribute(base / "status");
    auto integer = [&](const char *attribute) {
      return readIntegerAttribute(base / attribute);
    };
    s.online = integer("online");
    s.powerNow = integer("power_now");
    s.currentNow = integer("current_now");
    s.currentMax = integer("current_max");
    s.voltageNow = integer("voltage_now");
    // Only the machine's batteries need their capacity figures.
    if (!s.isMachineBattery()) {
      supplies.push_back(std::move(s));
      continue;
    }
    s.capacity = integer("capacity");
    s.energyNow = integer("energy_now");
    s.energyFull = integer("energy_full");
    s.energyFullDesign = integer("energy_full_design");
    s.chargeNow = integer("charge_now");
    s.chargeFull = integer("charge_full");
    s.chargeFullDesign = integer("charge_full_design");
    s.voltageMinDesign = integer("voltage_min_design");
    s.cycleCount = integer("cycle_count");
    supplies.push_back(std::move(s));
  }
  return supplies;
}

} // namespace twk
