// What a request to the built helper costs, beside a floor measured in the
// same run: requests per second, latency and server CPU per request for
// ping and snapshot with 1 and 16 clients (one request per connection). The
// floor is a minimal single-threaded C server (accept, one read, one write
// of a response of the same size, close). Also the helper's wake-ups per
// second while nobody polls it (voluntary context switches of all its
// threads) and its thread count after 16 clients.
//
//   http_bench [--seconds S] [--idle S] [--helper PATH]
//
// Runs in private network, pid and mount namespaces, so no other process
// connects, is listed or skews the figures; without the rights for them
// (root) it says so and does nothing.
#include "LoopbackConnect.h"
#include "PrivateNamespaces.h"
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
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using twk::bench::connectLoopback;

constexpr std::uint16_t kHelperPort = 18932;

std::string readAll(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One request on a new connection, read until the server closes. The
// number of bytes received, or nothing on any failure.
std::optional<std::size_t> oneRequest(std::uint16_t port,
                                      const std::string &request) {
  const int fd = connectLoopback(port);
  if (fd < 0)
    return std::nullopt;
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  std::size_t received = 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    received += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || received == 0)
    return std::nullopt;
  return received;
}

std::string responseOf(std::uint16_t port, const std::string &request) {
  const int fd = connectLoopback(port);
  std::string out;
  if (fd < 0)
    return out;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// CPU seconds of a whole process, every thread included (ended ones too).
double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 ||
      ::clock_gettime(clock, &ts) != 0)
    return 0;
  return static_cast<double>(ts.tv_sec) +
         static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Voluntary context switches of every thread of `pid`: each is a wake-up
// (the thread slept and was woken); preemption on a busy machine is not.
std::uint64_t wakeups(pid_t pid) {
  std::uint64_t total = 0;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : fs::directory_iterator(tasks, error)) {
    const std::string status = readAll(task.path() / "status");
    constexpr std::string_view key = "\nvoluntary_ctxt_switches:";
    const auto at = status.find(key);
    if (at != std::string::npos)
      total += std::strtoull(status.c_str() + at + key.size(), nullptr, 10);
  }
  return total;
}

std::size_t threadCount(pid_t pid) {
  std::error_code error;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(
           "/proc/" + std::to_string(pid) + "/task", error);
       !error && it != fs::directory_iterator(); it.increment(error))
    ++n;
  return n;
}

struct Figures {
  double requestsPerSecond = 0;
  double p50Micros = 0;
  double p99Micros = 0;
  double cpuMicrosPerRequest = 0;
  std::size_t failures = 0;
};

// `clients` threads sending requests one after another for `seconds`;
// `server`'s CPU time over that, less its own idle rate, per request.
Figures measure(std::uint16_t port, pid_t server, double idleCpuPerSecond,
                const std::string &request, int clients, double seconds) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> failures{0};
  const double cpuBefore = cpuSeconds(server);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto &mine = latencies[static_cast<std::size_t>(c)];
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const auto got = oneRequest(port, request);
        const auto t1 = Clock::now();
        if (!got) {
          ++failures;
          continue;
        }
        mine.push_back(
            std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  for (auto &t : threads)
    t.join();
  const double elapsed =
      std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu =
      cpuSeconds(server) - cpuBefore - idleCpuPerSecond * elapsed;
  std::vector<double> all;
  for (auto &l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.failures = failures;
  if (all.empty())
    return f;
  f.requestsPerSecond = static_cast<double>(all.size()) / elapsed;
  f.p50Micros = all[all.size() / 2];
  f.p99Micros = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.cpuMicrosPerRequest =
      std::max(0.0, cpu) * 1e6 / static_cast<double>(all.size());
  return f;
}

// The floor, in a process of its own: one thread accepting, reading once,
// writing a fixed response and closing, with nothing else.
[[noreturn]] void serveFloor(int listener, const std::string &response) {
  char buf[16384];
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    if (::recv(fd, buf, sizeof buf, 0) > 0)
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

struct Floor {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

Floor startFloor(const std::string &response) {
  Floor floor;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&address),
                    &length) != 0) {
    ::close(listener);
    return floor;
  }
  floor.port = ntohs(address.sin_port);
  floor.pid = ::fork();
  if (floor.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    serveFloor(listener, response);
  }
  ::close(listener);
  return floor;
}

void stop(pid_t pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid)
      return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

