#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace twk {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  if (old >= 0 && old != fd)
    ::close(old);
}

bool UniqueFd::close() noexcept {
  const int fd = release();
  return fd >= 0 && ::close(fd) == 0;
}

void DirectoryCloser::operator()(DIR *stream) const noexcept {
  ::closedir(stream);
}

UniqueDir openDirectoryStream(int dirFd) {
  UniqueFd copy(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!copy)
    return nullptr;
  UniqueDir stream(::fdopendir(copy.get()));
  if (stream)
    copy.release(); // the stream closes it now
  return stream;
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace twk
