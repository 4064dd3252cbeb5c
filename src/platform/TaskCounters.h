// Per-process counters the process sampler reads for its power and disk
// rankings, in the shape of the C-style shims TWKReadTaskPower and
// TWKReadDiskIO: 0 on success, -1 on failure, results through out-pointers
// of which any may be null (a null one is skipped).
#pragma once

#include <cstdint>

namespace twk {

class TaskCounters {
public:
  virtual ~TaskCounters() = default;

  // Cumulative bytes the process has read from and written to storage.
  virtual std::int32_t readDiskIO(std::int32_t pid, std::uint64_t *bytesRead,
                                  std::uint64_t *bytesWritten) const = 0;

  // Marks the start of one pass of readTaskPower calls (one sampler tick).
  // A source that shares one machine-wide reading among the processes takes
  // it afresh in each pass.
  virtual void beginTaskPowerRound() {}

  // Cumulative energy of the task in nanojoules, its GPU time, its user and
  // system CPU time in nanoseconds and its interrupt wake-ups. A source with
  // no energy counter reports 0. Not const: a source that attributes energy
  // keeps each process's previous reading.
  virtual std::int32_t readTaskPower(std::int32_t pid, std::uint64_t *energy,
                                     std::uint64_t *gpu, std::uint64_t *user,
                                     std::uint64_t *system,
                                     std::uint64_t *wakeups) = 0;
};

} // namespace twk
