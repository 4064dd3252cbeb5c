// The kernel's per-processor tick counters: cumulative time each logical
// processor spent busy in user mode, in the kernel, idle, and in user mode
// at lowered priority, and the kernel's own split of those figures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace twk {

struct CPUTicks {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t nice = 0;
  // Parts of the figures above where the kernel counts them apart: iowait
  // is inside idle; irq, softirq and steal are inside system.
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::uint64_t steal = 0;
  bool operator==(const CPUTicks &) const = default;
};

class ProcessorCounters {
public:
  virtual ~ProcessorCounters() = default;
  // One record per logical processor in the platform's order; nothing when
  // the counters cannot be read.
  virtual std::optional<std::vector<CPUTicks>> processorTicks() const = 0;
  // How many ticks make a second.
  virtual double ticksPerSecond() const { return 100.0; }
};

} // namespace twk
