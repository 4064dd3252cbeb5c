/*
 * Runs CurlHTTPClient against a local HTTPS server and checks what reaches the server and how each
 * request ends. A test sets the server's handler, sends a request with a completion that records
 * the outcome, and waits until the recorder holds the expected count before it looks at the
 * entries, since completions run on another thread. An outcome carries a response, whatever its
 * HTTP status, or an error text. Refusal, time limit, size cap and shutdown also end in a
 * completion, so a sender hears back in those cases too.
 */
#include "platform/linux/network/CurlHTTPClient.h"

#include "testkit/HTTPSFixture.h"
#include "testkit/LocalHTTPSServer.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::CompletionRecorder;
using testing::LocalHTTPSServer;

constexpr auto kWait = testing::kHTTPSWait;

struct CurlFixture : testing::HTTPSFixture {
  // Names the local server's own certificate as the CA file, without which the client refuses the
  // connection. Proxy settings in the environment are ignored so that requests go straight to the
  // local server.
  CurlHTTPClient::Options trusting() const {
    CurlHTTPClient::Options o;
    o.caFile = server.certificateFile().string();
    o.ignoreEnvironmentProxy = true;
    return o;
  }
};

TEST_F(CurlFixture, ReturnsStatusAndBodyOnItsOwnThread) {
  CurlHTTPClient client(trusting());
  const struct {
    long status;
    const char *body;
  } kCases[] = {{200, R"({"success":true})"}, {500, "oops"}, {404, ""}};
  std::size_t n = 0;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status);
    server.setHandler([&c](const std::string &) {
      return LocalHTTPSServer::Reply{c.status, c.body, false};
    });
    client.send(get(), done.completion());
    // The recorder keeps the entries of earlier rounds, so the wait is for the running total, not
    // for one. Waiting in each round also keeps the requests in order and makes back() the entry
    // of this one.
    ASSERT_TRUE(done.waitFor(++n, kWait));
    const auto e = done.entries().back();
    // A 500 or 404 is still a response: only a request that got no usable answer has an error
    // instead.
    ASSERT_TRUE(e.outcome.response) << e.outcome.error;
    EXPECT_EQ(e.outcome.response->status, c.status);
    EXPECT_EQ(e.outcome.response->body, c.body);
    EXPECT_NE(e.thread, std::this_thread::get_id());
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("GET / HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(client.inFlight(), 0u);
}

TEST_F(CurlFixture, ACompletionThatThrowsLeavesTheWorkerServing) {
  CurlHTTPClient client(trusting());
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "{}", false};
  });
  client.send(get(), [this](HTTPOutcome outcome) {
    done.record(std::move(outcome));
    // The outcome is recorded before the throw, so the wait below can end while the exception is
    // still on its way out. That the worker survived is shown by the second request being
    // answered.
    throw std::runtime_error("completion failed");
  });
  ASSERT_TRUE(done.waitFor(1, kWait));
  client.send(get(), done.completion());
  ASSERT_TRUE(done.waitFor(2, kWait));
  ASSERT_TRUE(done.entries().back().outcome.response);
  EXPECT_EQ(done.entries().back().outcome.response->status, 200);
}

TEST_F(CurlFixture, PostCarriesMethodHeadersAndBody) {
  CurlHTTPClient client(trusting());
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "{}", false};
  });
  HTTPRequest r = get("/api/diagnostics");
  r.method = "POST";
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Trace", "7"}};
  r.body = "report line 1\nreport line 2\n";
  client.send(r, done.completion());
  ASSERT_TRUE(done.waitFor(1, kWait));
  ASSERT_TRUE(done.entries()[0].outcome.response);
  const std::string got = server.requests().at(0);
  EXPECT_EQ(got.rfind("POST /api/diagnostics HTTP/1.1\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_NE(got.find("\r\nX-Trace: 7\r\n"), std::string::npos);
  // Each of the two body lines is 14 bytes with its newline, 28 together.
  EXPECT_NE(got.find("\r\nContent-Length: 28\r\n"), std::string::npos);
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + r.body)) << got;
}

TEST_F(CurlFixture, AnUntrustedCertificateFailsTheRequest) {
  CurlHTTPClient::Options o;
  o.ignoreEnvironmentProxy = true; // the system's certificates only
  CurlHTTPClient client(o);
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, R"({"success":true})", false};
  });
  client.send(get(), done.completion());
  ASSERT_TRUE(done.waitFor(1, kWait));
  const auto e = done.entries()[0];
  EXPECT_FALSE(e.outcome.response);
  EXPECT_FALSE(e.outcome.error.empty());
  EXPECT_TRUE(server.requests().empty())
      << "no request over an unverified link";
}

