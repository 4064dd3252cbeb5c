// Stands in for the process-listing tool: reads /proc under the configured
// root and yields one line per process in the tool's form,
// "%CPU PID RSS-KiB COMMAND".
#pragma once

#include "platform/Clock.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/processes/ProcessDirectories.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twk {

class LinuxProcessList {
public:
  // Clock ticks per second and the page size come from the system.
  LinuxProcessList(SystemRoots roots, const WallClock &clock);
  LinuxProcessList(SystemRoots roots, const WallClock &clock,
                   std::uint64_t clockTicksPerSecond, std::uint64_t pageSize);

  // A name recovered from a process's files is kept for the life of the
  // process and looked up again once in this many listings (an exec that
  // keeps the short name); processes take turns by pid.
  static constexpr unsigned kNameRecheckEvery = 30;

  // The proc root is listed to find new processes only when a pid was
  // handed out since the last listing (the root's "loadavg" tells the last
  // one); a few new pids are looked up one by one instead, more than
  // `kMostProbed` make it list the root. Every `kFullListingEvery` listings
  // it is listed anyway. A process that ends is seen at the reading of its
  // stat either way. Without a readable "loadavg", or where the root is
  // another pid namespace's procfs (its pids are not the ones "loadavg"
  // counts), the root is listed every time.
  static constexpr std::int32_t kMostProbed = 32;
  static constexpr unsigned kFullListingEvery = 15;

  // The listing, in pid order. %CPU is the CPU time used since the previous
  // listing over the wall time between the two, the recent use a process
  // monitor shows; a process seen for the first time gets its lifetime
  // average. The command is the process's name (see processName), with
  // control characters shown as "?". Processes that are gone or unreadable are
  // left out.
  std::string listing();

  // The processes the last listing found, in its order, with their whole
  // names (for the socket listing of the same tick); valid until the next
  // listing or releaseSpare.
  const std::vector<ListedProcess> &listed() const { return listed_; }

  // Lets go of room kept for more processes than the last listing found.
  void releaseSpare();

private:
  // What the previous listing saw of a process; kept in pid order, so each
  // listing finds a process's entry by walking beside it.
  struct Seen {
    std::int32_t pid = 0;
    std::uint64_t starttime = 0; // tells a reused pid from the old process
    std::uint64_t cpuTicks = 0;
    bool kernelThread = false;
    std::string comm;
    // The name recovered for a cut short name; empty for a short name that
    // is the whole name.
    std::string name;
    // The process's stat, kept open for the next listing.
    HeldProcessFile stat;
  };

  // The pids to look at in this listing, ascending: the root's listing, or
  // the last listing's pids and the few handed out since.
  void pidsToLook(std::vector<std::int32_t> &pids);

  SystemRoots roots_;
  ProcRoot procRoot_;
  // The last pid handed out as of the previous listing.
  std::optional<std::int32_t> lastPid_;
  unsigned sinceFullListing_ = 0;
  // Whether the root's pids are this process's namespace's; asked once.
  std::optional<bool> ownNamespace_;
  std::vector<std::int32_t> pids_;
  const WallClock *clock_;
  double clockTicks_;
  std::uint64_t pageSize_;
  unsigned listings_ = 0;
  std::vector<Seen> seen_;
  std::size_t heldStats_ = 0; // of seen_
  std::optional<Time> seenAt_;
  std::string buffer_;
  std::vector<ListedProcess> listed_;
};

} // namespace twk
