#include "http/HTTPServer.h"

#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/session/OpenFileLimit.h"
#include "testkit/FakePlatform.h"
#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;

using testing::FakeLog;
using testing::TcpClient;

constexpr std::string_view kToken = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
constexpr std::string_view kPingResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\nContent-Length: 11\r\n"
    "Connection: close\r\n\r\n{\"ok\":true}";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: "
    "close\r\n\r\n{}";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: "
    "close\r\n\r\n{}";

constexpr std::string_view kTextContentType =
    "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kTextResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; "
    "charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: "
    "4\r\nConnection: close\r\n\r\na 1\n";

std::string request(std::string_view method, std::string_view path,
                    std::string_view headers = "") {
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) + "\r\n";
}

std::string tokenHeader(std::string_view token = kToken) {
  return "X-TWK-Token: " + std::string(token) + "\r\n";
}

const std::string kPingRequest = request("GET", "/api/ping", tokenHeader());

// Sends `request` and ends sending, then reads the reply to the end.
std::optional<std::string> sendWhole(std::uint16_t port,
                                     std::string_view request) {
  TcpClient client(port);
  if (!client.connected() || !client.send(request))
    return std::nullopt;
  client.shutdownSend();
  return client.readToEnd();
}

// Sends `pieces` with a pause after each, so the server reads them apart:
// the pause is real time on purpose, since what is tested is how the server
// joins separate reads.
std::optional<std::string> sendInPieces(std::uint16_t port,
                                        const std::vector<std::string> &pieces,
                                        bool endSending) {
  TcpClient client(port);
  for (const auto &piece : pieces) {
    // A piece after the request is complete may meet a closed connection.
    client.send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (endSending)
    client.shutdownSend();
  return client.readToEnd();
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A handler that blocks until released, counting who is inside.
struct Gate {
  std::string pass() {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    ++finished;
    changed.notify_all();
    return "{\"slow\":true}";
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool waitFor(int &counter, int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return counter >= n; });
  }
  bool waitUntilAllLeft() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return finished == entered; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  int finished = 0;
};

constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
constexpr std::string_view kStreamsBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n"
    "Connection: close\r\n\r\n{}";
const std::string kStreamRequest = request("GET", "/stream", tokenHeader());

// Reads from `client` into `received` until `done` holds for what came, the
// peer closes or `limit` passes; whether `done` held.
bool readUntil(TcpClient &client, std::string &received,
               const std::function<bool(const std::string &)> &done,
               std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  while (!done(received)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{client.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
    if (n <= 0)
      return done(received);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// A follower of "/stream": connected, its request sent.
struct Follower {
  explicit Follower(std::uint16_t port, int receiveBuffer = 0) {
    if (receiveBuffer > 0)
      client.setReceiveBuffer(receiveBuffer);
    client.connect(port);
    client.send(kStreamRequest);
  }
  // Reads until what came is `expected`, or at least as long.
  bool readExactly(std::string_view expected,
                   std::chrono::milliseconds limit = 10s) {
    readUntil(
        client, received,
        [&](const std::string &r) { return r.size() >= expected.size(); },
        limit);
    return received == expected;
  }
  TcpClient client;
  std::string received;
};

struct ServerFixture : ::testing::Test {
  ~ServerFixture() override {
    // No handler may still be inside the gate when the fixture goes.
    gate.release();
    server.reset();
    gate.waitUntilAllLeft();
  }

  void startServer(HTTPServer::Options options = {}) {
    server = std::make_unique<HTTPServer>(log, sockets, 0, options);
    // Answered from memory, as the helper's ping is.
    server->routes["/api/ping"] = {std::string(kToken),
                                   [] { return std::string("{\"ok\":true}"); }};
    server->routes["/api/ping"].mayBlock = false;
    // U+00E9: one character, two bytes.
    server->routes["/open"] = {std::nullopt,
                               [] { return std::string("\xC3\xA9"); }};
    server->routes["/slow"] = {std::nullopt, [this] { return gate.pass(); }};
    server->routes["/throws"] = {std::nullopt, []() -> std::string {
                                   throw std::runtime_error("handler boom");
                                 }};
    server->routes["/throws-at-once"] = server->routes["/throws"];
    server->routes["/throws-at-once"].mayBlock = false;
    server->routes["/big"] = {std::nullopt,
                              [] { return std::string(32u << 20, 'x'); }};
    server->routes["/text"] = {std::string(kToken),
                               [] { return std::string("a 1\n"); },
                               std::string(kTextContentType), true};
    // Its first line comes from a handler thread until something is
    // published.
    server->routes["/stream"] = {std::string(kToken), [this] {
                                   ++streamHandlerCalls;
                                   return std::string("{\"first\":1}");
                                 }};
    server->routes["/stream"].contentType = kStreamContentType;
    server->routes["/stream"].stream = true;
    server->start();
    ASSERT_TRUE(server->listeningPort());
    port = *server->listeningPort();
  }

  Gate gate;
  std::atomic<int> streamHandlerCalls{0};
  FakeLog log;
  LinuxLoopbackSockets sockets;
  std::unique_ptr<HTTPServer> server;
  std::uint16_t port = 0;
};

TEST_F(ServerFixture, AnswersEachRequestByteForByte) {
  startServer();
  const std::string padding(16384 - 29, 'a');
  const struct {
    const char *name;
    std::string request;
    std::string_view response;
  } kCases[] = {
      {"ping with the token", kPingRequest, kPingResponse},
      {"POST", request("POST", "/api/ping", tokenHeader()), kPingResponse},
      {"DELETE", request("DELETE", "/api/ping", tokenHeader()), kPingResponse},
      {"OPTIONS without the token", request("OPTIONS", "/api/ping"),
       kForbidden},
      {"query string", request("GET", "/api/ping?x=1", tokenHeader()),
       kNotFound},
      {"unknown path without token", request("GET", "/nothing"), kNotFound},
      {"unknown path with token", request("GET", "/nothing", tokenHeader()),
       kNotFound},
      {"no token header", request("GET", "/api/ping"), kForbidden},
      {"header name in any case",
       request("GET", "/api/ping",
               "x-twk-token: " + std::string(kToken) + "\r\n"),
       kPingResponse},
      {"spaces and tabs around the value",
       request("GET", "/api/ping",
               "X-TWK-Token:  " + std::string(kToken) + " \t\r\n"),
       kPingResponse},
      {"space before the colon",
       request("GET", "/api/ping",
               "X-TWK-Token : " + std::string(kToken) + "\r\n"),
       kForbidden},
      {"token in another case",
       request("GET", "/api/ping",
               tokenHeader("3f2504e0-4f89-11d3-9a0c-0305e82c3301")),
       kForbidden},
      {"wrong token", request("GET", "/api/ping", tokenHeader("nope")),
       kForbidden},
      {"token one character short",
       request("GET", "/api/ping", tokenHeader(kToken.substr(1))), kForbidden},
      {"first of two headers wrong",
       request("GET", "/api/ping", tokenHeader("nope") + tokenHeader()),
       kForbidden},
      {"first of two headers right",
       request("GET", "/api/ping", tokenHeader() + tokenHeader("nope")),
       kPingResponse},
      {"every occurrence of the header text is removed",
       request("GET", "/api/ping", "X-TWK-Token: " + tokenHeader()),
       kPingResponse},
      {"removed header text joining a CR and a LF",
       request("GET", "/api/ping",
               "X-TWK-Token: " + std::string(kToken) +
                   "\rX-TWK-Token: \nX\r\n"),
       kForbidden},
      {"a token after the blank line is not read",
       "GET /api/ping HTTP/1.1\r\nContent-Length: 51\r\n\r\n" + tokenHeader(),
       kForbidden},
      {"bare line feeds",
       "GET /api/ping HTTP/1.1\nX-TWK-Token: " + std::string(kToken) + "\n\n",
       kForbidden},
      {"spaces around the request line's pieces",
       "  GET   /api/ping   HTTP/1.1\r\n" + tokenHeader() + "\r\n",
       kPingResponse},
      {"method alone", "GET\r\n\r\n", kNotFound},
      {"request line of spaces", "   \r\n\r\n", kNotFound},
      {"multi-byte body counted in bytes", request("GET", "/open"),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
       "Access-Control-Allow-Origin: *\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\n\xC3\xA9"},
      {"invalid UTF-8", "GET /open HTTP/1.1\r\nX: \xFF\r\n\r\n", ""},
      {"UTF-8 ending exactly at the read limit",
       "GET /open HTTP/1.1\r\nX-Pad: " + padding + "\xC3\xA9",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
       "Access-Control-Allow-Origin: *\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\n\xC3\xA9"},
      {"route's own content type, token header",
       request("GET", "/text", tokenHeader()), kTextResponse},
      {"bearer token",
       request("GET", "/text",
               "Authorization: Bearer " + std::string(kToken) + "\r\n"),
       kTextResponse},
      {"bearer token, header and scheme in another case",
       request("GET", "/text",
               "authorization:  bearer " + std::string(kToken) + " \r\n"),
       kTextResponse},
      {"wrong bearer token",
       request("GET", "/text", "Authorization: Bearer nope\r\n"), kForbidden},
      {"another scheme",
       request("GET", "/text",
               "Authorization: Basic " + std::string(kToken) + "\r\n"),
       kForbidden},
      {"empty bearer", request("GET", "/text", "Authorization: Bearer\r\n"),
       kForbidden},
      {"bearer in the body does not count",
       request("GET", "/text") + "Authorization: Bearer " + std::string(kToken),
       kForbidden},
      {"bearer on a route that wants the header",
       request("GET", "/api/ping",
               "Authorization: Bearer " + std::string(kToken) + "\r\n"),
       kForbidden},
      {"no token on the text route", request("GET", "/text"), kForbidden},
      {"a character straddling the read limit is cut, not reset",
       "GET /open HTTP/1.1\r\nX-Pad: " + padding + "a\xC3\xA9",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
       "Access-Control-Allow-Origin: *\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\n\xC3\xA9"},
      {"bytes past the read limit are never read",
       kPingRequest + std::string(20000, 'z'), kPingResponse},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The peer's end of sending also ends a request without a blank line.
    EXPECT_EQ(sendWhole(port, c.request), c.response);
  }
}

TEST_F(ServerFixture, LogsEachConnectionAndTheBytesReadToTheSystemLog) {
  startServer();
  ASSERT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
  TcpClient silent(port);
  silent.shutdownSend();
  EXPECT_EQ(silent.readToEnd(), "") << "nothing read, nothing answered";
  EXPECT_TRUE(eventually([&] { return log.connectionLines().size() == 4; }));
  EXPECT_EQ(log.connectionLines(),
            (std::vector<std::string>{"[TWKHelper] connection received",
                                      "[TWKHelper] data received: " +
                                          std::to_string(kPingRequest.size()) +
                                          " bytes",
                                      "[TWKHelper] connection received",
                                      "[TWKHelper] data received: 0 bytes"}));
  EXPECT_TRUE(log.outLines().empty());
}

TEST_F(ServerFixture, HandlerThatThrowsClosesOnlyItsConnection) {
  startServer();
  EXPECT_EQ(testing::exchange(port, request("GET", "/throws")), "");
  EXPECT_EQ(testing::exchange(port, request("GET", "/throws-at-once")), "");
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
  const auto lines = log.outLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[TWKHelper] handler failed: handler boom"),
            2);
}

TEST_F(ServerFixture, RequestSplitAcrossReadsIsDecidedAsIfSentWhole) {
  startServer();
  const std::string kRequests[] = {
      kPingRequest,
      request("GET", "/api/ping", tokenHeader("nope")),
      request("GET", "/nothing"),
      request("GET", "/open"),
      "GET /api/ping HTTP/1.1\n" + tokenHeader() + "\n",
      "\r\n" + request("GET", "/api/ping", "x-twk-token:" + tokenHeader()),
  };
  const std::string pingLine = "GET /api/ping HTTP/1.1\r\n";
  const struct {
    const char *name;
    std::vector<std::string> pieces;
  } kSplits[] = {
      {"after the request line", {pingLine, tokenHeader() + "\r\n"}},
      {"inside the path", {"GET /api/pi", kPingRequest.substr(11)}},
      {"inside the header name",
       {pingLine + "X-TWK-To", "ken: " + std::string(kToken) + "\r\n\r\n"}},
      {"before the blank line's last byte",
       {kPingRequest.substr(0, kPingRequest.size() - 1), "\n"}},
  };
  for (const auto &c : kSplits) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendInPieces(port, c.pieces, /*endSending=*/false),
              kPingResponse);
  }
  // Every request also in two and three pieces cut at random points.
  std::mt19937 random(27);
  for (const auto &whole : kRequests) {
    const auto expected = sendWhole(port, whole);
    ASSERT_TRUE(expected);
    for (int count : {2, 3}) {
      std::vector<std::size_t> cuts;
      for (int i = 1; i < count; ++i)
        cuts.push_back(std::uniform_int_distribution<std::size_t>(
            0, whole.size())(random));
      std::sort(cuts.begin(), cuts.end());
      std::vector<std::string> pieces;
      std::size_t from = 0;
      for (std::size_t cut : cuts) {
        pieces.push_back(whole.substr(from, cut - from));
        from = cut;
      }
      pieces.push_back(whole.substr(from));
      SCOPED_TRACE(whole);
      EXPECT_EQ(sendInPieces(port, pieces, /*endSending=*/true), expected);
    }
  }
}

TEST_F(ServerFixture, PartialRequestIsDecidedAtTheReadDeadline) {
  // The deadline is the server's own timer on the real clock: real time on
  // purpose.
  HTTPServer::Options options;
  options.readTimeout = 300ms;
  startServer(options);
  const struct {
    const char *name;
    std::string sent;
    std::string_view response;
  } kCases[] = {
      {"token in, no blank line", "GET /api/ping HTTP/1.1\r\n" + tokenHeader(),
       kPingResponse},
      {"request line only", "GET /api/ping HTTP/1.1\r\n", kForbidden},
      {"part of a request line", "GET /noth", kNotFound},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    TcpClient client(port);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_EQ(client.readToEnd(), c.response);
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.readTimeout);
  }
}

