// The snapshot in the Prometheus text exposition format (version 0.0.4) for
// the "/metrics" route: rendered once per published pass and served from
// that text, so a scrape never samples the machine.
#pragma once

#include "metrics/Metrics.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// The power domains of the snapshot, in the order their series appear.
inline constexpr std::array<std::string_view, 7> kPowerDomains = {
    "cpu", "gpu", "ane", "dram", "display", "total", "system"};

// What the exposition keeps across passes.
struct ExpositionCounters {
  std::uint64_t passes = 0;
  // Joules per power domain (kPowerDomains' order) since the helper started.
  std::array<double, kPowerDomains.size()> energyJoules{};
};

// The exposition text of one snapshot; without one (before the first pass)
// only the helper's own series. Label values are escaped and repaired to
// UTF-8; every family has its HELP and TYPE lines once, before its samples.
std::string renderExposition(const SystemSnapshot *snapshot,
                             const ExpositionCounters &counters,
                             std::string_view version);

class MetricsExposition {
public:
  // `updateInterval` is the engine's sampling interval in seconds: a gap
  // between passes of more than three intervals (a suspended machine) adds
  // no energy, since the power drawn meanwhile is unknown.
  explicit MetricsExposition(double updateInterval,
                             std::string version = TWK_VERSION);

  // Counts the pass, adds its power over the time since the previous pass
  // to the energy counters and renders the text. Called where passes are
  // published (the main thread).
  void update(const SystemSnapshot &snapshot);

  // The text of the last update (or of no pass yet). Any thread.
  std::string text() const;

private:
  const double maxGapSeconds_;
  const std::string version_;
  ExpositionCounters counters_;
  std::optional<Time> previous_;
  mutable std::mutex lock_;
  std::string text_;
};

} // namespace twk
