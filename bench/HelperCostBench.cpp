// What the whole helper costs the machine. The built helper runs in private
// network and pid namespaces (with their own /proc), so that nothing else on
// the machine reaches its figures, and is asked for its snapshot once a
// second, beside the Prometheus node exporter scraped once a second when it
// is installed. Prints CPU milliseconds per second, resident memory and
// wake-ups per second of both, and their ratios, measured in the same run:
// - as the namespace is, and with 10,000 TIME_WAIT sockets;
// - a process holding 20,000 sockets (or what the hard descriptor limit
//   allows) held still, then with its count changing every second: the
//   helper's CPU of the two, and how far its network ranking strays from
//   the true count;
// - 500, 2,000 and 5,000 extra processes: the helper's CPU per process per
//   tick beside the held floor (a bare loop holding each /proc/PID/stat
//   open, reading it again and counting descriptors with fstat);
// - its resident memory once the 5,000 are gone, for a minute;
// - the 5,000 again with a second helper whose descriptor limit is below
//   what holding them all needs, side by side with the first.
//
// Needs the rights to make the namespaces (root); without them, says so and
// does nothing.
#include "HeldFloor.h"
#include "PrivateNamespaces.h"
#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/LinuxSocketList.h"
#include "platform/linux/processes/ProcessDirectories.h"
#include "platform/linux/session/OpenFileLimit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kHelperPort = 18932;
constexpr std::uint16_t kCappedHelperPort = 18933;
constexpr std::uint16_t kPeerPort = 9100;
constexpr const char *kPeerBinary = "/usr/bin/prometheus-node-exporter";
constexpr int kTimeWaitSockets = 10000;
constexpr int kChurnSockets = 20000;
constexpr int kChurnStep = 50; // sockets opened, then closed, each second
constexpr int kProcessCounts[] = {500, 2000, 5000};
// The second helper's limit: holding 5,000 processes' files needs more.
constexpr rlim_t kCappedLimit = 4096;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int listenOnLoopback(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::listen(s, 4096) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int connectTo(int listener) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(c, reinterpret_cast<sockaddr *>(&a), len) != 0) {
    ::close(c);
    return -1;
  }
  return c;
}

// One HTTP/1.1 GET on loopback; the answer, empty when none came.
std::string get(std::uint16_t port, const std::string &path,
                const std::string &header) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{2, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header +
                                "Connection: close\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[65536];
      ssize_t n = 0;
      while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
        answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  return answer;
}

// The value the snapshot's network ranking gives `pid`, if it lists it.
std::optional<double> networkValue(const std::string &snapshot, pid_t pid) {
  const auto network = snapshot.find("\"network\":[");
  if (network == std::string::npos)
    return std::nullopt;
  const auto end = snapshot.find(']', network);
  const std::string row = "{\"pid\":" + std::to_string(pid) + ",";
  const auto at = snapshot.find(row, network);
  if (at == std::string::npos || at > end)
    return std::nullopt;
  const auto value = snapshot.find("\"value\":", at);
  if (value == std::string::npos || value > end)
    return std::nullopt;
  return std::strtod(snapshot.c_str() + value + 8, nullptr);
}

// CPU seconds, resident bytes and wake-ups of a process's threads.
struct Usage {
  double cpu = 0;
  std::uint64_t rss = 0;
  std::uint64_t switches = 0;
};

std::optional<Usage> usageOf(pid_t pid) {
  const fs::path dir = "/proc/" + std::to_string(pid);
  const auto status = twk::readFile(dir / "status");
  if (!status)
    return std::nullopt;
  Usage u;
  const auto rss = status->find("VmRSS:");
  if (rss != std::string::npos)
    u.rss = std::stoull(status->substr(rss + 6)) * 1024;
  for (const auto &task : twk::listDirectory(dir / "task")) {
    // Nanoseconds on a CPU, far finer than the clock ticks of "stat"; the
    // threads of both processes live as long as the process.
    if (const auto sched = twk::readFile(dir / "task" / task / "schedstat"))
      u.cpu += std::stod(*sched) * 1e-9;
    const auto taskStatus = twk::readFile(dir / "task" / task / "status");
    if (!taskStatus)
      continue;
    // Going to sleep and being woken; being preempted on a busy machine
    // is not a wake-up.
    constexpr std::string_view key = "\nvoluntary_ctxt_switches:";
    const auto k = taskStatus->find(key);
    if (k != std::string::npos)
      u.switches += std::stoull(taskStatus->substr(k + key.size()));
  }
  return u;
}

