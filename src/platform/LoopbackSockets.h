// What the HTTP server needs of the operating system's sockets: a listener
// on the loopback interface and the connections taken off it, both
// close-on-exec and non-blocking from birth, so a child process started on
// another thread never inherits one.
#pragma once

#include "platform/UniqueFd.h"

#include <asio/ip/tcp.hpp>

#include <cstdint>

namespace twk {

class LoopbackSockets {
public:
  virtual ~LoopbackSockets() = default;
  // Listens on 127.0.0.1:`port` (0 picks a free port) and hands the socket
  // to `acceptor`, which then owns it.
  virtual asio::error_code listen(asio::ip::tcp::acceptor &acceptor,
                                  std::uint16_t port) const = 0;
  // Takes one pending connection off `acceptor` into the closed `socket`.
  // asio::error::would_block when none is pending; EMFILE and ENFILE come
  // back as no_descriptors and too_many_files_open_in_system.
  virtual asio::error_code accept(asio::ip::tcp::acceptor &acceptor,
                                  asio::ip::tcp::socket &socket) const = 0;
  // A descriptor of no use but to be held in reserve: closed at the
  // descriptor limit, it leaves room to take one more connection off the
  // listener. None when even that one cannot be had.
  virtual UniqueFd spareDescriptor() const { return {}; }
};

} // namespace twk
