// The helper's own process from /proc/self and the system calls, always of
// the real machine: the helper's own figures do not come from a fixture
// root.
#pragma once

#include "platform/SelfProcess.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace twk {

// What /proc/self/stat gives: times in ticks, sizes as the kernel counts
// them (rss in pages).
struct SelfStatFields {
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t starttime = 0; // ticks after boot
  std::uint64_t vsizeBytes = 0;
  std::uint64_t rssPages = 0;
  bool operator==(const SelfStatFields &) const = default;
};

// The fields after the command name, which runs to the last ")"; nothing
// when the text is cut short or a field is not a number.
std::optional<SelfStatFields> parseSelfStat(std::string_view text);

// The "btime" line of /proc/stat: seconds since 1970 at boot.
std::optional<std::uint64_t> parseBootTime(std::string_view text);

// How many descriptors this process has open.
std::uint64_t openDescriptorCount();

class LinuxSelfProcess final : public SelfProcess {
public:
  std::optional<SelfProcessStats> stats() const override;
  std::optional<HostIdentity> host() const override;
};

} // namespace twk
