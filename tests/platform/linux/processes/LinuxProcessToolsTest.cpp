#include "platform/linux/processes/LinuxCommandRunner.h"
#include "platform/linux/processes/LinuxProcessList.h"
#include "platform/linux/processes/LinuxSocketList.h"
#include "platform/linux/processes/LinuxTaskCounters.h"

#include "processes/ProcessListing.h"
#include "processes/ProcessReader.h"
#include "processes/SocketListing.h"
#include "testkit/FakePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <charconv>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace twk {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTicks = 100;
constexpr std::uint64_t kPage = 4096;

std::string statLine(std::int32_t pid, std::string_view comm,
                     std::uint64_t utime, std::uint64_t stime,
                     std::uint64_t starttime,
                     std::uint64_t residentPages = 10) {
  std::ostringstream s;
  s << pid << " (" << comm << ") S 1 " << pid << " " << pid
    << " 0 -1 4194560 10 0 0 0 " << utime << " " << stime << " 0 0 20 0 1 0 "
    << starttime << " 1000 " << residentPages << " 18446744073709551615 1 1\n";
  return s.str();
}

std::set<std::string> lines(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.emplace(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

// A proc tree of its own that a test changes between listings.
struct ProcTreeFixture : ::testing::Test {
  void process(std::int32_t pid, std::string_view comm, std::uint64_t utime,
               std::uint64_t stime, std::uint64_t starttime,
               std::uint64_t residentPages = 10) {
    const auto d = std::to_string(pid);
    dir.write(d + "/stat",
              statLine(pid, comm, utime, stime, starttime, residentPages));
  }
  void link(std::int32_t pid, std::string_view fd, std::string_view target) {
    const auto fds = dir.path() / std::to_string(pid) / "fd";
    fs::create_directories(fds);
    fs::create_symlink(target, fds / fd);
  }
  SystemRoots roots() const { return SystemRoots{dir.path(), dir.path()}; }
  // One list for the whole test, made at first use.
  LinuxProcessList &list() {
    if (!list_)
      list_.emplace(roots(), clock, kTicks, kPage);
    return *list_;
  }

  testing::TempDir dir;
  testing::FakeWallClock clock{Time{5000.0}};
  std::optional<LinuxProcessList> list_;
};

TEST_F(ProcTreeFixture, ListingShowsRecentCpuAfterTheFirstTime) {
  dir.write("uptime", "100.00 0.00\n");
  process(10, "busy", 1000, 0, 5000); // 10 s of CPU in its 50 s: 20 %
  process(11, "reused", 0, 0, 9000);
  process(12, "gone soon", 0, 0, 9000);
  LinuxProcessList list(roots(), clock, kTicks, kPage);
  EXPECT_EQ(list.listing(), "20.0 10 40 busy\n"
                            "0.0 11 40 reused\n"
                            "0.0 12 40 gone soon\n");

  clock.advance(2.0);
  dir.write("uptime", "102.00 0.00\n");
  process(10, "busy", 1150, 50, 5000); // 2 s of CPU in 2 s
  process(11, "reused", 50, 0, 9950);  // a new process under the same pid
  fs::remove(dir.path() / "12/stat");
  process(13, "new", 0, 0, 9999, 0);
  EXPECT_EQ(list.listing(), "100.0 10 40 busy\n"
                            "20.0 11 40 reused\n"
                            "0.0 13 0 new\n");

  // No time has passed: the lifetime figure again, 12 s in 52 s.
  EXPECT_EQ(list.listing().substr(0, 16), "23.1 10 40 busy\n");
}

TEST_F(ProcTreeFixture, ListingNamesCannotBreakLines) {
  dir.write("uptime", "100.00 0.00\n");
  process(5, "evil\n9.9 1 1 x\x7f", 0, 0, 0);
  dir.write("6/stat", "6 (cut short) S 1 6 6 0");
  LinuxProcessList list(roots(), clock, kTicks, kPage);
  EXPECT_EQ(list.listing(), "0.0 5 40 evil?9.9 1 1 x?\n");
}

TEST_F(ProcTreeFixture, HugePercentageIsWrittenWhole) {
  // Started a picosecond ago with most of the tick counter used: a figure
  // of 32 digits before the point.
  dir.write("uptime", "100.000000000001 0.00\n");
  process(7, "huge", 10000000000000000000ull, 0, 10000);
  LinuxProcessList list(roots(), clock, kTicks, kPage);
  const std::string text = list.listing();
  ASSERT_TRUE(text.ends_with(".0 7 40 huge\n")) << text;
  double percent = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(),
                                 percent, std::chars_format::fixed);
  EXPECT_EQ(*r.ptr, ' ');
  EXPECT_GT(percent, 1e30);
}

// Names the kernel cut to 15 bytes come back whole from the executable's
// link or the command line, but only when they extend the short name.
TEST_F(ProcTreeFixture, ListingRecoversNamesTheKernelCut) {
  dir.write("uptime", "100.00 0.00\n");
  const auto exe = [&](std::int32_t pid, std::string_view target) {
    fs::create_symlink(target, dir.path() / std::to_string(pid) / "exe");
  };
  const auto cmdline = [&](std::int32_t pid, std::string_view text) {
    dir.write(std::to_string(pid) + "/cmdline", text);
  };
  process(40, "gnome-shell-cal", 0, 0, 0);
  exe(40, "/usr/libexec/gnome-shell-calendar-server");
  cmdline(40, std::string("/usr/libexec/gnome-shell-calendar-server\0", 41));
  // Another user's process: no readable link, the command line says it.
  process(41, "Photo Sync Help", 0, 0, 0);
  cmdline(41, std::string("/opt/Photo Sync Helper Daemon\0--quiet\0", 38));
  // An executable replaced on disk since the process started.
  process(42, "firefox-esr-nig", 0, 0, 0);
  exe(42, "/usr/lib/firefox-esr/firefox-esr-nightly (deleted)");
  // A script: the link names its interpreter, the command line the script.
  process(43, "long-script-nam", 0, 0, 0);
  exe(43, "/usr/bin/bash");
  cmdline(43, std::string("/home/u/bin/long-script-name.sh\0", 32));
  // A thread that renamed itself: neither extends its name.
  process(44, "worker-pool-123", 0, 0, 0);
  exe(44, "/usr/bin/python3.11");
  cmdline(44, std::string("python3\0serve.py\0", 17));
  // A kernel thread: no link, an empty command line.
  process(45, "kworker/u16:2-e", 0, 0, 0);
  cmdline(45, "");
  // Shorter than the limit: the name is whole, nothing more is read.
  process(46, "short-name-14b", 0, 0, 0);
  exe(46, "/usr/bin/short-name-14bytes-and-more");

  LinuxProcessList list(roots(), clock, kTicks, kPage);
  EXPECT_EQ(list.listing(), "0.0 40 40 gnome-shell-calendar-server\n"
                            "0.0 41 40 Photo Sync Helper Daemon\n"
                            "0.0 42 40 firefox-esr-nightly\n"
                            "0.0 43 40 long-script-name.sh\n"
                            "0.0 44 40 worker-pool-123\n"
                            "0.0 45 40 kworker/u16:2-e\n"
                            "0.0 46 40 short-name-14b\n");
}

TEST_F(ProcTreeFixture, RecoveredNamesLastAsLongAsTheirProcess) {
  dir.write("uptime", "100.00 0.00\n");
  const auto exe = [&](std::string_view target) {
    const auto link = dir.path() / "40" / "exe";
    fs::remove(link);
    fs::create_symlink(target, link);
  };
  process(40, "gnome-shell-cal", 0, 0, 0);
  exe("/usr/libexec/gnome-shell-calendar-server");
  LinuxProcessList list(roots(), clock, kTicks, kPage);
  const auto named = [&] {
    const std::string text = list.listing();
    return text.substr(text.rfind(' ') + 1);
  };
  EXPECT_EQ(named(), "gnome-shell-calendar-server\n");

  // The same process: its name is not looked up again at every listing.
  exe("/usr/libexec/gnome-shell-calendar-other");
  EXPECT_EQ(named(), "gnome-shell-calendar-server\n");
  // The pid given to a new process: looked up at once.
  process(40, "gnome-shell-cal", 0, 0, 500);
  EXPECT_EQ(named(), "gnome-shell-calendar-other\n");
  // An exec that keeps the short name is found within a bounded number of
  // listings.
  exe("/usr/libexec/gnome-shell-calendar-third");
  std::string last;
  for (unsigned i = 0; i < LinuxProcessList::kNameRecheckEvery; ++i)
    last = named();
  EXPECT_EQ(last, "gnome-shell-calendar-third\n");
}

// With a "loadavg" the root is listed only when a pid was handed out since
// the last listing, and the few new pids are looked up by themselves. A
// process written where no pid was handed out stands for one the listing
// must not look for; only a full listing finds it.
TEST_F(ProcTreeFixture, NewProcessesAreSoughtOnlyWhereAPidWasHandedOut) {
  dir.write("uptime", "100.00 0.00\n");
  const auto lastPid = [&](int pid) {
    dir.write("loadavg", "0.10 0.20 0.30 1/90 " + std::to_string(pid) + "\n");
  };
  const auto pids = [&] {
    std::vector<std::int32_t> out;
    for (const auto &row : parsePSListing(list().listing()))
      out.push_back(row.pid);
    return out;
  };
  using Pids = std::vector<std::int32_t>;
  process(10, "a", 0, 0, 0);
  process(20, "b", 0, 0, 0);
  lastPid(20);
  EXPECT_EQ(pids(), (Pids{10, 20}));

  process(15, "unsought", 0, 0, 0);
  EXPECT_EQ(pids(), (Pids{10, 20})) << "nothing handed out: not listed";
  // Two pids handed out: a process and a thread of it (its directory can
  // be looked up, its status names its process).
  process(21, "c", 0, 0, 0);
  process(22, "c-thread", 0, 0, 0);
  dir.write("22/status", "Name:\tc-thread\nTgid:\t21\nPid:\t22\n");
  lastPid(22);
  fs::remove(dir.path() / "20/stat");
  EXPECT_EQ(pids(), (Pids{10, 21}));
  fs::remove_all(dir.path() / "22");

  // The last pid going back (the pids wrapped), a gap too wide to look up
  // pid by pid, and no "loadavg" at all each list the root.
  lastPid(5);
  EXPECT_EQ(pids(), (Pids{10, 15, 21}));
  process(16, "d", 0, 0, 0);
  lastPid(5 + LinuxProcessList::kMostProbed + 1);
  EXPECT_EQ(pids(), (Pids{10, 15, 16, 21}));
  process(17, "e", 0, 0, 0);
  fs::remove(dir.path() / "loadavg");
  EXPECT_EQ(pids(), (Pids{10, 15, 16, 17, 21}));
  dir.write("loadavg", "not the kernel's form\n");
  process(18, "f", 0, 0, 0);
  EXPECT_EQ(pids(), (Pids{10, 15, 16, 17, 18, 21}));

  // With nothing handed out, the root is still listed within a bounded
  // number of listings.
  lastPid(30);
  EXPECT_EQ(pids().size(), 6u);
  process(19, "g", 0, 0, 0);
  unsigned listings = 1;
  while (pids().size() == 6u && listings < 100)
    ++listings;
  EXPECT_EQ(listings, LinuxProcessList::kFullListingEvery);
}

TEST_F(ProcTreeFixture, SocketListingEscapesNames) {
  dir.write("net/tcp", "header\n"
                       " 0: A B 01 0:0 0:0 0 0 0 101 1 0\n"
                       " 1: A B 01 0:0 0:0 0 0 0 102 1 0\n");
  dir.write("net/udp6", "header\n 0: A B 07 0:0 0:0 0 0 0 103 2 0\n");
  process(20, "Caf\xc3\xa9 Bar", 0, 0, 0);
  link(20, "3", "socket:[101]");
  link(20, "4", "socket:[103]");
  link(20, "5", "socket:[999]"); // not an Internet socket
  link(20, "6", "/dev/null");
  process(21, "tab\there", 0, 0, 0);
  link(21, "7", "socket:[102]");
  process(22, "no descriptors", 0, 0, 0);
  link(23, "8", "socket:[102]"); // fds readable, stat gone

  LinuxSocketList list(roots());
  const auto text = list.listing();
  ASSERT_TRUE(text.starts_with("COMMAND PID FD TYPE NODE\n"));
  EXPECT_EQ(lines(text),
            (std::set<std::string>{"COMMAND PID FD TYPE NODE",
                                   "Caf\\xc3\\xa9\\x20Bar 20 3 IPv4 TCP",
                                   "Caf\\xc3\\xa9\\x20Bar 20 4 IPv6 UDP",
                                   "tab\\x09here 21 7 IPv4 TCP"}));
  EXPECT_EQ(unescapeLsofName("Caf\\xc3\\xa9\\x20Bar"), "Caf\u00e9 Bar");
}

// The kernel cuts names to 15 bytes; the socket listing names a process as
// the process listing does, whether it takes the processes from it or lists
// the root itself.
TEST_F(ProcTreeFixture, SocketListingGivesTheSameWholeNameAsTheProcessListing) {
  dir.write("uptime", "100.00 0.00\n");
  dir.write("net/tcp", "header\n 0: A B 01 0:0 0:0 0 0 0 101 1 0\n");
  process(60, "averylongproces", 0, 0, 0);
  dir.write("60/cmdline", std::string("averylongprocessname_xyz\0-v\0", 28));
  link(60, "3", "socket:[101]");
  LinuxCommandRunner runner(LinuxProcessList(roots(), clock, kTicks, kPage),
                            LinuxSocketList(roots()));
  const auto ps =
      runner.runProcess("/bin/ps", {"-Aceo", "pcpu=,pid=,rss=,comm="}, 5.0);
  const auto lsof =
      runner.runProcess("/usr/sbin/lsof", {"-i", "-nP", "+c", "0"}, 5.0);
  ASSERT_TRUE(ps && lsof);
  const auto rows = parsePSListing(*ps);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "averylongprocessname_xyz");
  EXPECT_EQ(parseLsofListing(*lsof, 10),
            (std::vector<TopProcess>{{60, "averylongprocessname_xyz", 1.0}}));
  EXPECT_EQ(parseLsofListing(LinuxSocketList(roots()).listing(), 10),
            (std::vector<TopProcess>{{60, "averylongprocessname_xyz", 1.0}}));
}

