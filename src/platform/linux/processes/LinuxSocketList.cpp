#include "platform/linux/processes/LinuxSocketList.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/ProcParsers.h"
#include "platform/linux/processes/ProcessDirectories.h"
#include "support/Hex.h"
#include "support/NumberFormat.h"
#include "support/ParseNumber.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>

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
  std::string_view protocolName; // the descriptor's "system.sockprotoname"
};

// Cheapest first: the kernel builds tcp and tcp6 by walking the whole
// connection hash, so they are read only while some socket is still
// unaccounted for. A socket is listed in at most one table, so stopping
// early changes nothing.
constexpr SocketTable kTables[] = {
    {"net/unix", 6, false, "", "", "UNIX"},
    {"net/netlink", 9, false, "", "", "NETLINK"},
    {"net/udp", 9, true, "IPv4", "UDP", "UDP"},
    {"net/udp6", 9, true, "IPv6", "UDP", "UDPv6"},
    {"net/tcp", 9, true, "IPv4", "TCP", "TCP"},
    {"net/tcp6", 9, true, "IPv6", "TCP", "TCPv6"}};
constexpr std::uint8_t kNoTable = 0xff;

// What the descriptor's own attribute says: the index of the table its
// protocol belongs to, kNoTable for a protocol that is none of them, or
// nothing when the attribute cannot be read.
std::optional<std::uint8_t> tableFromAttribute(const std::string &linkPath) {
  char name[32];
  const ssize_t n =
      ::getxattr(linkPath.c_str(), "system.sockprotoname", name, sizeof name);
  if (n <= 0)
    return std::nullopt;
  std::string_view protocol(name, static_cast<std::size_t>(n));
  if (!protocol.empty() && protocol.back() == '\0')
    protocol.remove_suffix(1);
  for (std::uint8_t i = 0; i < std::size(kTables); ++i)
    if (kTables[i].protocolName == protocol)
      return i;
  return kNoTable;
}

// Whether the proc root is procfs and gives a descriptor directory's size as
// its number of descriptors: this process has some open, so a size of 0 for
// its own means an older kernel.
bool descriptorCountsReported(const SystemRoots &roots) {
  struct statfs fs {};
  struct stat self {};
  return ::statfs(roots.proc.c_str(), &fs) == 0 &&
         fs.f_type == PROC_SUPER_MAGIC &&
         ::stat((roots.proc / "self" / "fd").c_str(), &self) == 0 &&
         self.st_size > 0;
}

// The target of a descriptor link under `fdDir`, when it fits `buffer`.
std::optional<std::string_view> linkTarget(int fdDir, const char *name,
                                           char (&buffer)[128]) {
  const ssize_t n = ::readlinkat(fdDir, name, buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
    return std::nullopt;
  return std::string_view(buffer, static_cast<std::size_t>(n));
}

void appendEscapedName(std::string &out, std::string_view name) {
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) {
      out += "\\x";
      out.push_back(hex::kLowerDigits[b >> 4]);
      out.push_back(hex::kLowerDigits[b & 0xf]);
    } else {
      out.push_back(c);
    }
  }
}

} // namespace

LinuxSocketList::LinuxSocketList(SystemRoots roots, unsigned fullCheckEvery,
                                 DRMDescriptorTable *drm)
    : roots_(std::move(roots)), procRoot_(roots_.proc),
      fullCheckEvery_(fullCheckEvery > 0 ? fullCheckEvery : 1), drm_(drm),
      drmNodes_(roots_) {}

std::string LinuxSocketList::listing() {
  std::vector<ListedProcess> processes;
  for (const std::int32_t pid : procRoot_.processIds()) {
    if (!procRoot_.read(pid, "stat", buffer_, kStatCap))
      continue;
    if (const auto stat = parseProcStat(buffer_))
      processes.push_back(
          ListedProcess{pid, std::string(stat->comm), stat->starttime,
                        (stat->flags & kKernelThreadFlag) != 0});
  }
  return listing(processes);
}

void LinuxSocketList::appendLine(std::string &out, const ListedProcess &process,
                                 const Held &held) {
  appendEscapedName(out, process.comm);
  out.push_back(' ');
  number::appendInteger(out, process.pid);
  out.push_back(' ');
  out += held.fd;
  out.push_back(' ');
  out += kTables[held.table].type;
  out.push_back(' ');
  out += kTables[held.table].node;
  out.push_back('\n');
}

