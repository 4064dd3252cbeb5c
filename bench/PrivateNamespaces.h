// What a benchmark does first inside its own network, pid and mount
// namespaces: a /proc of the new pid namespace (seen only by this mount
// namespace) and the namespace's loopback brought up.
#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace twk::bench {

// False, with errno set, when either cannot be done.
inline bool setUpPrivateNamespaces() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0)
    return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  const bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0 &&
                  (r.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &r) == 0);
  ::close(s);
  return ok;
}

} // namespace twk::bench
