// Runs an executable without a shell and returns its standard output,
// stopping it when it runs past a time limit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace twk {

// Starts `path` (used as given, no search path) with `arguments`, standard
// input inherited, standard error on the null device and standard output
// drained while it runs. The child gets the helper's environment with
// LC_ALL=C (the tools' numbers are read with a decimal point), a process
// group of its own and no descriptors but 0-2. Past `timeout` seconds the
// group gets SIGTERM, then SIGKILL after a 0.5-second grace. The child is
// always reaped. Nothing when it cannot be started; otherwise the output
// written until the child ended or was stopped, with every invalid UTF-8
// sequence replaced by U+FFFD.
std::optional<std::string> runProcess(const std::string &path,
                                      const std::vector<std::string> &arguments,
                                      double timeout);

} // namespace twk
