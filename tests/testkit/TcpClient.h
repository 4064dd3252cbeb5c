// A raw TCP client for talking to the HTTP server byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk::testing {

class TcpClient {
public:
  // Connects to 127.0.0.1:`port`; connected() tells whether it worked.
  explicit TcpClient(std::uint16_t port);
  // A socket made now and connected later with connect().
  TcpClient();
  ~TcpClient();
  TcpClient(TcpClient &&other) noexcept;
  TcpClient(const TcpClient &) = delete;
  TcpClient &operator=(const TcpClient &) = delete;

  bool connect(std::uint16_t port);
  // Fixes the receive buffer (before connect()), so a peer's writes stall
  // once it is full.
  void setReceiveBuffer(int bytes);
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // The local port of this end.
  std::uint16_t localPort() const;

  // Sends all of `bytes` (never raising SIGPIPE).
  bool send(std::string_view bytes);
  // Closes the sending side.
  void shutdownSend();
  // Everything received until the peer closes; nothing when it has not
  // closed within `timeout`. A reset after data counts as a close.
  std::optional<std::string>
  readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Closes with a reset (SO_LINGER 0) instead of a normal close.
  void abort();

private:
  int fd_ = -1;
  bool connected_ = false;
};

// Sends `request` on a new connection and reads the reply to the end.
std::optional<std::string>
exchange(std::uint16_t port, std::string_view request,
         std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A loopback port nothing listens on right now: bound by the system's
// choice, then closed again.
std::uint16_t freePort();

} // namespace twk::testing
