// The application's process-wide state shared with the routes, and the
// routes' handlers: the snapshot document with its top-processes member,
// the ping, the diagnostics report and its upload.
#pragma once

#include "support/BuildValues.h"

#include <memory>
#include <string>
#include <string_view>

namespace twk {

class DiagnosticsCollector;
class EventLoop;
class HTTPClient;
class MonitorEngine;
class ProcessReader;

struct SensorSnapshot {
  // The one engine; absent until startup has created it. Main thread only.
  static std::shared_ptr<MonitorEngine> engine;

  // The snapshot route: the document as last renewed. Before the first
  // renewal it hops to the main thread and waits there for the document;
  // the "engine not started" body when the main loop ends before it could
  // assemble one.
  static std::string snapshotHandler(EventLoop &loop);
  // Assembles the document again and keeps it for the route, so a request
  // costs a copy rather than a rendering: when the engine is created and
  // after each published pass: on the main thread, then on the engine's
  // queue where the pass ran. The kept document is swapped under a lock.
  static void renewDocument();
  // Drops the kept document (the route hops to the main thread again).
  static void forgetDocument();
  // The document itself: the engine's snapshot with the "processes"
  // member appended last. Main thread only.
  static std::string assembleSnapshot();
  static std::string pingHandler();

  // The diagnostics route: the report as cached while it is fresh.
  static std::string diagnosticsHandler(DiagnosticsCollector &collector);
  // The report route: builds a fresh report (which also renews the cache),
  // posts it to `url` and waits for the outcome: {"status":"sent"},
  // {"error":"server returned CODE"}, {"error":DESC} or
  // {"error":"invalid url"}.
  static std::string reportHandler(DiagnosticsCollector &collector,
                                   HTTPClient &http, std::string_view url);
  // The upload alone: a POST of `text` as text/plain with a 10-second time
  // limit.
  static std::string uploadReport(HTTPClient &http, std::string_view url,
                                  std::string text);
  // The upload address: `override` (TWK_DIAGNOSTICS_URL) when set and not
  // empty, else "https://<host>/api/diagnostics".
  static std::string
  diagnosticsURL(const char *override,
                 std::string_view host = build::diagnosticsHost);

  // The top-process rankings as one JSON object with all six categories,
  // ten rows at most each.
  static std::string processes();
  static std::string processes(const ProcessReader &reader);

  // `text` as a JSON string literal, quotation marks included; control
  // characters as \u00XX, everything else copied as UTF-8.
  static std::string jsonEscape(std::string_view text);

  // A row value: the shortest digits that read back to the same double,
  // with ".0" on integral values and exponent form below 0.0001.
  static void appendValue(std::string &out, double value);
};

inline constexpr std::string_view kEngineNotStartedBody =
    R"({"error":"engine not started"})";
inline constexpr std::string_view kPingBody = R"({"ok":true})";
inline constexpr std::string_view kReportSentBody = R"({"status":"sent"})";
inline constexpr std::string_view kInvalidURLBody =
    R"({"error":"invalid url"})";
inline constexpr double kReportUploadTimeoutSeconds = 10;

} // namespace twk
