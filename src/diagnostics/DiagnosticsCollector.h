// The diagnostics report: a plain-text description of the program, the
// system, the processor's performance levels and cluster types, the power
// manager's cluster table and voltage-frequency ladders, a survey of the
// IOReport channels and a few management-controller power keys. Building
// one is slow (the survey samples for a while), so the last report is kept
// for five minutes.
#pragma once

#include "diagnostics/ChannelSurvey.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "platform/IOReport.h"
#include "platform/Registry.h"
#include "platform/Sysctl.h"
#include "support/Time.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

struct PlatformServices;

// Everything a report reads from the platform.
struct DiagnosticsSources {
  // The platform's own sources, and the process-wide controller
  // connection (SMCPowerAvailable / SMCPowerRead).
  static DiagnosticsSources forPlatform(const PlatformServices &services,
                                        const AppInfo &app);

  const WallClock &clock;
  const Sysctl &sysctl;
  const AppInfo &app;
  const Registry &registry;
  // The management controller: 1 when its connection is open, else 0; a
  // key's value, or -1.0 on any failure.
  std::function<std::int32_t()> smcPowerAvailable = {};
  std::function<double(const char *key)> smcPowerRead = {};
  // The performance-state library's bindings; null: no such library.
  const IOReportBindings *ioReport = nullptr;
  // The survey's pause; the calling thread sleeps when not set.
  SleepFor sleep = {};
};

class DiagnosticsCollector {
public:
  // A cached report is served while it is younger than this.
  static constexpr double kCacheSeconds = 300;

  explicit DiagnosticsCollector(DiagnosticsSources sources);
  DiagnosticsCollector(const DiagnosticsCollector &) = delete;
  DiagnosticsCollector &operator=(const DiagnosticsCollector &) = delete;

  // The cached report while it is fresh (a clock set back counts as
  // fresh), else a new one that replaces it; `forceRefresh` always builds
  // anew. Safe from any thread; the cache's lock is never held while a
  // report is built, so two builds may overlap and the later one stays.
  std::string collect(bool forceRefresh);
  // A new report; neither reads nor writes the cache.
  std::string collectFresh() const;

  // The sections' lines, each as the report writes them.
  std::string sysctlString(std::string_view name) const;
  std::vector<std::string> performanceLevels() const;
  std::vector<std::string> clusterTypes() const;
  std::vector<std::string> pmgrInfo() const;
  std::vector<std::string> ioreportChannels() const;
  std::vector<std::string> ioreportAllSubgroups() const;
  std::vector<std::string> smcLines() const;

  // `t` in the internet date-time form, UTC, whole seconds, "Z" suffix.
  static std::string isoDate(Time t);

private:
  const IOReportBindings &bindings() const;

  struct CachedResult {
    std::string text;
    Time at;
  };

  DiagnosticsSources sources_;
  std::mutex cacheLock_;
  std::optional<CachedResult> cachedResult_;
};

} // namespace twk
