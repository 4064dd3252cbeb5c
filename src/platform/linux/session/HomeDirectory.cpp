#include "platform/linux/session/HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>

namespace twk {

std::optional<std::filesystem::path> homeDirectory(const GetEnv &getEnv) {
  if (const char *h = getEnv("HOME"); h && *h)
    return h;
  if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return std::nullopt;
}

} // namespace twk
