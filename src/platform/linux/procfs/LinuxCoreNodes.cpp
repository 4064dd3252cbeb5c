#include "platform/linux/procfs/LinuxCoreNodes.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace twk {
namespace {

// Far above any kernel's processor limit; a larger number is not a CPU.
constexpr int kMaxCPUNumber = 1 << 16;

std::optional<int> cpuNumber(std::string_view entry) {
  if (!entry.starts_with("cpu"))
    return std::nullopt;
  const auto n = parseWhole<std::uint64_t>(entry.substr(3));
  if (!n || *n >= kMaxCPUNumber)
    return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<std::vector<int>> readCPUList(const std::filesystem::path &path) {
  const auto text = readAttribute(path);
  if (!text)
    return std::nullopt;
  return parseCPUList(*text);
}

bool contains(const std::vector<int> &sorted, int n) {
  return std::binary_search(sorted.begin(), sorted.end(), n);
}

// Hybrid x86: the kernel's two core PMUs list which processor is which.
bool classifyHybridX86(const SystemRoots &roots, std::vector<LinuxCPU> &cpus) {
  const auto big = readCPUList(roots.sysPath("devices/cpu_core/cpus"));
  const auto small = readCPUList(roots.sysPath("devices/cpu_atom/cpus"));
  if (!big || !small || big->empty() || small->empty())
    return false;
  for (LinuxCPU &c : cpus) {
    if (contains(*big, c.number))
      c.clusterType = 'P';
    else if (contains(*small, c.number))
      c.clusterType = 'E';
  }
  return true;
}

// Heterogeneous ARM: the cores of the lowest capacity are the efficiency
// cores, all faster ones performance cores. Equal capacities tell nothing.
void classifyByCapacity(
    const std::vector<std::optional<std::int64_t>> &capacity,
    std::vector<LinuxCPU> &cpus) {
  std::optional<std::int64_t> lowest, highest;
  for (const auto &c : capacity) {
    if (!c)
      continue;
    lowest = lowest ? std::min(*lowest, *c) : *c;
    highest = highest ? std::max(*highest, *c) : *c;
  }
  if (!lowest || *lowest == *highest)
    return;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    if (capacity[i])
      cpus[i].clusterType = *capacity[i] == *lowest ? 'E' : 'P';
  }
}

} // namespace

std::optional<std::vector<int>> parseCPUList(std::string_view text) {
  std::vector<int> cpus;
  text = text::trim(text);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view range = text.substr(0, comma);
    text.remove_prefix(comma == std::string_view::npos ? text.size()
                                                       : comma + 1);
    const auto dash = range.find('-');
    const auto first = parseWhole<std::uint64_t>(range.substr(0, dash));
    const auto last = dash == std::string_view::npos
                          ? first
                          : parseWhole<std::uint64_t>(range.substr(dash + 1));
    if (!first || !last || *first > *last || *last >= kMaxCPUNumber)
      return std::nullopt;
    for (std::uint64_t n = *first; n <= *last; ++n)
      cpus.push_back(static_cast<int>(n));
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::optional<std::vector<int>> readOnlineCPUs(const SystemRoots &roots) {
  return readCPUList(roots.sysPath("devices/system/cpu/online"));
}

std::vector<LinuxCPU> readCPUTopology(const SystemRoots &roots) {
  const auto base = roots.sysPath("devices/system/cpu");
  const auto online = readOnlineCPUs(roots);
  std::vector<LinuxCPU> cpus;
  for (const std::string &entry : listDirectory(base)) {
    if (const auto n = cpuNumber(entry);
        n && (!online || contains(*online, *n))) {
      LinuxCPU c;
      c.number = *n;
      cpus.push_back(c);
    }
  }
  std::sort(cpus.begin(), cpus.end(), [](const LinuxCPU &a, const LinuxCPU &b) {
    return a.number < b.number;
  });

  std::vector<std::optional<std::int64_t>> capacity;
  for (LinuxCPU &c : cpus) {
    const auto dir = base / ("cpu" + std::to_string(c.number));
    c.packageId = readIntegerAttribute(dir / "topology/physical_package_id");
    c.clusterId = readIntegerAttribute(dir / "topology/cluster_id");
    c.coreId = readIntegerAttribute(dir / "topology/core_id");
    capacity.push_back(readIntegerAttribute(dir / "cpu_capacity"));
  }
  if (!classifyHybridX86(roots, cpus))
    classifyByCapacity(capacity, cpus);
  return cpus;
}

std::vector<RegistryEntry> coreNodeServices(const SystemRoots &roots) {
  const std::vector<LinuxCPU> cpus = readCPUTopology(roots);
  if (cpus.empty())
    return {};
  RegistryEntry service;
  service.name = "cpus";
  for (const LinuxCPU &c : cpus) {
    RegistryEntry node;
    node.name = "cpu" + std::to_string(c.number);
    node.properties.emplace("name", RegistryValue::bytes(node.name + '\0'));
    if (c.clusterType)
      node.properties.emplace(
          "cluster-type", RegistryValue::bytes(std::string(1, *c.clusterType)));
    service.children.push_back(std::move(node));
  }
  return {std::move(service)};
}

std::vector<PerfLevel> perfLevels(const std::vector<LinuxCPU> &cpus) {
  using CoreKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  std::set<CoreKey> performance, efficiency;
  for (const LinuxCPU &c : cpus) {
    if (!c.clusterType)
      continue;
    // Threads of one core share its ids; a processor without a core id is
    // a core of its own.
    const CoreKey key = c.coreId ? CoreKey{c.packageId.value_or(-1),
                                           c.clusterId.value_or(-1), *c.coreId}
                                 : CoreKey{-2, -2, c.number};
    (*c.clusterType == 'P' ? performance : efficiency).insert(key);
  }
  if (performance.empty() || efficiency.empty())
    return {};
  return {
      PerfLevel{"Performance", static_cast<std::int64_t>(performance.size())},
      PerfLevel{"Efficiency", static_cast<std::int64_t>(efficiency.size())}};
}

} // namespace twk
