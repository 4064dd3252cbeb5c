#include "testkit/OpenedFiles.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace twk::testing {

OpenedFiles::OpenedFiles() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0)
    throw std::runtime_error("inotify_init1 failed");
}

OpenedFiles::~OpenedFiles() { ::close(fd_); }

void OpenedFiles::watch(const std::filesystem::path &dir) {
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  if (wd < 0)
    throw std::runtime_error("cannot watch " + dir.string());
  dirs_[wd] = dir;
}

void OpenedFiles::watchTree(const std::filesystem::path &dir) {
  watch(dir);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_directory() && !entry.is_symlink())
      watch(entry.path());
  }
}

std::set<std::string> OpenedFiles::take() {
  std::set<std::string> opened;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0)
      break;
    for (ssize_t i = 0; i < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
      const auto dir = dirs_.find(e->wd);
      if (dir != dirs_.end() && e->len > 0 && (e->mask & IN_ISDIR) == 0)
        opened.insert((dir->second / e->name).string());
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return opened;
}

} // namespace twk::testing
