#include "platform/linux/session/OpenFileLimit.h"

#include <sys/resource.h>

namespace twk {

std::uint64_t raiseOpenFileLimit(std::uint64_t cap) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY || target > cap)
    target = static_cast<rlim_t>(cap);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY
             ? cap
             : static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace twk
