#include "ctl/TerminalSession.h"

#include "platform/UniqueFd.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>

namespace twk {
namespace {

volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gStop = 0;

void onResize(int) { gResized = 1; }
void onStop(int) { gStop = 1; }

void install(int signal, void (*handler)(int), struct sigaction *old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait returns at once to look at the flags.
  action.sa_flags = 0;
  sigaction(signal, &action, old);
}

} // namespace

struct TerminalSession::Saved {
  termios mode{};
  struct sigaction winch {};
  struct sigaction term {};
  struct sigaction hup {};
  struct sigaction intr {};
};

TerminalSession::TerminalSession(int inFd, int outFd)
    : in_(inFd), out_(outFd), saved_(std::make_unique<Saved>()) {
  gResized = 0;
  gStop = 0;
  install(SIGWINCH, onResize, &saved_->winch);
  install(SIGTERM, onStop, &saved_->term);
  install(SIGHUP, onStop, &saved_->hup);
  install(SIGINT, onStop, &saved_->intr);
  if (::tcgetattr(in_, &saved_->mode) == 0) {
    termios raw = saved_->mode;
    // Keys one at a time, unechoed; Ctrl-C arrives as a byte of its own.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(in_, TCSAFLUSH, &raw) == 0;
  }
  // The alternate screen, the cursor hidden.
  write("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
}

TerminalSession::~TerminalSession() {
  write("\x1b[?25h\x1b[?1049l");
  if (raw_)
    ::tcsetattr(in_, TCSAFLUSH, &saved_->mode);
  sigaction(SIGWINCH, &saved_->winch, nullptr);
  sigaction(SIGTERM, &saved_->term, nullptr);
  sigaction(SIGHUP, &saved_->hup, nullptr);
  sigaction(SIGINT, &saved_->intr, nullptr);
}

bool TerminalSession::stopRequested() { return gStop != 0; }

int TerminalSession::width() const {
  winsize ws{};
  if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return ws.ws_col;
  return 80;
}

int TerminalSession::height() const {
  winsize ws{};
  if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
    return ws.ws_row;
  return 24;
}

void TerminalSession::write(std::string_view bytes) const {
  writeAll(out_, bytes);
}

TerminalSession::Event TerminalSession::wait(std::chrono::milliseconds timeout,
                                             char &key) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (gStop)
      return Event::stop;
    if (gResized) {
      gResized = 0;
      return Event::resized;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // A wait that has run out still looks once for a pending key.
    pollfd p{in_, POLLIN, 0};
    const int ready = ::poll(
        &p, 1,
        static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return Event::stop;
    }
    if (ready == 0)
      return Event::timeout;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
      return Event::stop;
    const ssize_t n = ::read(in_, &key, 1);
    if (n == 1)
      return Event::key;
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
      return Event::stop;
  }
}

} // namespace twk
