// The socket listing on this machine's own /proc, with sockets this test
// process opens.
#include "platform/linux/processes/LinuxSocketList.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/ProcParsers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace twk {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd &operator=(Fd &&o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

Fd boundSocket(int type) {
  Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(s.fd, 16), 0);
  }
  return s;
}

// `tcp` listening and `udp` bound IPv4 sockets on the loopback.
std::vector<Fd> internetSockets(int tcp, int udp) {
  std::vector<Fd> held;
  for (int i = 0; i < tcp; ++i)
    held.push_back(boundSocket(SOCK_STREAM));
  for (int i = 0; i < udp; ++i)
    held.push_back(boundSocket(SOCK_DGRAM));
  return held;
}

// Lines of the listing naming this process (or `of`), by type and node.
struct Counts {
  int tcp4 = 0, udp4 = 0, other = 0;
  int total() const { return tcp4 + udp4 + other; }
};

Counts ownLines(const std::string &text, pid_t of = ::getpid()) {
  // The pid is the second field ("name pid fd type node"; the name has no
  // spaces): another process's descriptor number can have the same digits.
  const std::string pid = std::to_string(of);
  Counts c;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    const auto space = line.find(' ');
    if (space == std::string::npos ||
        line.compare(space + 1, pid.size() + 1, pid + " ") != 0)
      continue;
    if (line.ends_with(" IPv4 TCP"))
      ++c.tcp4;
    else if (line.ends_with(" IPv4 UDP"))
      ++c.udp4;
    else
      ++c.other;
  }
  return c;
}

std::vector<ListedProcess> self(pid_t pid = ::getpid()) {
  std::string stat;
  EXPECT_TRUE(readFileInto("/proc/" + std::to_string(pid) + "/stat", stat));
  const auto parsed = parseProcStat(stat);
  EXPECT_TRUE(parsed);
  if (!parsed)
    return {};
  // The listing takes names as views: kept for the whole run.
  static std::deque<std::string> names;
  names.emplace_back(parsed->comm);
  return {ListedProcess{pid, names.back(), parsed->starttime, false}};
}

// Leaves a TIME_WAIT entry, held by no one, in the tcp table.
void timeWait(const Fd &listener) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&a), &len),
            0);
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr *>(&a), len), 0);
  Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.fd, 0);
  // The side that closes first waits.
}

TEST(LinuxSocketList, CountsHeldInternetSocketsOnly) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  LinuxSocketList list(SystemRoots{});
  const Counts before = ownLines(list.listing(self()));

  std::vector<Fd> held = internetSockets(50, 10);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  held.emplace_back(pair[0]);
  held.emplace_back(pair[1]);
  {
    const Fd listener = boundSocket(SOCK_STREAM);
    for (int i = 0; i < 20; ++i)
      timeWait(listener);
  }

  // Both ways of finding the processes, and the listing after that, which
  // takes this process's descriptors over from the one before.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Counts listed = ownLines(list.listing(self()));
    EXPECT_EQ(listed.tcp4 - before.tcp4, 50);
    EXPECT_EQ(listed.udp4 - before.udp4, 10);
    EXPECT_EQ(listed.other, before.other);
  }
  EXPECT_EQ(ownLines(LinuxSocketList(SystemRoots{}).listing()).total() -
                before.total(),
            60);

  // Fewer descriptors: looked at again at once.
  held.erase(held.begin(), held.begin() + 5);
  EXPECT_EQ(ownLines(list.listing(self())).total() - before.total(), 55);
}

// Another process's descriptors are read through their links, and what is
// known of it (its descriptor directory too) goes when it ends.
TEST(LinuxSocketList, CountsAnotherProcessUntilItEnds) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::vector<Fd> held = internetSockets(5, 2);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  LinuxSocketList list(SystemRoots{});
  const auto processes = self(child);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Counts listed = ownLines(list.listing(processes), child);
    EXPECT_EQ(listed.tcp4, 5);
    EXPECT_EQ(listed.udp4, 2);
    EXPECT_EQ(listed.other, 0);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(ownLines(list.listing(processes), child).total(), 0);
  const std::string fdDir = "/proc/" + std::to_string(child) + "/fd";
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(e.path(), ec), fdDir);
  }
}

