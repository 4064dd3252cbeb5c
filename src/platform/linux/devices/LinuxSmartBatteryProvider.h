// The "AppleSmartBattery" service from the first battery of the machine in
// the power_supply class of sysfs: "DesignCapacity" and "AppleRawMaxCapacity"
// in mAh, "Voltage" in mV, "InstantAmperage" in mA (negative while
// discharging) and "CycleCount". A property the battery does not offer is
// absent; no battery, no service.
#pragma once

#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/devices/LinuxPowerSupplies.h"

#include <optional>
#include <vector>

namespace twk {

std::vector<RegistryEntry> smartBatteryServices(const SystemRoots &roots);
// The same from a walk already made.
std::vector<RegistryEntry>
smartBatteryServicesFrom(const std::vector<PowerSupply> &supplies);

// The entry for the first machine battery among `supplies`.
std::optional<RegistryEntry>
smartBatteryEntry(const std::vector<PowerSupply> &supplies);

} // namespace twk
