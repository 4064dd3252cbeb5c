#include "platform/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace twk {
namespace {

void writeLine(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

StandardLog::StandardLog() {
  ::openlog("TWKHelper", LOG_PERROR | LOG_NDELAY, LOG_USER);
}

void StandardLog::out(std::string_view line) { writeLine(STDOUT_FILENO, line); }

void StandardLog::err(std::string_view line) { writeLine(STDERR_FILENO, line); }

void StandardLog::system(std::string_view line) {
  ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

} // namespace twk