struct Figures {
  double cpuMsPerSecond = 0;
  double rssMB = 0;
  double wakeupsPerSecond = 0;
};

// Usage over `length`, polling `polls` (port, path, header) once a second.
struct Polled {
  pid_t pid;
  std::uint16_t port;
  std::string path;
  std::string header;
};

// `seen` gets the first target's answer and the time of each poll.
std::vector<Figures>
measure(const std::vector<Polled> &targets, std::chrono::seconds length,
        bool poll, const std::function<void(const std::string &)> &seen = {},
        const std::function<void()> &everySecond = {}) {
  std::vector<Usage> before;
  for (const auto &t : targets)
    before.push_back(usageOf(t.pid).value_or(Usage{}));
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (std::chrono::steady_clock::now() - start < length) {
    if (everySecond)
      everySecond();
    if (poll)
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].port == 0)
          continue; // measured, never asked
        const std::string answer =
            get(targets[i].port, targets[i].path, targets[i].header);
        if (i == 0 && seen)
          seen(answer);
      }
    next += 1s;
    std::this_thread::sleep_until(next);
  }
  const double elapsed = seconds(std::chrono::steady_clock::now() - start);
  std::vector<Figures> out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Usage after = usageOf(targets[i].pid).value_or(Usage{});
    out.push_back(Figures{
        (after.cpu - before[i].cpu) * 1000 / elapsed,
        static_cast<double>(after.rss) / (1 << 20),
        static_cast<double>(after.switches - before[i].switches) / elapsed});
  }
  return out;
}

pid_t spawn(const std::string &binary, const std::vector<std::string> &args,
            const std::vector<std::string> &env, rlim_t openFiles = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (openFiles > 0) {
      const rlimit limit{openFiles, openFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    for (const auto &e : env)
      ::putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv{const_cast<char *>(binary.c_str())};
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Connections whose client side closed first: TIME_WAIT entries held by no
// process. They last a minute.
void makeTimeWait(int count) {
  const int listener = listenOnLoopback(0);
  for (int i = 0; i < count; ++i) {
    const int c = connectTo(listener);
    const int a = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0)
      ::close(c);
    if (a >= 0)
      ::close(a);
  }
  ::close(listener);
}

// Idle processes, forked until `extra` exist.
void growProcesses(std::vector<pid_t> &children, std::size_t extra) {
  while (children.size() < extra) {
    const pid_t pid = ::fork();
    if (pid < 0)
      break;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;)
        ::pause();
    }
    children.push_back(pid);
  }
}

void endProcesses(std::vector<pid_t> &children) {
  for (const pid_t c : children)
    ::kill(c, SIGKILL);
  for (const pid_t c : children)
    ::waitpid(c, nullptr, 0);
  children.clear();
}

// A process holding `sockets` UDP sockets that opens kChurnStep more, or
// closes them, whenever it is told (a byte on its pipe), and answers once
// done.
struct SocketHolder {
  pid_t pid = -1;
  int control = -1;
  int done = -1;
  int sockets = 0; // what it holds now