TEST_F(ServerFixture, BlockingHandlersRunOnAtMostEightThreadsAndMoreQueue) {
  startServer();
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kBlocked = 12;
  std::vector<TcpClient> slow;
  for (std::size_t i = 0; i < kBlocked; ++i) {
    slow.emplace_back(port);
    ASSERT_TRUE(slow.back().send(request("GET", "/slow")));
  }
  ASSERT_TRUE(gate.waitFor(gate.entered, static_cast<int>(kThreads)));
  // Every request is in; the ones past the eighth wait for a thread.
  ASSERT_TRUE(
      eventually([&] { return log.connectionLines().size() == 2 * kBlocked; }));
  // Routes that never block, and refusals, are answered meanwhile.
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
  EXPECT_EQ(testing::exchange(port, request("GET", "/nothing")), kNotFound);
  EXPECT_EQ(server->handlerThreads(), kThreads);
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.entered, static_cast<int>(kThreads));
  }
  EXPECT_TRUE(
      eventually([&] { return server->openConnections() == kBlocked; }));

  gate.release();
  for (auto &client : slow) {
    const auto reply = client.readToEnd();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(
        reply->ends_with("Content-Length: 13\r\nConnection: close\r\n\r\n"
                         "{\"slow\":true}"));
  }
  EXPECT_LE(server->handlerThreads(), kThreads);
}

