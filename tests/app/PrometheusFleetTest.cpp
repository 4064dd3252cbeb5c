// A real Prometheus in agent mode scrapes a helper on a fixture machine with
// the token file and remote-writes to a second Prometheus: what arrives
// there carries the host label, and the rate of the network counter is the
// traffic the test plays into the fixture.
#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace twk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// Three child processes form a chain on loopback ports: the helper reads a copy of the fixture,
// the agent scrapes the helper, and the receiver takes what the agent pushes. Series are queried
// from the receiver alone, so a figure found there has passed through the whole chain. Meanwhile a
// thread of the test advances the counter in the copy at the rate below, and the rate queried at
// the far end is checked against it. The copy is complete before the traffic starts, and the
// helper has given its token before the agent is spawned.
constexpr double kReceiveBytesPerSecond = 250000;
constexpr const char *kHost = "fixture-laptop";

// Tries the fixed directories in order and takes the first executable file; PATH is not consulted.
// An empty result makes the test skip instead of fail.
std::optional<std::string> findPrometheus() {
  for (const char *dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
    const fs::path p = fs::path(dir) / "prometheus";
    if (::access(p.c_str(), X_OK) == 0)
      return p.string();
  }
  return std::nullopt;
}

// The fixture's /proc/net/dev with the Wi-Fi interface's received bytes
// set, numbers right-aligned in fixed columns so the file keeps its length.
std::string netDev(std::uint64_t received) {
  char line[256];
  // The 12-character field leaves room for growth: from 90000000, 60 s at 250000 bytes per second
  // reach 105000000, nine digits, and the line is as long as before.
  std::snprintf(line, sizeof line,
                "wlp2s0: %12llu   90000    0    0    0     0          0"
                "         0     20000000   20000    0    0    0     0       0"
                "          0\n",
                static_cast<unsigned long long>(received));
  return std::string(
             "Inter-|   Receive                                           "
             "     |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed "
             "multicast|bytes    packets errs drop fifo colls carrier "
             "compressed\n") +
         line;
}

// Plays steady traffic into the fixture: the counter is rewritten in place
// every 50 ms from the time elapsed, so a reader never sees a short file.
class Traffic {
public:
  // Opened without O_CREAT or O_TRUNC, so the file must already hold its full text. The thread
  // starts in the initializer list and uses the other members at once, which is why `thread_` has
  // to stay the last one declared.
  explicit Traffic(const fs::path &file)
      : fd_(::open(file.c_str(), O_WRONLY | O_CLOEXEC)),
        start_(std::chrono::steady_clock::now()), thread_([this] { run(); }) {}
  // The descriptor is closed only after the join, so the thread cannot write to a closed or reused
  // one. The join waits for at most the current sleep and a last write.
  ~Traffic() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0)
      ::close(fd_);
  }