  explicit SocketHolder(int count) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
      return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<int> held, extra;
      for (int i = 0; i < count; ++i)
        held.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      char c = 'r';
      (void)!::write(up[1], &c, 1);
      while (::read(down[0], &c, 1) == 1) {
        if (extra.empty())
          for (int i = 0; i < kChurnStep; ++i)
            extra.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        else
          for (const int fd : std::exchange(extra, {}))
            ::close(fd);
        (void)!::write(up[1], &c, 1);
      }
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    control = down[1];
    done = up[0];
    char c;
    if (::read(done, &c, 1) == 1)
      sockets = count;
  }
  void toggle() {
    char c = 't';
    if (::write(control, &c, 1) == 1 && ::read(done, &c, 1) == 1) {
      more = !more;
      sockets += more ? kChurnStep : -kChurnStep;
    }
  }
  bool more = false;
  ~SocketHolder() {
    ::close(control);
    ::close(done);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Median CPU time of one call, on this thread.
template <class F> double medianMs(F &&f, int runs = 9) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    f();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    t.push_back(static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 +
                static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-6);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void printListingCost() {
  twk::LinuxSocketList list{twk::SystemRoots{}};
  std::string buffer;
  const double listing = medianMs([&] { list.listing(); });
  const double fresh =
      medianMs([&] { twk::LinuxSocketList(twk::SystemRoots{}).listing(); });
  const double tables = medianMs([&] {
    twk::readFileInto("/proc/net/tcp", buffer, 256u << 20);
    twk::readFileInto("/proc/net/tcp6", buffer, 256u << 20);
  });
  std::printf("  socket listing %.2f ms (first look %.2f ms); reading tcp and "
              "tcp6 once %.2f ms\n",
              listing, fresh, tables);
}

void printRow(const char *who, const Figures &f) {
  std::printf("  %-14s %7.2f ms/s  %6.1f MB  %6.1f wake-ups/s\n", who,
              f.cpuMsPerSecond, f.rssMB, f.wakeupsPerSecond);
}

struct Helper {
  pid_t pid = -1;
  Polled polled;
  fs::path home;
};

// Starts a helper on `port` with a container of its own under `home`;
// pid -1 when it did not come up.
Helper startHelper(const std::string &binary, const fs::path &home,
                   std::uint16_t port, rlim_t openFiles = 0) {
  fs::create_directories(home);
  const std::string container = (home / "container").string();
  Helper h;
  h.home = home;
  h.pid = spawn(binary, {},
                {"TWK_APP_GROUP_CONTAINER=" + container,
                 "TWK_DEFAULTS_FILE=" + (home / "defaults.json").string(),
                 "TWK_HTTP_PORT=" + std::to_string(port),
                 "TWK_IP_SERVICE_URL=https://127.0.0.1:9/"},
                openFiles);
  // The token appears once the helper is up.
  std::string token;
  for (int i = 0; i < 100 && token.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    token = twk::readFile(fs::path(container) / "helper-token").value_or("");
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == ' '))
    token.pop_back();
  if (token.empty()) {
    stop(h.pid);
    h.pid = -1;
  }
  h.polled = {h.pid, port, "/api/snapshot", "X-TWK-Token: " + token + "\r\n"};
  return h;
}

double rssMB(pid_t pid) {
  return static_cast<double>(usageOf(pid).value_or(Usage{}).rss) / (1 << 20);
}

