#include "platform/TaskGuard.h"

#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <unistd.h>

namespace twk {

void reportTaskFailure(Log *log, std::string_view what,
                       std::exception_ptr failure) noexcept {
  try {
    std::string reason = "unknown exception";
    try {
      if (failure)
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
      reason = e.what();
    } catch (...) {
    }
    std::string line(what);
    line.append(" failed: ").append(reason);
    if (log) {
      log->failure(line);
    } else {
      line += '\n';
      writeAll(STDERR_FILENO, line);
    }
  } catch (...) {
    // Out of memory even for the line: nothing more can be said.
  }
}

} // namespace twk
