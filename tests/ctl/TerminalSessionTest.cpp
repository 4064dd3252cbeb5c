#include "ctl/TerminalSession.h"

#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace twk {
namespace {

using namespace std::chrono_literals;
using Event = TerminalSession::Event;

// A pseudo-terminal of 100 x 30 cells; the test plays the terminal on the
// master side.
struct Pty {
  Pty() {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int m = -1, s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, &size) == 0) {
      ::fcntl(m, F_SETFD, FD_CLOEXEC);
      ::fcntl(s, F_SETFD, FD_CLOEXEC);
      master = UniqueFd(m);
      slave = UniqueFd(s);
    }
  }
  // What the session wrote so far.
  std::string drain() const {
    std::string out;
    char buffer[512];
    pollfd p{master.get(), POLLIN, 0};
    while (::poll(&p, 1, 200) == 1 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
      if (n <= 0)
        break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  UniqueFd master, slave;
};

struct sigaction handlerOf(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current;
}

TEST(TerminalSessionTest, TakesOverTheTerminalAndGivesItBack) {
  Pty pty;
  ASSERT_TRUE(pty.slave) << "no pseudo-terminal";
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);
  const auto termBefore = handlerOf(SIGTERM).sa_handler;
  {
    TerminalSession session(pty.slave.get(), pty.slave.get());
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(session.width(), 100);
    EXPECT_EQ(session.height(), 30);
    EXPECT_NE(handlerOf(SIGTERM).sa_handler, termBefore);
    EXPECT_EQ(pty.drain(), "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
  }
  EXPECT_EQ(pty.drain(), "\x1b[?25h\x1b[?1049l");
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(handlerOf(SIGTERM).sa_handler, termBefore);
}

TEST(TerminalSessionTest, WaitReportsKeysResizesAndStops) {
  Pty pty;
  ASSERT_TRUE(pty.slave) << "no pseudo-terminal";
  TerminalSession session(pty.slave.get(), pty.slave.get());
  char key = 0;
  EXPECT_EQ(session.wait(20ms, key), Event::timeout);

  // Unechoed, one at a time, Ctrl-C as a byte of its own.
  ASSERT_EQ(::write(pty.master.get(), "q\x03", 2), 2);
  EXPECT_EQ(session.wait(5s, key), Event::key);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(session.wait(5s, key), Event::key);
  EXPECT_EQ(key, '\x03');
  pty.drain();
  ASSERT_EQ(::write(pty.master.get(), "x", 1), 1);
  EXPECT_EQ(session.wait(5s, key), Event::key);
  EXPECT_EQ(pty.drain(), "") << "keys are not echoed";

  // A resize is reported once.
  ::raise(SIGWINCH);
  EXPECT_EQ(session.wait(5s, key), Event::resized);
  EXPECT_EQ(session.wait(20ms, key), Event::timeout);

  EXPECT_FALSE(TerminalSession::stopRequested());
  ::raise(SIGHUP);
  EXPECT_TRUE(TerminalSession::stopRequested());
  EXPECT_EQ(session.wait(5s, key), Event::stop);
  EXPECT_EQ(session.wait(5s, key), Event::stop) << "a stop stays a stop";
}

TEST(TerminalSessionTest, ClosedTerminalStopsTheWait) {
  Pty pty;
  ASSERT_TRUE(pty.slave) << "no pseudo-terminal";
  TerminalSession session(pty.slave.get(), pty.slave.get());
  pty.master = UniqueFd();
  char key = 0;
  EXPECT_EQ(session.wait(5s, key), Event::stop);
}

// Not a terminal: the default size, and the bytes pass through unchanged.
TEST(TerminalSessionTest, PipesGetTheDefaultSizeAndStopAtTheirEnd) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  UniqueFd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]);
  {
    TerminalSession session(inRead.get(), outWrite.get());
    EXPECT_EQ(session.width(), 80);
    EXPECT_EQ(session.height(), 24);
    char key = 0;
    ASSERT_EQ(::write(inWrite.get(), "k", 1), 1);
    EXPECT_EQ(session.wait(5s, key), Event::key);
    EXPECT_EQ(key, 'k');
    inWrite = UniqueFd();
    EXPECT_EQ(session.wait(5s, key), Event::stop);
  }
  outWrite = UniqueFd();
  std::string written;
  char buffer[256];
  for (ssize_t n; (n = ::read(outRead.get(), buffer, sizeof buffer)) > 0;)
    written.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(written, "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J\x1b[?25h\x1b[?1049l");
}

} // namespace
} // namespace twk