TEST_F(ServerFixture, SeveralIoThreadsKeepEachConnectionInOrder) {
  HTTPServer::Options options;
  options.ioThreads = 4;
  startServer(options);
  gate.release();
  const struct {
    std::string request;
    std::string_view response;
  } kMix[] = {
      {kPingRequest, kPingResponse},
      {request("GET", "/api/ping"), kForbidden},
      {request("GET", "/nothing"), kNotFound},
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 60; ++i) {
        const auto &pick = kMix[(c + i) % 3];
        if (testing::exchange(port, pick.request) != pick.response)
          ++wrong;
      }
    });
  for (auto &t : clients)
    t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }));
}

TEST_F(ServerFixture, IdleConnectionsAreCheapAndClosedAtTheReadDeadline) {
  if (raiseOpenFileLimit() < 1024)
    GTEST_SKIP() << "needs 1024 descriptors for the idle connections";
  // Real time on purpose: the deadline must neither fire early nor keep
  // silent peers past it.
  HTTPServer::Options options;
  options.readTimeout = 3s;
  startServer(options);

  constexpr std::size_t kIdle = 400;
  const auto start = std::chrono::steady_clock::now();
  std::vector<TcpClient> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(port);
    ASSERT_TRUE(idle.back().connected());
  }
  ASSERT_TRUE(eventually([&] { return server->openConnections() == kIdle; }));

  // Generous for one request on loopback; several hundred silent peers must
  // not slow it.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);

  for (auto &client : idle) {
    EXPECT_EQ(client.readToEnd(options.readTimeout + 10s), "")
        << "closed without a response";
  }
  // A deadline never fires early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, options.readTimeout);
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }));
}

