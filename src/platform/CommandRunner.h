// Running an external command with a time limit and taking its standard
// output as text. The process sampler runs its two listing tools through
// this; the platform decides what actually answers them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

class CommandRunner {
public:
  virtual ~CommandRunner() = default;

  // The command's standard output, with every invalid UTF-8 sequence
  // replaced by U+FFFD; nothing when the command cannot be started. A command
  // that outlives `timeout` seconds is stopped and what it wrote until then
  // is returned.
  virtual std::optional<std::string>
  runProcess(const std::string &path, const std::vector<std::string> &arguments,
             double timeout) = 0;
};

// The process listing: every process, its short command name, and the
// columns percent CPU, pid, resident KiB and command, without headers.
inline constexpr std::string_view kProcessListingPath = "/bin/ps";
inline constexpr std::string_view kProcessListingArguments[] = {
    "-Aceo", "pcpu=,pid=,rss=,comm="};

// The socket listing: every Internet socket of every process, numeric
// addresses and ports, the command name at full width.
inline constexpr std::string_view kSocketListingPath = "/usr/sbin/lsof";
inline constexpr std::string_view kSocketListingArguments[] = {"-i", "-nP",
                                                               "+c", "0"};

} // namespace twk
