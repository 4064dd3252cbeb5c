#include "platform/linux/procfs/LinuxSelfProcess.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace twk {

std::optional<SelfStatFields> parseSelfStat(std::string_view text) {
  const auto close = text.rfind(')');
  if (close == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields counted from 1 as proc(5) does; the command name is field 2.
  std::uint64_t fields[25] = {};
  for (int n = 3; n <= 24; ++n) {
    const std::string_view field = text::nextFieldAcrossLines(rest);
    if (field.empty())
      return std::nullopt;
    if (n == 3)
      continue; // the state letter
    const auto value = parseWhole<std::uint64_t>(field);
    if (!value) {
      // Fields 4 to 21 may be negative (the priority, the nice value);
      // only the ones used here must be numbers.
      if (n == 14 || n == 15 || n >= 22)
        return std::nullopt;
      continue;
    }
    fields[n] = *value;
  }
  return SelfStatFields{.utime = fields[14],
                        .stime = fields[15],
                        .starttime = fields[22],
                        .vsizeBytes = fields[23],
                        .rssPages = fields[24]};
}

std::optional<std::uint64_t> parseBootTime(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = text::nextLine(text);
    if (text::nextField(line) == "btime")
      return parseWhole<std::uint64_t>(text::nextField(line));
  }
  return std::nullopt;
}

std::uint64_t openDescriptorCount() {
  // procfs gives the descriptor directory's size as the number of open
  // descriptors (since Linux 6.2): one call, where listing a helper that
  // holds thousands of files costs a lookup per entry at every pass.
  struct stat st {};
  if (::stat("/proc/self/fd", &st) == 0 && st.st_size > 0)
    return static_cast<std::uint64_t>(st.st_size);
  std::error_code ec;
  std::uint64_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++open;
  // The listing's own descriptor is one of the entries.
  return open > 0 ? open - 1 : 0;
}

std::optional<SelfProcessStats> LinuxSelfProcess::stats() const {
  std::string stat;
  std::string procStat;
  if (!readFileInto("/proc/self/stat", stat) ||
      !readFileInto("/proc/stat", procStat))
    return std::nullopt;
  const auto fields = parseSelfStat(stat);
  const auto boot = parseBootTime(procStat);
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!fields || !boot || hz <= 0 || page <= 0)
    return std::nullopt;
  const double tick = 1.0 / static_cast<double>(hz);

  SelfProcessStats s;
  s.cpuSeconds = static_cast<double>(fields->utime + fields->stime) * tick;
  s.residentBytes = fields->rssPages * static_cast<std::uint64_t>(page);
  s.virtualBytes = fields->vsizeBytes;
  s.startTimeSeconds = static_cast<double>(*boot) +
                       static_cast<double>(fields->starttime) * tick;
  s.openFds = openDescriptorCount();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY)
    s.maxFds = static_cast<std::uint64_t>(limit.rlim_cur);
  return s;
}

std::optional<HostIdentity> LinuxSelfProcess::host() const {
  utsname u{};
  if (::uname(&u) != 0)
    return std::nullopt;
  return HostIdentity{u.nodename, u.release, u.machine};
}

} // namespace twk
