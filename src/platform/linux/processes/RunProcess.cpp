#include "platform/linux/processes/RunProcess.h"

#include "platform/UniqueFd.h"
#include "support/Utf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

extern char **environ;

namespace twk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGraceSeconds = 0.5;
// How often the child's state is looked at while its output is quiet.
constexpr int kPollMilliseconds = 10;

class SpawnFileActions {
public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_)
      ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions &) = delete;
  SpawnFileActions &operator=(const SpawnFileActions &) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_)
      ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t *get() { return &attr_; }

private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// The helper's environment with LC_ALL replaced by "C".
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0)
      env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> p;
  p.reserve(strings.size() + 1);
  for (auto &s : strings)
    p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The running child: its pid (also its process group) and the read end of
// its standard output. Exit is detected without reaping, so the pid and the
// group id stay reserved until the child is reaped and signals can never
// reach an unrelated process.
class Child {
public:
  Child(pid_t pid, UniqueFd out) : pid_(pid), out_(std::move(out)) {}
  ~Child() { reap(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool exited() {
    if (exited_)
      return true;
    siginfo_t info{};
    int r;
    do
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                   WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    // An error here means the child is not ours to wait for any more.
    exited_ = r < 0 || info.si_pid == pid_;
    return exited_;
  }

  void signalGroup(int sig) const { ::kill(-pid_, sig); }

  // Reads what the pipe holds, waiting at most `waitMs` for it to become
  // readable. Once every writer has closed it, only waits.
  void drain(int waitMs) {
    if (out_.get() < 0) {
      ::poll(nullptr, 0, waitMs);
      return;
    }
    pollfd p{out_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r > 0)
      readAvailable();
  }

  // Reads until the pipe is empty or closed, without blocking.
  void readAvailable() {
    char buf[65536];
    while (out_.get() >= 0) {
      const ssize_t n = ::read(out_.get(), buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n == 0 || errno != EAGAIN)
        out_.reset();
      return;
    }
  }

  // Drains output until the child exits or `until` passes (`until`
  // empty: until it exits).
  void runUntil(std::optional<Clock::time_point> until) {
    while (!exited()) {
      int waitMs = kPollMilliseconds;
      if (until) {
        const auto left = *until - Clock::now();
        if (left <= Clock::duration::zero())
          return;
        const auto ms =
            std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (ms < waitMs)
          waitMs = static_cast<int>(ms);
      }
      drain(waitMs);
    }
  }

  std::string takeOutput() { return std::move(output_); }

private:
  void reap() {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid_;
  UniqueFd out_;
  bool exited_ = false;
  std::string output_;
};

Clock::time_point deadlineAfter(double seconds) {
  if (!(seconds > 0))
    return Clock::now();
  // About thirty years stands for "no limit" and cannot overflow.
  seconds = std::min(seconds, 1e9);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds));
}

} // namespace

std::optional<pid_t> spawnProcess(const std::string &path,
                                  const std::vector<std::string> &arguments,
                                  ChildStreams streams) {
  SpawnFileActions actions;
  SpawnAttributes attr;
  if (!actions.ok() || !attr.ok())
    return std::nullopt;
  // dup2 clears close-on-exec on the copy; everything above 2 is closed so
  // the child inherits nothing else, even a descriptor a library leaked
  // (libcurl's wake-up socket pair is not close-on-exec) or one the
  // helper's own parent left open.
  auto stream = [&](int target, int fd, int flags) {
    return fd >= 0
               ? ::posix_spawn_file_actions_adddup2(actions.get(), fd, target)
               : ::posix_spawn_file_actions_addopen(actions.get(), target,
                                                    "/dev/null", flags, 0);
  };
  if (stream(0, streams.in, O_RDONLY) != 0 ||
      stream(1, streams.out, O_WRONLY) != 0 || stream(2, -1, O_WRONLY) != 0 ||
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0)
    return std::nullopt;

  // A group of its own, so a time-out stops everything it started; default
  // signal dispositions (the helper ignores SIGPIPE) and nothing blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP |
                                                 POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETSIGMASK) != 0 ||
      ::posix_spawnattr_setpgroup(attr.get(), 0) != 0 ||
      ::posix_spawnattr_setsigdefault(attr.get(), &all) != 0 ||
      ::posix_spawnattr_setsigmask(attr.get(), &none) != 0)
    return std::nullopt;

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(path);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto argvPointers = pointers(argv);
  auto env = childEnvironment();
  auto envPointers = pointers(env);

  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(),
                    argvPointers.data(), envPointers.data()) != 0)
    return std::nullopt;
  return pid;
}

std::optional<std::string> runProcess(const std::string &path,
                                      const std::vector<std::string> &arguments,
                                      double timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::nullopt;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0)
    return std::nullopt;
  const auto pid =
      spawnProcess(path, arguments, ChildStreams{-1, writeEnd.get()});
  if (!pid)
    return std::nullopt;
  const auto deadline = deadlineAfter(timeout);
  writeEnd.reset();

  Child child(*pid, std::move(readEnd));
  child.runUntil(deadline);
  if (!child.exited()) {
    child.signalGroup(SIGTERM);
    child.runUntil(deadlineAfter(kGraceSeconds));
    if (!child.exited()) {
      child.signalGroup(SIGKILL);
      child.runUntil(std::nullopt);
    }
  }
  // Everything the child wrote before it ended is in the pipe now. A
  // descendant that still holds the pipe open cannot keep the call waiting:
  // what is there is taken, and the child is reaped when `child` goes.
  child.readAvailable();
  return utf8::repair(child.takeOutput());
}

} // namespace twk
