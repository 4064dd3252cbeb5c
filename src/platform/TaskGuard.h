// Containment at the top of every thread and task: an exception that
// escapes a task is caught there, reported in one log line, and the thread
// goes on serving instead of ending the process.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace twk {

class Log;

// Writes "<what> failed: <reason>" to `log`'s standard output, or to
// standard error when there is no log. Never throws.
void reportTaskFailure(Log *log, std::string_view what,
                       std::exception_ptr failure) noexcept;

// Runs `task`; true when it returned normally. An exception it throws is
// reported as above and swallowed.
template <class F>
bool runContained(Log *log, std::string_view what, F &&task) noexcept {
  try {
    std::forward<F>(task)();
    return true;
  } catch (...) {
    reportTaskFailure(log, what, std::current_exception());
    return false;
  }
}

} // namespace twk
