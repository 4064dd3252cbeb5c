// The real helper binary on a port of its own: the snapshot document a
// client with the token gets, the metrics route, what it tells a service
// manager, and a clean exit on SIGTERM. A real process on the real clock, on
// purpose: its passes, keep-alives and exit are timed by the system.
#include "support/BuildValues.h"
#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readWholeFile;
using testing::TempDir;

TEST(HelperEndToEndTest, SnapshotDocumentOverTheTokenGuardedPort) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  // Declared after dir, so it is destroyed while the directory holding its log still exists.
  ChildProcess helper;
  const auto token = testing::startHelper(helper, dir.path(), port);
  ASSERT_TRUE(token) << readWholeFile(dir.path() / "helper.log");

  const auto reply = testing::exchange(
      port,
      "GET /api/snapshot HTTP/1.1\r\nX-TWK-Token: " + *token + "\r\n\r\n");
  ASSERT_TRUE(reply && reply->starts_with("HTTP/1.1 200 OK\r\n"))
      << reply.value_or("no reply");

  // The body starts four characters after the beginning of the blank-line separator. ordered_json
  // keeps the members in the order they were sent; plain json would sort them by name and make the
  // order checks below meaningless.
  const auto json =
      nlohmann::ordered_json::parse(reply->substr(reply->find("\r\n\r\n") + 4));
  std::vector<std::string> keys;
  for (const auto &[key, value] : json.items())
    keys.push_back(key);
  // An exact count: adding or removing a top-level member of the snapshot means changing this
  // number too.
  ASSERT_EQ(keys.size(), 12u) << json.dump();
  EXPECT_EQ(keys.back(), "processes");
  std::vector<std::string> categories;
  for (const auto &[key, rows] : json["processes"].items()) {
    categories.push_back(key);
    EXPECT_TRUE(rows.is_array());
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"cpu", "gpu", "memory",
                                                  "disk", "network", "power"}));
  // Without a token even the ping is refused, with a two-byte empty object as its body. An
  // exchange that fails yields an empty optional, which does not equal the string, so it fails the
  // check as well.
  EXPECT_EQ(testing::exchange(port, "GET /api/ping HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\n{}");

  // The diagnostics report of this machine, served twice from the cache.
  const std::string diagnostics =
      "GET /api/diagnostics HTTP/1.1\r\nX-TWK-Token: " + *token + "\r\n\r\n";
  const auto report = testing::exchange(port, diagnostics);
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("\r\n\r\n=== Tarnwick Diagnostics ===\nDate: "),
            std::string::npos)
      << *report;
  // The version comes from the build values compiled into this test, so the helper and the test
  // have to be built from the same ones.
  EXPECT_NE(report->find("\nApp: " + std::string(build::version) + " ("),
            std::string::npos);
  EXPECT_EQ(report->find(" (?)\n"), std::string::npos) << "a build id";
  EXPECT_NE(report->find("\n\n--- SMC keys ---\navailable: "),
            std::string::npos);
  EXPECT_EQ(testing::exchange(port, diagnostics), report);

  // The helper has to exit before its log is read, so that the file is complete.
  EXPECT_EQ(helper.terminate(), 0);
  const std::string output = readWholeFile(dir.path() / "helper.log");
  EXPECT_NE(
      output.find("[TWKHelper] starting on 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << output;
  EXPECT_NE(output.find("[TWKHelper] ready"), std::string::npos);
  EXPECT_NE(output.find("[TWKHelper] diagnostics cache warmed"),
            std::string::npos);
}

TEST(HelperEndToEndTest, MetricsScrapeWithTheBearerToken) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  const auto token = testing::startHelper(helper, dir.path(), port);
  ASSERT_TRUE(token) << readWholeFile(dir.path() / "helper.log");

  // A pass is published within a couple of seconds; until then only the
  // helper's own series are there.
  std::optional<std::string> reply;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    // The last reply is kept outside the loop, so a timeout can still show what the helper sent.
    // The space after the name in the search keeps a longer name with the same beginning from
    // matching.
    reply = testing::exchange(port, "GET /metrics HTTP/1.1\r\nAuthorization: "
                                    "Bearer " +
                                        *token + "\r\n\r\n");
    if (reply && reply->find("twk_cpu_pass_usage_ratio ") != std::string::npos)
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/plain; "
                                 "version=0.0.4; charset=utf-8\r\n"))
      << *reply;
  EXPECT_NE(reply->find("twk_cpu_pass_usage_ratio "), std::string::npos)
      << *reply;
  // The search begins with the blank line that ends the headers, so twk_build_info has to be the
  // first family of the body.
  EXPECT_NE(reply->find("\r\n\r\n# HELP twk_build_info "), std::string::npos);
  // The helper's own process, read from itself.
  EXPECT_NE(reply->find("\nprocess_resident_memory_bytes "), std::string::npos);

  const std::string forbidden =
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: "
      "close\r\n\r\n{}";
  EXPECT_EQ(testing::exchange(port, "GET /metrics HTTP/1.1\r\n\r\n"),
            forbidden);
  // A wrong token gets the same bytes as a missing one.
  EXPECT_EQ(
      testing::exchange(
          port, "GET /metrics HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n"),
      forbidden);
  EXPECT_EQ(helper.terminate(), 0);
}

