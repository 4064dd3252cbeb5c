// "IOAccelerator" services from the DRM class of sysfs: one per cardN
// (connector entries such as card0-DP-1 and render nodes are not
// accelerators), each with a "PerformanceStatistics" dictionary holding what
// the driver offers: "Device Utilization %" from device/gpu_busy_percent and
// "Core Clock(MHz)" from the active level of device/pp_dpm_sclk or from
// gt_act_freq_mhz. A card whose device is runtime-suspended is reported
// idle (utilisation 0, no clock) without reading any of its counters.
#pragma once

#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"

#include <optional>
#include <string_view>
#include <vector>

namespace twk {

// The accelerators in card order.
std::vector<RegistryEntry> acceleratorServices(const SystemRoots &roots);

// The clock in MHz of the level marked '*' in a pp_dpm_sclk listing
// ("1: 1100Mhz *"); nothing when no level is marked.
std::optional<std::int64_t> activeClockMHz(std::string_view ppDpmSclk);

} // namespace twk
