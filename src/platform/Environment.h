// The process environment as the code reads it: a lookup by name, so tests
// and clients can hand in their own variables.
#pragma once

#include <functional>

namespace twk {

// The value of the variable `name`, or null when it is not set.
using GetEnv = std::function<const char *(const char *name)>;

} // namespace twk
