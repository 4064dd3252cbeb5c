#include "platform/linux/network/LoopbackSocket.h"

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace twk {
namespace {

asio::error_code lastError() {
  return asio::error_code(errno, asio::error::get_system_category());
}

} // namespace

asio::error_code LinuxLoopbackSockets::listen(asio::ip::tcp::acceptor &acceptor,
                                              std::uint16_t port) const {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd)
    return lastError();
  // A restarted helper can listen again while the previous run's closed
  // connections are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address),
             sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    return lastError();
  asio::error_code error;
  acceptor.assign(asio::ip::tcp::v4(), fd.get(), error);
  if (!error)
    fd.release(); // the acceptor owns it now
  return error;
}

asio::error_code
LinuxLoopbackSockets::accept(asio::ip::tcp::acceptor &acceptor,
                             asio::ip::tcp::socket &socket) const {
  int accepted;
  do {
    accepted = ::accept4(acceptor.native_handle(), nullptr, nullptr,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (accepted < 0 && errno == EINTR);
  UniqueFd fd(accepted);
  if (!fd) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return asio::error::would_block;
    return lastError();
  }
  asio::error_code error;
  socket.assign(asio::ip::tcp::v4(), fd.get(), error);
  if (error)
    return error;
  fd.release(); // the socket owns it now
  // The descriptor is already non-blocking; telling the socket lets a read
  // report would_block instead of waiting.
  socket.non_blocking(true, error);
  return error;
}

UniqueFd LinuxLoopbackSockets::spareDescriptor() const {
  return UniqueFd(::eventfd(0, EFD_CLOEXEC));
}

} // namespace twk
