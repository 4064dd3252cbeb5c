// The floor of a top-process tick's per-process work, for the benchmarks
// to print beside what the sampler costs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// The floor of a tick's per-process work, in µs per process: every process
// of the namespace's /proc with its stat held open and read again from the
// start, and its descriptor directory held as a path and asked its size.
inline double heldFloorMicroseconds(int ticks = 9) {
  struct Held {
    int stat;
    int fds;
  };
  std::vector<Held> held;
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != name.npos)
      continue;
    const int stat = ::open((e.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    const int fds = ::open((e.path() / "fd").c_str(), O_PATH | O_CLOEXEC);
    if (stat >= 0 && fds >= 0)
      held.push_back({stat, fds});
    else {
      if (stat >= 0)
        ::close(stat);
      if (fds >= 0)
        ::close(fds);
    }
  }
  if (held.empty())
    return 0;
  char buffer[4096];
  std::vector<double> t;
  for (int i = 0; i < ticks; ++i) {
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (const Held &h : held) {
      (void)!::pread(h.stat, buffer, sizeof buffer, 0);
      struct stat st {};
      ::fstat(h.fds, &st);
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    t.push_back((static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 +
                 static_cast<double>(b.tv_nsec - a.tv_nsec)) /
                1e3 / static_cast<double>(held.size()));
  }
  for (const Held &h : held) {
    ::close(h.stat);
    ::close(h.fds);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A process doing the floor's work at the sampler's pace: it holds the
// files of every process of /proc as it is now and then goes over them every
// `periodSeconds`, so its CPU use can be measured beside the helper's, under
// the same conditions. Returns its pid and how many processes it holds.
inline std::pair<pid_t, std::size_t>
startHeldFloor(double periodSeconds = 2.0) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0)
    return {-1, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<std::pair<int, int>> held;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != name.npos)
        continue;
      const int stat =
          ::open((e.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
      const int fds = ::open((e.path() / "fd").c_str(), O_PATH | O_CLOEXEC);
      if (stat >= 0 && fds >= 0)
        held.emplace_back(stat, fds);
    }
    const std::size_t count = held.size();
    (void)!::write(ready[1], &count, sizeof count);
    char buffer[4096];
    const auto period = std::chrono::duration<double>(periodSeconds);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      for (const auto &[stat, fds] : held) {
        (void)!::pread(stat, buffer, sizeof buffer, 0);
        struct stat st {};
        ::fstat(fds, &st);
      }
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          period);
      std::this_thread::sleep_until(next);
    }
  }
  ::close(ready[1]);
  std::size_t count = 0;
  if (pid < 0 || ::read(ready[0], &count, sizeof count) != sizeof count)
    count = 0;
  ::close(ready[0]);
  return {pid, count};
}

} // namespace bench