pid_t spawnHelper(const std::string &binary, const fs::path &dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const std::string env[] = {
        "TWK_APP_GROUP_CONTAINER=" + (dir / "group").string(),
        "TWK_DEFAULTS_FILE=" + (dir / "defaults.json").string(),
        "TWK_HTTP_PORT=" + std::to_string(kHelperPort),
        // The public lookup goes to a closed port, never off the machine.
        "TWK_IP_SERVICE_URL=https://127.0.0.1:9/",
        "TWK_DIAGNOSTICS_URL=https://127.0.0.1:9/api/diagnostics",
    };
    for (const auto &e : env)
      ::putenv(const_cast<char *>(e.c_str()));
    ::execl(binary.c_str(), binary.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  return pid;
}

struct Arguments {
  double seconds = 3;
  double idleSeconds = 20;
  std::string helper = TWK_HELPER_BINARY;
};

// The first process of the new pid namespace: everything runs here.
int runInNamespaces(const Arguments &args) {
  if (!twk::bench::setUpPrivateNamespaces()) {
    std::printf("http_bench: cannot set up the namespaces (%s); skipped\n",
                std::strerror(errno));
    return 0;
  }
  twk::raiseOpenFileLimit();
  char pattern[] = "/tmp/http_bench.XXXXXX";
  if (!::mkdtemp(pattern))
    return EXIT_FAILURE;
  const fs::path dir = pattern;
  const pid_t helper = spawnHelper(args.helper, dir);

  std::string token;
  const auto ping = [&] {
    return "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-TWK-Token: " +
           token + "\r\n\r\n";
  };
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    token = readAll(dir / "group" / "helper-token");
    if (!token.empty() &&
        responseOf(kHelperPort, ping()).starts_with("HTTP/1.1 200 OK"))
      break;
    token.clear();
    std::this_thread::sleep_for(50ms);
  }
  if (token.empty()) {
    std::fprintf(stderr, "http_bench: the helper did not come up\n");
    stop(helper);
    fs::remove_all(dir);
    return EXIT_FAILURE;
  }
  // The first passes published and the first top-process tick done.
  std::this_thread::sleep_for(3s);

  double loadAverage[3] = {};
  ::getloadavg(loadAverage, 3);
  std::printf("http_bench: %s in private network, pid and mount namespaces, "
              "%u hardware threads, load average %.2f, %.1f s per figure\n",
              args.helper.c_str(), std::thread::hardware_concurrency(),
              loadAverage[0], args.seconds);

  const double idleCpu0 = cpuSeconds(helper);
  const std::uint64_t idleWakeups0 = wakeups(helper);
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(args.idleSeconds));
  const double idleElapsed =
      std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double idleCpuPerSecond = (cpuSeconds(helper) - idleCpu0) / idleElapsed;
  std::printf("never polled (%.0f s): %.2f wake-ups/s (target at most 3), "
              "%.2f ms/s of CPU, %zu threads\n",
              idleElapsed,
              static_cast<double>(wakeups(helper) - idleWakeups0) / idleElapsed,
              idleCpuPerSecond * 1e3, threadCount(helper));

  std::printf("\n%-9s %7s %9s %7s %7s %8s | %9s %7s %7s %8s | %10s %9s\n",
              "route", "clients", "req/s", "p50 us", "p99 us", "cpu us/r",
              "floor r/s", "p50 us", "p99 us", "cpu us/r", "throughput",
              "cpu/req");
  std::size_t mostThreads = 0;
  int status = 0;
  for (const char *path : {"/api/ping", "/api/snapshot"}) {
    const std::string request =
        std::string("GET ") + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-TWK-Token: " + token + "\r\n\r\n";
    const std::string sample = responseOf(kHelperPort, request);
    if (!sample.starts_with("HTTP/1.1 200 OK\r\n")) {
      std::fprintf(stderr, "%s: no 200 response\n", path);
      status = EXIT_FAILURE;
      break;
    }
    const Floor floor =
        startFloor(std::string(sample.size() - 2, 'x') + "\r\n");
    // The floor does nothing when idle.
    for (int clients : {1, 16}) {
      const Figures server = measure(kHelperPort, helper, idleCpuPerSecond,
                                     request, clients, args.seconds);
      mostThreads = std::max(mostThreads, threadCount(helper));
      const Figures base =
          measure(floor.port, floor.pid, 0, request, clients, args.seconds);
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
      std::printf("%-9s %7d %9.0f %7.0f %7.0f %8.1f | %9.0f %7.0f %7.0f %8.1f "
                  "| %10.2f %9.2f\n",
                  path + 5, clients, server.requestsPerSecond, server.p50Micros,
                  server.p99Micros, server.cpuMicrosPerRequest,
                  base.requestsPerSecond, base.p50Micros, base.p99Micros,
                  base.cpuMicrosPerRequest,
                  ratio(server.requestsPerSecond, base.requestsPerSecond),
                  ratio(server.cpuMicrosPerRequest, base.cpuMicrosPerRequest));
      if (server.failures || base.failures)
        std::printf("          (failed requests: helper %zu, floor %zu)\n",
                    server.failures, base.failures);
    }
    stop(floor.pid);
    std::printf("%-9s response %zu bytes\n", path + 5, sample.size());
  }
  std::printf("\ntargets at 16 clients: throughput at least 0.70 of the "
              "floor's, CPU per request at most 1.50 times the floor's; "
              "helper threads after 16 clients: %zu\n",
              mostThreads);
  stop(helper);
  fs::remove_all(dir);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds")
      args.seconds = std::max(0.5, std::atof(argv[i + 1]));
    else if (flag == "--idle")
      args.idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
    else if (flag == "--helper")
      args.helper = argv[i + 1];
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS) != 0) {
    std::printf("http_bench: cannot make private network, pid and mount "
                "namespaces (%s; needs root); skipped\n",
                std::strerror(errno));
    return 0;
  }
  std::fflush(stdout);
  // The next child is the namespace's first process.
  const pid_t first = ::fork();
  if (first < 0)
    return EXIT_FAILURE;
  if (first == 0) {
    const int status = runInNamespaces(args);
    std::fflush(stdout);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}