// A datagram socket standing in for the service manager's.
struct NotifySocket {
  explicit NotifySocket(const std::filesystem::path &path) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, 108 bytes on Linux. A longer path would be cut here and no
    // longer be the one given to the helper, so the temporary directory's path has to be short.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  path.c_str());
    // If socket() failed, fd is -1 and bind fails on it too, so bound covers both failures.
    bound =
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  // Closing does not remove the socket's file, which stays in the directory it was bound in.
  ~NotifySocket() { ::close(fd); }
  // The next message, or nothing within `timeout`.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    // A timeout returns 0 and an error -1; both count as no message.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
      return std::nullopt;
    // Each recv takes one whole datagram. Anything beyond 4096 bytes would be cut off and lost,
    // which is ample for the short status texts expected here.
    char buffer[4096];
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0)
      return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  int fd = -1;
  bool bound = false;
};

TEST(HelperEndToEndTest, TellsTheServiceManagerItIsReadyAndFeedsTheWatchdog) {
  TempDir dir;
  const auto socketPath = dir.path() / "notify";
  // Bound before the helper starts, since a datagram sent to a path that nobody has bound is lost,
  // and the ready message is sent once.
  NotifySocket manager(socketPath);
  ASSERT_TRUE(manager.bound);
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  ASSERT_TRUE(helper.spawn(
      TWK_HELPER_BINARY, {},
      [&] {
        auto env = testing::helperEnvironment(dir.path(), port);
        env.push_back("NOTIFY_SOCKET=" + socketPath.string());
        // Keep-alives every 0.25 s.
        env.push_back("WATCHDOG_USEC=500000");
        return env;
      }(),
      dir.path() / "helper.log"));

  std::vector<std::string> messages;
  const auto end = std::chrono::steady_clock::now() + 15s;
  int keepAlives = 0;
  // At four keep-alives a second, three need less than a second once the helper is ready. The 15 s
  // bound the whole wait, startup included, and each call waits at most one second, so the
  // deadline is looked at regularly.
  while (keepAlives < 3 && std::chrono::steady_clock::now() < end) {
    if (auto m = manager.next(1s)) {
      messages.push_back(*m);
      // The comparison adds 1 for a keep-alive and 0 for another message. The loop stops at the
      // third, so the count never passes 3.
      keepAlives += *m == "WATCHDOG=1";
    }
  }
  ASSERT_FALSE(messages.empty()) << readWholeFile(dir.path() / "helper.log");
  // The first message has to be the ready one: a keep-alive sent before it would fail here.
  EXPECT_EQ(messages.front(),
            "READY=1\nSTATUS=Serving snapshots, top processes and metrics on "
            "127.0.0.1:" +
                std::to_string(port) + "; sampling every 1 s");
  EXPECT_EQ(keepAlives, 3);
  // By the time it is ready, the log says so.
  EXPECT_NE(readWholeFile(dir.path() / "helper.log").find("[TWKHelper] ready"),
            std::string::npos);

  EXPECT_EQ(helper.terminate(), 0);
  std::optional<std::string> last;
  // Datagrams stay queued in the socket after their sender has exited. This reads them until half
  // a second passes without one, skipping keep-alives sent meanwhile, so that last holds the final
  // message.
  while (auto m = manager.next(500ms))
    last = m;
  EXPECT_EQ(last, "STOPPING=1");
}

TEST(HelperEndToEndTest, SigtermWithRequestsInFlightEndsTheHelperPromptly) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  const auto token = testing::startHelper(helper, dir.path(), port);
  ASSERT_TRUE(token) << readWholeFile(dir.path() / "helper.log");

  // Clients keep snapshot requests in flight through the signal.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      // The one-second limit on each exchange also bounds the joins: a client caught waiting when
      // the helper goes away gives up and sees the stop flag.
      while (!stop)
        if (testing::exchange(port,
                              "GET /api/snapshot HTTP/1.1\r\nX-TWK-Token: " +
                                  *token + "\r\n\r\n",
                              1s))
          ++answered;
    });
  // Every client has had an answer: requests are flowing.
  const auto flowing = std::chrono::steady_clock::now() + 10s;
  // If answers do not arrive in time the test still goes on to the signal, so a helper that is
  // slow to answer is still ended and the clients are still joined.
  while (answered < 4 && std::chrono::steady_clock::now() < flowing)
    std::this_thread::sleep_for(5ms);
  const auto signalled = std::chrono::steady_clock::now();
  const int status = helper.terminate();
  // Taken before the clients are stopped and joined, so it measures the helper's exit alone, with
  // requests arriving all through it.
  const auto took = std::chrono::steady_clock::now() - signalled;
  stop = true;
  for (auto &c : clients)
    c.join();
  EXPECT_EQ(status, 0) << readWholeFile(dir.path() / "helper.log");
  EXPECT_LT(took, 2s);
}

} // namespace
} // namespace twk
