// The helper's only inbound interface: a minimal HTTP/1.1 responder on the
// loopback interface. One request per connection, one response at most, then
// the connection is closed. It maps the request path to a route, checks the
// route's token and wraps the text the route's handler returns; it knows
// nothing of what the handlers do. A stream route's response stays open and
// carries one line per text its owner publishes.
#pragma once

#include "http/RequestRules.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace twk {

class Log;
class LoopbackSockets;

class HTTPServer {
public:
  static constexpr std::uint16_t kPort = 18932;
  static constexpr std::string_view kJsonContentType = twk::kJsonContentType;

  using Route = HTTPRoute;

  // Limits that keep slow or silent peers from holding resources.
  struct Options {
    // The one read of a request must complete within this, or the
    // connection is closed without a response.
    std::chrono::milliseconds readTimeout{5000};
    // Likewise for sending the response.
    std::chrono::milliseconds writeTimeout{5000};
    // Connections open at once. Past the bound the connection that has
    // waited longest without completing its request is closed to make
    // room; when every connection has its request in, the new one is
    // closed at once.
    std::size_t maxConnections = 1024;
    // Threads doing the sockets' work (accepting, reading, writing); every
    // connection's steps still run in order, one at a time.
    std::size_t ioThreads = 1;
    // Handler threads, and so handlers that may block running at once;
    // more wait their turn. Routes whose handlers never block do not wait
    // for them.
    std::size_t maxHandlerThreads = 8;
    std::chrono::milliseconds handlerIdleTimeout{30000};
    // Pause before accepting again after accept failed for want of
    // descriptors or memory.
    std::chrono::milliseconds acceptBackoff{100};
    // Followers of each stream route at once; one more is answered 503.
    std::size_t maxStreamFollowers = 16;
    // Lines a follower may have waiting beyond what its socket holds; one
    // that falls further behind is closed. A line that has waited for the
    // socket longer than writeTimeout closes it too.
    std::size_t streamQueueLines = 8;
  };

  // `sockets` opens the listener and accepts; it must outlive the server.
  HTTPServer(Log &log, const LoopbackSockets &sockets,
             std::uint16_t port = kPort);
  HTTPServer(Log &log, const LoopbackSockets &sockets, std::uint16_t port,
             Options options);
  // Stops listening and closes every connection. Waits for handlers still
  // running to finish; their responses are dropped.
  ~HTTPServer();
  HTTPServer(const HTTPServer &) = delete;
  HTTPServer &operator=(const HTTPServer &) = delete;

  // Path (matched byte for byte) to route. Filled before start(), not
  // changed afterwards.
  RouteTable routes;

  // Listens on 127.0.0.1 at the port and serves the routes. On failure
  // writes "[TWKHelper] listener failed: " and the reason, and serves
  // nothing. Called once.
  void start();

  std::uint16_t port() const { return port_; }
  // The port actually listened on (the chosen one for port 0); nothing
  // when not listening.
  std::optional<std::uint16_t> listeningPort() const;
  // Connections accepted and not yet closed.
  std::size_t openConnections() const;
  // Accept attempts that failed for want of descriptors or memory (each
  // one followed by a pause).
  std::uint64_t acceptFailures() const;
  // Handler threads alive now, busy or idle.
  std::size_t handlerThreads() const;

  // Sends `text` as one line to every follower of the stream route at
  // `path` (line feeds and carriage returns in it become spaces), and keeps
  // it as the first line of those that follow later. Nothing before start()
  // or for a path that is not a stream route. Calls may come from any
  // thread; those of one thread are sent in order.
  void publish(std::string_view path, std::string_view text);
  // Followers of the stream route at `path` now.
  std::size_t streamFollowers(std::string_view path) const;

private:
  struct Listener;
  struct StreamChannel;
  class Connection;

  Log &log_;
  const LoopbackSockets &sockets_;
  const std::uint16_t port_;
  const Options options_;
  // The listening endpoint; absent until start() has created it.
  std::shared_ptr<Listener> listener_;
  std::vector<std::thread> ioThreads_;
};

// The three responses, byte for byte. `extraHeaders` (lines ending in CR LF)
// come right before Content-Length.
std::string
successResponse(std::string_view body,
                std::string_view contentType = HTTPServer::kJsonContentType,
                std::string_view extraHeaders = {});
inline constexpr std::string_view kForbiddenResponse =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: "
    "close\r\n\r\n{}";
inline constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: "
    "close\r\n\r\n{}";
// A stream route that has all the followers it takes.
inline constexpr std::string_view kStreamsBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\nConnection: "
    "close\r\n\r\n{}";
// The head of a stream route's 200 response: no Content-Length, the body
// ends when the connection does.
std::string streamResponseHead(std::string_view contentType,
                               std::string_view extraHeaders = {});
// `text` as one line of a stream: valid UTF-8, CR and LF turned to spaces,
// a line feed at the end.
std::string streamLine(std::string_view text);

} // namespace twk
