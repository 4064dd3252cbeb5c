// The process directories of a procfs tree.
#pragma once

#include "platform/linux/SystemRoots.h"

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

// The pids that have a directory under the proc root, ascending.
std::vector<std::int32_t> processIds(const SystemRoots &roots);

// A process as one listing of the proc root found it: its kernel short name
// and start time (which tells it from a later process given the same pid).
struct ListedProcess {
  std::int32_t pid = 0;
  std::string comm;
  std::uint64_t starttime = 0;
};

} // namespace twk
