/*
 * Runs real shell scripts through runProcess and checks both the returned text and what is left
 * behind. The fixture writes a script into its temporary directory and hands back the path.
 * Several scripts print process ids at known places in their output, which the tests parse and
 * then look up with waitpid or in the proc file system. Some tests change state of the whole test
 * process around the call, such as the environment, descriptor 0 or the SIGPIPE disposition, and
 * put it back before they check the result.
 */
#include "platform/linux/processes/RunProcess.h"

#include "platform/linux/SystemRoots.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct RunProcessFixture : ::testing::Test {
  // A small executable shell script.
  std::string script(std::string_view name, std::string_view body) {
    const auto path = dir.write(name, "#!/bin/sh\n" + std::string(body));
    // The file must carry the execute bit, since the tests pass its path straight to runProcess as
    // the command.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  static double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
  }

  testing::TempDir dir;
};

// Parsing stops at the first character that is no digit, so "123\ndone" gives 123. Text that
// starts with no number leaves pid at 0, which callers reject before using it.
pid_t firstNumber(std::string_view text) {
  pid_t pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  return pid;
}

// The process has been reaped, or is a zombie waiting for its new parent.
bool isGone(pid_t pid) {
  const auto stat = testing::readWholeFile(
      SystemRoots().procPath(std::to_string(pid) + "/stat"));
  if (stat.empty())
    return true;
  // The command name in parentheses may itself hold spaces or ')', so the state letter is found
  // from the last ')': one space, then the letter.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() &&
         stat[close + 2] == 'Z';
}

// Polls, because a grandchild is not ours to wait for: after its parent dies another process reaps
// it, at a moment this test cannot know. Gives up after five seconds.
bool becomesGone(pid_t pid) {
  const auto deadline = SteadyClock::now() + 5s;
  while (!isGone(pid)) {
    if (SteadyClock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The child was reaped: it is no longer ours to wait for.
bool wasReaped(pid_t pid) {
  errno = 0;
  // WNOHANG makes a child that still runs return 0 instead of blocking the test. A zombie would
  // return its own pid, so both cases count as not reaped.
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(RunProcessFixture, ReturnsStandardOutputOnly) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The shell's printf repeats its format for each argument, so the four arguments give "a b|",
  // "|", "*|" and "-x|"; the empty one survives as a bare bar. Octal 377 is the byte 0xFF, which
  // cannot occur in UTF-8 and comes back as U+FFFD.
  const auto path = script("args.sh", "printf '%s|' \"$@\"\n"
                                      "echo \"$LC_ALL\"\n"
                                      "echo noise >&2\n"
                                      "printf 'bad\\377end'\n");
  const auto out = runProcess(path, {"a b", "", "*", "-x"}, 10.0);
  ::unsetenv("LC_ALL");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "a b||*|-x|C\nbad\uFFFDend")
      << "arguments unchanged, LC_ALL=C, standard error dropped, UTF-8 "
         "repaired";
}

TEST_F(RunProcessFixture, NothingWhenTheCommandCannotStart) {
  const auto notExecutable = dir.write("plain.txt", "echo hi\n").string();
  std::filesystem::permissions(notExecutable,
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write);
  const struct {
    const char *name;
    std::string path;
  } kCases[] = {
      {"missing path", (dir.path() / "missing").string()},
      {"a directory", dir.path().string()},
      {"not executable", notExecutable},
  };
  // Without any execute bit even root cannot run a file.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runProcess(c.path, {}, 1.0), std::nullopt);
  }
}

// Output written before the limit is still returned. In the second case the ignored SIGTERM is
// inherited by sleep as well, so it takes SIGKILL to end both; the bound of 0.8 is the 0.3 limit
// plus at least 0.5 seconds of grace.
TEST_F(RunProcessFixture, StopsTheGroupAtTheTimeLimit) {
  const struct {
    const char *name;
    const char *body;
    double timeout;
    double atLeast;
  } kCases[] = {
      {"ends on SIGTERM", "echo started\nsleep 30 &\necho $!\nwait\n", 0.3,
       0.3},
      {"ignores SIGTERM: killed after the grace",
       "trap '' TERM\necho started\nsleep 30 &\necho $!\nwhile :; do wait; "
       "done\n",
       0.3, 0.8},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto start = SteadyClock::now();
    const auto out = runProcess(script("sleeper.sh", c.body), {}, c.timeout);
    const double took = secondsSince(start);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->starts_with("started\n")) << *out;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 5.0);
    // Skips the eight characters of "started\n" to reach the pid printed by echo $!.
    const pid_t grandchild = firstNumber(std::string_view(*out).substr(8));
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(becomesGone(grandchild)) << "the whole group is stopped";
  }
}

