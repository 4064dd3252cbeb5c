// Per-processor tick counters from the "cpuN" lines of /proc/stat.
#pragma once

#include "platform/ProcessorCounters.h"
#include "platform/linux/SystemRoots.h"

#include <filesystem>
#include <string_view>

namespace twk {

// The "cpuN" lines in file order (the "cpu" total line is not one of
// them): user = user, nice = nice, system = system + irq + softirq,
// idle = idle + iowait. Steal is left out, and guest time is already inside
// user. Nothing when there is no "cpuN" line or one is
// malformed.
std::optional<std::vector<CPUTicks>> parseProcStatTicks(std::string_view text);

class LinuxProcessorCounters final : public ProcessorCounters {
public:
  explicit LinuxProcessorCounters(const SystemRoots &roots);
  std::optional<std::vector<CPUTicks>> processorTicks() const override;

private:
  std::filesystem::path statPath_;
};

} // namespace twk