std::string
LinuxSocketList::listing(const std::vector<ListedProcess> &processes) {
  const unsigned listing = listings_++;
  if (!countsChecked_) {
    countsChecked_ = true;
    countsReported_ = descriptorCountsReported(roots_);
  }

  // A socket descriptor whose protocol its attribute did not tell.
  struct Unresolved {
    std::size_t process;
    std::string fd;
    std::uint64_t inode;
  };
  std::vector<Unresolved> unresolved;
  std::unordered_map<std::int32_t, Known> known;
  known.reserve(known_.size());
  std::vector<Known *> held(processes.size(), nullptr);

  const std::optional<std::int32_t> ownPid = procRoot_.ownPid();
  const std::size_t holdLimit = heldFileLimit();
  std::size_t heldDirs = 0;
  std::string linkPath;
  for (std::size_t p = 0; p < processes.size(); ++p) {
    const ListedProcess &process = processes[p];
    if (process.kernelThread)
      continue;
    // procfs gives a descriptor directory's size as the number of open
    // descriptors (since Linux 6.2); asked through the directory kept from
    // the last listing, that skips two lookups.
    const auto before = known_.find(process.pid);
    HeldProcessFile fdDir;
    if (before != known_.end())
      fdDir = std::move(before->second.fdDir);
    struct stat st {};
    if (!procRoot_.stat(process.pid, "fd", fdDir, heldDirs < holdLimit, st))
      continue;
    if (fdDir.open())
      ++heldDirs;
    // This process holds a descriptor for every process's stat and
    // descriptor directory, and their number changes whenever a process
    // comes or goes: those are not counted as its own, or it would be
    // looked at again at nearly every listing.
    const bool self = process.pid == ownPid;
    long long count = static_cast<long long>(st.st_size);
    if (self)
      count -= static_cast<long long>(HeldProcessFile::openCount());
    // A kernel thread, or a process that has closed everything.
    if (count == 0 && countsReported_)
      continue;
    const bool fullCheck =
        (static_cast<unsigned>(process.pid) + listing) % fullCheckEvery_ == 0;
    if (!fullCheck && count > 0 && before != known_.end() &&
        before->second.starttime == process.starttime &&
        before->second.descriptorCount == count) {
      const auto it =
          known.emplace(process.pid, std::move(before->second)).first;
      it->second.fdDir = std::move(fdDir);
      held[p] = &it->second;
      continue;
    }

    const UniqueDir fds = procRoot_.openDirectory(process.pid, "fd");
    if (!fds)
      continue;
    Known found{process.starttime, count, {}, {}, {}, std::move(fdDir), {}};
    bool allResolved = true;
    while (const dirent *entry = ::readdir(fds.get())) {
      if (entry->d_name[0] == '.')
        continue;
      // Through the link even for this process's own descriptors: another
      // thread may close one meanwhile, which the kernel's answer survives.
      char target[128];
      const auto link = linkTarget(::dirfd(fds.get()), entry->d_name, target);
      if (!link)
        continue;
      const auto inode = socketInode(*link);
      if (!inode) {
        if (drm_)
          if (const auto minor = drmNodes_.minorOf(*link))
            if (const auto fd = parseWhole<int>(entry->d_name))
              found.drm.emplace_back(*fd, *minor);
        continue;
      }
      // A socket's protocol never changes: one whose attribute was read in
      // a recent listing is not asked again.
      std::optional<std::uint8_t> table;
      if (const auto it = protocols_.find(*inode); it != protocols_.end()) {
        it->second.listing = listing;
        table = it->second.table;
      } else {
        linkPath.assign(roots_.proc.native());
        linkPath += '/';
        number::appendInteger(linkPath, process.pid);
        linkPath += "/fd/";
        linkPath += entry->d_name;
        table = tableFromAttribute(linkPath);
        if (table)
          protocols_.emplace(*inode, Protocol{*table, listing});
      }
      if (table) {
        if (*table != kNoTable && kTables[*table].internet)
          found.internet.push_back(Held{entry->d_name, *table});
      } else {
        allResolved = false;
        unresolved.push_back(Unresolved{p, entry->d_name, *inode});
      }
    }
    // Only a process whose every descriptor told its own protocol can be
    // taken over unlooked-at next time.
    if (!allResolved)
      found.descriptorCount = 0;
    const auto it = known.insert_or_assign(process.pid, std::move(found)).first;
    held[p] = &it->second;
  }

  // The tables, for the descriptors that did not say.
  std::unordered_map<std::uint64_t, std::uint8_t> tableOf;
  for (const auto &d : unresolved)
    tableOf.emplace(d.inode, kNoTable);
  std::size_t unaccounted = tableOf.size();
  std::vector<std::uint64_t> inodes;
  for (std::uint8_t t = 0; t < std::size(kTables) && unaccounted > 0; ++t) {
    if (!readFileInto(roots_.procPath(kTables[t].path), buffer_, kTableCap))
      continue;
    inodes.clear();
    appendSocketInodes(buffer_, inodes, kTables[t].inodeColumn);
    for (const auto inode : inodes) {
      const auto it = tableOf.find(inode);
      if (it != tableOf.end() && it->second == kNoTable) {
        it->second = t;
        --unaccounted;
      }
    }
  }
  // Tables of the descriptors of each process that were looked up there.
  std::unordered_map<std::size_t, std::vector<Held>> fromTables;
  for (auto &d : unresolved) {
    const std::uint8_t t = tableOf[d.inode];
    if (t != kNoTable && kTables[t].internet)
      fromTables[d.process].push_back(Held{std::move(d.fd), t});
  }

  // One line per Internet socket descriptor, named after its process. A
  // process's lines are kept with what is known of it and written again
  // only when its sockets or its name changed.
  std::string out = "COMMAND PID FD TYPE NODE\n";
  for (std::size_t p = 0; p < processes.size(); ++p) {
    const ListedProcess &process = processes[p];
    // A name the line form cannot carry.
    if (process.comm.empty())
      continue;
    if (Known *k = held[p]; k && !k->internet.empty()) {
      if (k->lines.empty() || k->linesComm != process.comm) {
        k->lines.clear();
        for (const Held &h : k->internet)
          appendLine(k->lines, process, h);
        k->linesComm = process.comm;
      }
      out += k->lines;
    }
    if (const auto it = fromTables.find(p); it != fromTables.end())
      for (const Held &h : it->second)
        appendLine(out, process, h);
  }
  known_ = std::move(known);
  if (drm_) {
    std::vector<DRMDescriptor> descriptors;
    for (const auto &[pid, k] : known_)
      for (const auto &[fd, minor] : k.drm)
        descriptors.push_back(DRMDescriptor{pid, fd, minor});
    drm_->replace(std::move(descriptors));
  }
  // Every socket still held is looked at again within a full-check round.
  std::erase_if(protocols_, [&](const auto &entry) {
    return listing - entry.second.listing > fullCheckEvery_;
  });
  return out;
}

} // namespace twk
