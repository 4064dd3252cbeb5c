#include "platform/linux/session/LinuxDesktopSession.h"

#include "platform/UniqueFd.h"
#include "platform/linux/processes/RunProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;

// A clipboard tool reads its input and leaves a child serving the
// clipboard; the one we start ends within moments.
constexpr auto kClipboardLimit = 5s;

bool set(const GetEnv &getEnv, const char *name) {
  const char *v = getEnv(name);
  return v && *v;
}

// Waits for `pid` until `limit`; past it the child's group is killed. True
// when it exited with status 0.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0)
      return false;
    if (std::chrono::steady_clock::now() >= end)
      break;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

} // namespace

LinuxDesktopSession::LinuxDesktopSession(GetEnv getEnv)
    : getEnv_(std::move(getEnv)) {}

std::optional<std::filesystem::path>
LinuxDesktopSession::findOnPath(std::string_view name) const {
  const char *path = getEnv_("PATH");
  std::string_view dirs = path && *path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
    if (dir.empty())
      continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>>
LinuxDesktopSession::clipboardCommand() const {
  if (set(getEnv_, "WAYLAND_DISPLAY"))
    if (auto tool = findOnPath("wl-copy"))
      return std::vector<std::string>{tool->string()};
  if (set(getEnv_, "DISPLAY"))
    if (auto tool = findOnPath("xclip"))
      return std::vector<std::string>{tool->string(), "-selection",
                                      "clipboard"};
  return std::nullopt;
}

std::optional<std::string>
LinuxDesktopSession::copyToClipboard(std::string_view text) {
  const auto command = clipboardCommand();
  if (!command)
    return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::nullopt;
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  const std::vector<std::string> args(command->begin() + 1, command->end());
  const auto pid = spawnProcess(command->front(), args, {readEnd.get(), -1});
  readEnd.reset();
  if (!pid)
    return std::nullopt;
  const bool written = writeAll(writeEnd.get(), text);
  writeEnd.reset();
  if (!reapWithin(*pid, kClipboardLimit) || !written)
    return std::nullopt;
  return std::filesystem::path(command->front()).filename().string();
}

std::string LinuxDesktopSession::ownExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

bool LinuxDesktopSession::launch(const std::string &path,
                                 const std::vector<std::string> &arguments) {
  const auto pid = spawnProcess(path, arguments, {});
  if (!pid)
    return false;
  // Reaped when it ends, however long it runs; the waiter owns nothing
  // but the pid.
  std::thread([p = *pid] {
    int status = 0;
    ::waitpid(p, &status, 0);
  }).detach();
  return true;
}

} // namespace twk
