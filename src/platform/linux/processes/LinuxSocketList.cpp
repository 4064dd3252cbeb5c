#include "platform/linux/processes/LinuxSocketList.h"

#include "platform/linux/processes/ProcParsers.h"
#include "platform/linux/processes/ProcessDirectories.h"
#include "platform/linux/processes/ProcessName.h"
#include "support/Hex.h"
#include "support/NumberFormat.h"
#include "support/ParseNumber.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>

namespace twk {
namespace {

// The tables hold one line per socket of the machine: read in pieces of
// this size, and no further than the cap.
constexpr std::size_t kTablePiece = 16 * 1024;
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

// What a descriptor's own attribute says of its protocol.
struct AttributeAnswer {
  enum Kind {
    told,        // `table` is the table of its protocol, or kNoTable
    vanished,    // the descriptor is gone: skip it
    unsupported, // this kernel has no such attribute: look in the tables
  } kind;
  std::uint8_t table = kNoTable;
};

AttributeAnswer tableFromAttribute(const LinuxSocketList::Seams &seams,
                                   const std::string &linkPath) {
  char name[32];
  const ssize_t n = seams.getAttribute(linkPath.c_str(), "system.sockprotoname",
                                       name, sizeof name);
  if (n < 0) {
    const int error = errno;
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA)
      return {AttributeAnswer::unsupported};
    // A protocol name longer than any counted one.
    if (error == ERANGE)
      return {AttributeAnswer::told};
    // ENOENT, EBADF, ESRCH: closed (or its process ended) since its link
    // was read; EACCES: not ours to look at.
    return {AttributeAnswer::vanished};
  }
  std::string_view protocol(name, static_cast<std::size_t>(n));
  if (!protocol.empty() && protocol.back() == '\0')
    protocol.remove_suffix(1);
  for (std::uint8_t i = 0; i < std::size(kTables); ++i)
    if (kTables[i].protocolName == protocol)
      return {AttributeAnswer::told, i};
  return {AttributeAnswer::told};
}

int openTableFile(const char *path) {
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

// A descriptor's number from its name in the descriptor directory.
std::uint32_t descriptorNumber(const char *name) {
  return parseWhole<std::uint32_t>(name).value_or(0);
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
                                 Seams seams, std::size_t readBudget,
                                 DRMDescriptorTable *drm)
    : roots_(std::move(roots)), procRoot_(roots_.proc),
      fullCheckEvery_(fullCheckEvery > 0 ? fullCheckEvery : 1),
      seams_(std::move(seams)), readBudget_(readBudget), drm_(drm),
      drmNodes_(roots_) {
  if (!seams_.getAttribute)
    seams_.getAttribute = ::getxattr;
  if (!seams_.openTable)
    seams_.openTable = openTableFile;
}

bool LinuxSocketList::scanTable(
    std::uint8_t table, const std::function<void(std::uint64_t)> &found) {
  const UniqueFd fd(
      seams_.openTable(roots_.procPath(kTables[table].path).c_str()));
  if (!fd)
    return false;
  // A FIFO planted in a fixture tree would never end.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  SocketTableScanner scanner(kTables[table].inodeColumn);
  std::vector<std::uint64_t> inodes;
  char piece[kTablePiece];
  std::size_t total = 0;
  while (total < kTableCap) {
    const ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    total += static_cast<std::size_t>(n);
    scanner.feed(std::string_view(piece, static_cast<std::size_t>(n)), inodes);
    for (const auto inode : inodes)
      found(inode);
    inodes.clear();
  }
  scanner.finish(inodes);
  for (const auto inode : inodes)
    found(inode);
  return true;
}

std::string LinuxSocketList::listing() {
  std::vector<ListedProcess> processes;
  // What the listing's names are views of; a deque never moves them.
  std::deque<std::string> names;
  for (const std::int32_t pid : procRoot_.processIds()) {
    if (!procRoot_.read(pid, "stat", buffer_, kStatCap))
      continue;
    if (const auto stat = parseProcStat(buffer_)) {
      const bool kernelThread = (stat->flags & kKernelThreadFlag) != 0;
      std::string name;
      if (!kernelThread && stat->comm.size() == kShortNameLimit)
        name = processName(procRoot_, pid, stat->comm);
      names.push_back(name.empty() ? std::string(stat->comm) : std::move(name));
      processes.push_back(
          ListedProcess{pid, names.back(), stat->starttime, kernelThread});
    }
  }
  return listing(processes);
}

void LinuxSocketList::releaseSpare() {
  known_.rehash(0);
  protocols_.rehash(0);
  buffer_.shrink_to_fit();
}

std::size_t LinuxSocketList::estimate(const Known &known) {
  const auto read = static_cast<long long>(known.internetCount());
  if (known.fullCount <= 0 || known.descriptorCount == known.fullCount)
    return known.internetCount();
  // The descriptors opened or closed since are taken to be sockets in the
  // proportion the full read found.
  const double share =
      static_cast<double>(read) / static_cast<double>(known.fullCount);
  const long long change = std::llround(
      static_cast<double>(known.descriptorCount - known.fullCount) * share);
  return static_cast<std::size_t>(
      std::clamp(read + change, 0LL, std::max(known.descriptorCount, 0LL)));
}

void LinuxSocketList::appendLine(std::string &out, const ListedProcess &process,
                                 const Held &held, bool withDescriptor) {
  appendEscapedName(out, process.name);
  out.push_back(' ');
  number::appendInteger(out, process.pid);
  out.push_back(' ');
  if (withDescriptor)
    number::appendInteger(out, held.fd);
  else
    out.push_back('-');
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
    std::uint32_t fd;
    std::uint64_t inode;
  };
  std::vector<Unresolved> unresolved;
  // What is known is updated in place; processes this listing did not
  // meet are let go of at its end.
  std::vector<Known *> held(processes.size(), nullptr);

  // Why a process's descriptors are to be read in this listing, most
  // pressing first.
  enum class Need { first, turn, drift, mayDrift };
  struct Candidate {
    std::size_t process;
    Need need;
    unsigned age; // listings since the last full read
    long long count;
    HeldProcessFile fdDir; // of a process met for the first time
  };
  std::vector<Candidate> toRead;

  const std::optional<std::int32_t> ownPid = procRoot_.ownPid();
  // A fixture tree's links lead nowhere: only procfs has the attribute.
  const bool procfs = procRoot_.procfs();
  // The process listing holds a stat for each of `processes` as far as
  // the room goes; the directories get what is left.
  const std::size_t room = heldFileLimit();
  const std::size_t holdLimit = room - std::min(room, processes.size());
  std::size_t heldDirs = 0;
  for (std::size_t p = 0; p < processes.size(); ++p) {
    const ListedProcess &process = processes[p];
    if (process.kernelThread)
      continue;
    // procfs gives a descriptor directory's size as the number of open
    // descriptors (since Linux 6.2); asked through the directory kept from
    // the last listing, that skips two lookups.
    const auto before = known_.find(process.pid);
    // Past the held-file cap a process whose directory is not held costs a
    // lookup for its count: it is asked every other listing, by pid, and
    // taken as it was in between (its turn still comes).
    if (before != known_.end() && heldDirs >= holdLimit &&
        !before->second.fdDir.open() &&
        before->second.starttime == process.starttime &&
        before->second.resolved && before->second.descriptorCount > 0 &&
        (static_cast<unsigned>(process.pid) + listing) % 2 != 0 &&
        listing - before->second.fullAt < fullCheckEvery_ &&
        (static_cast<unsigned>(process.pid) + listing) % fullCheckEvery_ != 0) {
      before->second.metAt = listing;
      held[p] = &before->second;
      continue;
    }
    HeldProcessFile fdDir;
    // One held beyond the room is let go of.
    if (before != known_.end() && heldDirs < holdLimit)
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
    // Without counts (an older kernel, a fixture tree) or without every
    // protocol known, nothing can be carried over.
    if (!countsReported_ || count <= 0 || before == known_.end() ||
        before->second.starttime != process.starttime ||
        !before->second.resolved) {
      toRead.push_back(Candidate{p, Need::first, 0, count, std::move(fdDir)});
      continue;
    }
    Known &k = before->second;
    k.metAt = listing;
    k.fdDir = std::move(fdDir);
    held[p] = &k;
    // A changed count moves the estimate at once (see estimate()); the
    // change also adds to how far the estimate may have strayed.
    if (count != k.descriptorCount) {
      k.drift += std::llabs(count - k.descriptorCount);
      k.descriptorCount = count;
    }
    const unsigned age = listing - k.fullAt;
    const bool turn =
        (static_cast<unsigned>(process.pid) + listing) % fullCheckEvery_ == 0 ||
        age >= fullCheckEvery_;
    if (turn)
      toRead.push_back(Candidate{p, Need::turn, age, count, {}});
    else if (k.drift * 4 > k.fullCount)
      toRead.push_back(Candidate{p, Need::drift, age, count, {}});
    else if (k.drift * 100 > static_cast<long long>(k.internetCount()))
      toRead.push_back(Candidate{p, Need::mayDrift, age, count, {}});
  }

  // First looks always, and processes whose changes add up to a quarter of
  // their descriptors (what they now hold may be anything: reading them
  // costs at most four times their churn); then turns and estimates that
  // may have strayed by over 1 %, longest unread first, within the budget,
  // except that a process is never left unread for longer than a round of
  // full checks.
  std::stable_sort(toRead.begin(), toRead.end(),
                   [](const Candidate &a, const Candidate &b) {
                     if (a.need != b.need)
                       return a.need < b.need;
                     return a.age > b.age;
                   });
  long long spent = 0;
  std::string linkPath;
  for (Candidate &c : toRead) {
    const bool must = c.need == Need::first || c.need == Need::drift ||
                      c.age >= fullCheckEvery_;
    if (!must && spent + c.count > static_cast<long long>(readBudget_))
      continue;
    spent += std::max(c.count, 0LL);
    const ListedProcess &process = processes[c.process];
    const UniqueDir fds = procRoot_.openDirectory(process.pid, "fd");
    if (!fds) {
      // Gone since its count was asked.
      if (c.need == Need::first)
        continue;
      held[c.process]->drift = 0;
      held[c.process]->sockets.reset();
      continue;
    }
    Known found;
    found.starttime = process.starttime;
    found.descriptorCount = c.count;
    found.fullCount = c.count;
    found.fullAt = listing;
    found.fdDir = c.need == Need::first ? std::move(c.fdDir)
                                        : std::move(held[c.process]->fdDir);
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
              found.socketsMade().drm.emplace_back(*fd, *minor);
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
        const AttributeAnswer answer =
            procfs ? tableFromAttribute(seams_, linkPath)
                   : AttributeAnswer{AttributeAnswer::unsupported};
        if (answer.kind == AttributeAnswer::vanished)
          continue;
        if (answer.kind == AttributeAnswer::told) {
          table = answer.table;
          protocols_.emplace(*inode, Protocol{*table, listing});
        }
      }
      if (table) {
        if (*table != kNoTable && kTables[*table].internet)
          found.socketsMade().internet.push_back(
              Held{descriptorNumber(entry->d_name), *table});
      } else {
        found.resolved = false;
        unresolved.push_back(
            Unresolved{c.process, descriptorNumber(entry->d_name), *inode});
      }
    }
    if (found.sockets)
      found.sockets->internet.shrink_to_fit();
    found.metAt = listing;
    const auto it =
        known_.insert_or_assign(process.pid, std::move(found)).first;
    held[c.process] = &it->second;
  }

  // The tables, for the descriptors that did not say.
  std::unordered_map<std::uint64_t, std::uint8_t> tableOf;
  for (const auto &d : unresolved)
    tableOf.emplace(d.inode, kNoTable);
  std::size_t unaccounted = tableOf.size();
  for (std::uint8_t t = 0; t < std::size(kTables) && unaccounted > 0; ++t)
    scanTable(t, [&](std::uint64_t inode) {
      const auto it = tableOf.find(inode);
      if (it != tableOf.end() && it->second == kNoTable) {
        it->second = t;
        --unaccounted;
      }
    });
  // Tables of the descriptors of each process that were looked up there.
  std::unordered_map<std::size_t, std::vector<Held>> fromTables;
  for (auto &d : unresolved) {
    const std::uint8_t t = tableOf[d.inode];
    if (t != kNoTable && kTables[t].internet)
      fromTables[d.process].push_back(Held{d.fd, t});
  }

  // One line per Internet socket descriptor, named after its process. A
  // process's lines are kept with what is known of it and written again
  // only when its sockets or its name changed.
  std::string out = "COMMAND PID FD TYPE NODE\n";
  for (std::size_t p = 0; p < processes.size(); ++p) {
    const ListedProcess &process = processes[p];
    // A name the line form cannot carry.
    if (process.name.empty())
      continue;
    if (Known *k = held[p]; k && k->sockets) {
      Sockets &known = *k->sockets;
      // The lines of the sockets read are kept; an estimate below them
      // takes their first lines, one above adds lines that repeat them with
      // no descriptor number, so a changing estimate writes nothing anew.
      if (known.lines.empty() || known.linesName != process.name) {
        known.lines.clear();
        for (const Held &h : known.internet)
          appendLine(known.lines, process, h, true);
        known.linesName = process.name;
      }
      const std::size_t sockets = estimate(*k);
      if (sockets >= known.internet.size()) {
        out += known.lines;
        for (std::size_t i = known.internet.size(); i < sockets; ++i)
          appendLine(out, process, known.internet[i % known.internet.size()],
                     false);
      } else {
        std::size_t end = 0;
        for (std::size_t i = 0; i < sockets; ++i)
          end = known.lines.find('\n', end) + 1;
        out.append(known.lines, 0, end);
      }
    }
    if (const auto it = fromTables.find(p); it != fromTables.end())
      for (const Held &h : it->second)
        appendLine(out, process, h, true);
  }
  std::erase_if(
      known_, [&](const auto &entry) { return entry.second.metAt != listing; });
  if (drm_) {
    std::vector<DRMDescriptor> descriptors;
    for (const auto &[pid, k] : known_)
      if (k.sockets)
        for (const auto &[fd, minor] : k.sockets->drm)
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
