// Runs an executable without a shell and returns its standard output,
// stopping it when it runs past a time limit.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace twk {

// Where a child's standard input and output go: a descriptor of ours, or
// the null device for -1. Standard error is always the null device.
struct ChildStreams {
  int in = -1;
  int out = -1;
};

// Starts `path` (used as given, no search path) with `arguments` and the
// given streams. The child gets the helper's environment with LC_ALL=C (the
// tools' numbers are read with a decimal point), a process group of its own
// (its pid), default signal dispositions, no signal blocked, and no
// descriptor but 0-2, even one a library leaked without close-on-exec. The
// pid, for the caller to reap; nothing when it cannot be started.
std::optional<pid_t> spawnProcess(const std::string &path,
                                  const std::vector<std::string> &arguments,
                                  ChildStreams streams);

// Starts `path` through spawnProcess, standard input on the null device and
// standard output drained while it runs. Past `timeout` seconds the
// group gets SIGTERM, then SIGKILL after a 0.5-second grace. The child is
// always reaped. Nothing when it cannot be started; otherwise the output
// written until the child ended or was stopped, with every invalid UTF-8
// sequence replaced by U+FFFD.
std::optional<std::string> runProcess(const std::string &path,
                                      const std::vector<std::string> &arguments,
                                      double timeout);

} // namespace twk
