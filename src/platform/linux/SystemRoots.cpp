#include "platform/linux/SystemRoots.h"

#include <cstdlib>

namespace twk {

SystemRoots SystemRoots::fromEnvironment() {
  SystemRoots roots;
  if (const char *p = std::getenv("TWK_PROC_ROOT"); p && *p)
    roots.proc = p;
  if (const char *s = std::getenv("TWK_SYS_ROOT"); s && *s)
    roots.sys = s;
  if (const char *e = std::getenv("TWK_ETC_ROOT"); e && *e)
    roots.etc = e;
  return roots;
}

} // namespace twk