TEST_F(ServerFixture, PastTheBoundTheLongestSilentConnectionMakesRoom) {
  HTTPServer::Options options;
  options.maxConnections = 4;
  options.readTimeout = 60s;
  startServer(options);
  std::vector<TcpClient> idle;
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(port);
    // Accepted in this order, so the first is the one waiting longest.
    ASSERT_TRUE(eventually([&] {
      return server->openConnections() == static_cast<std::size_t>(i + 1);
    }));
  }

  // Each newcomer gets a slot; the silent ones go, oldest first, long
  // before their read deadline.
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    idle.emplace_back(port);
    EXPECT_EQ(idle[i].readToEnd(5s), "");
    EXPECT_EQ(server->openConnections(), 4u);
  }
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
  EXPECT_EQ(idle[2].readToEnd(5s), "");
  // The newer silent connections kept their slots.
  for (std::size_t i = 3; i < idle.size(); ++i) {
    ASSERT_TRUE(idle[i].send(kPingRequest));
    EXPECT_EQ(idle[i].readToEnd(5s), kPingResponse);
  }
}

TEST_F(ServerFixture, PastTheBoundWithEveryRequestInTheNewcomerIsClosed) {
  HTTPServer::Options options;
  options.maxConnections = 2;
  startServer(options);
  std::vector<TcpClient> busy;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back(port);
    ASSERT_TRUE(busy.back().send(request("GET", "/slow")));
  }
  ASSERT_TRUE(gate.waitFor(gate.entered, 2));

  TcpClient extra(port);
  extra.send(kPingRequest);
  EXPECT_EQ(extra.readToEnd(5s), "") << "no slot for it";

  gate.release();
  for (auto &client : busy)
    EXPECT_NE(client.readToEnd(5s)->find("{\"slow\":true}"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return server->openConnections() == 0; }));
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
}