// A socket listing right after the tick's process listing walks the
// processes that listing found; one later than the reuse time lists /proc
// itself.
TEST_F(ProcTreeFixture, SocketListingReusesOnlyARecentProcessListing) {
  using namespace std::chrono_literals;
  dir.write("uptime", "100.00 0.00\n");
  dir.write("net/tcp", "header\n"
                       " 0: A B 01 0:0 0:0 0 0 0 101 1 0\n"
                       " 1: A B 01 0:0 0:0 0 0 0 102 1 0\n"
                       " 2: A B 01 0:0 0:0 0 0 0 103 1 0\n");
  std::chrono::steady_clock::time_point now{};
  LinuxCommandRunner runner(LinuxProcessList(roots(), clock, kTicks, kPage),
                            LinuxSocketList(roots()), [&] { return now; });
  const auto processes = [&] {
    return runner.runProcess("/bin/ps", {"-Aceo", "pcpu=,pid=,rss=,comm="},
                             5.0);
  };
  const auto sockets = [&] {
    const auto text =
        runner.runProcess("/usr/sbin/lsof", {"-i", "-nP", "+c", "0"}, 5.0);
    return text ? parseLsofListing(*text, 10) : std::vector<TopProcess>{};
  };
  process(60, "listed", 0, 0, 0);
  link(60, "3", "socket:[101]");

  ASSERT_TRUE(processes());
  process(61, "after", 0, 0, 0);
  link(61, "3", "socket:[102]");
  now += LinuxCommandRunner::kListingReuse - 1ms;
  EXPECT_EQ(sockets(), (std::vector<TopProcess>{{60, "listed", 1.0}}));

  ASSERT_TRUE(processes());
  process(62, "later", 0, 0, 0);
  link(62, "3", "socket:[103]");
  now += LinuxCommandRunner::kListingReuse;
  EXPECT_EQ(sockets().size(), 3u) << "a listing as old as the reuse time";
}

