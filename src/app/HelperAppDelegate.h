// Startup: finds the shared container, chooses the token, creates the
// settings and the engine, and starts the services in their fixed order.
#pragma once

#include "platform/ContainerDirectory.h"
#include "platform/Environment.h"
#include "platform/EventLoop.h"
#include "platform/Log.h"
#include "platform/LoopbackSockets.h"
#include "platform/PlatformServices.h"
#include "platform/PrivateFiles.h"
#include "platform/SelfProcess.h"
#include "platform/UserDefaults.h"
#include "platform/UuidSource.h"
#include "settings/SettingsStore.h"
#include "support/BuildValues.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace twk {

class DiagnosticsCollector;
class History;
class HTTPServer;
class MetricsExposition;
class ServiceNotifier;
class ServiceWatchdog;

// What startup is given: the queues, the platform, the log and the stores.
struct HelperEnvironment {
  EventLoop &loop;
  const PlatformServices &platform;
  Log &log;
  UserDefaults &defaults;
  UuidSource &uuids;
  // The shared container, the token file in it, and the HTTP server's
  // sockets.
  const ContainerDirectory &containers;
  const PrivateFiles &files;
  const LoopbackSockets &sockets;
  GetEnv getEnv;
  std::string appGroupIdentifier{build::appGroupIdentifier};
  std::uint16_t port = 18932;
  // The service manager to tell of readiness and to keep the watchdog fed;
  // none when the helper runs on its own.
  ServiceNotifier *serviceNotifier = nullptr;
  // The diagnostics report's builder and cache; without one there is no
  // warm-up and no diagnostics routes.
  DiagnosticsCollector *diagnostics = nullptr;
  // The helper's own process and host for the metrics exposition; none
  // leaves those series out.
  const SelfProcess *selfProcess = nullptr;
};

class HelperAppDelegate {
public:
  explicit HelperAppDelegate(HelperEnvironment env);
  ~HelperAppDelegate();

  // The startup sequence, on the main thread. False when the container is
  // unavailable or the token cannot be stored, and the process must end
  // with a failure status.
  bool applicationDidFinishLaunching();

  const std::string &token() const { return token_; }
  const std::optional<std::filesystem::path> &container() const {
    return container_;
  }
  // The HTTP server; absent until startup has created it.
  HTTPServer *server() const { return server_.get(); }

private:
  // "READY=1" and the status to the service manager, and the watchdog's
  // keep-alives when it asked for them.
  void startServiceNotifications();

  HelperEnvironment env_;
  std::optional<std::filesystem::path> container_;
  std::string token_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<MetricsExposition> exposition_;
  // The last minutes and hours of published passes, kept in memory only.
  std::unique_ptr<History> history_;
  std::unique_ptr<ServiceWatchdog> watchdog_;
  std::unique_ptr<HTTPServer> server_;
};

} // namespace twk
