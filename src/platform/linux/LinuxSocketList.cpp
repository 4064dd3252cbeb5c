#include "platform/linux/LinuxSocketList.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/ProcParsers.h"
#include "platform/linux/ProcessDirectories.h"
#include "support/NumberFormat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace twk {
namespace {

// The tables hold one line per socket of the machine.
constexpr std::size_t kTableCap = 256u << 20;
constexpr std::size_t kStatCap = 64 * 1024;

struct SocketTable {
  std::string_view path;
  int inodeColumn;
  bool internet; // sockets listed here count
  std::string_view type;
  std::string_view node;
};

// Cheapest first: the kernel builds tcp and tcp6 by walking the whole
// connection hash, which costs milliseconds even when it is empty, so they
// are read only while some held socket is still unaccounted for. A socket
// is listed in at most one table, so stopping early changes nothing.
constexpr SocketTable kTables[] = {
    {"net/unix", 6, false, "", ""},      {"net/netlink", 9, false, "", ""},
    {"net/udp", 9, true, "IPv4", "UDP"}, {"net/udp6", 9, true, "IPv6", "UDP"},
    {"net/tcp", 9, true, "IPv4", "TCP"}, {"net/tcp6", 9, true, "IPv6", "TCP"}};

struct DirCloser {
  void operator()(DIR *d) const { ::closedir(d); }
};

struct SocketDescriptor {
  std::int32_t pid;
  std::string fd;
  std::uint64_t inode;
};

void appendEscapedName(std::string &out, std::string_view name) {
  constexpr char kHex[] = "0123456789abcdef";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xf]);
    } else {
      out.push_back(c);
    }
  }
}

} // namespace

LinuxSocketList::LinuxSocketList(SystemRoots roots)
    : roots_(std::move(roots)) {}

std::string LinuxSocketList::listing() {
  std::string out = "COMMAND PID FD TYPE NODE\n";

  // Every socket descriptor of every process that may be inspected.
  std::vector<SocketDescriptor> descriptors;
  for (const std::int32_t pid : processIds(roots_)) {
    const auto fdDir = roots_.proc / std::to_string(pid) / "fd";
    std::unique_ptr<DIR, DirCloser> fds(::opendir(fdDir.c_str()));
    if (!fds)
      continue;
    while (const dirent *entry = ::readdir(fds.get())) {
      if (entry->d_name[0] == '.')
        continue;
      char target[128];
      const ssize_t n = ::readlinkat(::dirfd(fds.get()), entry->d_name, target,
                                     sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        continue;
      if (const auto inode = socketInode(
              std::string_view(target, static_cast<std::size_t>(n))))
        descriptors.push_back(SocketDescriptor{pid, entry->d_name, *inode});
    }
  }

  // Which table each held socket is listed in.
  std::unordered_map<std::uint64_t, const SocketTable *> tableOf;
  for (const auto &d : descriptors)
    tableOf.emplace(d.inode, nullptr);
  std::size_t unaccounted = tableOf.size();
  std::vector<std::uint64_t> inodes;
  for (const SocketTable &table : kTables) {
    if (unaccounted == 0)
      break;
    if (!readFileInto(roots_.procPath(table.path), buffer_, kTableCap))
      continue;
    inodes.clear();
    appendSocketInodes(buffer_, inodes, table.inodeColumn);
    for (const auto inode : inodes) {
      const auto it = tableOf.find(inode);
      if (it != tableOf.end() && !it->second) {
        it->second = &table;
        --unaccounted;
      }
    }
  }

  // One line per Internet socket descriptor, named after its process.
  std::int32_t namedPid = 0;
  std::optional<std::string> name;
  for (const auto &d : descriptors) {
    const SocketTable *table = tableOf[d.inode];
    if (!table || !table->internet)
      continue;
    if (d.pid != namedPid) {
      namedPid = d.pid;
      name.reset();
      if (readFileInto(roots_.proc / std::to_string(d.pid) / "stat", buffer_,
                       kStatCap))
        if (const auto stat = parseProcStat(buffer_))
          name.emplace(stat->comm);
    }
    // Gone meanwhile, or a name the line form cannot carry.
    if (!name || name->empty())
      continue;
    appendEscapedName(out, *name);
    out.push_back(' ');
    number::appendInteger(out, d.pid);
    out.push_back(' ');
    out += d.fd;
    out.push_back(' ');
    out += table->type;
    out.push_back(' ');
    out += table->node;
    out.push_back('\n');
  }
  return out;
}

} // namespace twk
