// Per-processor tick counters from the "cpuN" lines of /proc/stat, limited
// to the CPUs /sys/devices/system/cpu/online lists and in CPU-number order,
// so that position i is the same processor as the i-th core node.
#pragma once

#include "platform/ProcessorCounters.h"
#include "platform/linux/SystemRoots.h"

#include <filesystem>
#include <string_view>

namespace twk {

struct NumberedCPUTicks {
  int number = 0;
  CPUTicks ticks;
  bool operator==(const NumberedCPUTicks &) const = default;
};

// The "cpuN" lines in file order (the "cpu" total line is not one of
// them): user = user, nice = nice, system = system + irq + softirq + steal
// (time the hypervisor kept from a runnable vCPU is busy time),
// idle = idle + iowait. Guest time is already inside user and is not added
// again. iowait, irq, softirq and steal are also kept apart. Nothing when
// there is no "cpuN" line or one is malformed.
std::optional<std::vector<NumberedCPUTicks>>
parseProcStatTicks(std::string_view text);

// The ticks of the CPUs in `online` (ascending CPU numbers), in number
// order; every CPU of `all`, in number order, when the online list is
// unknown.
std::vector<CPUTicks>
ticksOfOnlineCPUs(std::vector<NumberedCPUTicks> all,
                  const std::optional<std::vector<int>> &online);

class LinuxProcessorCounters final : public ProcessorCounters {
public:
  explicit LinuxProcessorCounters(const SystemRoots &roots);
  std::optional<std::vector<CPUTicks>> processorTicks() const override;
  double ticksPerSecond() const override;

private:
  SystemRoots roots_;
  std::filesystem::path statPath_;
};

} // namespace twk
