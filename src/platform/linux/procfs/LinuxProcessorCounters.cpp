#include "platform/linux/procfs/LinuxProcessorCounters.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>

#include <unistd.h>

namespace twk {

std::optional<std::vector<NumberedCPUTicks>>
parseProcStatTicks(std::string_view text) {
  std::vector<NumberedCPUTicks> ticks;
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
    const auto number =
        parseWhole<std::uint64_t>(text::nextField(line).substr(3));
    if (!number || *number > static_cast<std::uint64_t>(INT32_MAX))
      return std::nullopt;
    // user nice system idle [iowait irq softirq steal guest guest_nice]:
    // kernels older than 2.6 stop after idle, older than 2.6.11 before
    // steal.
    std::uint64_t v[8] = {};
    int n = 0;
    for (; n < 8; ++n) {
      const std::string_view field = text::nextField(line);
      if (field.empty())
        break;
      const auto value = parseWhole<std::uint64_t>(field);
      if (!value)
        return std::nullopt;
      v[n] = *value;
    }
    if (n < 4)
      return std::nullopt;
    ticks.push_back(
        NumberedCPUTicks{.number = static_cast<int>(*number),
                         .ticks = CPUTicks{.user = v[0],
                                           .system = v[2] + v[5] + v[6] + v[7],
                                           .idle = v[3] + v[4],
                                           .nice = v[1],
                                           .iowait = v[4],
                                           .irq = v[5],
                                           .softirq = v[6],
                                           .steal = v[7]}});
  }
  if (ticks.empty())
    return std::nullopt;
  return ticks;
}

std::vector<CPUTicks>
ticksOfOnlineCPUs(std::vector<NumberedCPUTicks> all,
                  const std::optional<std::vector<int>> &online) {
  std::stable_sort(all.begin(), all.end(),
                   [](const NumberedCPUTicks &a, const NumberedCPUTicks &b) {
                     return a.number < b.number;
                   });
  std::vector<CPUTicks> ticks;
  ticks.reserve(all.size());
  for (const NumberedCPUTicks &t : all) {
    if (!online || std::binary_search(online->begin(), online->end(), t.number))
      ticks.push_back(t.ticks);
  }
  return ticks;
}

LinuxProcessorCounters::LinuxProcessorCounters(const SystemRoots &roots)
    : roots_(roots), statPath_(roots.procPath("stat")) {}

double LinuxProcessorCounters::ticksPerSecond() const {
  const long hz = ::sysconf(_SC_CLK_TCK);
  return hz > 0 ? static_cast<double>(hz) : 100.0;
}

std::optional<std::vector<CPUTicks>>
LinuxProcessorCounters::processorTicks() const {
  std::string buffer;
  if (!readFileInto(statPath_, buffer))
    return std::nullopt;
  auto all = parseProcStatTicks(buffer);
  if (!all)
    return std::nullopt;
  auto ticks = ticksOfOnlineCPUs(std::move(*all), readOnlineCPUs(roots_));
  if (ticks.empty())
    return std::nullopt;
  return ticks;
}

} // namespace twk