// The tables a listing opened, through its seam.
struct TableProbe {
  std::vector<std::string> opened;
  LinuxSocketList::Seams
  seams(std::function<ssize_t(const char *, const char *, void *, std::size_t)>
            attribute) {
    LinuxSocketList::Seams s;
    s.getAttribute = std::move(attribute);
    s.openTable = [this](const char *path) {
      opened.emplace_back(path);
      return ::open(path, O_RDONLY | O_CLOEXEC);
    };
    return s;
  }
};

// A descriptor closed after its link was read and before its attribute was
// asked is no socket of the process any more: it is skipped, and it is no
// reason to read the kernel's tables.
TEST(LinuxSocketList, ADescriptorClosedBeforeItsAttributeIsSkippedNotLookedUp) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  const int before =
      ownLines(LinuxSocketList(SystemRoots{}).listing(self())).udp4;
  std::vector<Fd> held = internetSockets(0, 3);
  const std::string victim = "/fd/" + std::to_string(held[1].fd);
  TableProbe probe;
  LinuxSocketList list(SystemRoots{}, LinuxSocketList::kFullCheckEvery,
                       probe.seams([&](const char *path, const char *name,
                                       void *value, std::size_t size) {
                         if (std::string_view(path).ends_with(victim) &&
                             held[1].fd >= 0)
                           ::close(std::exchange(held[1].fd, -1));
                         return ::getxattr(path, name, value, size);
                       }));
  EXPECT_EQ(ownLines(list.listing(self())).udp4, before + 2);
  EXPECT_EQ(held[1].fd, -1) << "the seam never met the descriptor";
  EXPECT_TRUE(probe.opened.empty());
}

// Only a kernel without the attribute sends the listing to the tables,
// which it then reads; any other failure skips the descriptor.
TEST(LinuxSocketList, TablesAreReadOnlyWhereTheAttributeIsUnsupported) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  const int before =
      ownLines(LinuxSocketList(SystemRoots{}).listing(self())).udp4;
  const std::vector<Fd> held = internetSockets(0, 3);
  const struct {
    int error;
    bool tablesRead;
  } kCases[] = {{ENOENT, false}, {EBADF, false},  {ESRCH, false},
                {EACCES, false}, {ENOTSUP, true}, {ENODATA, true}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.error);
    TableProbe probe;
    LinuxSocketList list(
        SystemRoots{}, LinuxSocketList::kFullCheckEvery,
        probe.seams([&](const char *, const char *, void *, std::size_t) {
          errno = c.error;
          return ssize_t{-1};
        }));
    int listed = ownLines(list.listing(self())).udp4;
    // The kernel walks its table again at each piece read, so sockets that
    // other processes open or close meanwhile can shift a line past the
    // walk; a second and third listing see the table settled.
    for (int again = 0; c.tablesRead && listed != before + 3 && again < 2;
         ++again)
      listed = ownLines(list.listing(self())).udp4;
    if (c.tablesRead) {
      EXPECT_EQ(listed, before + 3);
      EXPECT_NE(
          std::find(probe.opened.begin(), probe.opened.end(), "/proc/net/udp"),
          probe.opened.end());
    } else {
      EXPECT_EQ(listed, 0);
      EXPECT_TRUE(probe.opened.empty());
    }
  }
}

// Replaces the descriptor `fd` by /dev/null under the same number.
void replaceInPlace(int fd) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_GE(::dup3(null, fd, O_CLOEXEC), 0);
  ::close(null);
}

