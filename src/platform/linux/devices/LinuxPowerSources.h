// The power-source list and adapter details from the power_supply class of
// sysfs. Every battery of the machine (a peripheral's battery, scope
// "Device", is not) is an "InternalBattery" source; the machine is on
// "AC Power" while any mains or USB supply is online.
#pragma once

#include "platform/PowerSources.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/devices/LinuxPowerSupplies.h"

#include <memory>

namespace twk {

// The descriptions of the machine's batteries, in supply order.
PowerSourceList describePowerSources(const std::vector<PowerSupply> &supplies);

// "Watts" of the first online adapter that offers its power (power_now, or
// voltage_now × current_max); nothing when none does.
std::optional<RegistryDictionary>
describeAdapter(const std::vector<PowerSupply> &supplies);

class LinuxPowerSources final : public PowerSources {
public:
  // With a walk of its own.
  explicit LinuxPowerSources(SystemRoots roots)
      : ownWalk_(std::make_unique<PowerSupplyWalk>(std::move(roots))),
        walk_(*ownWalk_) {}
  // Shares a walk with the other readers of the class.
  explicit LinuxPowerSources(const PowerSupplyWalk &walk) : walk_(walk) {}

  std::optional<PowerSourceList> powerSourceDescriptions() const override;
  std::optional<RegistryDictionary>
  externalPowerAdapterDetails() const override;

private:
  std::unique_ptr<PowerSupplyWalk> ownWalk_;
  const PowerSupplyWalk &walk_;
};

} // namespace twk
