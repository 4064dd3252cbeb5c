#include "readers/CPUReader.h"

#include "support/ParseNumber.h"
#include "support/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk {
namespace {

// The number of a core node named "cpu" followed by a base-10 integer
// (an optional sign, then digits, nothing else); nothing for other names.
std::optional<std::int64_t> coreNumber(std::string_view name) {
  if (!name.starts_with("cpu"))
    return std::nullopt;
  return parseWholeAllowingPlus<std::int64_t>(name.substr(3));
}

CoreKind kindOfClusterType(const RegistryValue *value) {
  const RegistryBytes *bytes = value ? value->asBytes() : nullptr;
  if (!bytes || !utf8::isValid(bytes->data))
    return CoreKind::unknown;
  if (bytes->data == "E")
    return CoreKind::efficiency;
  if (bytes->data == "P" || bytes->data == "M")
    return CoreKind::performance;
  return CoreKind::unknown;
}

// A processor whose counters went down (a reset, a hot-plugged processor
// taking the slot) reports 0 for that one sample.
double usageBetween(const CPUTicks &previous, const CPUTicks &current) {
  if (current.user < previous.user || current.system < previous.system ||
      current.idle < previous.idle || current.nice < previous.nice)
    return 0.0;
  const std::uint64_t busy = (current.user - previous.user) +
                             (current.system - previous.system) +
                             (current.nice - previous.nice);
  const std::uint64_t total = busy + (current.idle - previous.idle);
  return total == 0 ? 0.0
                    : static_cast<double>(busy) / static_cast<double>(total);
}

// The kernel's split of one processor's ticks, in seconds. Parts larger
// than the figure they belong to (a counter read mid-update) count as the
// whole figure.
CPUModeSeconds modeSeconds(const CPUTicks &t, double ticksPerSecond) {
  const auto less = [](std::uint64_t whole, std::uint64_t parts) {
    return whole > parts ? whole - parts : 0;
  };
  const auto s = [ticksPerSecond](std::uint64_t ticks) {
    return static_cast<double>(ticks) / ticksPerSecond;
  };
  return CPUModeSeconds{
      .user = s(t.user),
      .nice = s(t.nice),
      .system = s(less(t.system, t.irq + t.softirq + t.steal)),
      .idle = s(less(t.idle, t.iowait)),
      .iowait = s(t.iowait),
      .irq = s(t.irq),
      .softirq = s(t.softirq),
      .steal = s(t.steal),
  };
}

} // namespace

CPUReader::CPUReader(const PlatformServices &platform)
    : counters_(platform.processorCounters),
      coreKinds_(detectCoreKinds(platform.registry, platform.sysctl)) {}

CPUMetrics CPUReader::sample() {
  CPUMetrics m;
  std::optional<std::vector<CPUTicks>> current = counters_.processorTicks();
  if (!current)
    return m;

  const double hz = counters_.ticksPerSecond();
  if (hz > 0) {
    m.perCoreSeconds.reserve(current->size());
    for (const CPUTicks &t : *current)
      m.perCoreSeconds.push_back(modeSeconds(t, hz));
  }

  std::vector<double> usage(current->size(), 0.0);
  if (!current->empty() && previousTicks_.size() == current->size()) {
    for (std::size_t i = 0; i < usage.size(); ++i)
      usage[i] = usageBetween(previousTicks_[i], (*current)[i]);
  }
  previousTicks_ = std::move(*current);

  double sum = 0;
  for (double u : usage)
    sum += u;
  m.totalUsage = usage.empty() ? 0.0 : sum / static_cast<double>(usage.size());
  m.coreKinds = coreKinds_.size() == usage.size()
                    ? coreKinds_
                    : std::vector<CoreKind>(usage.size(), CoreKind::unknown);
  m.perCoreUsage = std::move(usage);
  return m;
}

std::vector<CoreKind> CPUReader::detectCoreKinds(const Registry &registry,
                                                 const Sysctl &sysctl) {
  const auto services = registry.matchingServices("AppleARMPE");
  if (!services || services->empty())
    return {};

  struct Node {
    std::int64_t index;
    CoreKind kind;
  };
  std::vector<Node> nodes;
  for (const RegistryEntry &child : services->front().children) {
    const auto index = coreNumber(utf8::repair(child.name));
    if (!index)
      continue;
    nodes.push_back(
        {*index, kindOfClusterType(child.property("cluster-type"))});
  }
  std::stable_sort(
      nodes.begin(), nodes.end(),
      [](const Node &a, const Node &b) { return a.index < b.index; });

  std::vector<CoreKind> kinds;
  kinds.reserve(nodes.size());
  for (const Node &n : nodes)
    kinds.push_back(n.kind);
  const bool noneKnown =
      std::all_of(kinds.begin(), kinds.end(),
                  [](CoreKind k) { return k == CoreKind::unknown; });
  return noneKnown ? perfLevelFallback(sysctl) : kinds;
}

std::vector<CoreKind> CPUReader::perfLevelFallback(const Sysctl &sysctl) {
  std::int64_t efficiency = 0;
  std::int64_t performance = 0;
  for (int level = 0; level <= 3; ++level) {
    const std::string key = "hw.perflevel" + std::to_string(level);
    const auto name = sysctl.string(key + ".name");
    if (!name)
      continue;
    const std::int64_t count = sysctl.integer(key + ".physicalcpu").value_or(0);
    if (*name == "Efficiency")
      efficiency = count;
    else if (*name == "Performance")
      performance = count;
  }
  if (efficiency + performance < 1)
    return {};
  std::vector<CoreKind> kinds;
  kinds.insert(kinds.end(),
               static_cast<std::size_t>(std::max<std::int64_t>(efficiency, 0)),
               CoreKind::efficiency);
  kinds.insert(kinds.end(),
               static_cast<std::size_t>(std::max<std::int64_t>(performance, 0)),
               CoreKind::performance);
  return kinds;
}

} // namespace twk
