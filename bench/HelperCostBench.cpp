// What the whole helper costs the machine: the built helper runs in a
// private network namespace and is asked for its snapshot once a second,
// beside the Prometheus node exporter scraped once a second when it is
// installed. Prints CPU milliseconds per second, resident memory and
// wake-ups per second of both, and their ratios, measured in the same run:
// once as the machine is, once with 10,000 TIME_WAIT sockets in the
// namespace, once with 500 extra processes holding 4,000 loopback sockets.
// Also prints what one socket listing costs beside one read of the kernel's
// TCP tables, which is what the listing avoids.
//
// Needs root (for the namespace); without it, says so and does nothing.
#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/LinuxSocketList.h"
#include "platform/linux/session/OpenFileLimit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kHelperPort = 18932;
constexpr std::uint16_t kPeerPort = 9100;
constexpr const char *kPeerBinary = "/usr/bin/prometheus-node-exporter";
constexpr int kTimeWaitSockets = 10000;
constexpr int kExtraProcesses = 500;
constexpr int kConnectionsPerProcess = 4; // two sockets each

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

// One HTTP/1.1 GET on loopback; true when an answer came.
bool get(std::uint16_t port, const std::string &path,
         const std::string &header) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{2, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = false;
  if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header +
                                "Connection: close\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[65536];
      ssize_t n = 0;
      while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
        answered = true;
    }
  }
  ::close(s);
  return answered;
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

std::vector<Figures> measure(const std::vector<Polled> &targets,
                             std::chrono::seconds length, bool poll) {
  std::vector<Usage> before;
  for (const auto &t : targets)
    before.push_back(usageOf(t.pid).value_or(Usage{}));
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (std::chrono::steady_clock::now() - start < length) {
    if (poll)
      for (const auto &t : targets)
        get(t.port, t.path, t.header);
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
            const std::vector<std::string> &env) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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

bool bringUpLoopback() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  const bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0 &&
                  (r.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &r) == 0);
  ::close(s);
  return ok;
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

// Idle processes, each holding a listener and a few connections to it.
std::vector<pid_t> makeBusyMachine() {
  std::vector<pid_t> children;
  for (int i = 0; i < kExtraProcesses; ++i) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
      break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int listener = listenOnLoopback(0);
      for (int c = 0; c < kConnectionsPerProcess; ++c) {
        connectTo(listener);
        ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
      // The parent sees the pipe close if this byte cannot be written.
      [[maybe_unused]] const ssize_t sent = ::write(ready[1], "x", 1);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char x;
    // A child that died early closes its end: nothing to wait for then.
    [[maybe_unused]] const ssize_t got = ::read(ready[0], &x, 1);
    ::close(ready[0]);
    children.push_back(pid);
  }
  return children;
}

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

} // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Optional arguments: seconds per figure, and the helper binary.
  const auto length =
      std::chrono::seconds(std::max(2, argc > 1 ? std::atoi(argv[1]) : 20));
  const std::string helper = argc > 2 ? argv[2] : TWK_HELPER_BINARY;
  if (::geteuid() != 0) {
    std::printf("helper_cost_bench: needs root for a private network "
                "namespace; skipped\n");
    return 0;
  }
  if (::unshare(CLONE_NEWNET) != 0 || !bringUpLoopback()) {
    std::printf("helper_cost_bench: cannot make a private network namespace "
                "(%s); skipped\n",
                std::strerror(errno));
    return 0;
  }
  twk::raiseOpenFileLimit();

  const fs::path home = fs::temp_directory_path() /
                        ("twk-cost-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  const std::string container = (home / "container").string();
  const pid_t helperPid =
      spawn(helper, {},
            {"TWK_APP_GROUP_CONTAINER=" + container,
             "TWK_DEFAULTS_FILE=" + (home / "defaults.json").string(),
             "TWK_HTTP_PORT=" + std::to_string(kHelperPort),
             "TWK_IP_SERVICE_URL=https://127.0.0.1:9/"});
  const bool peer = ::access(kPeerBinary, X_OK) == 0;
  const pid_t peerPid = peer ? spawn(kPeerBinary,
                                     {"--web.listen-address=127.0.0.1:" +
                                      std::to_string(kPeerPort)},
                                     {})
                             : -1;

  // The token appears once the helper is up.
  std::string token;
  for (int i = 0; i < 100 && token.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    token = twk::readFile(fs::path(container) / "helper-token").value_or("");
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == ' '))
    token.pop_back();
  if (token.empty()) {
    std::printf("helper_cost_bench: the helper did not start\n");
    stop(helperPid);
    stop(peerPid);
    fs::remove_all(home);
    return 1;
  }
  std::vector<Polled> targets{{helperPid, kHelperPort, "/api/snapshot",
                               "X-TWK-Token: " + token + "\r\n"}};
  if (peer)
    targets.push_back({peerPid, kPeerPort, "/metrics", ""});
  std::this_thread::sleep_for(3s);

  std::printf("%d s per figure; %s\n", static_cast<int>(length.count()),
              peer ? "peer: prometheus-node-exporter"
                   : "no peer installed (prometheus-node-exporter)");
  {
    const auto idle = measure({targets[0]}, length, /*poll=*/false);
    std::printf("helper never polled:\n");
    printRow("helper", idle[0]);
  }
  const auto scenario = [&](const char *name) {
    const auto f = measure(targets, length, /*poll=*/true);
    std::printf("%s, polled once a second:\n", name);
    printRow("helper", f[0]);
    if (peer) {
      printRow("node exporter", f[1]);
      std::printf("  ratio helper/peer: CPU %.2f, RSS %.2f\n",
                  f[0].cpuMsPerSecond / f[1].cpuMsPerSecond,
                  f[0].rssMB / f[1].rssMB);
    }
    printListingCost();
    return f[0];
  };

  const Figures base = scenario("as the machine is");
  makeTimeWait(kTimeWaitSockets);
  const Figures timeWait =
      scenario("with 10,000 TIME_WAIT sockets in the namespace");
  std::printf("  TIME_WAIT changes the helper's CPU by %+.0f %%\n",
              (timeWait.cpuMsPerSecond / base.cpuMsPerSecond - 1) * 100);
  const auto children = makeBusyMachine();
  std::printf("(%zu extra processes, %zu loopback sockets; measured after "
              "the helper's first look at them)\n",
              children.size(),
              children.size() * (2 * kConnectionsPerProcess + 1));
  std::this_thread::sleep_for(5s);
  scenario("with 500 extra processes and 4,000 sockets");
  for (const pid_t c : children)
    ::kill(c, SIGKILL);
  for (const pid_t c : children)
    ::waitpid(c, nullptr, 0);

  stop(helperPid);
  stop(peerPid);
  fs::remove_all(home);
  return 0;
}
