// Stands in for the open-file listing tool asked for Internet sockets:
// finds each process's TCP and UDP socket descriptors under the configured
// proc root and yields the tool's form, a header line and then
// "COMMAND PID FD TYPE NODE" for every Internet socket descriptor.
#pragma once

#include "platform/linux/SystemRoots.h"
#include "platform/linux/devices/LinuxDRMClients.h"
#include "platform/linux/processes/ProcessDirectories.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace twk {

class LinuxSocketList {
public:
  // Descriptors of a process are read in full when it is first met, and
  // again once in `fullCheckEvery` listings (a socket closed and a file
  // opened in its place keeps the count); the processes take turns by pid,
  // so no listing reads them all. Between full reads a process whose
  // descriptor count changed has its socket count moved by that change, in
  // the proportion of sockets among its descriptors at the full read; once
  // the changes add up to more than 1 % of its sockets it is read again
  // early, as long as that listing's early reads stay within
  // `readBudget` descriptors, and once they add up to a quarter of its
  // descriptors it is read at once. No process goes unread for more than
  // `fullCheckEvery` listings: at 2 s a listing, its count is exact at
  // least once a minute, and a process whose descriptors churn costs what
  // one held still does. Past the cap on held files (heldFileLimit), a
  // process whose descriptor directory is not held is asked its count every
  // other listing.
  static constexpr unsigned kFullCheckEvery = 30;
  static constexpr std::size_t kReadBudget = 2048;

  // What the listing asks the kernel, replaceable so that a test can make a
  // descriptor vanish between two calls or a kernel lack the attribute.
  struct Seams {
    // getxattr(2): the attribute `name` of the file `path` leads to; -1
    // with errno set on failure.
    std::function<ssize_t(const char *path, const char *name, void *value,
                          std::size_t size)>
        getAttribute;
    // Opens a kernel table for reading; -1 when it cannot be opened.
    std::function<int(const char *path)> openTable;
  };

  // `drm`, when given, receives after each listing the DRM device
  // descriptors its walk found (the links it reads anyway).
  explicit LinuxSocketList(SystemRoots roots,
                           unsigned fullCheckEvery = kFullCheckEvery,
                           Seams seams = {},
                           std::size_t readBudget = kReadBudget,
                           DRMDescriptorTable *drm = nullptr);

  // The listing of every process under the proc root.
  std::string listing();

  // The listing of `processes` (in the order given), as a listing of the
  // proc root has just found them; saves listing it again.
  //
  // A socket descriptor's protocol comes from the descriptor itself, the
  // "system.sockprotoname" attribute of its /proc/PID/fd link ("TCP",
  // "TCPv6", "UDP", "UDPv6" count). The kernel's text tables are read only
  // for descriptors whose kernel does not have the attribute (ENOTSUP or
  // ENODATA) and on a fixture tree: generating tcp and tcp6 costs time for
  // every socket of the machine, held or not (10,000 TIME_WAIT entries make
  // one read cost tens of milliseconds), while the attribute costs one
  // lookup per held socket. Such a descriptor counts when its link
  // "socket:[INODE]" names an inode of the tcp, tcp6, udp or udp6 table;
  // each table is read at most once per call, in pieces, so memory does not
  // grow with it. A descriptor closed between the reading of its link and
  // the asking of its attribute (ENOENT, EBADF, ...) is skipped: it is no
  // socket of the process any more.
  // A socket's attribute, once read, is remembered by inode for a round of
  // full checks, and on procfs each process's descriptor directory is kept
  // open (as a path) for asking its count. Kernel threads hold no
  // descriptors and are skipped.
  //
  // Processes go by their whole names (ListedProcess::name), as the
  // process listing names them. Command names are escaped as the tool
  // escapes them: a space or a byte that is not printable ASCII becomes
  // "\xNN". Processes whose
  // descriptors cannot be read (another user's, or gone) are left out.
  std::string listing(const std::vector<ListedProcess> &processes);

  // How many processes the last listing knows descriptors of.
  std::size_t processCount() const { return known_.size(); }

  // Lets go of room kept for more processes and sockets than the last
  // listing met.
  void releaseSpare();

private:
  struct Held {
    std::uint32_t fd;
    std::uint8_t table; // index into the socket tables
  };
  // The Internet sockets of a process as its last full read found them,
  // and the listing's lines for them with the name they were written under;
  // and its DRM device descriptors (descriptor number, device minor).
  struct Sockets {
    std::vector<Held> internet;
    std::string lines;
    std::string linesName;
    std::vector<std::pair<int, unsigned>> drm;
  };
  // One per process met; the fields are in the order that packs them.
  struct Known {
    std::uint64_t starttime = 0;
    unsigned metAt = 0; // the last listing that met it
    // When the last full read was.
    unsigned fullAt = 0;
    long long descriptorCount = 0; // at the last listing
    long long fullCount = 0;       // descriptors at the last full read
    // The changes of the count since, added up whatever their sign.
    long long drift = 0;
    // None for a process without Internet sockets or DRM descriptors, as
    // most are.
    std::unique_ptr<Sockets> sockets;
    // The process's descriptor directory, kept for asking its count.
    HeldProcessFile fdDir;
    // Whether every descriptor told its protocol itself; one that did not
    // is read in full at every listing.
    bool resolved = true;
    std::size_t internetCount() const {
      return sockets ? sockets->internet.size() : 0;
    }
    Sockets &socketsMade() {
      if (!sockets)
        sockets = std::make_unique<Sockets>();
      return *sockets;
    }
  };

  // A socket's protocol as its attribute told it, and the last listing
  // that met the socket.
  struct Protocol {
    std::uint8_t table; // index into the socket tables, or none of them
    unsigned listing;
  };

  // The sockets a process is taken to hold: those read, moved by the
  // change of its count since.
  static std::size_t estimate(const Known &known);
  static void appendLine(std::string &out, const ListedProcess &process,
                         const Held &held, bool withDescriptor);
  // The inodes of kernel table `table`, streamed into `found`; false when
  // the table cannot be read.
  bool scanTable(std::uint8_t table,
                 const std::function<void(std::uint64_t)> &found);

  SystemRoots roots_;
  ProcRoot procRoot_;
  unsigned fullCheckEvery_;
  Seams seams_;
  std::size_t readBudget_;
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
