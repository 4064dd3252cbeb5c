// The status-bar streams against a helper of their own that the test stops
// and starts again: each stream keeps running, shows the down state while
// the helper is away and recovers by itself once it is back. And against a
// helper the test scripts: the stream's one connection, a stalled stream,
// and an older helper without the stream route.
#include "metrics/MetricsJson.h"
#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::readWholeFile;

std::vector<std::string> linesOf(const fs::path &file) {
  std::vector<std::string> lines;
  const std::string text = readWholeFile(file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break; // a line still being written
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Waits up to `limit` for `done` over the file's complete lines.
bool waitForLines(
    const fs::path &file,
    const std::function<bool(const std::vector<std::string> &)> &done,
    std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  do {
    if (done(linesOf(file)))
      return true;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < end);
  return done(linesOf(file));
}

bool isDownWaybar(const std::string &line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  return j.is_object() && j.value("class", "") == "disconnected";
}

// The i3bar arrays after the header and the opening bracket.
nlohmann::json i3barArrays(const std::vector<std::string> &lines) {
  std::string all = "[";
  for (std::size_t i = 2; i < lines.size(); ++i)
    all += lines[i];
  return nlohmann::json::parse(all + "]", nullptr, false);
}

bool i3barDown(const nlohmann::json &blocks) {
  return blocks.is_array() && blocks.size() == 1 &&
         blocks[0].value("name", "") == "helper";
}

TEST(BarStreamEndToEnd, DownThenBackWithoutLeavingTheBar) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "machine";
  fs::copy(fs::path(TWK_FIXTURES_DIR) / "hybrid-x86-laptop", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  dir.write("defaults.json",
            R"({"language": "en", "enabledMetrics": ["cpuUsage", "clock"]})");
  const std::vector<std::string> machine = {
      "TWK_PROC_ROOT=" + (root / "proc").string(),
      "TWK_SYS_ROOT=" + (root / "sys").string()};
  const std::uint16_t port = testing::freePort();
  auto helper = std::make_unique<ChildProcess>();
  const auto token = testing::startHelper(*helper, dir.path(), port, machine);
  ASSERT_TRUE(token) << readWholeFile(dir.path() / "helper.log");

  // The helper's stream: its head, then the snapshot document at once and
  // again at the next pass, each on a line.
  {
    testing::TcpClient follower(port);
    ASSERT_TRUE(follower.send(
        "GET /api/stream HTTP/1.1\r\nX-TWK-Token: " + *token + "\r\n\r\n"));
    std::string received;
    const auto end = Clock::now() + 15s;
    auto lines = [&] {
      return std::count(received.begin(), received.end(), '\n') -
             std::count(received.begin(), received.end(), '\r');
    };
    while (lines() < 2 && Clock::now() < end) {
      pollfd p{follower.fd(), POLLIN, 0};
      char buffer[65536];
      if (::poll(&p, 1, 100) == 1) {
        const ssize_t n = ::recv(follower.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
    }
    constexpr std::string_view kHead =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
        "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(received.starts_with(kHead)) << received;
    std::vector<double> stamps;
    for (std::size_t at = kHead.size(), next;
         (next = received.find('\n', at)) != std::string::npos; at = next + 1) {
      const auto j =
          nlohmann::json::parse(received.substr(at, next - at), nullptr, false);
      ASSERT_TRUE(j.is_object() && j.contains("processes")) << received;
      stamps.push_back(j["timestamp"].get<double>());
    }
    ASSERT_EQ(stamps.size(), 2u) << received;
    EXPECT_LT(stamps[0], stamps[1]);
  }

  const auto env = testing::helperEnvironment(dir.path(), port);
  const fs::path waybarOut = dir.path() / "waybar.out";
  const fs::path i3barOut = dir.path() / "i3bar.out";
  const fs::path plainOut = dir.path() / "plain.out";
  ChildProcess waybar, i3bar, plain;
  ASSERT_TRUE(waybar.spawn(TWK_CTL_BINARY, {"bar", "--waybar", "--follow"}, env,
                           waybarOut, dir.path() / "waybar.err"));
  ASSERT_TRUE(i3bar.spawn(TWK_CTL_BINARY, {"bar", "--i3bar"}, env, i3barOut,
                          dir.path() / "i3bar.err"));
  ASSERT_TRUE(plain.spawn(TWK_CTL_BINARY, {"bar", "--follow"}, env, plainOut,
                          dir.path() / "plain.err"));

  // Up: a line per update, each a whole object or block array.
  ASSERT_TRUE(waitForLines(
      waybarOut, [](const auto &l) { return l.size() >= 3; }, 15s))
      << readWholeFile(waybarOut);
  for (const auto &line : linesOf(waybarOut)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_NE(j["class"], "disconnected");
    EXPECT_TRUE(j["text"].get<std::string>().starts_with("CPU ")) << line;
  }
  ASSERT_TRUE(waitForLines(
      i3barOut, [](const auto &l) { return l.size() >= 4; }, 15s));
  {
    const auto lines = linesOf(i3barOut);
    EXPECT_EQ(nlohmann::json::parse(lines[0]),
              nlohmann::json({{"version", 1}}));
    EXPECT_EQ(lines[1], "[");
    const auto arrays = i3barArrays(lines);
    ASSERT_TRUE(arrays.is_array()) << readWholeFile(i3barOut);
    for (const auto &blocks : arrays) {
      ASSERT_EQ(blocks.size(), 2u) << blocks;
      EXPECT_EQ(blocks[0]["name"], "cpuUsage");
      EXPECT_EQ(blocks[1]["name"], "clock");
      EXPECT_TRUE(blocks[1]["full_text"].is_string());
    }
  }

  // One request per update: at the default interval of 1 s, a handful of
  // lines in three seconds, not a busy loop.
  const std::size_t before = linesOf(waybarOut).size();
  std::this_thread::sleep_for(3s);
  const std::size_t during = linesOf(waybarOut).size() - before;
  EXPECT_GE(during, 1u);
  EXPECT_LE(during, 6u);

  // Down: every stream keeps running and says so.
  helper.reset();
  EXPECT_TRUE(waitForLines(
      waybarOut, [](const auto &l) { return isDownWaybar(l.back()); }, 10s))
      << readWholeFile(waybarOut);
  EXPECT_TRUE(waitForLines(
      i3barOut,
      [](const auto &l) {
        const auto a = i3barArrays(l);
        return a.is_array() && !a.empty() && i3barDown(a.back());
      },
      10s))
      << readWholeFile(i3barOut);
  EXPECT_TRUE(waitForLines(
      plainOut, [](const auto &l) { return l.back() == "TWK helper down"; },
      10s))
      << readWholeFile(plainOut);
  // Long enough for the back-off to reach its ceiling.
  std::this_thread::sleep_for(5s);
  const std::size_t downLines = linesOf(waybarOut).size();

  // Back: within one retry (at most 5 s) of the helper answering again.
  helper = std::make_unique<ChildProcess>();
  ASSERT_TRUE(testing::startHelper(*helper, dir.path(), port, machine));
  const auto back = Clock::now();
  EXPECT_TRUE(waitForLines(
      waybarOut, [](const auto &l) { return !isDownWaybar(l.back()); }, 15s));
  EXPECT_LT(Clock::now() - back, 8s);
  EXPECT_TRUE(waitForLines(
      i3barOut,
      [](const auto &l) {
        const auto a = i3barArrays(l);
        return a.is_array() && !a.empty() && !i3barDown(a.back());
      },
      15s));
  EXPECT_TRUE(waitForLines(
      plainOut, [](const auto &l) { return l.back().starts_with("CPU "); },
      15s));
  // While down, it asked about once per back-off, not in a loop.
  EXPECT_LE(downLines, before + during + 30);

  // None of them ended on its own.
  for (ChildProcess *stream : {&waybar, &i3bar, &plain}) {
    stream->wait(0ms);
    EXPECT_GT(stream->pid, 0);
  }
}

// A helper the test scripts, on a loopback port of the system's choice:
// "/api/snapshot" answers the document last given to publish(); with the
// stream route, "/api/stream" answers a stream that starts with it and
// carries each later one. It counts the connections and the stream
// requests.
class ScriptedHelper {
public:
  explicit ScriptedHelper(bool streams) : streams_(streams) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    ::listen(listener_, 16);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHelper() {
    stop_ = true;
    thread_.join();
    for (int fd : followers_)
      ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  int streamRequests() const { return streamRequests_; }

  void publish(std::string document) {
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    const std::string line = document_ + "\n";
    for (int fd : followers_)
      (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }

private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      ++connections_;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd r{c, POLLIN, 0};
        if (::poll(&r, 1, 2000) <= 0)
          break;
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const bool stream = request.starts_with("GET /api/stream ");
      streamRequests_ += stream;
      std::lock_guard lock(mutex_);
      if (stream && streams_) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
            "Connection: close\r\n\r\n" +
            document_ + "\n";
        (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        followers_.push_back(c);
        continue;
      }
      const std::string answer =
          stream ? "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\n{}"
                 : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                   "Content-Length: " +
                       std::to_string(document_.size()) +
                       "\r\nConnection: close\r\n\r\n" + document_;
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  const bool streams_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> streamRequests_{0};
  std::mutex mutex_;
  std::string document_;
  std::vector<int> followers_;
};

// A snapshot document stamped now, with the CPU at `percent`.
std::string documentAt(int percent) {
  SystemSnapshot s;
  s.cpu.perCoreUsage = {percent / 100.0};
  s.cpu.totalUsage = percent / 100.0;
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  s.timestamp = Time{now};
  s.clock.now = Time{now};
  std::string text = *encodeSnapshot(s);
  text.pop_back();
  return text + R"(,"processes":{"cpu":[],"gpu":[],"memory":[],"disk":[],)"
                R"("network":[],"power":[]}})";
}

// The values of the lines, each run of one value once.
std::vector<std::string> distinctRuns(const std::vector<std::string> &lines) {
  std::vector<std::string> runs;
  for (const auto &l : lines)
    if (runs.empty() || runs.back() != l)
      runs.push_back(l);
  return runs;
}

TEST(BarStreamEndToEnd, OneConnectionForTheStreamElseOneRequestPerUpdate) {
  for (const bool streams : {true, false}) {
    SCOPED_TRACE(streams ? "helper with the stream" : "older helper");
    testing::TempDir dir;
    dir.write("defaults.json",
              R"({"language": "en", "enabledMetrics": ["cpuUsage"]})");
    dir.write("group/helper-token", "TOKEN");
    ScriptedHelper helper(streams);
    helper.publish(documentAt(11));
    const fs::path out = dir.path() / "plain.out";
    ChildProcess plain;
    ASSERT_TRUE(
        plain.spawn(TWK_CTL_BINARY, {"bar", "--follow"},
                    testing::helperEnvironment(dir.path(), helper.port()), out,
                    dir.path() / "plain.err"));
    // Each document shows, in order, once the one before it has.
    for (int percent : {22, 33, 44}) {
      const std::string shown = std::to_string(percent - 11) + "%";
      ASSERT_TRUE(waitForLines(
          out,
          [&](const auto &l) {
            return !l.empty() && l.back().ends_with(shown);
          },
          10s))
          << readWholeFile(out) << readWholeFile(dir.path() / "plain.err");
      helper.publish(documentAt(percent));
    }
    ASSERT_TRUE(waitForLines(
        out,
        [](const auto &l) { return !l.empty() && l.back().ends_with("44%"); },
        10s));
    const std::vector<std::string> lines = linesOf(out);
    const std::vector<std::string> expected = {"CPU  11%", "CPU  22%",
                                               "CPU  33%", "CPU  44%"};
    EXPECT_EQ(helper.streamRequests(), 1);
    if (streams) {
      // Every document once, all on the one connection.
      EXPECT_EQ(lines, expected);
      EXPECT_EQ(helper.connections(), 1);

      // A stream that goes silent counts as down after three passes and
      // the request deadline, and is asked for again.
      EXPECT_TRUE(waitForLines(
          out, [](const auto &l) { return l.back() == "TWK helper down"; },
          15s))
          << readWholeFile(out);
      EXPECT_TRUE(waitForLines(
          out, [](const auto &l) { return l.back() == "CPU  44%"; }, 10s));
      EXPECT_EQ(helper.streamRequests(), 2);
      helper.publish(documentAt(55));
      EXPECT_TRUE(waitForLines(
          out, [](const auto &l) { return l.back() == "CPU  55%"; }, 10s));
    } else {
      // Polled: a value may show more than once, each after the last.
      EXPECT_EQ(distinctRuns(lines), expected);
      EXPECT_GE(helper.connections(), 4);
    }
    plain.terminate();
  }
}

} // namespace
} // namespace twk
