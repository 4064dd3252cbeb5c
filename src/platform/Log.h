// Where the helper's log lines go: standard output, standard error, and the
// system log (which also copies its lines to standard error).
#pragma once

#include <string_view>

namespace twk {

class Log {
public:
  virtual ~Log() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
  virtual void system(std::string_view line) = 0;
};

// The process's real streams and syslog. Each line is written with one
// system call, so lines from different threads never interleave.
class StandardLog final : public Log {
public:
  StandardLog();
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void system(std::string_view line) override;
};

} // namespace twk
