#include "platform/linux/files/HeldFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace twk {

bool HeldFile::read(std::string &buffer, std::size_t cap) {
  buffer.clear();
  if (!fd_)
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_)
    return false;
  std::size_t used = 0;
  while (used < cap) {
    // Small first: most attributes are a line or a short table.
    const std::size_t chunk = used == 0 ? 1024 : used;
    if (buffer.size() < used + chunk)
      buffer.resize(std::min(cap, used + chunk));
    const ssize_t n = ::pread(fd_.get(), buffer.data() + used,
                              buffer.size() - used, static_cast<off_t>(used));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      buffer.clear();
      fd_.reset();
      return false;
    }
    const std::size_t asked = buffer.size() - used;
    used += static_cast<std::size_t>(n);
    // An attribute is rendered whole into one read; a short read is its
    // end, and saves the call that would return 0.
    if (n == 0 || static_cast<std::size_t>(n) < asked)
      break;
  }
  buffer.resize(used);
  return true;
}

} // namespace twk
