// Per-process counters from /proc under the configured root: storage bytes
// from /proc/PID/io and CPU times from /proc/PID/stat. Linux keeps no
// per-task energy counter, so energy is always 0 and the power ranking
// stays empty.
#pragma once

#include "platform/TaskCounters.h"
#include "platform/linux/SystemRoots.h"

#include <cstdint>

namespace twk {

class LinuxTaskCounters final : public TaskCounters {
public:
  explicit LinuxTaskCounters(SystemRoots roots);
  LinuxTaskCounters(SystemRoots roots, std::uint64_t clockTicksPerSecond);

  // Fails for a process that is gone or may not be inspected (another
  // user's, without the privilege).
  std::int32_t readDiskIO(std::int32_t pid, std::uint64_t *bytesRead,
                          std::uint64_t *bytesWritten) const override;
  // Succeeds for any process that exists (and whose stat can be read when
  // user or system time is asked for): energy, GPU time and wake-ups 0
  // (Linux counts none of them per task), user and system time in
  // nanoseconds.
  std::int32_t readTaskPower(std::int32_t pid, std::uint64_t *energy,
                             std::uint64_t *gpu, std::uint64_t *user,
                             std::uint64_t *system,
                             std::uint64_t *wakeups) const override;

private:
  SystemRoots roots_;
  std::uint64_t clockTicks_;
};

} // namespace twk

// The C-style shims over the proc root of the environment (TWK_PROC_ROOT).
extern "C" {
std::int32_t TWKReadDiskIO(std::int32_t pid, std::uint64_t *bytesRead,
                           std::uint64_t *bytesWritten);
std::int32_t TWKReadTaskPower(std::int32_t pid, std::uint64_t *energy,
                              std::uint64_t *gpu, std::uint64_t *user,
                              std::uint64_t *system, std::uint64_t *wakeups);
}
