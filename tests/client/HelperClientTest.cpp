#include "client/HelperClient.h"

#include "client/TokenFile.h"
#include "platform/linux/files/AtomicFile.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HelperClientTest, ReadsAnHTTPAnswer) {
  const struct {
    std::string bytes;
    int status; // 0: not an answer
    std::string body;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      {"HTTP/1.1 200 OK\r\ncontent-length:  3 \r\n\r\nabcdef", 200, "abc"},
      {"HTTP/1.0 403 Forbidden\r\n\r\nno", 403, "no"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", 0, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}", 0, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 0, ""},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", 0, ""},
      {"HTTP/1.1 2x0 OK\r\n\r\n", 0, ""},
      {"", 0, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.bytes);
    const auto a = parseHTTPAnswer(c.bytes);
    if (c.status == 0) {
      EXPECT_FALSE(a);
    } else {
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, c.status);
      EXPECT_EQ(a->body, c.body);
    }
  }
}

// A loopback listener on a port of the system's choice that never accepts:
// the kernel completes the connection, nobody answers.
class SilentListener {
public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
    ::listen(fd_, 16);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class HelperClientExchange : public ::testing::Test {
protected:
  void SetUp() override { token_ = dir_.write("helper-token", "TOKEN-1\n"); }
  HelperClient
  client(std::uint16_t port,
         std::chrono::milliseconds deadline = kDefaultRequestDeadline) {
    return HelperClient(files_, token_, port, deadline);
  }
  // Serves one connection with `answer`; the request it read goes to
  // `request`.
  std::thread serveOnce(const SilentListener &l, std::string answer,
                        std::string &request) {
    return std::thread([&l, answer, &request] {
      const int c = ::accept4(l.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        return;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }

  testing::TempDir dir_;
  LinuxPrivateFiles files_;
  std::filesystem::path token_;
};

TEST_F(HelperClientExchange, OneGetWithTheTokenAndWhatEachAnswerMeans) {
  const struct {
    std::string answer;
    FetchError error;
    std::string body;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}",
       FetchError::none, "{\"ok\":true}"},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
       FetchError::tokenRefused, ""},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       FetchError::notFound, ""},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n",
       FetchError::unexpectedAnswer, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\ncut short",
       FetchError::unexpectedAnswer, ""},
      {"", FetchError::unexpectedAnswer, ""},
  };
  SilentListener listener;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.answer);
    std::string request;
    std::thread server = serveOnce(listener, c.answer, request);
    const FetchResult r = client(listener.port()).get("/api/ping");
    server.join();
    EXPECT_EQ(r.error, c.error) << r.message;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.message.empty(), c.error == FetchError::none);
    EXPECT_TRUE(request.starts_with("GET /api/ping HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nX-TWK-Token: TOKEN-1\r\n"), std::string::npos)
        << request;
  }
}

// The token is kept between requests; a refused one is read again, and a
// new one in the file (the helper was restarted) is tried at once.
TEST_F(HelperClientExchange, ARefusedTokenIsReadAgain) {
  SilentListener listener;
  const HelperClient c = client(listener.port());
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  const std::string refused =
      "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
  std::string first, second, third;
  std::thread server = serveOnce(listener, ok, first);
  EXPECT_TRUE(c.get("/api/ping"));
  server.join();
  EXPECT_NE(first.find("X-TWK-Token: TOKEN-1\r\n"), std::string::npos);

  dir_.write("helper-token", "TOKEN-2");
  server = std::thread([&] {
    serveOnce(listener, refused, second).join();
    serveOnce(listener, ok, third).join();
  });
  const FetchResult r = c.get("/api/ping");
  server.join();
  EXPECT_TRUE(r) << r.message;
  EXPECT_NE(second.find("X-TWK-Token: TOKEN-1\r\n"), std::string::npos);
  EXPECT_NE(third.find("X-TWK-Token: TOKEN-2\r\n"), std::string::npos);

  // Refused again with nothing new in the file: said so, not retried.
  std::string fourth;
  server = serveOnce(listener, refused, fourth);
  EXPECT_EQ(c.get("/api/ping").error, FetchError::tokenRefused);
  server.join();
}

TEST_F(HelperClientExchange, NothingListeningOrNoToken) {
  const FetchResult down = client(testing::freePort()).get("/api/snapshot");
  EXPECT_EQ(down.error, FetchError::notRunning);
  EXPECT_NE(down.message.find("the helper is not running"), std::string::npos);

  const HelperClient noContainer(files_, std::nullopt, 1);
  EXPECT_EQ(noContainer.get("/").error, FetchError::tokenUnreadable);
  const HelperClient noFile(files_, dir_.path() / "missing", 1);
  EXPECT_EQ(noFile.get("/").error, FetchError::tokenUnreadable);
}

