// twkctl: the helper's snapshot, rankings, diagnostics, a live view and a
// status-bar line, for people and scripts.
#include "ctl/CtlCommand.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/session/Container.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "platform/linux/session/LinuxDesktopSession.h"
#include "tray/TrayCommand.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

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
      1};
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
