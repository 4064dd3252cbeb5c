// Stands in for the open-file listing tool asked for Internet sockets:
// finds each process's TCP and UDP socket descriptors under the configured
// proc root and yields the tool's form, a header line and then
// "COMMAND PID FD TYPE NODE" for every Internet socket descriptor.
#pragma once

#include "platform/linux/SystemRoots.h"
#include "platform/linux/devices/LinuxDRMClients.h"
#include "platform/linux/processes/ProcessDirectories.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace twk {

class LinuxSocketList {
public:
  // Descriptors of a process whose descriptor count is unchanged are taken
  // from the previous listing, except that every process has all its
  // descriptors looked at again once in `fullCheckEvery` listings (a socket
  // closed and a file opened in its place between two listings keeps the
  // count). The processes take turns by pid, so no listing checks them all.
  static constexpr unsigned kFullCheckEvery = 30;

  // `drm`, when given, receives after each listing the DRM device
  // descriptors its walk found (the links it reads anyway).
  explicit LinuxSocketList(SystemRoots roots,
                           unsigned fullCheckEvery = kFullCheckEvery,
                           DRMDescriptorTable *drm = nullptr);

  // The listing of every process under the proc root.
  std::string listing();

  // The listing of `processes` (in the order given), as a listing of the
  // proc root has just found them; saves listing it again.
  //
  // A socket descriptor's protocol comes from the descriptor itself, the
  // "system.sockprotoname" attribute of its /proc/PID/fd link ("TCP",
  // "TCPv6", "UDP", "UDPv6" count). The kernel's text tables are read only
  // for descriptors without the attribute (a fixture tree): generating
  // tcp and tcp6 costs time for every socket of the machine, held or not
  // (10,000 TIME_WAIT entries make one read cost tens of milliseconds),
  // while the attribute costs one lookup per held socket. Such a
  // descriptor counts when its link "socket:[INODE]" names an inode of the
  // tcp, tcp6, udp or udp6 table; each table is read at most once per call.
  // A socket's attribute, once read, is remembered by inode for a round of
  // full checks, and on procfs each process's descriptor directory is kept
  // open (as a path) for asking its count. Kernel threads hold no
  // descriptors and are skipped.
  //
  // Command names are escaped as the tool escapes them: a space or a byte
  // that is not printable ASCII becomes "\xNN". Processes whose
  // descriptors cannot be read (another user's, or gone) are left out.
  std::string listing(const std::vector<ListedProcess> &processes);

private:
  struct Held {
    std::string fd;
    std::uint8_t table; // index into the socket tables
  };
  struct Known {
    std::uint64_t starttime = 0;
    long long descriptorCount = 0;
    std::vector<Held> internet;
    // The listing's lines for `internet`, and the name they were written
    // under.
    std::string lines;
    std::string linesComm;
    // The process's descriptor directory, kept for asking its count.
    HeldProcessFile fdDir;
    // Its DRM device descriptors: descriptor number, device minor.
    std::vector<std::pair<int, unsigned>> drm;
  };

  // A socket's protocol as its attribute told it, and the last listing
  // that met the socket.
  struct Protocol {
    std::uint8_t table; // index into the socket tables, or none of them
    unsigned listing;
  };

  static void appendLine(std::string &out, const ListedProcess &process,
                         const Held &held);

  SystemRoots roots_;
  ProcRoot procRoot_;
  unsigned fullCheckEvery_;
  unsigned listings_ = 0;
  // Whether a descriptor directory's size is its number of descriptors.
  bool countsChecked_ = false;
  bool countsReported_ = false;
  std::unordered_map<std::int32_t, Known> known_;
  // By socket inode.
  std::unordered_map<std::uint64_t, Protocol> protocols_;
  std::string buffer_;
  DRMDescriptorTable *drm_;
  DRMNodeLookup drmNodes_;
};

} // namespace twk
