// The process directories of a procfs tree.
#pragma once

#include "platform/linux/SystemRoots.h"

#include <cstdint>
#include <vector>

namespace twk {

// The pids that have a directory under the proc root, ascending.
std::vector<std::int32_t> processIds(const SystemRoots &roots);

} // namespace twk
