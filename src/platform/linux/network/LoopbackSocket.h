// The loopback HTTP server's sockets on Linux: socket(2) and accept4(2) with
// SOCK_CLOEXEC and SOCK_NONBLOCK, so no descriptor is ever inheritable.
#pragma once

#include "platform/LoopbackSockets.h"

namespace twk {

class LinuxLoopbackSockets final : public LoopbackSockets {
public:
  asio::error_code listen(asio::ip::tcp::acceptor &acceptor,
                          std::uint16_t port) const override;
  asio::error_code accept(asio::ip::tcp::acceptor &acceptor,
                          asio::ip::tcp::socket &socket) const override;
  // An eventfd: it needs no file system and nothing can reach it.
  UniqueFd spareDescriptor() const override;
};

} // namespace twk
