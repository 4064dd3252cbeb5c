#include "platform/linux/processes/LinuxProcessList.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/ProcParsers.h"
#include "platform/linux/processes/ProcessDirectories.h"
#include "platform/linux/processes/ProcessName.h"
#include "support/NumberFormat.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace twk {
namespace {

constexpr std::size_t kStatCap = 64 * 1024;

// The tool shows unprintable characters as "?", so a name can never break
// a line.
void appendCommand(std::string &out, std::string_view comm) {
  const std::size_t start = out.size();
  out.append(comm);
  for (std::size_t i = start; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x20 || b == 0x7f)
      out[i] = '?';
  }
}

} // namespace

LinuxProcessList::LinuxProcessList(SystemRoots roots, const WallClock &clock)
    : LinuxProcessList(std::move(roots), clock,
                       static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)),
                       static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {}

LinuxProcessList::LinuxProcessList(SystemRoots roots, const WallClock &clock,
                                   std::uint64_t clockTicksPerSecond,
                                   std::uint64_t pageSize)
    : roots_(std::move(roots)), procRoot_(roots_.proc), clock_(&clock),
      clockTicks_(clockTicksPerSecond > 0
                      ? static_cast<double>(clockTicksPerSecond)
                      : 100.0),
      pageSize_(pageSize) {}

void LinuxProcessList::pidsToLook(std::vector<std::int32_t> &pids) {
  pids.clear();
  if (!ownNamespace_) {
    const auto own = procRoot_.ownPid();
    // A fixture tree has no "self": its "loadavg" is taken as written.
    ownNamespace_ = procRoot_.procfs() ? own && *own == ::getpid() : true;
  }
  // Asked before anything is listed: a pid handed out later is seen by
  // the next listing.
  const std::optional<std::int32_t> last =
      *ownNamespace_ ? procRoot_.lastAllocatedPid() : std::nullopt;
  const std::optional<std::int32_t> previous = std::exchange(lastPid_, last);
  const bool full = !last || !previous || *last < *previous ||
                    *last - *previous > kMostProbed ||
                    ++sinceFullListing_ >= kFullListingEvery;
  if (full) {
    sinceFullListing_ = 0;
    pids = procRoot_.processIds();
    return;
  }
  for (const Seen &s : seen_)
    pids.push_back(s.pid);
  const std::size_t known = pids.size();
  for (std::int32_t pid = *previous + 1; pid <= *last; ++pid)
    if (procRoot_.isProcess(pid))
      pids.push_back(pid);
  // A process met by the last listing may have been handed its pid after
  // that listing asked for the last one.
  if (pids.size() > known) {
    std::inplace_merge(pids.begin(),
                       pids.begin() + static_cast<std::ptrdiff_t>(known),
                       pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  }
}

std::string LinuxProcessList::listing() {
  const Time now = clock_->now();
  const double elapsed = seenAt_ ? now - *seenAt_ : 0;
  const unsigned listing = listings_++;
  std::optional<double> uptime;
  bool uptimeRead = false;

  std::vector<Seen> seen;
  seen.reserve(seen_.size() + 16);
  auto before = seen_.begin();
  // What the socket listing holds is not this listing's to take; what it
  // holds beyond the room this leaves it, it lets go of.
  const std::size_t open = HeldProcessFile::openCount();
  const std::size_t others = open > heldStats_ ? open - heldStats_ : 0;
  const std::size_t room = heldFileLimit();
  const std::size_t holdLimit = room > others ? room - others : 0;
  std::size_t held = 0;
  listed_.clear();
  std::string out;
  // A line is about 30 bytes: room for the last listing's count at once.
  out.reserve(seen_.size() * 32);
  pidsToLook(pids_);
  for (const std::int32_t pid : pids_) {
    // Both lists ascend by pid.
    while (before != seen_.end() && before->pid < pid)
      ++before;
    const bool seenPid = before != seen_.end() && before->pid == pid;
    // Reading a held file of a process that has ended fails, and the pid's
    // file is opened afresh; the start time tells a new process by the
    // same pid either way.
    HeldProcessFile statFile;
    if (seenPid && held < holdLimit)
      statFile = std::move(before->stat);
    if (!procRoot_.read(pid, "stat", statFile, held < holdLimit, buffer_,
                        kStatCap))
      continue;
    const auto stat = parseProcStat(buffer_);
    if (!stat)
      continue;
    const std::uint64_t cpuTicks = stat->utime + stat->stime;
    const std::uint64_t starttime = stat->starttime;
    Seen *same = seenPid && before->starttime == starttime ? &*before : nullptr;
    double percent = 0;
    if (same && elapsed > 0) {
      if (cpuTicks >= same->cpuTicks)
        percent = static_cast<double>(cpuTicks - same->cpuTicks) / clockTicks_ /
                  elapsed * 100.0;
    } else {
      if (!uptimeRead) {
        uptimeRead = true;
        // Its own buffer: `stat` still points into the other one.
        if (const auto text = readFile(roots_.procPath("uptime"), kStatCap))
          uptime = parseUptime(*text);
      }
      const double lifetime =
          uptime ? *uptime - static_cast<double>(starttime) / clockTicks_ : 0;
      if (lifetime > 0)
        percent =
            static_cast<double>(cpuTicks) / clockTicks_ / lifetime * 100.0;
    }

    Seen &now = seen.emplace_back();
    now.pid = pid;
    now.starttime = starttime;
    now.cpuTicks = cpuTicks;
    now.kernelThread = (stat->flags & kKernelThreadFlag) != 0;
    now.comm.assign(stat->comm);
    if (statFile.open())
      ++held;
    now.stat = std::move(statFile);
    if (stat->comm.size() == kShortNameLimit) {
      // A cut name costs a link and maybe a file to recover: the process's
      // earlier answer stands while its short name is unchanged.
      const bool recheck =
          (static_cast<unsigned>(pid) + listing) % kNameRecheckEvery == 0;
      if (same && same->comm == stat->comm && !same->name.empty() && !recheck) {
        now.name = std::move(same->name);
      } else {
        now.name = processName(procRoot_, pid, stat->comm);
      }
    }
    number::appendFixed(out, percent, 1);
    out.push_back(' ');
    number::appendInteger(out, static_cast<std::uint64_t>(pid));
    out.push_back(' ');
    number::appendInteger(out, stat->rssPages * pageSize_ / 1024);
    out.push_back(' ');
    appendCommand(out, now.name.empty() ? now.comm : now.name);
    out.push_back('\n');
  }
  seen_ = std::move(seen);
  seenAt_ = now;
  heldStats_ = held;
  // Views of the names kept: seen_ stays put until the next listing.
  listed_.reserve(seen_.size());
  for (const Seen &s : seen_)
    listed_.push_back(ListedProcess{s.pid, s.name.empty() ? s.comm : s.name,
                                    s.starttime, s.kernelThread});
  return out;
}

void LinuxProcessList::releaseSpare() {
  // Its views would not survive seen_ moving.
  listed_.clear();
  listed_.shrink_to_fit();
  pids_.clear();
  pids_.shrink_to_fit();
  seen_.shrink_to_fit();
  buffer_.shrink_to_fit();
}

} // namespace twk