std::string loadAverage() {
  const auto text = twk::readFile("/proc/loadavg").value_or("?");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Never polled, the helper may wake at most this often, all its threads
// together: one timer firing per pass, and the sampler's tick.
constexpr double kIdleWakeupsTarget = 3.0;

int runInNamespaces(std::chrono::seconds length, const std::string &binary,
                    bool neverPolledOnly, bool processesOnly) {
  if (!twk::bench::setUpPrivateNamespaces()) {
    std::printf("helper_cost_bench: cannot set up the namespaces (%s); "
                "skipped\n",
                std::strerror(errno));
    return 0;
  }
  twk::raiseOpenFileLimit(1 << 20);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);

  const fs::path home = fs::temp_directory_path() /
                        ("twk-cost-bench-" + std::to_string(::getpid()));
  Helper helper = startHelper(binary, home / "a", kHelperPort);
  const bool peer = ::access(kPeerBinary, X_OK) == 0;
  const pid_t peerPid = peer ? spawn(kPeerBinary,
                                     {"--web.listen-address=127.0.0.1:" +
                                      std::to_string(kPeerPort)},
                                     {})
                             : -1;
  if (helper.pid < 0) {
    std::printf("helper_cost_bench: the helper did not start\n");
    stop(peerPid);
    fs::remove_all(home);
    return 1;
  }
  std::vector<Polled> targets{helper.polled};
  if (peer)
    targets.push_back({peerPid, kPeerPort, "/metrics", ""});
  std::this_thread::sleep_for(3s);

  std::printf("private network and pid namespaces; %d s per figure; load "
              "average %s at the start; %s; descriptor limit %llu\n",
              static_cast<int>(length.count()), loadAverage().c_str(),
              peer ? "peer: prometheus-node-exporter"
                   : "no peer installed (prometheus-node-exporter)",
              static_cast<unsigned long long>(limit.rlim_max));
  {
    const auto idle = measure({targets[0]}, length, /*poll=*/false);
    std::printf("helper never polled:\n");
    printRow("helper", idle[0]);
    std::printf("  wake-ups/s never polled: %.2f (target: at most %.0f) %s\n",
                idle[0].wakeupsPerSecond, kIdleWakeupsTarget,
                idle[0].wakeupsPerSecond <= kIdleWakeupsTarget ? "met"
                                                               : "NOT met");
  }
  if (neverPolledOnly) {
    stop(helper.pid);
    stop(peerPid);
    fs::remove_all(home);
    return 0;
  }
  const auto scenario = [&](const std::string &name) {
    const auto f = measure(targets, length, /*poll=*/true);
    std::printf("%s, polled once a second:\n", name.c_str());
    printRow("helper", f[0]);
    if (peer) {
      printRow("node exporter", f[1]);
      std::printf("  ratio helper/peer: CPU %.2f, RSS %.2f\n",
                  f[0].cpuMsPerSecond / f[1].cpuMsPerSecond,
                  f[0].rssMB / f[1].rssMB);
    }
    return f[0];
  };

  const Figures base = scenario("as the namespace is");
  const double startRss = base.rssMB;
  if (!processesOnly) {
    printListingCost();
    makeTimeWait(kTimeWaitSockets);
    const Figures timeWait =
        scenario("with 10,000 TIME_WAIT sockets in the namespace");
    std::printf("  TIME_WAIT changes the helper's CPU by %+.0f %%\n",
                (timeWait.cpuMsPerSecond / base.cpuMsPerSecond - 1) * 100);

    {
      const int sockets = static_cast<int>(std::min<rlim_t>(
          kChurnSockets, limit.rlim_cur > 200 ? limit.rlim_cur - 200 : 0));
      SocketHolder holder(sockets);
      std::printf("a process holding %d sockets (measured after the helper's "
                  "first look):\n",
                  holder.sockets);
      std::this_thread::sleep_for(5s);
      // As long as the churning figure, so both hold as many full reads.
      const auto churnLength = std::max(length, std::chrono::seconds(70));
      const auto stillFigures = measure(targets, churnLength, true);
      const Figures still = stillFigures[0];
      std::printf("  held still, polled once a second (%d s):\n",
                  static_cast<int>(churnLength.count()));
      printRow("helper", still);
      if (peer)
        printRow("node exporter", stillFigures[1]);
      // Each answer against the counts of the last three seconds: the
      // ranking is a tick old at most.
      std::vector<std::pair<double, int>> truth; // (seconds, sockets)
      double worst = 0, lastExact = 0, longestInexact = 0, listedFor = 0;
      const auto t0 = std::chrono::steady_clock::now();
      const auto now = [&] {
        return seconds(std::chrono::steady_clock::now() - t0);
      };
      const auto f = measure(
          targets, churnLength, true,
          [&](const std::string &answer) {
            const auto value = networkValue(answer, holder.pid);
            if (!value)
              return;
            ++listedFor;
            double nearest = 1e9;
            for (const auto &[when, count] : truth)
              if (now() - when <= 3.0)
                nearest = std::min(nearest, std::abs(*value - count) / count);
            worst = std::max(worst, nearest);
            if (nearest == 0)
              lastExact = now();
            longestInexact = std::max(longestInexact, now() - lastExact);
          },
          [&] {
            holder.toggle();
            truth.emplace_back(now(), holder.sockets);
          });
      std::printf("  its count changing by %d every second, polled once a "
                  "second (%d s):\n",
                  kChurnStep, static_cast<int>(churnLength.count()));
      printRow("helper", f[0]);
      if (peer)
        printRow("node exporter", f[1]);
      std::printf("  ratio churning/held still: CPU %.2f; network ranking at "
                  "most %.2f %% off the true count, never longer than %.0f s "
                  "without the exact count (%.0f answers listed it)\n",
                  f[0].cpuMsPerSecond / still.cpuMsPerSecond, worst * 100,
                  longestInexact, listedFor);
    }
  }

  std::vector<pid_t> children;
  double perProcess5000 = 0;
  for (const int count : kProcessCounts) {
    growProcesses(children, static_cast<std::size_t>(count));
    const auto [floorPid, held] = bench::startHeldFloor();
    std::this_thread::sleep_for(5s);
    std::vector<Polled> withFloor = targets;
    withFloor.push_back({floorPid, 0, "", ""});
    const auto f = measure(withFloor, length, /*poll=*/true);
    ::kill(floorPid, SIGKILL);
    ::waitpid(floorPid, nullptr, 0);
    std::printf("with %zu extra processes, polled once a second:\n",
                children.size());
    printRow("helper", f[0]);
    if (peer) {
      printRow("node exporter", f[1]);
      std::printf("  ratio helper/peer: CPU %.2f, RSS %.2f\n",
                  f[0].cpuMsPerSecond / f[1].cpuMsPerSecond,
                  f[0].rssMB / f[1].rssMB);
    }
    // A tick every 2 s: what the extra processes add to the helper's, and
    // the floor's whole tick over the processes it holds.
    const double perProcess = (f[0].cpuMsPerSecond - base.cpuMsPerSecond) * 2 *
                              1000 / static_cast<double>(children.size());
    const double floor = f.back().cpuMsPerSecond * 2 * 1000 /
                         static_cast<double>(std::max<std::size_t>(held, 1));
    if (count == 5000)
      perProcess5000 = perProcess;
    std::printf("  per process per tick: helper %.2f us, held floor %.2f us "
                "(at the same pace beside it; %.2f us in a tight loop), "
                "ratio %.2f\n",
                perProcess, floor, bench::heldFloorMicroseconds(),
                perProcess / floor);
  }

  const double peakRss = rssMB(helper.pid);
  endProcesses(children);
  std::printf("resident memory: %.1f MB in the first half minute, %.1f MB "
              "with 5,000 extra processes; after they end:",
              startRss, peakRss);
  for (int second = 0; second <= 60; second += 10) {
    std::printf(" %ds %.1f MB%s", second, rssMB(helper.pid),
                second < 60 ? "," : "\n");
    std::fflush(stdout);
    if (second < 60) {
      // Polled as before meanwhile.
      measure({targets[0]}, 10s, true);
    }
  }
  std::printf("  a minute after the peak: %+.1f MB from the start\n",
              rssMB(helper.pid) - startRss);

  {
    growProcesses(children, 5000);
    Helper capped =
        startHelper(binary, home / "b", kCappedHelperPort, kCappedLimit);
    if (capped.pid > 0) {
      std::this_thread::sleep_for(5s);
      const auto f =
          measure({helper.polled, capped.polled}, length, /*poll=*/true);
      std::printf("5,000 extra processes, two helpers side by side, the "
                  "second with a descriptor limit of %llu (it holds %zu "
                  "files in all):\n",
                  static_cast<unsigned long long>(kCappedLimit),
                  twk::heldFileLimit(kCappedLimit));
      printRow("helper", f[0]);
      printRow("capped helper", f[1]);
      std::printf("  ratio capped/held: CPU %.2f (the first helper alone "
                  "at 5,000: %.2f us per process per tick)\n",
                  f[1].cpuMsPerSecond / f[0].cpuMsPerSecond, perProcess5000);
      stop(capped.pid);
    } else {
      std::printf("the capped helper did not start\n");
    }
    endProcesses(children);
  }

  stop(helper.pid);
  stop(peerPid);
  fs::remove_all(home);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Optional arguments: seconds per figure, and the helper binary;
  // --never-polled anywhere stops after the first figure, --processes
  // leaves out the socket cases.
  std::vector<std::string> args;
  bool neverPolledOnly = false;
  bool processesOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--never-polled")
      neverPolledOnly = true;
    else if (std::string_view(argv[i]) == "--processes")
      processesOnly = true;
    else
      args.emplace_back(argv[i]);
  }
  const auto length = std::chrono::seconds(
      std::max(2, args.size() > 0 ? std::atoi(args[0].c_str()) : 20));
  const std::string helper = args.size() > 1 ? args[1] : TWK_HELPER_BINARY;
  if (::unshare(CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS) != 0) {
    std::printf("helper_cost_bench: needs the rights to make private network "
                "and pid namespaces (root) (%s); skipped\n",
                std::strerror(errno));
    return 0;
  }
  // The first child is the new pid namespace's first process; when it ends,
  // everything started in the namespace ends with it.
  std::fflush(stdout);
  const pid_t inside = ::fork();
  if (inside < 0)
    return 1;
  if (inside == 0) {
    std::signal(SIGPIPE, SIG_IGN);
    const int status =
        runInNamespaces(length, helper, neverPolledOnly, processesOnly);
    std::fflush(stdout);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(inside, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
