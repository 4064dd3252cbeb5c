// Owners of the operating system's file handles, a descriptor and a
// directory stream, each closed once when its owner goes; and the write that
// delivers a whole buffer to a descriptor.
#pragma once

#include <dirent.h>

#include <memory>
#include <string_view>
#include <utility>

namespace twk {

// One file descriptor, or none (-1). Move-only; closes what it holds when
// destroyed or reset. A close interrupted by a signal is not retried: Linux
// has released the descriptor by then, and its number may already be
// another thread's.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and says whether the close succeeded (where a file's last
  // write can still fail); false when nothing was held.
  bool close() noexcept;

private:
  int fd_ = -1;
};

struct DirectoryCloser {
  void operator()(DIR *stream) const noexcept;
};

// One directory stream, closed (with its descriptor) when the owner goes.
using UniqueDir = std::unique_ptr<DIR, DirectoryCloser>;

// A stream over the entries of the open directory `dirFd`, through a
// close-on-exec copy of it, so `dirFd` stays the caller's to use and close.
// Null when the copy or the stream cannot be made.
UniqueDir openDirectoryStream(int dirFd);

// Writes all of `bytes` to `fd`, writing again after a short or interrupted
// write. False as soon as a write fails or writes nothing.
bool writeAll(int fd, std::string_view bytes);

} // namespace twk