TEST_F(CurlFixture, ALongerAnswerThanAllowedFails) {
  CurlHTTPClient::Options o = trusting();
  // The handler's body of 4096 bytes is far over this cap. The request then fails as a whole: no
  // response with a shortened body is handed over.
  o.maxBodyBytes = 16;
  CurlHTTPClient client(o);
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, std::string(4096, 'x'), false};
  });
  client.send(get(), done.completion());
  ASSERT_TRUE(done.waitFor(1, kWait));
  EXPECT_FALSE(done.entries()[0].outcome.response);
  EXPECT_EQ(done.entries()[0].outcome.error, "response too large");
}

// A server that never answers: each request ends at its time limit, at most
// maxInFlight run at once, the rest are refused at once, and every
// connection is closed afterwards.
TEST_F(CurlFixture, TimeLimitHoldsAndNothingPilesUp) {
  CurlHTTPClient::Options o = trusting();
  o.timeoutSeconds = 1.0;
  o.maxInFlight = 2;
  CurlHTTPClient client(o);
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "", true};
  });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i)
    client.send(get(), done.completion());
  // Of the five requests two take the slots and three are refused. The check allows fewer than
  // two, since a slow run may already have ended one.
  EXPECT_LE(client.inFlight(), 2u);

  // The three refused ones come first, long before any time limit.
  ASSERT_TRUE(done.waitFor(3, kWait));
  for (const auto &e : done.entries()) {
    EXPECT_FALSE(e.outcome.response);
    EXPECT_EQ(e.outcome.error, "too many requests in flight");
  }

  ASSERT_TRUE(done.waitFor(5, kWait));
  const auto entries = done.entries();
  // Entries are in the order of completion, so the first three are the refusals and indexes 3 and
  // 4 are the requests that ran.
  for (std::size_t i = 3; i < entries.size(); ++i) {
    EXPECT_FALSE(entries[i].outcome.response);
    EXPECT_NE(entries[i].outcome.error.find("timed out"), std::string::npos)
        << entries[i].outcome.error;
    // The limit is 1 s; the 100 ms of slack keeps small differences in timing from failing the
    // test.
    EXPECT_GE(entries[i].at - start, 900ms);
  }
  EXPECT_EQ(client.inFlight(), 0u);
  // Two connections for five requests: the refused ones did not reach the server.
  EXPECT_EQ(server.acceptedConnections(), 2u);
  EXPECT_TRUE(serverIdle()) << "connections left open";

  // The slots are free again.
  client.send(get(), done.completion());
  EXPECT_EQ(client.inFlight(), 1u);
  ASSERT_TRUE(done.waitFor(6, kWait));
}

TEST_F(CurlFixture, ARequestsOwnTimeLimitReplacesTheClients) {
  CurlHTTPClient::Options o = trusting();
  o.timeoutSeconds = 600;
  CurlHTTPClient client(o);
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "", true};
  });
  HTTPRequest r = get();
  // The client would allow 600 s, so a time out this early shows that the request's own value is
  // used.
  r.timeoutSeconds = 0.5;
  client.send(r, done.completion());
  ASSERT_TRUE(done.waitFor(1, kWait));
  EXPECT_NE(done.entries()[0].outcome.error.find("timed out"),
            std::string::npos);
}

// Descriptors connected to the server's port: the client's side of each
// connection.
std::vector<int> socketsConnectedTo(std::uint16_t port) {
  std::vector<int> fds;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // getpeername() fails for numbers that are not open or not connected sockets, which skips
    // them. The server's ends live in this process too, but their peer port is the client's, so
    // they do not match.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      fds.push_back(fd);
  }
  return fds;
}

TEST_F(CurlFixture, SocketsAreCloseOnExec) {
  CurlHTTPClient client(trusting());
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "", true};
  });
  client.send(get(), done.completion());
  const auto until = std::chrono::steady_clock::now() + kWait;
  // The handler gives no answer, so the completion cannot be waited for; the server's list of
  // requests is polled instead. Once the request is there, its connection is open and stays so
  // while the descriptors are examined.
  while (server.requests().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(server.requests().empty());

  const auto fds = socketsConnectedTo(server.port());
  ASSERT_FALSE(fds.empty());
  for (int fd : fds) {
    SCOPED_TRACE(fd);
    const int flags = fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0);
    // Without this flag a program started by the process would inherit the socket and could hold
    // the connection open.
    EXPECT_TRUE(flags & FD_CLOEXEC);
  }
}

TEST_F(CurlFixture, ShuttingDownCompletesWhatIsRunning) {
  auto client = std::make_unique<CurlHTTPClient>(trusting());
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "", true};
  });
  client->send(get(), done.completion());
  const auto until = std::chrono::steady_clock::now() + kWait;
  // The request has to be under way before the client is destroyed, so that shutdown meets a
  // running transfer.
  while (server.requests().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // There is no wait after this line on purpose: the completion must have run by the time the
  // destructor returns.
  client.reset();
  const auto entries = done.entries();
  ASSERT_EQ(entries.size(), 1u) << "completed before the client was gone";
  EXPECT_EQ(entries[0].outcome.error, "client shut down");
  EXPECT_TRUE(serverIdle());
}

} // namespace
} // namespace twk
