// The process directories of a procfs tree.
#pragma once

#include "platform/UniqueFd.h"
#include "platform/linux/SystemRoots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The pids that have a directory under the proc root, ascending.
std::vector<std::int32_t> processIds(const SystemRoots &roots);

// A process as one listing of the proc root found it: its name and start
// time (which tells it from a later process given the same pid).
struct ListedProcess {
  std::int32_t pid = 0;
  // The whole name: the kernel's short name, or the name recovered where
  // the kernel cut it (see processName). A view of the lister's own copy,
  // valid until its next listing.
  std::string_view name;
  std::uint64_t starttime = 0;
  bool kernelThread = false; // holds no descriptors
};

// How many per-process files the listings may keep open in all when this
// process may have `openFileLimit` descriptors: what is left once the
// server's connections and the rest of the helper have their room, but at
// least a quarter of the limit and at most 65,536. The helper raises its
// soft limit to the hard one at start, so this follows what it actually
// got. Where it does not cover every process twice, the process listing's
// stat files come first (a stat not held costs an open and a close each
// tick, twice what its read costs; a descriptor directory not held costs a
// lookup every other tick) and the socket listing holds directories in
// what is left.
std::size_t heldFileLimit(std::uint64_t openFileLimit);
// The same for this process's soft limit now.
std::size_t heldFileLimit();

// A per-process file kept open between ticks (see ProcRoot::read); closed
// when it is destroyed.
class HeldProcessFile {
public:
  HeldProcessFile() = default;
  ~HeldProcessFile() { close(); }
  HeldProcessFile(HeldProcessFile &&other) noexcept = default;
  HeldProcessFile &operator=(HeldProcessFile &&other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::move(other.fd_);
    }
    return *this;
  }
  HeldProcessFile(const HeldProcessFile &) = delete;
  HeldProcessFile &operator=(const HeldProcessFile &) = delete;

  bool open() const { return static_cast<bool>(fd_); }

  // How many are open in this process now, so a listing can tell its own
  // descriptors from those it holds for other processes.
  static std::size_t openCount();

private:
  friend class ProcRoot;
  // Whether `ask` succeeds on the held file; one that fails (its process
  // has ended) is let go.
  template <class Ask> bool reuse(Ask ask) {
    if (fd_ && ask(fd_.get()))
      return true;
    close();
    return false;
  }
  void adopt(int fd);
  void close();
  UniqueFd fd_;
};

// The proc root held open, for the files of every process read each tick:
// "PID/stat" is looked up from the root's own descriptor rather than by
// walking the absolute path from "/" again, the root is listed through the
// same descriptor, and a path is built on the stack. Opened at first use
// (a fixture tree may be written after its reader is made); a root that
// cannot be opened is tried again at the next use. One thread at a time.
class ProcRoot {
public:
  explicit ProcRoot(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path &path() const { return root_; }

  // Whether the root is procfs (rather than a fixture tree); false when it
  // cannot be opened.
  bool procfs() { return descriptor() >= 0 && procfs_; }

  // This process's pid as the root numbers it (its "self" link), when the
  // root is procfs and shows this process.
  std::optional<std::int32_t> ownPid();

  // The pids that have a directory under the root, ascending; empty when
  // the root cannot be listed.
  std::vector<std::int32_t> processIds();

  // The last pid handed out in this process's pid namespace, as the root's
  // "loadavg" gives it; none when that file is missing or not in its form.
  // Kept open on procfs.
  std::optional<std::int32_t> lastAllocatedPid();

  // Whether the task `pid` is a process rather than a thread of one:
  // procfs lists only processes but looks a thread up by its id too, so
  // its status is asked whose thread group it is in. A task without a
  // readable status (gone, or a fixture tree's) is left to the reading of
  // its stat.
  bool isProcess(std::int32_t pid);

  // The file `name` of process `pid`, at most `cap` bytes, into `buffer`;
  // false when it cannot be opened or read or is not a regular file. Only
  // for files the kernel renders whole at the first read ("stat", "io",
  // "statm"), so a read that returns less than was asked is the end and
  // a file takes one read.
  bool read(std::int32_t pid, const char *name, std::string &buffer,
            std::size_t cap);

  // The same, through `held`: a held file is read again from its start
  // (procfs renders it afresh), which costs a third of opening it; one
  // that fails (its process is gone) is closed and the file opened anew.
  // The file is kept open in `held` when `keep` is true and the root is
  // procfs (a fixture file may be replaced, which a held one would miss).
  bool read(std::int32_t pid, const char *name, HeldProcessFile &held,
            bool keep, std::string &buffer, std::size_t cap);

  // stat(2) of `name` under the process's directory (its directory itself
  // for an empty name), following links.
  bool stat(std::int32_t pid, const char *name, struct stat &out);

  // The same through `held`, a path-only descriptor of `name` kept open
  // (under the conditions of read) so that the next stat skips the lookup;
  // one whose process is gone fails and is looked up anew.
  bool stat(std::int32_t pid, const char *name, HeldProcessFile &held,
            bool keep, struct stat &out);

  // The target of the link `name` under the process's directory.
  std::optional<std::string> readLink(std::int32_t pid, const char *name);

  // A stream over the process's directory `name`; null when it cannot be
  // opened.
  UniqueDir openDirectory(std::int32_t pid, const char *name);

private:
  // The root's descriptor, -1 when it cannot be opened.
  int descriptor();

  std::filesystem::path root_;
  UniqueDir dir_;
  UniqueFd loadavg_;
  std::string small_;
  // On procfs every per-process file is a kernel file, so the check that a
  // file is regular (against a FIFO planted in a fixture tree) is skipped.
  bool procfs_ = false;
};

} // namespace twk
