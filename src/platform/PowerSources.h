// The power-management service: the machine's power sources, each described
// by a map of text keys ("Type", "Current Capacity", "Is Charging", ...), and
// the details of the connected external power adapter.
#pragma once

#include "platform/Registry.h"

#include <optional>
#include <vector>

namespace twk {

// The descriptions of the power sources in list order; an entry is absent
// when that source's description cannot be had.
using PowerSourceList = std::vector<std::optional<RegistryDictionary>>;

class PowerSources {
public:
  virtual ~PowerSources() = default;
  // Every power source; nothing when the list itself cannot be had.
  virtual std::optional<PowerSourceList> powerSourceDescriptions() const = 0;
  // The connected adapter's details ("Watts", ...); nothing when no adapter
  // is connected or it tells nothing about itself.
  virtual std::optional<RegistryDictionary>
  externalPowerAdapterDetails() const = 0;
};

} // namespace twk