// The helper as a user runs it under `ulimit -n 64`: its descriptors run out
// long before the connection bound, and silent peers must still not shut
// the companion out.
TEST(HTTPServerDescriptorLimitTest,
     AtTheDescriptorLimitTheLongestSilentConnectionMakesRoom) {
#if defined(TWK_UNDEFINED_SANITIZER)
  // The helper runs with every descriptor taken, where UBSan's
  // dynamic-type check (which probes memory through a pipe) reports valid
  // objects as invalid. The plain and TSan builds run this test.
  GTEST_SKIP() << "descriptor exhaustion defeats UBSan's own checks";
#endif
  if (raiseOpenFileLimit() < 512)
    GTEST_SKIP() << "needs 512 descriptors for the silent connections";
  testing::TempDir dir;
  const std::uint16_t port = testing::freePort();
  testing::ChildProcess helper;
  ASSERT_TRUE(helper.spawn(
      "/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\"", TWK_HELPER_BINARY},
      testing::helperEnvironment(dir.path(), port), dir.path() / "helper.log"));
  std::string token;
  ASSERT_TRUE(eventually(
      [&] {
        token = testing::readWholeFile(dir.path() / "group" / "helper-token");
        return !token.empty() &&
               testing::exchange(
                   port, request("GET", "/api/ping", tokenHeader(token)))
                   .value_or("")
                   .starts_with("HTTP/1.1 200 OK");
      },
      20s))
      << testing::readWholeFile(dir.path() / "helper.log");

  std::vector<TcpClient> silent;
  for (int i = 0; i < 200; ++i) {
    silent.emplace_back(port);
    ASSERT_TRUE(silent.back().connected());
  }
  // Each ping waits behind the silent connections the helper has not taken
  // yet; well before their read deadline (5 s) frees any descriptor.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    const auto reply = testing::exchange(
        port, request("GET", "/api/ping", tokenHeader(token)), 3s);
    EXPECT_EQ(reply.value_or("").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  EXPECT_EQ(helper.terminate(), 0);
}

