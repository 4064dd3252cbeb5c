// Requests per second and latency of the loopback HTTP server, for ping and
// snapshot with 1 and 16 concurrent clients, one request per connection.
// Each figure is set against a floor: a minimal single-threaded
// accept-read-write-close server started here, answering a fixed 200
// response of the same size.
//
//   http_bench [--port N --token T] [--seconds S] 2>/dev/null
//
// With --port and --token it measures a running helper; without, it starts
// the helper's server, routes and engine in this process. The server logs
// two lines per connection to the system log and standard error, which is
// part of its cost; send standard error to /dev/null rather than a terminal.
#include "LoopbackConnect.h"
#include "app/SensorSnapshot.h"
#include "engine/MonitorEngine.h"
#include "http/HTTPServer.h"
#include "platform/EventLoop.h"
#include "platform/Log.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "platform/linux/session/OpenFileLimit.h"
#include "settings/SettingsStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using twk::bench::connectLoopback;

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

struct Figures {
  double requestsPerSecond = 0;
  double p50Micros = 0;
  double p99Micros = 0;
  std::size_t failures = 0;
};

Figures measure(std::uint16_t port, const std::string &request, int clients,
                double seconds) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> failures{0};
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  const auto start = Clock::now();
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
  return f;
}

// The floor: one thread accepting, reading once, writing a fixed response
// and closing, with nothing else.
class FloorServer {
public:
  explicit FloorServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length);
    ::listen(listener_, SOMAXCONN);
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloorServer() {
    stop_ = true;
    ::close(connectLoopback(port_)); // wakes the blocked accept
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

private:
  void serve() {
    char buf[16384];
    while (!stop_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      if (::recv(fd, buf, sizeof buf, 0) > 0)
        ::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  std::string response_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The helper's server, routes and engine, in this process.
struct InProcessHelper {
  InProcessHelper() : settings(defaults), server(log, sockets, 0) {
    server.routes["/api/snapshot"] = {
        token, [this] { return twk::SensorSnapshot::snapshotHandler(loop); }};
    server.routes["/api/ping"] = {token, &twk::SensorSnapshot::pingHandler};
    server.start();
    main = std::thread([this] { loop.runMain(); });
    loop.runOnMainAndWait([this] {
      twk::SensorSnapshot::engine =
          twk::MonitorEngine::create(settings, loop, platform.services(), log);
      twk::SensorSnapshot::engine->start();
      return true;
    });
  }
  ~InProcessHelper() {
    loop.runOnMainAndWait([] {
      twk::SensorSnapshot::engine.reset();
      return true;
    });
    loop.stopMain();
    main.join();
  }

  const std::string token = "BENCH000-0000-0000-0000-000000000000";
  twk::EventLoop loop;
  twk::LinuxPlatform platform;
  twk::StandardLog log;
  twk::LinuxLoopbackSockets sockets;
  twk::JsonFileDefaults defaults;
  twk::SettingsStore settings;
  twk::HTTPServer server;
  std::thread main;
};

} // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The in-process helper's public lookup stays on a closed loopback port.
  ::setenv("TWK_IP_SERVICE_URL", "https://127.0.0.1:9/", /*overwrite=*/0);
  twk::raiseOpenFileLimit();
  std::optional<std::uint16_t> port;
  std::string token;
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port")
      port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    else if (flag == "--token")
      token = argv[i + 1];
    else if (flag == "--seconds")
      seconds = std::atof(argv[i + 1]);
  }

  std::optional<InProcessHelper> local;
  if (!port) {
    local.emplace();
    port = local->server.listeningPort();
    token = local->token;
    if (!port) {
      std::fprintf(stderr, "the server could not listen\n");
      return EXIT_FAILURE;
    }
    // Let the engine publish its first snapshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  std::printf("http_bench: %s server on 127.0.0.1:%u, %u hardware threads, "
              "%.1f s per figure\n",
              local ? "in-process" : "running", *port,
              std::thread::hardware_concurrency(), seconds);
  std::printf("%-9s %7s %11s %9s %9s %11s %9s %9s %7s\n", "route", "clients",
              "req/s", "p50 us", "p99 us", "floor req/s", "floor p50",
              "floor p99", "ratio");
  for (const char *path : {"/api/ping", "/api/snapshot"}) {
    const std::string request =
        std::string("GET ") + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-TWK-Token: " + token + "\r\n\r\n";
    const std::string sample = responseOf(*port, request);
    if (!sample.starts_with("HTTP/1.1 200 OK\r\n")) {
      std::fprintf(stderr, "%s: no 200 response (wrong token?)\n", path);
      return EXIT_FAILURE;
    }
    FloorServer floor(std::string(sample.size() - 2, 'x') + "\r\n");
    for (int clients : {1, 16}) {
      const Figures server = measure(*port, request, clients, seconds);
      const Figures base = measure(floor.port(), request, clients, seconds);
      std::printf("%-9s %7d %11.0f %9.0f %9.0f %11.0f %9.0f %9.0f %7.2f\n",
                  path + 5, clients, server.requestsPerSecond, server.p50Micros,
                  server.p99Micros, base.requestsPerSecond, base.p50Micros,
                  base.p99Micros,
                  base.requestsPerSecond > 0
                      ? server.requestsPerSecond / base.requestsPerSecond
                      : 0.0);
      if (server.failures || base.failures)
        std::printf("          (failed requests: server %zu, floor %zu)\n",
                    server.failures, base.failures);
    }
    std::printf("%-9s response %zu bytes\n", path + 5, sample.size());
  }
  return EXIT_SUCCESS;
}
