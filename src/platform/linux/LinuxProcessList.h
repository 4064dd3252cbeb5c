// Stands in for the process-listing tool: reads /proc under the configured
// root and yields one line per process in the tool's form,
// "%CPU PID RSS-KiB COMMAND".
#pragma once

#include "platform/Clock.h"
#include "platform/linux/SystemRoots.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace twk {

class LinuxProcessList {
public:
  // Clock ticks per second and the page size come from the system.
  LinuxProcessList(SystemRoots roots, const WallClock &clock);
  LinuxProcessList(SystemRoots roots, const WallClock &clock,
                   std::uint64_t clockTicksPerSecond, std::uint64_t pageSize);

  // The listing, in pid order. %CPU is the CPU time used since the previous
  // listing over the wall time between the two, the recent use a process
  // monitor shows; a process seen for the first time gets its lifetime
  // average. The command is the process's name (see processName), with
  // control characters shown as "?". Processes that are gone or unreadable are
  // left out.
  std::string listing();

private:
  struct Seen {
    std::uint64_t starttime = 0; // tells a reused pid from the old process
    std::uint64_t cpuTicks = 0;
  };

  SystemRoots roots_;
  const WallClock *clock_;
  double clockTicks_;
  std::uint64_t pageSize_;
  std::unordered_map<std::int32_t, Seen> seen_;
  std::optional<Time> seenAt_;
  std::string buffer_;
};

} // namespace twk