// One mebibyte is more than a pipe holds by default, so the writer blocks unless the output is
// drained while the child runs. Reading only after its exit would last until the 60 second limit.
TEST_F(RunProcessFixture, LargeOutputNeverWaitsForTheLimit) {
  const auto start = SteadyClock::now();
  const auto out = runProcess(
      script("big.sh", "head -c 1048576 /dev/zero | tr '\\000' a\n"), {}, 60.0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 1048576u);
  EXPECT_EQ(out->find_first_not_of('a'), std::string::npos);
  EXPECT_LT(secondsSince(start), 30.0);
}

// The background sleep inherits the write end of the output pipe, so end of file would not arrive
// for 60 seconds. The call has to return on the exit of the shell itself, and it leaves the sleep
// running.
TEST_F(RunProcessFixture, GrandchildHoldingThePipeDoesNotHang) {
  const auto start = SteadyClock::now();
  const auto out = runProcess(
      script("daemon.sh", "echo $$\nsleep 60 &\necho $!\necho done\n"), {},
      60.0);
  ASSERT_TRUE(out);
  EXPECT_LT(secondsSince(start), 30.0);
  const auto nl = out->find('\n');
  const pid_t child = firstNumber(*out);
  const pid_t grandchild = firstNumber(std::string_view(*out).substr(nl + 1));
  EXPECT_TRUE(out->ends_with("done\n")) << *out;
  EXPECT_TRUE(wasReaped(child)) << "no zombie remains";
  // A pid of 0 would make the kill below hit the test's own process group.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST_F(RunProcessFixture, ChildGetsOnlyDescriptorsZeroToTwo) {
  // A descriptor some library opened without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // A descriptor made by dup2 never has close-on-exec set, so 57 would reach the child unless
  // runProcess closes it.
  ASSERT_EQ(::dup2(leaked, 57), 57);
  const auto out = runProcess(
      script("fds.sh", "for fd in 0 1 2 57; do\n"
                       "  if [ -e /dev/fd/$fd ]; then echo \"$fd open\"; "
                       "else echo \"$fd closed\"; fi\n"
                       "done\n"),
      {}, 10.0);
  ::close(57);
  ::close(leaked);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "0 open\n1 open\n2 open\n57 closed\n");
}

TEST_F(RunProcessFixture, ChildReadsTheNullDeviceNotOurStandardInput) {
  // Our standard input holds bytes a child must never consume.
  const int saved = ::dup(0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "ours\n", 5), 5);
  ::close(fds[1]);
  // Descriptor 0 now reads from the pipe. A child that inherited it would print "ours" through
  // cat, before the readlink line.
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  const auto out =
      runProcess(script("stdin.sh", "cat\nreadlink /dev/fd/0\n"), {}, 10.0);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "/dev/null\n");
}

TEST_F(RunProcessFixture, ChildStartsWithDefaultSignalDispositions) {
  // The helper ignores SIGPIPE; an ignored signal would survive exec.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const auto out =
      runProcess(script("sigs.sh", "grep SigIgn \"$1\"/self/status\n"),
                 {SystemRoots().proc.string()}, 10.0);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->starts_with("SigIgn:\t")) << *out;
  // SigIgn is a hexadecimal mask in which signal n is bit n - 1. SIGPIPE is 13, so if it were
  // still ignored the mask would contain 0x1000.
  std::uint64_t ignored = 0;
  const auto hex = std::string_view(*out).substr(8);
  std::from_chars(hex.data(), hex.data() + hex.size(), ignored, 16);
  // Signals 1-31; the C library keeps its own real-time ones above.
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << *out;
}

// Covers a normal exit, a non-zero status and death by a signal. The output comes back in all
// three cases, so a failing command is not reported as nullopt.
TEST_F(RunProcessFixture, ReapsEveryChild) {
  for (const char *body :
       {"echo $$\n", "echo $$\nexit 3\n", "echo $$\nkill -9 $$\n"}) {
    SCOPED_TRACE(body);
    const auto out = runProcess(script("quick.sh", body), {}, 10.0);
    ASSERT_TRUE(out);
    const pid_t child = firstNumber(*out);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(wasReaped(child));
  }
}

} // namespace
} // namespace twk
