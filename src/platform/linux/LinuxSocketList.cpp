#include "platform/linux/LinuxSocketList.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/ProcParsers.h"
#include "platform/linux/ProcessDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <unordered_map>
#include <vector>

namespace twk {
namespace {

// The tables hold one line per socket of the machine.
constexpr std::size_t kTableCap = 256u << 20;
constexpr std::size_t kStatCap = 64 * 1024;

struct SocketKind {
  std::string_view table;
  std::string_view type;
  std::string_view node;
};

constexpr SocketKind kKinds[] = {{"net/tcp", "IPv4", "TCP"},
                                 {"net/tcp6", "IPv6", "TCP"},
                                 {"net/udp", "IPv4", "UDP"},
                                 {"net/udp6", "IPv6", "UDP"}};

struct DirCloser {
  void operator()(DIR *d) const { ::closedir(d); }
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

  std::unordered_map<std::uint64_t, const SocketKind *> kinds;
  std::vector<std::uint64_t> inodes;
  for (const SocketKind &kind : kKinds) {
    if (!readFileInto(roots_.procPath(kind.table), buffer_, kTableCap))
      continue;
    inodes.clear();
    appendSocketInodes(buffer_, inodes);
    for (const auto inode : inodes)
      kinds.emplace(inode, &kind);
  }
  if (kinds.empty())
    return out;

  for (const std::int32_t pid : processIds(roots_)) {
    const auto dir = roots_.proc / std::to_string(pid);
    std::unique_ptr<DIR, DirCloser> fds(::opendir((dir / "fd").c_str()));
    if (!fds)
      continue;
    std::string name;
    bool named = false;
    while (const dirent *entry = ::readdir(fds.get())) {
      if (entry->d_name[0] == '.')
        continue;
      char target[128];
      const ssize_t n = ::readlinkat(::dirfd(fds.get()), entry->d_name, target,
                                     sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        continue;
      const auto inode =
          socketInode(std::string_view(target, static_cast<std::size_t>(n)));
      if (!inode)
        continue;
      const auto kind = kinds.find(*inode);
      if (kind == kinds.end())
        continue;
      if (!named) {
        named = true;
        if (readFileInto(dir / "stat", buffer_, kStatCap))
          if (const auto stat = parseProcStat(buffer_))
            name.assign(stat->comm);
        if (name.empty())
          break; // gone meanwhile, or a name the line form cannot carry
      }
      appendEscapedName(out, name);
      out.push_back(' ');
      char pidText[16];
      out.append(pidText,
                 std::to_chars(pidText, pidText + sizeof pidText, pid).ptr);
      out.push_back(' ');
      out += entry->d_name;
      out.push_back(' ');
      out += kind->second->type;
      out.push_back(' ');
      out += kind->second->node;
      out.push_back('\n');
    }
  }
  return out;
}

} // namespace twk
