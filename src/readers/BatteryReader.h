// The battery record: presence, charge level, charging and adapter state and
// time remaining from the power-source list; capacities, health, cycle count
// and battery power from the battery's registry entry; the adapter's rating
// from the adapter details.
#pragma once

#include "metrics/Metrics.h"
#include "platform/PowerSources.h"
#include "platform/Registry.h"

#include <optional>

namespace twk {

class BatteryReader {
public:
  BatteryReader(const PowerSources &powerSources, const Registry &registry);

  // Reads the three sources afresh; keeps no state.
  BatteryMetrics sample() const;

  // The record for one reading of the three sources; each may be missing.
  // `battery` holds the properties of the "AppleSmartBattery" entry.
  static BatteryMetrics
  fromSources(const std::optional<PowerSourceList> &sources,
              const std::optional<RegistryDictionary> &battery,
              const std::optional<RegistryDictionary> &adapter);

private:
  const PowerSources &powerSources_;
  const Registry &registry_;
};

} // namespace twk
