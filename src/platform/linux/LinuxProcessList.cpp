#include "platform/linux/LinuxProcessList.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/ProcParsers.h"
#include "platform/linux/ProcessDirectories.h"
#include "platform/linux/ProcessName.h"
#include "support/NumberFormat.h"

#include <unistd.h>

namespace twk {
namespace {

constexpr std::size_t kStatCap = 64 * 1024;

// The tool shows unprintable characters as "?", so a name can never break
// a line.
void appendCommand(std::string &out, std::string_view comm) {
  for (char c : comm) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x20 || b == 0x7f ? '?' : c);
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
    : roots_(std::move(roots)), clock_(&clock),
      clockTicks_(clockTicksPerSecond > 0
                      ? static_cast<double>(clockTicksPerSecond)
                      : 100.0),
      pageSize_(pageSize) {}

std::string LinuxProcessList::listing() {
  const Time now = clock_->now();
  const double elapsed = seenAt_ ? now - *seenAt_ : 0;
  std::optional<double> uptime;
  bool uptimeRead = false;

  std::unordered_map<std::int32_t, Seen> seen;
  listed_.clear();
  std::string out;
  for (const std::int32_t pid : processIds(roots_)) {
    const auto dir = roots_.proc / std::to_string(pid);
    if (!readFileInto(dir / "stat", buffer_, kStatCap))
      continue;
    const auto stat = parseProcStat(buffer_);
    if (!stat)
      continue;
    const std::uint64_t cpuTicks = stat->utime + stat->stime;
    const std::uint64_t starttime = stat->starttime;
    double percent = 0;
    const auto before = seen_.find(pid);
    if (before != seen_.end() && before->second.starttime == starttime &&
        elapsed > 0) {
      if (cpuTicks >= before->second.cpuTicks)
        percent = static_cast<double>(cpuTicks - before->second.cpuTicks) /
                  clockTicks_ / elapsed * 100.0;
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
    seen[pid] = Seen{starttime, cpuTicks};
    listed_.push_back(ListedProcess{pid, std::string(stat->comm), starttime});

    number::appendFixed(out, percent, 1);
    out.push_back(' ');
    number::appendInteger(out, static_cast<std::uint64_t>(pid));
    out.push_back(' ');
    number::appendInteger(out, stat->rssPages * pageSize_ / 1024);
    out.push_back(' ');
    appendCommand(out, processName(dir, stat->comm));
    out.push_back('\n');
  }
  seen_ = std::move(seen);
  seenAt_ = now;
  return out;
}

} // namespace twk
