// The helper's entry point: no arguments, runs until SIGTERM or SIGINT.
#include "app/HelperAppDelegate.h"
#include "app/SensorSnapshot.h"
#include "diagnostics/DiagnosticsCollector.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/network/LoopbackSocket.h"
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

#include <asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace {
// SIGTERM and SIGINT end the helper within two seconds, whatever is stuck.
constexpr std::chrono::milliseconds kShutdownWait{1500};
} // namespace

int main() {
  // A peer that hangs up must never end the helper.
  std::signal(SIGPIPE, SIG_IGN);
  // Room for the HTTP server's connection bound and everything else.
  twk::raiseOpenFileLimit();

  const twk::GetEnv getEnv = [](const char *name) -> const char * {
    return std::getenv(name);
  };
  twk::StandardLog log(twk::systemLogSinks(getEnv));
  // A task that throws is logged and its thread goes on.
  twk::EventLoop loop(4, &log);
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
  environment.port = twk::httpPortFromEnvironment(getEnv);
  twk::SystemdNotifier notifier;
  environment.serviceNotifier = &notifier;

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
  twk::HelperAppDelegate delegate(std::move(environment));

  // The process sampler's sources and its serial queue; startup starts it.
  // Its GPU shares divide the machine's utilisation, read by a GPU reader of
  // its own (the reader keeps no state, so it may run beside the engine's).
  twk::GPUReader samplerGPU(services.registry);
  twk::ProcessReader::shared().configure(
      twk::ProcessSources{
          services.commands, services.taskCounters, services.clock,
          [&samplerGPU] { return samplerGPU.sample().utilization; }},
      twk::tickOn(loop.makeSerialQueue()));

  asio::signal_set stopSignals(loop.mainContext(), SIGINT, SIGTERM);
  stopSignals.async_wait([&loop, &notifier](const asio::error_code &, int) {
    notifier.notify("STOPPING=1");
    loop.stopMain();
  });

  if (!delegate.applicationDidFinishLaunching())
    return EXIT_FAILURE;
  loop.runMain();

  // Background work uses the platform and the engine: let it finish first,
  // but not for long. A pass stuck in the kernel (a hung driver read) never
  // returns; the process then ends without waiting for it.
  twk::SensorSnapshot::engine.reset();
  if (!loop.shutdownWithin(kShutdownWait)) {
    log.failure(
        "[TWKHelper] background work still running at exit; not waiting "
        "for it");
    std::_Exit(EXIT_SUCCESS);
  }
  return EXIT_SUCCESS;
}
