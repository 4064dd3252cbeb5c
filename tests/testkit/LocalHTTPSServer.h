// A real HTTPS server on 127.0.0.1 for tests: a self-signed certificate for
// 127.0.0.1 made when it starts, a port chosen by the system, one thread of
// its own. Each connection carries one request; the test's handler decides
// the answer, or that the server never answers at all.
#pragma once

#include "testkit/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twk::testing {

class LocalHTTPSServer {
public:
  struct Reply {
    long status = 200;
    std::string body;
    // Read the request and never answer; the connection stays open until
    // the client closes it.
    bool hold = false;
  };
  // Gets the whole request as received (head and body).
  using Handler = std::function<Reply(const std::string &request)>;

  LocalHTTPSServer();
  // Stops the thread and closes every connection.
  ~LocalHTTPSServer();
  LocalHTTPSServer(const LocalHTTPSServer &) = delete;
  LocalHTTPSServer &operator=(const LocalHTTPSServer &) = delete;

  void setHandler(Handler handler);

  std::uint16_t port() const;
  // "https://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;
  // The server's certificate (PEM), for the client to trust.
  const std::filesystem::path &certificateFile() const;

  std::size_t acceptedConnections() const;
  // Connections accepted and not yet closed.
  std::size_t openConnections() const;
  std::vector<std::string> requests() const;

private:
  struct Impl;
  TempDir dir_;
  std::filesystem::path certificateFile_;
  std::unique_ptr<Impl> impl_;
};

} // namespace twk::testing