TEST_F(HelperClientExchange, OpeningAStreamAndWhatEachAnswerMeans) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: "
                           "application/x-ndjson\r\nConnection: close\r\n\r\n";
  const struct {
    std::string answer;
    FetchError error;
    std::vector<std::string> lines; // read after a successful opening
  } kCases[] = {
      {head + "{\"a\":1}\n{\"b\":2}\n{\"cut",
       FetchError::none,
       {"{\"a\":1}", "{\"b\":2}"}},
      {head, FetchError::none, {}},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\n{}",
       FetchError::tokenRefused,
       {}},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}",
       FetchError::notFound,
       {}},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}",
       FetchError::busy,
       {}},
      // A one-shot answer, or another kind of body, is not a stream.
      {"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
       "Content-Length: 2\r\n\r\n{}",
       FetchError::unexpectedAnswer,
       {}},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}\n",
       FetchError::unexpectedAnswer,
       {}},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n",
       FetchError::unexpectedAnswer,
       {}},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", FetchError::unexpectedAnswer, {}},
      {"", FetchError::unexpectedAnswer, {}},
  };
  SilentListener listener;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.answer);
    std::string request;
    std::thread server = serveOnce(listener, c.answer, request);
    StreamOpening opened = client(listener.port()).openStream("/api/stream");
    server.join();
    EXPECT_EQ(opened.result.error, c.error) << opened.result.message;
    EXPECT_EQ(opened.stream.isOpen(), c.error == FetchError::none);
    EXPECT_TRUE(request.starts_with("GET /api/stream HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nX-TWK-Token: TOKEN-1\r\n"), std::string::npos);
    if (!opened.result)
      continue;
    for (const auto &line : c.lines) {
      const FetchResult r = opened.stream.nextLine(Clock::now() + 5s);
      EXPECT_TRUE(r) << r.message;
      EXPECT_EQ(r.body, line);
    }
    // The helper's end, a line it cut short dropped.
    const FetchResult end = opened.stream.nextLine(Clock::now() + 5s);
    EXPECT_EQ(end.error, FetchError::notRunning);
    EXPECT_NE(end.message.find("ended the stream"), std::string::npos);
    EXPECT_FALSE(opened.stream.isOpen());
  }
}

// Lines come whole however the bytes were split; a wait for one that does
// not come ends at its time and leaves the stream as it was.
TEST_F(HelperClientExchange, StreamLinesAsTheyCome) {
  SilentListener listener;
  int served = -1;
  std::thread server([&] {
    served = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    char buffer[4096];
    std::string request;
    while (served >= 0 && request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(served, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: "
                             "application/x-ndjson\r\n\r\n{\"fir";
    (void)::send(served, head.data(), head.size(), MSG_NOSIGNAL);
  });
  StreamOpening opened = client(listener.port()).openStream("/api/stream");
  server.join();
  ASSERT_TRUE(opened.result) << opened.result.message;
  auto sendBytes = [&](std::string_view bytes) {
    ASSERT_EQ(::send(served, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  };

  const FetchResult early = opened.stream.nextLine(Clock::now() + 50ms);
  EXPECT_EQ(early.error, FetchError::timedOut);
  EXPECT_TRUE(opened.stream.isOpen());
  sendBytes("st\":1}\n{\"second\":2}\n{\"th");
  EXPECT_EQ(opened.stream.nextLine(Clock::now() + 5s).body, "{\"first\":1}");
  EXPECT_EQ(opened.stream.nextLine(Clock::now() + 5s).body, "{\"second\":2}");
  sendBytes("ird\":3}\n");
  EXPECT_EQ(opened.stream.nextLine(Clock::now() + 5s).body, "{\"third\":3}");
  const std::string big(200000, 'x');
  sendBytes(big);
  sendBytes("\n");
  EXPECT_EQ(opened.stream.nextLine(Clock::now() + 5s).body, big);

  // A key on the watched descriptor cuts the wait short.
  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(::write(keys[1], "q", 1), 1);
  EXPECT_EQ(
      opened.stream.nextLine(Clock::now() + 60s, {keys[0], nullptr}).error,
      FetchError::interrupted);
  ::close(keys[0]);
  ::close(keys[1]);
  ::close(served);
  EXPECT_EQ(opened.stream.nextLine(Clock::now() + 5s).error,
            FetchError::notRunning);
}

// A port that takes the connection and never answers costs the deadline,
// not more; a key on the watched descriptor ends the wait at once.
TEST_F(HelperClientExchange, DeadlineAndInterrupt) {
  SilentListener listener;
  const auto start = Clock::now();
  const FetchResult r = client(listener.port(), 300ms).get("/api/snapshot");
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.error, FetchError::timedOut);
  EXPECT_NE(r.message.find("did not answer within 300 ms"), std::string::npos)
      << r.message;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);

  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(::write(keys[1], "q", 1), 1);
  const auto before = Clock::now();
  const FetchResult cut =
      client(listener.port(), 60s).get("/api/snapshot", {keys[0], nullptr});
  EXPECT_EQ(cut.error, FetchError::interrupted);
  EXPECT_LT(Clock::now() - before, 30s);
  ::close(keys[0]);
  ::close(keys[1]);
}

} // namespace
} // namespace twk