TEST_F(ServerFixture, SlowReaderIsClosedAtTheWriteDeadline) {
  // Real time on purpose: the server's write deadline.
  HTTPServer::Options options;
  options.writeTimeout = 300ms;
  startServer(options);
  TcpClient reader;
  reader.setReceiveBuffer(4096);
  ASSERT_TRUE(reader.connect(port));
  ASSERT_TRUE(reader.send(request("GET", "/big")));
  ASSERT_TRUE(eventually([&] { return log.connectionLines().size() == 2; }));
  // 32 MiB never fit the socket buffers of a peer that reads nothing. The
  // write deadline is 5 s itself, so the wait allows well beyond it.
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }, 20s));
  const auto partial = reader.readToEnd();
  ASSERT_TRUE(partial);
  EXPECT_LT(partial->size(), 32u << 20);
}

TEST_F(ServerFixture, PeerThatHangsUpNeverRaisesSigpipe) {
  // The default action would end this test's process.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  startServer();
  for (int i = 0; i < 3; ++i) {
    TcpClient gone(port);
    ASSERT_TRUE(gone.send(request("GET", "/big")));
    ASSERT_TRUE(eventually(
        [&] { return log.connectionLines().size() >= 2u * (i + 1); }));
    gone.abort();
  }
  // Each response is 32 MiB to build and fail to write: slow under TSan.
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }, 20s));
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);
  std::signal(SIGPIPE, previous);
}

TEST_F(ServerFixture, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning) {
#if defined(TWK_UNDEFINED_SANITIZER)
  // UBSan's dynamic-type check probes memory through a pipe; with every
  // descriptor taken it reports valid objects as invalid, and reports end
  // the run. The plain and TSan builds run this test.
  GTEST_SKIP() << "descriptor exhaustion defeats UBSan's own checks";
#endif
  HTTPServer::Options options;
  options.acceptBackoff = 50ms;
  startServer(options);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  TcpClient client; // its socket exists before the descriptors run out
  std::vector<int> fillers;
  struct Restore {
    ~Restore() {
      for (int fd : fillers)
        ::close(fd);
      ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    std::vector<int> &fillers;
    rlimit &saved;
  } restore{fillers, saved};

  const int lowest = ::fcntl(client.fd(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::fcntl(client.fd(), F_DUPFD_CLOEXEC, 0)) >= 0;)
    fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.send(kPingRequest));
  // Real time on purpose: what is counted is attempts per pause of the
  // server's own timer, over half a second.
  std::this_thread::sleep_for(500ms);
  // About one attempt per pause; a loop retrying at once would count
  // thousands.
  const auto failures = server->acceptFailures();
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 40u);

  for (int fd : fillers)
    ::close(fd);
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(client.readToEnd(), kPingResponse) << "the server kept listening";
}

