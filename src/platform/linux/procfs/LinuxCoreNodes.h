// The processor topology from /sys/devices/system/cpu, and the registry's
// core nodes built from it: one "AppleARMPE" service whose children are
// "cpuN", each with a "name" byte string ("cpuN\0") and, where the machine
// tells the kinds apart, a "cluster-type" of "P" or "E".
//
// Hybrid x86 lists its performance cores in /sys/devices/cpu_core/cpus and
// its efficiency cores in /sys/devices/cpu_atom/cpus; heterogeneous ARM gives
// its efficiency cores the lowest cpu_capacity. Elsewhere no core has a kind.
#pragma once

#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

struct LinuxCPU {
  int number = 0;
  // 'P' or 'E'; nothing where the kinds cannot be told apart.
  std::optional<char> clusterType;
  std::optional<std::int64_t> packageId;
  std::optional<std::int64_t> clusterId;
  std::optional<std::int64_t> coreId;
  bool operator==(const LinuxCPU &) const = default;
};

// A kernel CPU list such as "0-3,8,10-11" in ascending order; nothing when
// malformed.
std::optional<std::vector<int>> parseCPUList(std::string_view text);

// The CPUs /sys/devices/system/cpu/online lists; nothing when the file is
// missing or malformed.
std::optional<std::vector<int>> readOnlineCPUs(const SystemRoots &roots);

// Every online /sys/devices/system/cpu/cpuN in number order (every cpuN when
// the online list is unknown), with its kind and topology ids. Offline CPUs
// have no tick counters, so leaving them out keeps the core nodes in step
// with the processor counters.
std::vector<LinuxCPU> readCPUTopology(const SystemRoots &roots);

// The "AppleARMPE" services: one, or none when there are no cpuN nodes.
std::vector<RegistryEntry> coreNodeServices(const SystemRoots &roots);

struct PerfLevel {
  std::string name;
  std::int64_t physicalCores = 0;
  bool operator==(const PerfLevel &) const = default;
};

// "Performance" then "Efficiency", each with its number of physical cores
// (distinct package, cluster and core ids), when both kinds are present;
// empty otherwise.
std::vector<PerfLevel> perfLevels(const std::vector<LinuxCPU> &cpus);

} // namespace twk