// Between full reads a changed descriptor count moves the socket count
// without the descriptors being read again (here no early read is
// allowed): the count stays within 1 % and is exact again once the
// process's turn comes, within a round of full checks.
TEST(LinuxSocketList, ACountChangeMovesTheEstimateUntilTheNextFullRead) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  const auto processes = self();
  ASSERT_EQ(processes.size(), 1u);
  // A round long enough that the process's turn is not the next listing.
  unsigned round = 7;
  while ((static_cast<unsigned>(::getpid()) + 1) % round == 0)
    ++round;
  LinuxSocketList list(SystemRoots{}, round, {}, /*readBudget=*/0);
  std::vector<Fd> held = internetSockets(0, 200);
  const int before = ownLines(list.listing(processes)).udp4;
  ASSERT_GE(before, 200);

  // One socket becomes a file, ten more are opened: 209 more sockets
  // than before the 200, one descriptor fewer than the estimate takes.
  replaceInPlace(held[0].fd);
  std::vector<Fd> more = internetSockets(0, 10);
  const int truth = before + 9;
  const Counts moved = ownLines(list.listing(processes));
  EXPECT_NE(moved.udp4, truth) << "read again, not estimated";
  EXPECT_LE(std::abs(moved.udp4 - truth) * 100, truth);

  unsigned listings = 1;
  while (listings <= round && ownLines(list.listing(processes)).udp4 != truth)
    ++listings;
  EXPECT_LE(listings, round) << "never exact again";
}

// An estimate that may have strayed by more than 1 % is read again at the
// next listing when the budget allows, and waits for its turn when not.
TEST(LinuxSocketList, AStrayedEstimateIsReadAgainWithinTheBudget) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  const auto processes = self();
  ASSERT_EQ(processes.size(), 1u);
  unsigned round = 7;
  while ((static_cast<unsigned>(::getpid()) + 1) % round == 0)
    ++round;
  for (const std::size_t budget : {std::size_t{4096}, std::size_t{50}}) {
    SCOPED_TRACE(budget);
    std::vector<Fd> held = internetSockets(0, 200);
    LinuxSocketList list(SystemRoots{}, round, {}, budget);
    const int before = ownLines(list.listing(processes)).udp4;
    for (int i = 0; i < 5; ++i)
      replaceInPlace(held[static_cast<std::size_t>(i)].fd);
    std::vector<Fd> more = internetSockets(0, 5);
    const int listed = ownLines(list.listing(processes)).udp4;
    if (budget > 250)
      EXPECT_EQ(listed, before);
    else
      EXPECT_EQ(listed, before + 5);
  }
}

// A process whose count grew by more than a quarter may hold anything now:
// it is read at the next listing whatever the budget.
TEST(LinuxSocketList, AProcessWhoseCountGrewByAQuarterIsReadAtOnce) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  const auto processes = self();
  ASSERT_EQ(processes.size(), 1u);
  unsigned round = 7;
  while ((static_cast<unsigned>(::getpid()) + 1) % round == 0)
    ++round;
  LinuxSocketList list(SystemRoots{}, round, {}, /*readBudget=*/0);
  const int before = ownLines(list.listing(processes)).udp4;
  const std::vector<Fd> held = internetSockets(0, 400);
  EXPECT_EQ(ownLines(list.listing(processes)).udp4, before + 400);
}

TEST(LinuxSocketList, FullCheckCatchesADescriptorReplacedInPlace) {
  if (::access("/proc/self/fd", R_OK) != 0)
    GTEST_SKIP() << "no procfs";
  // Each process has every descriptor looked at once in three listings.
  LinuxSocketList list(SystemRoots{}, 3);
  const int before = ownLines(list.listing(self())).total();
  Fd socket = boundSocket(SOCK_DGRAM);
  EXPECT_EQ(ownLines(list.listing(self())).total(), before + 1);

  // Same number of descriptors, one socket fewer.
  replaceInPlace(socket.fd);
  int seen = 0;
  while (seen < 3 && ownLines(list.listing(self())).total() != before)
    ++seen;
  EXPECT_LT(seen, 3) << "the change was never seen";
}

} // namespace
} // namespace twk
