// The helper's request process: reads one request from standard input (a
// socket the helper holds the other end of), runs it with libcurl, writes
// its outcome to standard output and ends. Keeping libcurl and its TLS
// libraries in this short-lived process keeps them out of the helper's
// resident memory.
#include "platform/UniqueFd.h"
#include "platform/linux/network/CurlHTTPClient.h"
#include "platform/linux/network/FetchMessages.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <string>

namespace {

bool readAll(int fd, std::string &out) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      return true;
    else if (errno != EINTR)
      return false;
  }
}

} // namespace

int main() {
  // The helper going away must not end this process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string input;
  if (!readAll(STDIN_FILENO, input))
    return 1;
  auto request = twk::decodeFetchRequest(input);
  if (!request)
    return 2;
  request->options.maxInFlight = 1;
  std::promise<twk::HTTPOutcome> answered;
  {
    twk::CurlHTTPClient client(request->options);
    client.send(std::move(request->request), [&](twk::HTTPOutcome outcome) {
      answered.set_value(std::move(outcome));
    });
    const twk::HTTPOutcome outcome = answered.get_future().get();
    if (!twk::writeAll(STDOUT_FILENO, twk::encodeFetchOutcome(outcome)))
      return 1;
  }
  return 0;
}
