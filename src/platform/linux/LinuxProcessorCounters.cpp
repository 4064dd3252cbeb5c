#include "platform/linux/LinuxProcessorCounters.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/TextFields.h"

namespace twk {

std::optional<std::vector<CPUTicks>> parseProcStatTicks(std::string_view text) {
  std::vector<CPUTicks> ticks;
  bool inCPULines = false;
  while (!text.empty()) {
    std::string_view line = text::nextLine(text);
    const bool perCPU = line.size() > 3 && line.starts_with("cpu") &&
                        line[3] >= '0' && line[3] <= '9';
    if (!perCPU) {
      // The per-processor lines come as one block; nothing after it is
      // needed.
      if (inCPULines)
        break;
      continue;
    }
    inCPULines = true;
    text::nextField(line); // "cpuN"
    // user nice system idle [iowait irq softirq steal guest guest_nice]:
    // kernels older than 2.6 stop after idle.
    std::uint64_t v[7] = {};
    int n = 0;
    for (; n < 7; ++n) {
      const std::string_view field = text::nextField(line);
      if (field.empty())
        break;
      const auto value = text::parseUnsigned(field);
      if (!value)
        return std::nullopt;
      v[n] = *value;
    }
    if (n < 4)
      return std::nullopt;
    ticks.push_back(CPUTicks{.user = v[0],
                             .system = v[2] + v[5] + v[6],
                             .idle = v[3] + v[4],
                             .nice = v[1]});
  }
  if (ticks.empty())
    return std::nullopt;
  return ticks;
}

LinuxProcessorCounters::LinuxProcessorCounters(const SystemRoots &roots)
    : statPath_(roots.procPath("stat")) {}

std::optional<std::vector<CPUTicks>>
LinuxProcessorCounters::processorTicks() const {
  std::string buffer;
  if (!readFileInto(statPath_, buffer))
    return std::nullopt;
  return parseProcStatTicks(buffer);
}

} // namespace twk
