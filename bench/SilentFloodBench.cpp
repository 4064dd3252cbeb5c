// How well the loopback HTTP server keeps answering while another local
// process holds more silent connections than its connection bound and
// re-opens each one the server closes. Prints the share of pings answered
// within 100 ms under that flood, beside the same pings with no flood.
//
//   silent_flood_bench [--silent N] [--pings N] [--limit N]
//
// With --limit N the server runs in a child process whose descriptor limit
// is N (say 64, far below the connection bound).
//
// The server runs in this process with its default limits and a log that
// drops its lines (the two per-connection lines would otherwise dominate).
#include "LoopbackConnect.h"
#include "http/HTTPServer.h"
#include "platform/Log.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/session/OpenFileLimit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class QuietLog final : public twk::Log {
public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
  void failure(std::string_view) override {}
  void connection(std::string_view) override {}
};

using twk::bench::connectLoopback;

// One ping; its latency when the whole response arrived within `limit`.
std::optional<Clock::duration> ping(std::uint16_t port,
                                    const std::string &request,
                                    std::size_t expectedBytes,
                                    Clock::duration limit) {
  const auto start = Clock::now();
  const int fd = connectLoopback(port);
  if (fd < 0)
    return std::nullopt;
  std::size_t received = 0;
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  char buf[4096];
  while (ok) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        start + limit - Clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ok = false;
      break;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    received += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || received != expectedBytes)
    return std::nullopt;
  return Clock::now() - start;
}

struct Figures {
  std::size_t answered = 0;
  std::size_t sent = 0;
  double p50Ms = 0;
  double p99Ms = 0;
};

Figures pings(std::uint16_t port, const std::string &request,
              std::size_t expectedBytes, std::size_t count) {
  std::vector<double> latencies;
  Figures f;
  for (std::size_t i = 0; i < count; ++i) {
    ++f.sent;
    if (auto t = ping(port, request, expectedBytes, 100ms)) {
      ++f.answered;
      latencies.push_back(
          std::chrono::duration<double, std::milli>(*t).count());
    }
    std::this_thread::sleep_for(2ms);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    f.p50Ms = latencies[latencies.size() / 2];
    f.p99Ms =
        latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return f;
}

// Holds `count` silent connections and re-opens each one the server
// closes, until stopped.
class Flood {
public:
  Flood(std::uint16_t port, std::size_t count) : port_(port) {
    for (std::size_t i = 0; i < count; ++i)
      fds_.push_back(connectLoopback(port));
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0)
        ::close(fd);
  }
  std::size_t held() const {
    return static_cast<std::size_t>(std::count_if(
        fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
  }
  std::uint64_t reopened() const { return reopened_; }

private:
  void run() {
    std::vector<pollfd> polled(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) {
          fds_[i] = connectLoopback(port_);
          ++reopened_;
        }
        polled[i] = pollfd{fds_[i], POLLIN, 0};
      }
      if (::poll(polled.data(), polled.size(), 20) <= 0)
        continue;
      for (std::size_t i = 0; i < fds_.size(); ++i)
        if (polled[i].revents != 0) {
          // The server closed it: open another in its place.
          ::close(fds_[i]);
          fds_[i] = -1;
        }
    }
  }

  const std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> reopened_{0};
  std::thread thread_;
};

std::size_t argument(int argc, char **argv, const char *name,
                     std::size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0)
      return static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
  return fallback;
}

void print(const char *label, const Figures &f) {
  std::printf("%-24s %6zu/%-6zu %7.2f %%  p50 %6.2f ms  p99 %6.2f ms\n", label,
              f.answered, f.sent,
              f.sent ? 100.0 * static_cast<double>(f.answered) /
                           static_cast<double>(f.sent)
                     : 0.0,
              f.p50Ms, f.p99Ms);
}

} // namespace

int main(int argc, char **argv) {
  const std::size_t silent = argument(argc, argv, "--silent", 1100);
  const std::size_t count = argument(argc, argv, "--pings", 1000);
  const auto limit = twk::raiseOpenFileLimit();
  if (limit < 2 * silent + 256) {
    std::fprintf(stderr, "needs %zu descriptors, have %llu\n", 2 * silent + 256,
                 static_cast<unsigned long long>(limit));
    return 1;
  }

  const std::string token = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  // With --limit the server runs in a child process of its own under that
  // descriptor limit (as under `ulimit -n`), so the flood's own descriptors
  // do not count against it.
  const std::size_t serverLimit = argument(argc, argv, "--limit", 0);
  int ports[2];
  if (::pipe2(ports, O_CLOEXEC) != 0)
    return 1;
  const pid_t child = serverLimit ? ::fork() : 0;
  if (child < 0)
    return 1;
  std::optional<twk::HTTPServer> server;
  QuietLog log;
  const twk::LinuxLoopbackSockets sockets;
  std::uint16_t port = 0;
  if (child == 0) {
    if (serverLimit) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const rlimit low{serverLimit, serverLimit};
      ::setrlimit(RLIMIT_NOFILE, &low);
    }
    server.emplace(log, sockets, 0);
    server->routes["/api/ping"] = {token,
                                   [] { return std::string("{\"ok\":true}"); }};
    server->start();
    if (!server->listeningPort())
      return 1;
    port = *server->listeningPort();
    if (serverLimit) {
      if (::write(ports[1], &port, sizeof port) != sizeof port)
        return 1; // the parent's read fails and says so
      for (;;)
        ::pause();
    }
  } else if (::read(ports[0], &port, sizeof port) != sizeof port) {
    return 1;
  }
  const std::string request =
      "GET /api/ping HTTP/1.1\r\nX-TWK-Token: " + token + "\r\n\r\n";
  const std::size_t expected = twk::successResponse("{\"ok\":true}").size();

  if (serverLimit)
    std::printf("pings answered within 100 ms (connection bound 1024, the "
                "server's descriptor limit %zu)\n",
                serverLimit);
  else
    std::printf("pings answered within 100 ms (connection bound 1024)\n");
  print("no flood", pings(port, request, expected, count));
  {
    Flood flood(port, silent);
    std::this_thread::sleep_for(500ms);
    const Figures f = pings(port, request, expected, count);
    char label[64];
    std::snprintf(label, sizeof label, "%zu silent held", silent);
    print(label, f);
    std::printf("silent connections held at the end: %zu, re-opened: %llu\n",
                flood.held(),
                static_cast<unsigned long long>(flood.reopened()));
  }
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return 0;
}