TEST_F(ProcTreeFixture, SocketListingWithoutTablesIsOnlyTheHeader) {
  process(20, "x", 0, 0, 0);
  link(20, "3", "socket:[101]");
  EXPECT_EQ(LinuxSocketList(roots()).listing(), "COMMAND PID FD TYPE NODE\n");
}

// On the real proc root a listing keeps each process's stat open: a held
// file must show the process as it is now, and must be let go of when the
// process ends.
TEST(LinuxProcessListLive, HeldStatFilesFollowTheProcessAndCloseWithIt) {
  if (SystemRoots::fromEnvironment().proc != SystemRoots().proc)
    GTEST_SKIP() << "proc root points elsewhere";
  int go[2], done[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    if (::read(go[0], &c, 1) == 1) {
      // 64 MB made resident, then report and wait to be killed.
      constexpr std::size_t kBytes = 64u << 20;
      auto *block = static_cast<volatile char *>(std::malloc(kBytes));
      for (std::size_t i = 0; block && i < kBytes; i += 4096)
        block[i] = 1;
      (void)!::write(done[1], "x", 1);
    }
    ::pause();
    ::_exit(0);
  }
  const auto residentKiB = [&](const std::string &text) -> std::uint64_t {
    for (const auto &row : parsePSListing(text))
      if (row.pid == child)
        return row.rssBytes / 1024;
    return 0;
  };
  const auto heldStats = [&] {
    int n = 0;
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec) == stat)
        ++n;
    }
    return n;
  };

  LinuxProcessList list(SystemRoots{}, SystemWallClock::instance());
  const std::uint64_t before = residentKiB(list.listing());
  EXPECT_GT(before, 0u);
  EXPECT_EQ(heldStats(), 1);
  char c;
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  EXPECT_GE(residentKiB(list.listing()), before + 60 * 1024);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(residentKiB(list.listing()), 0u);
  EXPECT_EQ(heldStats(), 0);
  for (int fd : {go[0], go[1], done[0], done[1]})
    ::close(fd);
}

