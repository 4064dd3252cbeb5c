// The helper's entry point: runs until SIGTERM or SIGINT; --help and
// --version print and exit without starting.
#include "app/HelperAppDelegate.h"
#include "app/SensorSnapshot.h"
#include "client/HelperPort.h"
#include "diagnostics/DiagnosticsCollector.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/processes/MemoryGivenBack.h"
#include "platform/linux/procfs/LinuxSelfProcess.h"
#include "platform/linux/session/Container.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "platform/linux/session/LinuxAppInfo.h"
#include "platform/linux/session/OpenFileLimit.h"
#include "platform/linux/session/RandomUuid.h"
#include "platform/linux/session/SystemLogSinks.h"
#include "platform/linux/session/SystemdNotifier.h"
#include "power/SMCBridge.h"
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"
#include "readers/GPUReader.h"
#include "support/BuildValues.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

namespace {
// SIGTERM and SIGINT end the helper within two seconds, whatever is stuck.
constexpr std::chrono::milliseconds kShutdownWait{1500};

constexpr std::string_view kUsage =
    "usage: twkhelper [--help | --version]\n"
    "\n"
    "The background helper of the menu-bar system monitor: samples the\n"
    "machine once per update interval and serves the snapshot, the top\n"
    "processes and the diagnostics report as JSON on 127.0.0.1 (port 18932,\n"
    "or TWK_HTTP_PORT), guarded by the token in its container. Runs until\n"
    "SIGTERM or SIGINT. The README lists every TWK_ variable it reads.\n";
} // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::cout << kUsage;
      return EXIT_SUCCESS;
    }
    if (argc == 2 && arg == "--version") {
      std::cout << "twkhelper " << twk::build::version << "\n";
      return EXIT_SUCCESS;
    }
    std::cerr << "twkhelper: unknown argument " << arg << "\n\n" << kUsage;
    return 2;
  }
  // A peer that hangs up must never end the helper.
  std::signal(SIGPIPE, SIG_IGN);
  // Room for the HTTP server's connection bound and everything else.
  twk::raiseOpenFileLimit();
  // A busy moment's large buffers leave no resident memory behind.
  twk::keepLargeBlocksOutOfTheHeap();

  const twk::GetEnv getEnv = [](const char *name) -> const char * {
    return std::getenv(name);
  };
  twk::StandardLog log(twk::systemLogSinks(getEnv));
  // A task that throws is logged and its thread goes on.
  twk::EventLoop loop(1, &log);
  twk::LinuxPlatform platform;
  twk::JsonFileDefaults defaults(twk::JsonFileDefaults::defaultPath(getEnv));
  twk::RandomUuidSource uuids;
  const twk::LinuxContainerDirectory containers(getEnv);
  const twk::LinuxPrivateFiles files;
  const twk::LinuxLoopbackSockets sockets;

  twk::HelperEnvironment environment{
      loop,  platform.services(), log,   defaults,
      uuids, containers,          files, sockets,
      getEnv};
  const twk::PortSetting port = twk::helperPortFromEnvironment(getEnv);
  if (!port.ok()) {
    log.err("[TWKHelper] cannot start: " + port.error);
    return EXIT_FAILURE;
  }
  environment.port = port.port;
  twk::SystemdNotifier notifier;
  environment.serviceNotifier = &notifier;
  const twk::LinuxSelfProcess selfProcess;
  environment.selfProcess = &selfProcess;

  const twk::PlatformServices &services = platform.services();
  // The controller connection is process-wide, shared by the power reader
  // and the diagnostics report; it opens on first use.
  twk::SMCUseService(services.smc);

  // The diagnostics report's sources; the collector keeps its cache for the
  // whole run.
  twk::LinuxAppInfo appInfo(platform.roots());
  twk::DiagnosticsCollector diagnostics(
      twk::DiagnosticsSources::forPlatform(services, appInfo));
  environment.diagnostics = &diagnostics;
  // Torn down before the loop and the platform it reaches, within the
  // shutdown's time limit (below).
  std::optional<twk::HelperAppDelegate> delegate;
  delegate.emplace(std::move(environment));

  // The process sampler's sources and its serial queue; startup starts it.
  // Its GPU list comes from the GPU clients' counters; where no process has
  // any, it divides the machine's utilisation, read by a GPU reader of
  // its own (the reader keeps no state, so it may run beside the engine's).
  twk::GPUReader samplerGPU(services.registry);
  twk::ProcessReader::shared().configure(
      twk::ProcessSources{
          services.commands, services.taskCounters, services.clock,
          [&samplerGPU] { return samplerGPU.sample().utilization; },
          services.gpuClients},
      twk::tickOn(loop.makeSerialQueue()));

  loop.onSignals({SIGINT, SIGTERM}, [&loop, &notifier](int) {
    notifier.notify("STOPPING=1");
    loop.stopMain();
  });

  if (!delegate->applicationDidFinishLaunching())
    return EXIT_FAILURE;
  loop.runMain();

  // Background work uses the platform and the engine: let it finish first,
  // but not for long. A pass stuck in the kernel (a hung driver read) never
  // returns; the process then ends without waiting for it. The engine goes
  // once no pass can touch it. Then the server, which waits for its running
  // handlers (an upload may wait for its time limit), in what is left of
  // the same time.
  const auto giveUp = std::chrono::steady_clock::now() + kShutdownWait;
  const auto stillRunning = [&log] {
    log.failure(
        "[TWKHelper] background work still running at exit; not waiting "
        "for it");
    std::_Exit(EXIT_SUCCESS);
  };
  if (!loop.shutdownWithin(kShutdownWait))
    stillRunning();
  twk::SensorSnapshot::engine.reset();
  std::promise<void> tornDown;
  std::future<void> done = tornDown.get_future();
  std::thread teardown([&] {
    delegate.reset();
    tornDown.set_value();
  });
  if (done.wait_until(giveUp) != std::future_status::ready)
    stillRunning();
  teardown.join();
  return EXIT_SUCCESS;
}
