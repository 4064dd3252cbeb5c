#include "platform/linux/session/Container.h"

#include "platform/UniqueFd.h"
#include "platform/linux/session/HomeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace twk {

std::optional<std::filesystem::path>
appGroupContainerPath(std::string_view identifier, const GetEnv &getEnv) {
  std::filesystem::path dir;
  if (const char *c = getEnv("TWK_APP_GROUP_CONTAINER"); c && *c) {
    dir = c;
  } else {
    std::filesystem::path data;
    if (const char *x = getEnv("XDG_DATA_HOME"); x && *x) {
      data = x;
    } else {
      const auto home = homeDirectory(getEnv);
      if (!home)
        return std::nullopt;
      data = *home / ".local" / "share";
    }
    dir = data / identifier;
  }
  return dir;
}

std::optional<std::filesystem::path>
appGroupContainer(std::string_view identifier, const GetEnv &getEnv) {
  const auto path = appGroupContainerPath(identifier, getEnv);
  if (!path)
    return std::nullopt;
  const std::filesystem::path &dir = *path;
  std::error_code ec;
  if (dir.has_parent_path())
    std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::nullopt;
  // An existing container is checked through a descriptor, so the checks
  // and the repair apply to the same directory.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return std::nullopt;
  struct stat st {};
  // Someone else's directory is never ours to use, whoever we run as: its
  // owner could replace the token, and without root we could not write it.
  bool usable = ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
                st.st_uid == ::geteuid();
  // Others could replace the token file: ours is tightened.
  if (usable && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    usable = ::fchmod(fd.get(), 0700) == 0;
  if (!usable)
    return std::nullopt;
  return dir;
}

} // namespace twk