private:
  void run() {
    while (!stop_) {
      const double elapsed = std::chrono::duration<double>(
                                 std::chrono::steady_clock::now() - start_)
                                 .count();
      // Computed from the total time elapsed, not added up per round, so late wake-ups cause no
      // drift: after 2 s the counter reads 90500000.
      const std::string text =
          netDev(90000000 +
                 static_cast<std::uint64_t>(elapsed * kReceiveBytesPerSecond));
      // Writing at offset 0 replaces the same bytes each round, whatever the file position.
      if (fd_ >= 0 && ::pwrite(fd_, text.data(), text.size(), 0) < 0)
        return;
      std::this_thread::sleep_for(50ms);
    }
  }

  int fd_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string urlEncode(std::string_view text) {
  std::string out;
  // Taken as unsigned char because std::isalnum is undefined for negative values, which bytes
  // above 0x7F could otherwise give.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the terminator: `{` becomes %7B.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The body of an HTTP reply, chunked or not; nothing without a 200.
std::optional<std::string> bodyOf(const std::optional<std::string> &reply) {
  if (!reply || !reply->starts_with("HTTP/1.1 200"))
    return std::nullopt;
  const auto headerEnd = reply->find("\r\n\r\n");
  if (headerEnd == std::string::npos)
    return std::nullopt;
  std::string body = reply->substr(headerEnd + 4);
  if (reply->substr(0, headerEnd).find("Transfer-Encoding: chunked") ==
      std::string::npos)
    return body;
  std::string joined;
  std::size_t at = 0;
  // Each round reads a hexadecimal size line, then that many bytes, then skips the closing line
  // break. For "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1, the data starts at 3 and the
  // next size is read at 10, where 0 ends the loop.
  while (at < body.size()) {
    const auto eol = body.find("\r\n", at);
    if (eol == std::string::npos)
      break;
    const std::size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (size == 0)
      break;
    joined += body.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return joined;
}

// Runs an instant query and returns its result array. Nothing means that the request or the query
// failed, while an empty array means that it worked and no series matched; the check for an absent
// series relies on the difference.
std::optional<nlohmann::json> query(std::uint16_t port,
                                    const std::string &promql) {
  const auto body = bodyOf(testing::exchange(
      port, "GET /api/v1/query?query=" + urlEncode(promql) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  if (!body)
    return std::nullopt;
  // With exceptions off, a malformed body yields a discarded value, which counts as a failed
  // query.
  auto json = nlohmann::json::parse(*body, nullptr, false);
  if (json.is_discarded() || json.value("status", "") != "success")
    return std::nullopt;
  return json["data"]["result"];
}

// No reply counts as not ready, so this can be polled while the server is still starting.
bool ready(std::uint16_t port) {
  const auto reply = testing::exchange(
      port, "GET /-/ready HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
            "close\r\n\r\n");
  return reply && reply->starts_with("HTTP/1.1 200");
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PrometheusFleetTest, AgentForwardsTheHostsSeriesAndTheirRates) {
  const auto prometheus = findPrometheus();
  if (!prometheus)
    GTEST_SKIP() << "prometheus is not installed (Debian package prometheus, "
                    "installed by scripts/deps.sh)";
  TempDir dir;
  // Work on a copy, since the traffic rewrites a file in it and the source tree must stay as it
  // is.
  const fs::path machine = dir.path() / "machine";
  fs::copy(TWK_FIXTURES_DIR "/metrics-laptop", machine,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  { std::ofstream(machine / "proc/net/dev") << netDev(90000000); }
  // Declared after `dir`, so the thread has stopped before the directory object is destroyed.
  Traffic traffic(machine / "proc/net/dev");

  const std::uint16_t helperPort = testing::freePort();
  ChildProcess helper;
  const auto token =
      testing::startHelper(helper, dir.path(), helperPort,
                           {"TWK_PROC_ROOT=" + (machine / "proc").string(),
                            "TWK_SYS_ROOT=" + (machine / "sys").string()});
  ASSERT_TRUE(token) << readAll(dir.path() / "helper.log");
  const fs::path tokenFile = dir.path() / "group" / "helper-token";

  const std::uint16_t receiverPort = testing::freePort();
  const std::uint16_t agentPort = testing::freePort();
  // The receiver has no scrape jobs of its own, so the fixture's series can reach it only by
  // remote write. The temporary stream closes at the end of the statement, which puts the file on
  // disk before the process starts.
  std::ofstream(dir.path() / "receiver.yml") << "global: {}\n";
  // The external label is added when samples are sent on, not by the helper. The one-second
  // interval puts about six samples in the 6 s rate window, and the short send deadline keeps a
  // part-filled batch from waiting longer.
  std::ofstream(dir.path() / "agent.yml") << "global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  external_labels:\n"
                                             "    host: "
                                          << kHost
                                          << "\n"
                                             "scrape_configs:\n"
                                             "  - job_name: twkhelper\n"
                                             "    authorization:\n"
                                             "      type: Bearer\n"
                                             "      credentials_file: "
                                          << tokenFile.string()
                                          << "\n"
                                             "    static_configs:\n"
                                             "      - targets: [\"127.0.0.1:"
                                          << helperPort
                                          << "\"]\n"
                                             "remote_write:\n"
                                             "  - url: http://127.0.0.1:"
                                          << receiverPort
                                          << "/api/v1/write\n"
                                             "    queue_config:\n"
                                             "      batch_send_deadline: 1s\n";

  ChildProcess receiver;
  // The write endpoint named in the agent's configuration answers only with the remote-write
  // receiver flag.
  ASSERT_TRUE(receiver.spawn(
      *prometheus,
      {"--config.file=" + (dir.path() / "receiver.yml").string(),
       "--storage.tsdb.path=" + (dir.path() / "receiver-data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(receiverPort),
       "--web.enable-remote-write-receiver"},
      {}, dir.path() / "receiver.log"));
  ChildProcess agent;
  ASSERT_TRUE(agent.spawn(
      *prometheus,
      {"--enable-feature=agent",
       "--config.file=" + (dir.path() / "agent.yml").string(),
       "--storage.agent.path=" + (dir.path() / "agent-data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(agentPort)},
      {}, dir.path() / "agent.log"));

  // Generous on a loaded machine; the exchange usually settles in 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Start-up and the polling below share one deadline, so a slow start leaves less time for the
  // rate to settle.
  while (std::chrono::steady_clock::now() < deadline &&
         !(ready(receiverPort) && ready(agentPort)))
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(ready(receiverPort)) << readAll(dir.path() / "receiver.log");
  ASSERT_TRUE(ready(agentPort)) << readAll(dir.path() / "agent.log");

  const std::string selector =
      std::string("{host=\"") + kHost + "\",job=\"twkhelper\"}";
  std::optional<nlohmann::json> series;
  std::optional<nlohmann::json> rate;
  double received = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Dropping the selector's opening brace lets the name pattern join its labels:
    // count({__name__=~"twk_.+",host="fixture-laptop",job="twkhelper"}).
    series = query(receiverPort,
                   "count({__name__=~\"twk_.+\"," + selector.substr(1) + ")");
    // Empty until the window holds two samples, hence the size check.
    rate = query(receiverPort,
                 "rate(twk_network_receive_bytes_total" + selector + "[6s])");
    if (rate && rate->size() == 1) {
      // A sample is a pair of timestamp and value, with the value sent as a string. The loop ends
      // once it lies within 25000 of 250000; at the deadline the last figure read stays for the
      // final check.
      received = std::stod((*rate)[0]["value"][1].get<std::string>());
      // Rates settle once the window holds several scrapes.
      if (std::abs(received - kReceiveBytesPerSecond) <
          0.1 * kReceiveBytesPerSecond)
        break;
    }
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(series && series->size() == 1)
      << readAll(dir.path() / "agent.log");
  EXPECT_GT(std::stod((*series)[0]["value"][1].get<std::string>()), 50);
  ASSERT_TRUE(rate && rate->size() == 1) << readAll(dir.path() / "agent.log");
  EXPECT_NEAR(received, kReceiveBytesPerSecond, 0.1 * kReceiveBytesPerSecond);
  // The scrape passed the token, and a part the fixture has no meter for
  // has no series at the other end either.
  const auto up = query(receiverPort, "up" + selector);
  ASSERT_TRUE(up && up->size() == 1);
  // Prometheus itself records `up` for each scrape target, 1 when the scrape succeeded.
  EXPECT_EQ((*up)[0]["value"][1], "1");
  // The helper's own process figures come from the helper itself, not from
  // the fixture tree (which has no /proc/self).
  const auto resident =
      query(receiverPort, "process_resident_memory_bytes" + selector);
  ASSERT_TRUE(resident && resident->size() == 1);
  EXPECT_GT(std::stod((*resident)[0]["value"][1].get<std::string>()), 1e6);
  const auto ane = query(receiverPort, "twk_power_watts{domain=\"ane\"}");
  // The query must have succeeded before an empty result can prove that the series is absent.
  ASSERT_TRUE(ane);
  EXPECT_TRUE(ane->empty());

  // The agent stops first, while the endpoint it writes to is still running.
  EXPECT_EQ(agent.terminate(), 0);
  EXPECT_EQ(receiver.terminate(), 0);
  EXPECT_EQ(helper.terminate(), 0);
}

} // namespace
} // namespace twk
