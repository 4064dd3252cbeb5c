// TCP sockets of the loopback HTTP server, made the way the helper needs
// them: close-on-exec and non-blocking from birth, so a child process
// started on another thread never inherits one.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>

namespace twk {

// Listens on 127.0.0.1:`port` (0 picks a free port) and hands the socket to
// `acceptor`, which then owns it.
asio::error_code openLoopbackListener(asio::ip::tcp::acceptor &acceptor,
                                      std::uint16_t port);

// Takes one pending connection off `acceptor` into the closed `socket`.
// asio::error::would_block when none is pending; EMFILE and ENFILE come back
// as no_descriptors and too_many_files_open_in_system.
asio::error_code acceptConnection(asio::ip::tcp::acceptor &acceptor,
                                  asio::ip::tcp::socket &socket);

// Raises the soft limit on open descriptors toward the hard limit, to at
// most `cap`; never lowers it. The soft limit in force afterwards.
std::uint64_t raiseOpenFileLimit(std::uint64_t cap = 65536);

} // namespace twk