// On the real proc root a listing after the first finds a process started
// since, and does not take a thread started since for a process.
TEST(LinuxProcessListLive, FindsANewProcessButNotANewThread) {
  if (SystemRoots::fromEnvironment().proc != SystemRoots().proc)
    GTEST_SKIP() << "proc root points elsewhere";
  LinuxProcessList list(SystemRoots{}, SystemWallClock::instance());
  const auto listed = [&](pid_t pid) {
    for (const auto &row : parsePSListing(list.listing()))
      if (row.pid == pid)
        return true;
    return false;
  };
  (void)list.listing();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  std::promise<pid_t> tid;
  std::promise<void> end;
  std::thread thread([&] {
    tid.set_value(::gettid());
    end.get_future().wait();
  });
  const pid_t threadId = tid.get_future().get();
  const bool childListed = listed(child);
  const bool threadListed = listed(threadId);
  end.set_value();
  thread.join();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(childListed);
  EXPECT_FALSE(threadListed);
}

// Where the descriptor limit leaves room for fewer held files than two per
// process, the stat files take it all and no process is left out.
TEST(LinuxProcessListLive, AtALowLimitStatFilesComeFirst) {
  if (SystemRoots::fromEnvironment().proc != SystemRoots().proc)
    GTEST_SKIP() << "proc root points elsewhere";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr rlim_t kLimit = 2048;
  if (saved.rlim_max < kLimit)
    GTEST_SKIP() << "descriptor hard limit below " << kLimit;
  const std::size_t room = heldFileLimit(kLimit);
  // More processes than the room holds.
  std::vector<pid_t> children;
  while (ProcRoot("/proc").processIds().size() < room + 100) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    children.push_back(child);
  }
  rlimit low = saved;
  low.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::size_t heldAfterProcesses = 0, heldAfterSockets = 0, rows = 0;
  std::size_t listed = 0;
  {
    LinuxProcessList list(SystemRoots{}, SystemWallClock::instance());
    LinuxSocketList sockets{SystemRoots{}};
    for (int tick = 0; tick < 2; ++tick) {
      rows = parsePSListing(list.listing()).size();
      listed = list.listed().size();
      heldAfterProcesses = HeldProcessFile::openCount();
      sockets.listing(list.listed());
      heldAfterSockets = HeldProcessFile::openCount();
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (const pid_t c : children)
    ::kill(c, SIGKILL);
  for (const pid_t c : children)
    ::waitpid(c, nullptr, 0);
  EXPECT_GT(rows, room);
  EXPECT_EQ(rows, listed);
  EXPECT_EQ(heldAfterProcesses, room);
  EXPECT_EQ(heldAfterSockets, room);
}

TEST(LinuxCommandRunnerTest, OtherCommandsReallyRun) {
  testing::TempDir dir;
  testing::FakeWallClock clock;
  LinuxCommandRunner runner(SystemRoots{dir.path(), dir.path()}, clock);
  const auto script = dir.write("hello.sh", "#!/bin/sh\necho \"hi $1\"\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(runner.runProcess(script.string(), {"there"}, 5.0), "hi there\n");
  EXPECT_EQ(runner.runProcess((dir.path() / "missing").string(), {}, 5.0),
            std::nullopt);
  // The listings' own command lines never start a process.
  EXPECT_EQ(
      runner.runProcess("/bin/ps", {"-Aceo", "pcpu=,pid=,rss=,comm="}, 5.0),
      "");
  EXPECT_EQ(runner.runProcess("/usr/sbin/lsof", {"-i", "-nP", "+c", "0"}, 5.0),
            "COMMAND PID FD TYPE NODE\n");
}

// The sampler over both stand-ins and the task counters, reading the
// fixture tree: the same parsing path the helper runs on this machine.
struct FixtureEndToEnd : ::testing::Test {
  FixtureEndToEnd() {
    fs::copy(fs::path(TWK_FIXTURES_DIR) / "top_processes" / "proc", tree.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  testing::TempDir tree;
  SystemRoots roots{tree.path(), tree.path()};
  testing::FakeWallClock clock{Time{5000.0}};
  LinuxCommandRunner commands{LinuxProcessList(roots, clock, kTicks, kPage),
                              LinuxSocketList(roots)};
  LinuxTaskCounters counters{roots, kTicks};
  // Ticks run by hand: no scheduler.
  ProcessReader reader{
      ProcessSources{commands, counters, clock, [] { return 0.59; }}, {}};
};

TEST_F(FixtureEndToEnd, RanksTheFixtureProcesses) {
  reader.tick();
  EXPECT_EQ(reader.cached(ProcessCategory::cpu, 10),
            (std::vector<TopProcess>{{812, "Photo Sync Helper", 30.0},
                                     {1, "systemd", 5.0},
                                     {77, "sshd", 0.4},
                                     {950, "weird) (name", 0.0}}));
  EXPECT_EQ(reader.cached(ProcessCategory::memory, 2),
            (std::vector<TopProcess>{{812, "Photo Sync Helper", 104857600.0},
                                     {1, "systemd", 12288000.0}}));
  EXPECT_EQ(reader.cached(ProcessCategory::network, 10),
            (std::vector<TopProcess>{{812, "Photo Sync Helper", 3.0},
                                     {77, "sshd", 2.0},
                                     {1, "systemd", 1.0}}));
  const auto gpu = reader.cached(ProcessCategory::gpu, 10);
  ASSERT_EQ(gpu.size(), 4u);
  EXPECT_EQ(gpu[0].pid, 812);
  EXPECT_NEAR(gpu[0].value, 30.0 / 35.4 * 0.59, 1e-12);
  EXPECT_TRUE(reader.cached(ProcessCategory::disk, 10).empty());
  EXPECT_TRUE(reader.cached(ProcessCategory::power, 10).empty());

  // Two seconds later pid 812 has used one more second of CPU and moved
  // 6000 bytes; pid 77 has no io file and is never ranked for disk.
  clock.advance(2.0);
  const auto stat = testing::readWholeFile(tree.path() / "812/stat");
  std::string changed = stat;
  changed.replace(changed.find(" 2000 1000 "), 11, " 2100 1000 ");
  tree.write("812/stat", changed);
  tree.write("812/io", "read_bytes: 5000\nwrite_bytes: 2000\n");
  reader.tick();
  EXPECT_EQ(reader.cached(ProcessCategory::cpu, 1),
            (std::vector<TopProcess>{{812, "Photo Sync Helper", 50.0}}));
  EXPECT_EQ(reader.cached(ProcessCategory::disk, 10),
            (std::vector<TopProcess>{{812, "Photo Sync Helper", 3000.0}}));
  EXPECT_TRUE(reader.cached(ProcessCategory::power, 10).empty());
}

} // namespace
} // namespace twk
