// The performance-state and energy bindings on Linux, served in-process from
// sysfs: cpufreq residencies per core and per core kind, the GPU's clock
// level, and the powercap energy counters; plus the power manager's
// registry node holding the ladders those channels are weighted by.
//
// Channels ("CPU Stats" / "CPU Complex Performance States" and "CPU Core
// Performance States", "GPU Stats" / "GPU Performance States", "Energy
// Model") have states "V0", "V1", ... in ladder order. A policy with
// stats/time_in_state reports the kernel's own residencies; one that only
// reports a current frequency is accumulated here: each sample adds the time
// since that policy's previous sample to the state of the frequency read
// now, an instantaneous reading standing for the whole interval.
#pragma once

#include "platform/IOReport.h"
#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/power/LinuxCpufreq.h"
#include "platform/linux/power/Powercap.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace twk {

class LinuxIOReport {
public:
  // `clock` empty: the steady clock.
  explicit LinuxIOReport(SystemRoots roots, MonotonicSeconds clock = {});
  ~LinuxIOReport();
  LinuxIOReport(const LinuxIOReport &) = delete;
  LinuxIOReport &operator=(const LinuxIOReport &) = delete;

  // Every binding, over this provider (which must outlive them). The
  // machine is read on first use, once; calls may come from any thread.
  const IOReportBindings &bindings() const { return bindings_; }

  // "AppleARMIODevice" services: the one named "pmgr" when any ladder is
  // known, else none.
  std::vector<RegistryEntry> pmgrServices() const;

  // Every RAPL zone, as listed once at the first use.
  const std::vector<PowercapZone> &powercapZones() const;

  std::optional<IOReportChannels>
  copyChannelsInGroup(std::string_view group,
                      std::optional<std::string_view> subgroup) const;
  std::optional<IOReportSample>
  createSamples(const IOReportChannels &channels) const;

private:
  struct Machine;
  const Machine &machine() const;

  SystemRoots roots_;
  MonotonicSeconds clock_;
  IOReportBindings bindings_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<Machine> machine_;
  // Sampling state (accumulated residencies, energy unwrapping).
  mutable std::mutex mutex_;
};

// The 8-byte ladder records of the power manager node: kHz in bytes 0-3
// little-endian, bytes 4-7 zero.
std::string ladderRecords(const std::vector<std::uint64_t> &ladderKHz);

} // namespace twk
