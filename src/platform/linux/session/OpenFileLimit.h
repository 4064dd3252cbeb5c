// The process's limit on open descriptors, raised at start-up so the HTTP
// server's connection bound fits beside everything else.
#pragma once

#include <cstdint>

namespace twk {

// Raises the soft limit on open descriptors toward the hard limit, to at
// most `cap`; never lowers it. The soft limit in force afterwards.
std::uint64_t raiseOpenFileLimit(std::uint64_t cap = 65536);

} // namespace twk
