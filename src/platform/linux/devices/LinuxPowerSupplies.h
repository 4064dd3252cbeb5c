// The entries of the power_supply class of sysfs with the attributes the
// power-source list, the battery's registry entry and the adapter details
// are built from. Units are sysfs's own: µWh, µAh, µW, µA, µV.
#pragma once

#include "platform/linux/SystemRoots.h"
#include "platform/linux/files/RecentRead.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twk {

struct PowerSupply {
  std::string name;
  std::string type;                  // "Battery", "Mains", "USB", ...
  std::optional<std::string> scope;  // "System", "Device", or absent
  std::optional<std::string> status; // "Charging", "Discharging", "Full", ...
  std::optional<std::int64_t> online;
  std::optional<std::int64_t> capacity; // percent
  std::optional<std::int64_t> energyNow, energyFull, energyFullDesign;
  std::optional<std::int64_t> chargeNow, chargeFull, chargeFullDesign;
  std::optional<std::int64_t> powerNow, currentNow, currentMax;
  std::optional<std::int64_t> voltageNow, voltageMinDesign;
  std::optional<std::int64_t> cycleCount;

  // A battery of the machine itself, not one of a peripheral device.
  bool isMachineBattery() const;
  // A connected external supply (mains adapter or USB charger).
  bool isOnlineAdapter() const;
};

// Every power supply, in name order.
std::vector<PowerSupply> readPowerSupplies(const SystemRoots &roots);

// The walk the power-source list, the adapter details and the battery's
// registry entry of one pass share.
class PowerSupplyWalk {
public:
  explicit PowerSupplyWalk(SystemRoots roots) : roots_(std::move(roots)) {}
  std::vector<PowerSupply> supplies() const {
    return walk_.get([this] { return readPowerSupplies(roots_); });
  }

private:
  SystemRoots roots_;
  RecentRead<std::vector<PowerSupply>> walk_;
};

} // namespace twk