TEST_F(ServerFixture, ListensOnLoopbackOnlyWithCloseOnExecSockets) {
  startServer();
  TcpClient idle(port);
  ASSERT_TRUE(eventually([&] { return server->openConnections() == 1; }));
  int found = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port)
      continue;
    SCOPED_TRACE(fd);
    // The listener and the server's end of the connection.
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  EXPECT_EQ(found, 2);
}

TEST_F(ServerFixture, ListenerFailureIsLoggedAndServesNothing) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&address), length), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(
      ::getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);

  HTTPServer busy(log, sockets, ntohs(address.sin_port));
  busy.start();
  EXPECT_EQ(busy.listeningPort(), std::nullopt);
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{
                "[TWKHelper] listener failed: Address already in use"}));
  ::close(taken);
}

TEST_F(ServerFixture, StoppingWithAHandlerStillRunningClosesItsConnection) {
  startServer();
  TcpClient client(port);
  ASSERT_TRUE(client.send(request("GET", "/slow")));
  ASSERT_TRUE(gate.waitFor(gate.entered, 1));
  // The connection closes at once; the server then waits for the handler.
  std::thread peer([&] {
    EXPECT_EQ(client.readToEnd(), "");
    gate.release();
  });
  server.reset();
  peer.join();
  EXPECT_TRUE(gate.waitFor(gate.finished, 1));
}

TEST_F(ServerFixture, StreamSendsTheFirstLineAndThenEachPublicationInOrder) {
  startServer();
  Follower early(port);
  ASSERT_TRUE(early.readExactly(std::string(kStreamHead) + "{\"first\":1}\n"))
      << early.received;
  ASSERT_TRUE(
      eventually([&] { return server->streamFollowers("/stream") == 1; }));

  std::string expected = early.received;
  for (int i = 0; i < 50; ++i) {
    server->publish("/stream", "{\"n\":" + std::to_string(i) + "}");
    expected += "{\"n\":" + std::to_string(i) + "}\n";
  }
  // A line feed inside a text would split the line: it goes out as a space.
  server->publish("/stream", "{\"a\":\n1,\r\n\"b\":2}");
  expected += "{\"a\": 1,  \"b\":2}\n";
  // Paths that are not stream routes take nothing.
  server->publish("/api/ping", "{}");
  server->publish("/nothing", "{}");
  EXPECT_TRUE(early.readExactly(expected)) << early.received;

  // A later follower starts from the last publication, without the
  // handler.
  Follower late(port);
  EXPECT_TRUE(
      late.readExactly(std::string(kStreamHead) + "{\"a\": 1,  \"b\":2}\n"))
      << late.received;
  EXPECT_EQ(streamHandlerCalls, 1);
  server->publish("/stream", "{\"n\":\"last\"}");
  EXPECT_TRUE(early.readExactly(expected + "{\"n\":\"last\"}\n"));
  EXPECT_TRUE(late.readExactly(std::string(kStreamHead) +
                               "{\"a\": 1,  \"b\":2}\n{\"n\":\"last\"}\n"));
  EXPECT_EQ(server->openConnections(), 2u);
  // Two connections, each logged as any other.
  EXPECT_EQ(log.connectionLines().size(), 4u);
}

