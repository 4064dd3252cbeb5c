// Per-process counters from /proc under the configured root: storage bytes
// from /proc/PID/io, CPU times from /proc/PID/stat, and energy attributed
// from the machine's energy meter (the CPU packages of powercap) by each
// process's share of all CPU time. Without a readable meter the energy is
// 0 and the power ranking stays empty.
#pragma once

#include "platform/TaskCounters.h"
#include "platform/TaskEnergyAttribution.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/power/Powercap.h"
#include "platform/linux/processes/ProcessDirectories.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace twk {

// The zones whose sum is the CPU's energy: every package, or the platform
// zone (psys) where there is no package zone. Core, uncore and dram lie
// inside a package or beside the CPU and are never added.
std::vector<PowercapZone> cpuEnergyZones(std::vector<PowercapZone> zones);

class LinuxTaskCounters final : public TaskCounters {
public:
  explicit LinuxTaskCounters(SystemRoots roots);
  // `clock` times the energy meter's reads (empty: the steady clock).
  LinuxTaskCounters(SystemRoots roots, std::uint64_t clockTicksPerSecond,
                    MonotonicSeconds clock = {});

  // Fails for a process that is gone or may not be inspected (another
  // user's, without the privilege).
  std::int32_t readDiskIO(std::int32_t pid, std::uint64_t *bytesRead,
                          std::uint64_t *bytesWritten) const override;
  // The next readTaskPower takes a fresh meter reading.
  void beginTaskPowerRound() override;
  // Succeeds for any process that exists (and whose stat can be read when
  // its times or, with a readable meter, its energy are asked for): the
  // energy attributed to it in nanojoules, user and system time in
  // nanoseconds, GPU time and wake-ups 0 (Linux counts neither per task).
  // The meter is read once per round, at its first call.
  std::int32_t readTaskPower(std::int32_t pid, std::uint64_t *energy,
                             std::uint64_t *gpu, std::uint64_t *user,
                             std::uint64_t *system,
                             std::uint64_t *wakeups) override;

private:
  TaskEnergyAttribution::MachineSample readMachine();

  SystemRoots roots_;
  std::uint64_t clockTicks_;
  // Shared by every caller of the process-wide shim, hence the lock; it
  // guards the held proc root, the meter, the attribution and the buffers.
  // The held root and the disk reads' buffer change no reading, so the
  // const disk read may use them.
  mutable std::mutex mutex_;
  mutable ProcRoot procRoot_;
  PowercapEnergyReader meter_;
  TaskEnergyAttribution attribution_;
  std::string buffer_;
  mutable std::string ioBuffer_;
};

} // namespace twk

// The C-style shims over the roots of the environment (TWK_PROC_ROOT,
// TWK_SYS_ROOT). A pass of TWKReadTaskPower calls that asks about a pid a
// second time starts a new round.
extern "C" {
std::int32_t TWKReadDiskIO(std::int32_t pid, std::uint64_t *bytesRead,
                           std::uint64_t *bytesWritten);
std::int32_t TWKReadTaskPower(std::int32_t pid, std::uint64_t *energy,
                              std::uint64_t *gpu, std::uint64_t *user,
                              std::uint64_t *system, std::uint64_t *wakeups);
}
