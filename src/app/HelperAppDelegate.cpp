#include "app/HelperAppDelegate.h"

#include "app/AccessToken.h"
#include "app/DashboardDocument.h"
#include "app/MetricsExposition.h"
#include "app/SensorSnapshot.h"
#include "app/ServiceWatchdog.h"
#include "diagnostics/DiagnosticsCollector.h"
#include "display/DisplaySettings.h"
#include "display/SnapshotDocument.h"
#include "engine/MonitorEngine.h"
#include "history/History.h"
#include "history/HistoryJSON.h"
#include "http/HTTPServer.h"
#include "processes/ProcessReader.h"
#include "web/DashboardAssets.h"

#include <algorithm>
#include <exception>

namespace twk {

HelperAppDelegate::HelperAppDelegate(HelperEnvironment env)
    : env_(std::move(env)) {}

// The kept snapshot document was this startup's.
HelperAppDelegate::~HelperAppDelegate() { SensorSnapshot::forgetDocument(); }

bool HelperAppDelegate::applicationDidFinishLaunching() {
  env_.log.out("[TWKHelper] starting on 127.0.0.1:" +
               std::to_string(env_.port));

  container_ = env_.containers.prepare(env_.appGroupIdentifier);
  if (!container_) {
    env_.log.err("[TWKHelper] App Group " + env_.appGroupIdentifier +
                 " 不可用——entitlements 未生效？");
    return false;
  }

  const TokenChoice choice = chooseToken(env_.files, *container_, env_.uuids);
  if (!choice.token) {
    env_.log.err("[TWKHelper] cannot store the access token in " +
                 (*container_ / kTokenFileName).string());
    return false;
  }
  token_ = *choice.token;
  if (choice.replacedExposed)
    env_.log.out("[TWKHelper] helper-token was open to other users; "
                 "replaced it with a new token");

  ProcessReader::shared().start();

  // The first report takes a while; build it where it delays nothing.
  if (DiagnosticsCollector *diagnostics = env_.diagnostics) {
    Log &log = env_.log;
    env_.loop.postUtility([diagnostics, &log] {
      // A report that cannot be built now is built by the first request.
      try {
        diagnostics->collect(false);
      } catch (const std::exception &) {
        return;
      }
      log.out("[TWKHelper] diagnostics cache warmed");
    });
  }

  settings_ = std::make_unique<SettingsStore>(env_.defaults);
  exposition_ = std::make_unique<MetricsExposition>(MetricsExposition::Sources{
      currentBuild(), env_.selfProcess,
      [] { return ProcessReader::shared().lastTickSeconds(); }});
  history_ = std::make_unique<History>(std::max(
      settings_->updateInterval(), MonitorEngine::kMinTimerIntervalSeconds));

  // The engine comes to life after this sequence has returned, so the
  // server is already listening when it starts. Each published pass is
  // rendered for "/metrics", joins the history and feeds the service
  // watchdog, on the engine's own queue where the pass ran.
  env_.loop.postToMain([this] {
    auto engine = MonitorEngine::create(*settings_, env_.loop, env_.platform,
                                        env_.log, env_.getEnv);
    SensorSnapshot::engine = engine;
    SensorSnapshot::renewDocument();
    // The followers of "/api/stream" get each renewed document at once
    // (kept just now, so the handler answers without a hop).
    engine->addPublishObserver([this](const SystemSnapshot &) {
      SensorSnapshot::renewDocument();
      server_->publish("/api/stream",
                       SensorSnapshot::snapshotHandler(env_.loop));
    });
    engine->addPublishObserver([this](const SystemSnapshot &snapshot) {
      exposition_->update(snapshot);
      history_->append(snapshot);
      if (watchdog_)
        watchdog_->published();
    });
    engine->start();
  });

  // Only the token's holder may read the snapshot or ping the helper.
  server_ = std::make_unique<HTTPServer>(env_.log, env_.sockets, env_.port);
  EventLoop &loop = env_.loop;
  server_->routes["/api/snapshot"] = {
      token_, [&loop] { return SensorSnapshot::snapshotHandler(loop); }};
  server_->routes["/api/ping"] = {token_, &SensorSnapshot::pingHandler};
  if (DiagnosticsCollector *diagnostics = env_.diagnostics) {
    HTTPClient &http = env_.platform.http;
    const std::string url = SensorSnapshot::diagnosticsURL(
        env_.getEnv ? env_.getEnv("TWK_DIAGNOSTICS_URL") : nullptr);
    server_->routes["/api/diagnostics"] = {
        token_, [diagnostics] {
          return SensorSnapshot::diagnosticsHandler(*diagnostics);
        }};
    server_->routes["/api/diagnostics/report"] = {
        token_, [diagnostics, &http, url] {
          return SensorSnapshot::reportHandler(*diagnostics, http, url);
        }};
  }
  // The history's documents are built from a copy of its rings, off the
  // main thread.
  const History &history = *history_;
  server_->routes["/api/history"] = {
      token_, [&history] { return passHistoryJSON(history.passHistory()); }};
  server_->routes["/api/history/day"] = {
      token_,
      [&history] { return minuteHistoryJSON(history.minuteHistory()); }};
  // The dashboard's texts: the snapshot document formatted as the menu bar
  // formats it, with the settings read at startup.
  server_->routes["/api/display"] = {
      token_, [&loop, display = DisplaySettings::fromStore(*settings_)] {
        const ParsedDocument parsed =
            parseSnapshotDocument(SensorSnapshot::snapshotHandler(loop));
        if (!parsed.document)
          return "{\"error\":" + SensorSnapshot::jsonEscape(parsed.error) + "}";
        return dashboardDocument(*parsed.document, display);
      }};
  // The dashboard's files hold no data, so they need no token; the page
  // reads everything else through the routes above, with the token.
  for (const WebAsset &asset : dashboardAssets())
    server_->routes[std::string(asset.path)] = {
        std::nullopt, [bytes = asset.bytes] { return std::string(bytes); },
        std::string(asset.contentType), false, std::string(kDashboardHeaders)};
  // The same token, also as a bearer token, which scrapers can send.
  MetricsExposition &exposition = *exposition_;
  server_->routes["/metrics"] = {
      token_, [&exposition] { return exposition.text(); },
      std::string(kExpositionContentType), /*acceptsBearerToken=*/true};
  // These answer from memory at once, on the server's own thread: the
  // snapshot document is renewed on the main thread with each pass. Only
  // until the engine exists does a snapshot request wait for the main
  // thread, which creates the engine first.
  for (const char *path : {"/api/snapshot", "/api/ping", "/metrics"})
    server_->routes[path].mayBlock = false;
  // The snapshot document again at each pass, on one long response.
  server_->routes["/api/stream"] = server_->routes["/api/snapshot"];
  server_->routes["/api/stream"].contentType = std::string(kStreamContentType);
  server_->routes["/api/stream"].stream = true;
  server_->start();

  env_.log.out("[TWKHelper] ready");
  startServiceNotifications();
  return true;
}

void HelperAppDelegate::startServiceNotifications() {
  ServiceNotifier *notifier = env_.serviceNotifier;
  if (!notifier)
    return;
  notifier->notify(readyNotification(env_.port, settings_->updateInterval()));
  if (const auto period = notifier->watchdogPeriod()) {
    watchdog_ = std::make_unique<ServiceWatchdog>(
        *notifier, env_.loop.mainQueue(), *period, settings_->updateInterval());
    watchdog_->start();
  }
}

} // namespace twk