TEST_F(ServerFixture, StreamIsRefusedAsAnyRouteAndBoundedInFollowers) {
  HTTPServer::Options options;
  options.maxStreamFollowers = 3;
  startServer(options);
  const struct {
    const char *name;
    std::string request;
  } kRefused[] = {
      {"no token", request("GET", "/stream")},
      {"wrong token", request("GET", "/stream", tokenHeader("nope"))},
      {"bearer token",
       request("GET", "/stream",
               "Authorization: Bearer " + std::string(kToken) + "\r\n")},
  };
  for (const auto &c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendWhole(port, c.request), kForbidden);
  }

  std::vector<std::unique_ptr<Follower>> followers;
  for (int i = 0; i < 3; ++i) {
    followers.push_back(std::make_unique<Follower>(port));
    ASSERT_TRUE(followers.back()->readExactly(std::string(kStreamHead) +
                                              "{\"first\":1}\n"));
  }
  EXPECT_EQ(testing::exchange(port, kStreamRequest), kStreamsBusy);
  // The other routes are not held up by the streams.
  EXPECT_EQ(testing::exchange(port, kPingRequest), kPingResponse);

  // A follower that goes away is noticed with nothing published, and its
  // place is free again.
  followers[2]->client.abort(); // a reset
  followers.pop_back();
  ASSERT_TRUE(
      eventually([&] { return server->streamFollowers("/stream") == 2; }));
  followers[0].reset(); // an ordinary close
  ASSERT_TRUE(
      eventually([&] { return server->streamFollowers("/stream") == 1; }));
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 1; }));
  Follower again(port);
  EXPECT_TRUE(again.readExactly(std::string(kStreamHead) + "{\"first\":1}\n"));
}

TEST_F(ServerFixture, FollowerThatFallsBehindIsDroppedAndTheOthersGoOn) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  const struct {
    const char *name;
    std::size_t queueLines;
    std::chrono::milliseconds writeTimeout;
  } kCases[] = {
      // More lines waiting than the bound: dropped at once.
      {"queue bound", 4, 60s},
      // A line that the socket cannot take within the write deadline.
      {"write deadline", 1000, 300ms},
  };
  const std::string big(256u << 10, 'x');
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    HTTPServer::Options options;
    options.streamQueueLines = c.queueLines;
    options.writeTimeout = c.writeTimeout;
    startServer(options);
    Follower slow(port, /*receiveBuffer=*/4096);
    Follower fast(port);
    const std::string first = std::string(kStreamHead) + "{\"first\":1}\n";
    ASSERT_TRUE(fast.readExactly(first));
    ASSERT_TRUE(
        eventually([&] { return server->streamFollowers("/stream") == 2; }));

    // The fast follower reads everything, in order, while the slow one
    // reads nothing.
    std::string expected = first;
    constexpr int kLines = 40;
    for (int i = 0; i < kLines; ++i)
      expected += std::to_string(i) + big + "\n";
    std::thread reader([&] { fast.readExactly(expected, 60s); });
    for (int i = 0; i < kLines; ++i)
      server->publish("/stream", std::to_string(i) + big);
    reader.join();
    EXPECT_TRUE(fast.received == expected) << fast.received.size();
    EXPECT_TRUE(eventually(
        [&] { return server->streamFollowers("/stream") == 1; }, 20s));
    // The slow one got a part, then its end.
    const auto partial = slow.client.readToEnd(20s);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->starts_with(first));
    EXPECT_LT(partial->size(), expected.size());
    server.reset();
  }
  std::signal(SIGPIPE, previous);
}

TEST_F(ServerFixture, StoppingTheServerEndsEveryStream) {
  startServer();
  std::vector<std::unique_ptr<Follower>> followers;
  for (int i = 0; i < 3; ++i) {
    followers.push_back(std::make_unique<Follower>(port));
    ASSERT_TRUE(followers.back()->readExactly(std::string(kStreamHead) +
                                              "{\"first\":1}\n"));
  }
  server->publish("/stream", "{\"n\":1}");
  for (auto &f : followers)
    ASSERT_TRUE(f->readExactly(std::string(kStreamHead) +
                               "{\"first\":1}\n{\"n\":1}\n"));
  server.reset();
  for (auto &f : followers) {
    // The end of the stream, after the whole lines: no reset, nothing more.
    char byte;
    pollfd p{f->client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::recv(f->client.fd(), &byte, 1, 0), 0);
  }
}

} // namespace
} // namespace twk
