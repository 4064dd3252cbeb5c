#include "tray/TrayCommand.h"

#include "client/HelperClient.h"
#include "client/HelperPort.h"
#include "display/DisplaySettings.h"
#include "display/MenuBarSegments.h"
#include "display/Popover.h"
#include "tray/DiagnosticsDelivery.h"
#include "tray/TrayService.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace twk {

int runTray(const std::vector<std::string> &args, const CtlContext &c,
            DesktopSession &desktop, const std::string &ownPath) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    c.out
        << "usage: twkctl tray\n"
           "\n"
           "An item in the desktop's tray (a status notifier on the session\n"
           "bus): the menu bar's line as its title and label, the popover as\n"
           "its tooltip, the top processes in its menu. Runs until Quit,\n"
           "SIGTERM or SIGINT.\n";
    return kCtlOk;
  }
  if (!args.empty()) {
    c.err << "twkctl: tray takes no options\n";
    return kCtlUsage;
  }
  const PortSetting port = helperPortFromEnvironment(c.getEnv);
  if (!port.ok()) {
    c.err << "twkctl: " << port.error << "\n";
    return kCtlUsage;
  }
  // The same settings file as the helper and the status line, read once.
  const DisplaySettings settings = [&] {
    const std::unique_ptr<UserDefaults> defaults = c.openDefaults();
    return DisplaySettings::load(*defaults);
  }();
  TrayOptions options;
  // As the helper samples, but never more than five updates a second, and
  // at least one a minute.
  options.interval = std::chrono::milliseconds(static_cast<long>(
      std::lround(std::clamp(settings.updateInterval, 0.2, 60.0) * 1000)));
  options.topProcessCount = settings.topProcessCount;
  options.language = settings.language;
  options.handleSignals = true;

  // The loop takes SIGTERM and SIGINT; block them before any thread starts
  // so none of them is interrupted instead.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sd_bus *bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) {
    c.err << "twkctl: cannot reach the session bus: " << std::strerror(-r)
          << "\n";
    return 1;
  }
  const HelperClient client = HelperClient::inContainer(
      c.files, c.containers, port.port, kDefaultRequestDeadline);
  const auto diagnosticsFile = diagnosticsFilePath(c.getEnv);
  TrayDependencies deps;
  deps.request = [&client](std::string_view path) { return client.get(path); };
  deps.texts = [&settings](const SnapshotDocument &d) {
    std::string popover;
    for (const std::string &line : popoverLines(d, settings)) {
      if (!popover.empty())
        popover += '\n';
      popover += line;
    }
    return TrayTexts{statusLine(menuBarSegments(d.snapshot, settings)),
                     std::move(popover)};
  };
  deps.deliverDiagnostics = [&](const std::string &report) {
    return deliverDiagnostics(desktop, c.files, diagnosticsFile, report);
  };
  deps.openDashboard = [&desktop, ownPath] {
    desktop.launch(ownPath, {"dashboard"});
  };
  int status = 1;
  {
    TrayService service(bus, std::move(deps), options);
    std::string error;
    status = service.run(error);
    if (!error.empty())
      c.err << "twkctl: " << error << "\n";
  }
  sd_bus_flush_close_unref(bus);
  return status;
}

} // namespace twk
