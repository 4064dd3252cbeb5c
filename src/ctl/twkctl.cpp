// twkctl: the helper's snapshot, rankings, diagnostics, a live view and a
// status-bar line, for people and scripts.
#include "ctl/CtlCommand.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/processes/RunProcess.h"
#include "platform/linux/session/Container.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "platform/linux/session/LinuxDesktopSession.h"
#include "tray/TrayCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// xdg-open from PATH, given `target`. It usually hands the target to a
// running browser and ends; one that is still running after a few seconds
// has started the browser itself and is left to it.
bool openInBrowser(const twk::GetEnv &getEnv, const std::string &target) {
  const char *path = getEnv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  std::filesystem::path opener;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate =
        std::filesystem::path(dir.empty() ? "." : dir) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) {
      opener = candidate;
      break;
    }
  }
  if (opener.empty())
    return false;
  const auto pid = twk::spawnProcess(opener.string(), {target}, {});
  if (!pid)
    return false;
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(*pid, &status, WNOHANG) == *pid)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // A closed pipe (twkctl snapshot | head) ends the output, not the client.
  std::signal(SIGPIPE, SIG_IGN);
  const twk::GetEnv getEnv = [](const char *name) -> const char * {
    return std::getenv(name);
  };
  const twk::LinuxContainerDirectory containers(getEnv);
  const twk::LinuxPrivateFiles files;
  const twk::CtlContext context{
      getEnv,
      containers,
      files,
      [getEnv]() -> std::unique_ptr<twk::UserDefaults> {
        return std::make_unique<twk::JsonFileDefaults>(
            twk::JsonFileDefaults::defaultPath(getEnv));
      },
      std::cout,
      std::cerr,
      0,
      1,
      [getEnv](const std::string &target) {
        return openInBrowser(getEnv, target);
      }};
  int status = 1;
  try {
    // The live view's terminal is restored as the stack unwinds.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "tray") {
      // The tray item: the only command that speaks to the session bus.
      twk::LinuxDesktopSession desktop(getEnv);
      status = twk::runTray({args.begin() + 1, args.end()}, context, desktop,
                            twk::LinuxDesktopSession::ownExecutable());
    } else {
      status = twk::runCtl(args, context);
    }
  } catch (const std::exception &e) {
    std::cerr << "twkctl: " << e.what() << "\n";
  }
  std::cout.flush();
  return status;
}
