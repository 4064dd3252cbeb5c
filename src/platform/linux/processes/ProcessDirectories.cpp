#include "platform/linux/processes/ProcessDirectories.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/ProcParsers.h"
#include "support/ParseNumber.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace twk {
namespace {

std::atomic<std::size_t> heldOpen{0};

// Room for "PID/" and the longest per-process name asked for.
struct RelativePath {
  char text[64];

  RelativePath(std::int32_t pid, const char *name) {
    char *end = std::to_chars(text, text + 16, pid).ptr;
    const std::size_t length = std::strlen(name);
    if (length == 0) {
      *end = '\0';
      return;
    }
    *end++ = '/';
    const std::size_t room =
        sizeof text - static_cast<std::size_t>(end - text) - 1;
    const std::size_t n = std::min(length, room);
    std::memcpy(end, name, n);
    end[n] = '\0';
  }
};

std::optional<std::int32_t> pidOf(const char *name) {
  const auto pid = parseWhole<std::int32_t>(name);
  if (!pid || *pid <= 0)
    return std::nullopt;
  return pid;
}

} // namespace

std::size_t heldFileLimit(std::uint64_t openFileLimit) {
  constexpr std::uint64_t kMostHeld = 65536;
  // The server's 1,024 connections, and room for the log, the event loop,
  // the held sysfs files and a request process's pipes.
  constexpr std::uint64_t kReserved = 1024 + 512;
  const std::uint64_t shared =
      openFileLimit > kReserved ? openFileLimit - kReserved : 0;
  return static_cast<std::size_t>(
      std::min(kMostHeld, std::max(openFileLimit / 4, shared)));
}

std::size_t heldFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  return heldFileLimit(limit.rlim_cur == RLIM_INFINITY
                           ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(limit.rlim_cur));
}

std::vector<std::int32_t> processIds(const SystemRoots &roots) {
  return ProcRoot(roots.proc).processIds();
}

int ProcRoot::descriptor() {
  if (!dir_) {
    UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
      return -1;
    struct statfs fs {};
    procfs_ = ::fstatfs(fd.get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    // The stream owns the descriptor once it is made.
    dir_.reset(::fdopendir(fd.get()));
    if (!dir_)
      return -1;
    fd.release();
  }
  return ::dirfd(dir_.get());
}

std::vector<std::int32_t> ProcRoot::processIds() {
  std::vector<std::int32_t> pids;
  if (descriptor() < 0)
    return pids;
  // Rewinding makes the kernel (or file system) list the root afresh.
  ::rewinddir(dir_.get());
  while (const dirent *e = ::readdir(dir_.get()))
    if (const auto pid = pidOf(e->d_name))
      pids.push_back(*pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::int32_t> ProcRoot::lastAllocatedPid() {
  const int root = descriptor();
  if (root < 0)
    return std::nullopt;
  if (!loadavg_) {
    loadavg_.reset(::openat(root, "loadavg",
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (loadavg_ && !procfs_ &&
        (::fstat(loadavg_.get(), &st) != 0 || !S_ISREG(st.st_mode)))
      loadavg_.reset();
    if (!loadavg_)
      return std::nullopt;
  }
  const bool read = rereadFromStart(loadavg_.get(), small_, 256);
  // A fixture file may be replaced, which a held one would miss.
  if (!procfs_)
    loadavg_.reset();
  return read ? parseLastPid(small_) : std::nullopt;
}

bool ProcRoot::isProcess(std::int32_t pid) {
  if (!read(pid, "status", small_, 16 * 1024))
    return true;
  const auto tgid = parseStatusTgid(small_);
  return !tgid || *tgid == pid;
}

std::size_t HeldProcessFile::openCount() {
  return heldOpen.load(std::memory_order_relaxed);
}

void HeldProcessFile::adopt(int fd) {
  close();
  fd_.reset(fd);
  heldOpen.fetch_add(1, std::memory_order_relaxed);
}

void HeldProcessFile::close() {
  if (!fd_)
    return;
  fd_.reset();
  heldOpen.fetch_sub(1, std::memory_order_relaxed);
}

bool ProcRoot::read(std::int32_t pid, const char *name, std::string &buffer,
                    std::size_t cap) {
  HeldProcessFile once;
  return read(pid, name, once, false, buffer, cap);
}

bool ProcRoot::read(std::int32_t pid, const char *name, HeldProcessFile &held,
                    bool keep, std::string &buffer, std::size_t cap) {
  buffer.clear();
  if (held.reuse([&](int fd) { return rereadFromStart(fd, buffer, cap); }))
    return true;
  const int root = descriptor();
  if (root < 0)
    return false;
  const RelativePath path(pid, name);
  // Never waits at the open: see openRegularFile in FileReader.
  UniqueFd fd(
      ::openat(root, path.text, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd)
    return false;
  struct stat st {};
  if (!procfs_ && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
    return false;
  if (!rereadFromStart(fd.get(), buffer, cap))
    return false;
  if (keep && procfs_)
    held.adopt(fd.release());
  return true;
}

bool ProcRoot::stat(std::int32_t pid, const char *name, struct stat &out) {
  const int root = descriptor();
  return root >= 0 &&
         ::fstatat(root, RelativePath(pid, name).text, &out, 0) == 0;
}

bool ProcRoot::stat(std::int32_t pid, const char *name, HeldProcessFile &held,
                    bool keep, struct stat &out) {
  if (held.reuse([&](int fd) { return ::fstat(fd, &out) == 0; }))
    return true;
  const int root = descriptor();
  if (root < 0)
    return false;
  const RelativePath path(pid, name);
  if (!keep || !procfs_)
    return ::fstatat(root, path.text, &out, 0) == 0;
  UniqueFd fd(::openat(root, path.text, O_PATH | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &out) != 0)
    return false;
  held.adopt(fd.release());
  return true;
}

std::optional<std::string> ProcRoot::readLink(std::int32_t pid,
                                              const char *name) {
  const int root = descriptor();
  if (root < 0)
    return std::nullopt;
  char target[4096];
  const ssize_t n =
      ::readlinkat(root, RelativePath(pid, name).text, target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target)
    return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

std::optional<std::int32_t> ProcRoot::ownPid() {
  if (descriptor() < 0 || !procfs_)
    return std::nullopt;
  char target[32];
  const ssize_t n =
      ::readlinkat(::dirfd(dir_.get()), "self", target, sizeof target - 1);
  if (n <= 0)
    return std::nullopt;
  target[n] = '\0';
  return pidOf(target);
}

UniqueDir ProcRoot::openDirectory(std::int32_t pid, const char *name) {
  const int root = descriptor();
  if (root < 0)
    return nullptr;
  UniqueFd fd(::openat(root, RelativePath(pid, name).text,
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return nullptr;
  UniqueDir stream(::fdopendir(fd.get()));
  if (stream)
    fd.release();
  return stream;
}

} // namespace twk
