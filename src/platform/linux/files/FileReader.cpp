#include "platform/linux/files/FileReader.h"

#include "platform/UniqueFd.h"
#include "support/ParseNumber.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace twk {
namespace {

// One read's worth; nearly every procfs and sysfs file fits in one.
constexpr std::size_t kReadChunk = 16 * 1024;
// Spare capacity a reused buffer may keep beyond what its last read needed.
constexpr std::size_t kKeptSlack = 64 * 1024;

// Opens `path` for reading when it is a regular file; none otherwise. The
// open never waits: a FIFO or device planted where a kernel file should be
// would block it (or the reads) for good, so only regular files are read.
UniqueFd openRegularFile(const std::filesystem::path &path) {
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd)
    return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return UniqueFd();
  return fd;
}

} // namespace

bool readFileInto(const std::filesystem::path &path, std::string &buffer,
                  std::size_t cap) {
  buffer.clear();
  const UniqueFd fd = openRegularFile(path);
  if (!fd)
    return false;
  // Read through a chunk on the stack and append only what came, so the
  // buffer never needs to be filled ahead of a read (a string cannot grow
  // without zero-filling) and most files take one read and one copy.
  char chunk[kReadChunk];
  while (buffer.size() < cap) {
    const std::size_t want = std::min(sizeof chunk, cap - buffer.size());
    const ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      buffer.clear();
      return false;
    }
    if (n == 0)
      break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // A buffer that once held a very large table does not keep its memory
  // for the small files read into it afterwards.
  if (buffer.capacity() > kKeptSlack && buffer.capacity() > 2 * buffer.size())
    buffer.shrink_to_fit();
  return true;
}

bool rereadFromStart(int fd, std::string &buffer, std::size_t cap) {
  buffer.clear();
  // Through a stack chunk, so nothing is zero-filled ahead of a read.
  char chunk[4096];
  while (buffer.size() < cap) {
    const std::size_t want = std::min(sizeof chunk, cap - buffer.size());
    const ssize_t n =
        ::pread(fd, chunk, want, static_cast<off_t>(buffer.size()));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      buffer.clear();
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < want)
      break;
  }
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
  return parseWhole<std::int64_t>(v);
}

std::vector<std::string> listDirectory(const std::filesystem::path &path) {
  std::vector<std::string> names;
  const UniqueDir dir(::opendir(path.c_str()));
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
