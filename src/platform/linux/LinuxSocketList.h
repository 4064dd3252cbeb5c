// Stands in for the open-file listing tool asked for Internet sockets:
// matches each process's descriptors against the socket tables under the
// configured proc root and yields the tool's form, a header line and then
// "COMMAND PID FD TYPE NODE" for every Internet socket descriptor.
#pragma once

#include "platform/linux/SystemRoots.h"

#include <string>

namespace twk {

class LinuxSocketList {
public:
  explicit LinuxSocketList(SystemRoots roots);

  // The listing. A descriptor counts when its link "socket:[INODE]" names
  // an inode of the tcp, tcp6, udp or udp6 table. Each table is read at most
  // once per call, and only while some held socket has not been found in
  // one (the unix and netlink tables, cheap to read, account for most
  // others). Command names are escaped as the tool escapes them: a space or
  // a byte that is not printable ASCII becomes "\xNN". Processes whose
  // descriptors cannot be read (another user's, or gone) are left out.
  std::string listing();

private:
  SystemRoots roots_;
  std::string buffer_;
};

} // namespace twk
