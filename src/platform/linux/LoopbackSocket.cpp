#include "platform/linux/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace twk {
namespace {

asio::error_code lastError() {
  return asio::error_code(errno, asio::error::get_system_category());
}

} // namespace

asio::error_code openLoopbackListener(asio::ip::tcp::acceptor &acceptor,
                                      std::uint16_t port) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return lastError();
  // A restarted helper can listen again while the previous run's closed
  // connections are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address),
             sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const auto error = lastError();
    ::close(fd);
    return error;
  }
  asio::error_code error;
  acceptor.assign(asio::ip::tcp::v4(), fd, error);
  if (error)
    ::close(fd);
  return error;
}

asio::error_code acceptConnection(asio::ip::tcp::acceptor &acceptor,
                                  asio::ip::tcp::socket &socket) {
  int fd;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr,
                   SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return asio::error::would_block;
    return lastError();
  }
  asio::error_code error;
  socket.assign(asio::ip::tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return error;
  }
  // The descriptor is already non-blocking; telling the socket lets a read
  // report would_block instead of waiting.
  socket.non_blocking(true, error);
  return error;
}

std::uint64_t raiseOpenFileLimit(std::uint64_t cap) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY || target > cap)
    target = static_cast<rlim_t>(cap);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY
             ? cap
             : static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace twk
