// The tray item's CPU cost beside the helper's own: the helper of this
// build on this machine, `twkctl tray` showing it on a private session bus,
// and a panel that reads what each change signal names (Title on NewTitle,
// ToolTip on NewToolTip), as a panel does. Both processes' CPU time (user +
// system, all threads) is taken from /proc/PID/stat over the same window,
// after a warm-up; the target is a tray at most a quarter of the helper.
//
//   tray_cost_bench [--seconds S]     (default 30)
#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"
#include "tray/BusFixture.h"
#include "tray/StatusNotifierItem.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using twk::testing::ChildProcess;

// User + system CPU seconds of `pid` so far (fields 14 and 15 of its stat).
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i >= 14)
      ticks += std::atof(f.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct PanelCounts {
  int signals = 0;
  int reads = 0;
};

int onSignal(sd_bus_message *m, void *user, sd_bus_error *) {
  auto &[bus, service, counts] =
      *static_cast<std::tuple<sd_bus *, std::string, PanelCounts> *>(user);
  ++counts.signals;
  const std::string member = sd_bus_message_get_member(m);
  const char *property = member == "NewTitle"     ? "Title"
                         : member == "NewToolTip" ? "ToolTip"
                                                  : nullptr;
  if (!property)
    return 0;
  sd_bus_message *reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_call_method(bus, service.c_str(), twk::kItemPath,
                         "org.freedesktop.DBus.Properties", "Get", &error,
                         &reply, "ss", twk::kItemInterface, property) >= 0)
    ++counts.reads;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[++i]);

  twk::testing::PrivateBus bus;
  if (bus.address().empty()) {
    std::fprintf(stderr, "no private bus: %s\n", bus.whyNot().c_str());
    return 1;
  }
  twk::testing::TestWatcher watcher(bus);
  twk::testing::TempDir dir;
  const std::uint16_t port = twk::testing::freePort();
  ChildProcess helper;
  if (!twk::testing::startHelper(helper, dir.path(), port)) {
    std::fprintf(stderr, "could not start the helper\n");
    return 1;
  }
  auto env = twk::testing::helperEnvironment(dir.path(), port);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  ChildProcess tray;
  if (!tray.spawn(TWK_CTL_BINARY, {"tray"}, env, dir.path() / "tray.log") ||
      !watcher.waitForRegistrations(1, 20s)) {
    std::fprintf(stderr, "the tray item did not register\n");
    return 1;
  }
  const std::string service = watcher.registered()[0];

  sd_bus *panel = bus.connect();
  std::tuple<sd_bus *, std::string, PanelCounts> state{panel, service, {}};
  sd_bus_add_match(panel, nullptr,
                   "type='signal',interface='org.kde.StatusNotifierItem'",
                   onSignal, &state);
  const auto serve = [&](std::chrono::duration<double> span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      while (sd_bus_process(panel, nullptr) > 0) {
      }
      sd_bus_wait(panel, 100000);
    }
  };
  serve(3s); // the first answers and the helper's first rankings
  std::get<2>(state) = {};

  const double trayBefore = cpuSeconds(tray.pid);
  const double helperBefore = cpuSeconds(helper.pid);
  const auto start = std::chrono::steady_clock::now();
  serve(std::chrono::duration<double>(seconds));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double trayCpu = cpuSeconds(tray.pid) - trayBefore;
  const double helperCpu = cpuSeconds(helper.pid) - helperBefore;
  const PanelCounts counts = std::get<2>(state);
  sd_bus_flush_close_unref(panel);

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("tray_cost_bench: %.0f s, load average %.2f\n", elapsed, load[0]);
  std::printf("  helper        %7.3f ms/s\n", 1000 * helperCpu / elapsed);
  std::printf(
      "  twkctl tray   %7.3f ms/s  (%.2f signals/s, %.2f panel reads/s)\n",
      1000 * trayCpu / elapsed, counts.signals / elapsed,
      counts.reads / elapsed);
  std::printf("  ratio         %7.3f  (target <= 0.25)\n",
              helperCpu > 0 ? trayCpu / helperCpu : 0.0);
  tray.terminate();
  helper.terminate();
  return 0;
}
