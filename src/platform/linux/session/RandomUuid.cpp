#include "platform/linux/session/RandomUuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace twk {

std::string RandomUuidSource::makeUuid() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      std::abort(); // No entropy source at all: a token must not be guessable.
    got += static_cast<std::size_t>(n);
  }
  return formatUuid(raw);
}

} // namespace twk
