// The terminal while the live view runs: keys read one at a time without
// echo, the alternate screen, a hidden cursor; everything restored when the
// session ends, also after SIGTERM or SIGHUP.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace twk {

class TerminalSession {
public:
  // Takes over the terminal on `inFd` / `outFd`.
  TerminalSession(int inFd, int outFd);
  ~TerminalSession();
  TerminalSession(const TerminalSession &) = delete;
  TerminalSession &operator=(const TerminalSession &) = delete;

  // The terminal's size in cells; 80 x 24 when it does not say.
  int width() const;
  int height() const;

  // Whether SIGTERM, SIGHUP or SIGINT arrived during the session.
  static bool stopRequested();

  // Writes all of the bytes.
  void write(std::string_view bytes) const;

  enum class Event { timeout, key, resized, stop };
  // Waits up to `timeout` for a key, a resize or a stop signal; a key's
  // byte goes to `key`.
  Event wait(std::chrono::milliseconds timeout, char &key) const;

private:
  int in_;
  int out_;
  bool raw_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

} // namespace twk
