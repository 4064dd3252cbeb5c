// "IOAccelerator" services from the DRM class of sysfs: one per cardN
// (connector entries such as card0-DP-1 and render nodes are not
// accelerators), each with a "PerformanceStatistics" dictionary holding what
// the driver offers: "Device Utilization %" from device/gpu_busy_percent and
// "Core Clock(MHz)" from the active level of device/pp_dpm_sclk, from
// gt_act_freq_mhz (i915) or device/tile0/gt0/freq0/act_freq (xe, with its
// rp0_freq as "Max Clock(MHz)"), "Card Power(W)" from the card's own hwmon
// power1_average (else power1_input, in microwatts) and "DRM Device", the
// card's bus address, which its DRM clients name. A card whose device is
// runtime-suspended is reported idle (utilisation 0, no clock) without
// reading any of its counters.
//
// With the NVIDIA management library, each of its devices is one more
// service ("nvmlN") with utilisation, clock, maximum clock, power and
// "Temperature(C)", and DRM cards of the nvidia driver are left out.
#pragma once

#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"

#include <optional>
#include <string_view>
#include <vector>

namespace twk {

class NVMLLibrary;

// The accelerators in card order, then the library's devices.
std::vector<RegistryEntry> acceleratorServices(const SystemRoots &roots,
                                               const NVMLLibrary *nvml);
inline std::vector<RegistryEntry>
acceleratorServices(const SystemRoots &roots) {
  return acceleratorServices(roots, nullptr);
}

// The clock in MHz of the level marked '*' in a pp_dpm_sclk listing
// ("1: 1100Mhz *"); nothing when no level is marked.
std::optional<std::int64_t> activeClockMHz(std::string_view ppDpmSclk);

} // namespace twk
