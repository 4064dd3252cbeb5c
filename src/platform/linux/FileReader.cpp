#include "platform/linux/FileReader.h"

#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace twk {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR *d) const { ::closedir(d); }
};

// Opens `path` for reading when it is a regular file; -1 otherwise. The
// open never waits: a FIFO or device planted where a kernel file should be
// would block it (or the reads) for good, so only regular files are read.
int openRegularFile(const std::filesystem::path &path) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

bool readFileInto(const std::filesystem::path &path, std::string &buffer,
                  std::size_t cap) {
  buffer.clear();
  const int fd = openRegularFile(path);
  if (fd < 0)
    return false;
  FdCloser closer{fd};
  std::size_t used = 0;
  if (buffer.capacity() < 4096)
    buffer.reserve(4096);
  while (used < cap) {
    if (buffer.size() < used + 4096)
      buffer.resize(std::min(cap, std::max(used + 4096, buffer.capacity())));
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      buffer.clear();
      return false;
    }
    if (n == 0)
      break;
    used += static_cast<std::size_t>(n);
  }
  buffer.resize(used);
  return true;
}

std::optional<std::string> readFile(const std::filesystem::path &path,
                                    std::size_t cap) {
  std::string buffer;
  if (!readFileInto(path, buffer, cap))
    return std::nullopt;
  return buffer;
}

std::optional<std::string> readAttribute(const std::filesystem::path &path) {
  auto text = readFile(path, 64 * 1024);
  if (!text)
    return std::nullopt;
  if (auto nl = text->find('\n'); nl != std::string::npos)
    text->resize(nl);
  return text;
}

std::optional<std::int64_t>
readIntegerAttribute(const std::filesystem::path &path) {
  auto text = readAttribute(path);
  if (!text)
    return std::nullopt;
  std::string_view v = *text;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
    v.remove_suffix(1);
  std::int64_t n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || v.empty())
    return std::nullopt;
  return n;
}

std::vector<std::string> listDirectory(const std::filesystem::path &path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir)
    return names;
  while (dirent *e = ::readdir(dir.get())) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..")
      continue;
    names.emplace_back(n);
  }
  return names;
}

std::optional<std::string> readLink(const std::filesystem::path &path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
    return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace twk
