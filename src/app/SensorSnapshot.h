// The application's process-wide state shared with the routes, and the
// routes' handlers: the snapshot document with its top-processes member,
// and the ping.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace twk {

class EventLoop;
class MonitorEngine;
class ProcessReader;

struct SensorSnapshot {
  // The one engine; absent until startup has created it. Main thread only.
  static std::shared_ptr<MonitorEngine> engine;

  // The snapshot route: hops to the main thread, waits there for the
  // document, and returns it. The "engine not started" body when the
  // main loop ends before it could assemble one.
  static std::string snapshotHandler(EventLoop &loop);
  // The document itself: the engine's snapshot with the "processes"
  // member appended last. Main thread only.
  static std::string assembleSnapshot();
  static std::string pingHandler();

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

} // namespace twk
