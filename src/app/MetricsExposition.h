// The snapshot in the Prometheus text exposition format (version 0.0.4) for
// the "/metrics" route: rendered once per published pass and served from
// that text, so a scrape never samples the machine. What accumulates is a
// counter, only levels are gauges, and a figure the machine has no source
// for has no series at all.
#pragma once

#include "metrics/Metrics.h"
#include "platform/SelfProcess.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

struct BuildInfo {
  std::string version;
  std::string revision;
};

// Everything one rendering shows. Without a snapshot (before the first
// pass) only the helper's own series.
struct ExpositionInput {
  const SystemSnapshot *snapshot = nullptr;
  std::uint64_t passes = 0;
  BuildInfo build;
  std::optional<HostIdentity> host;
  std::optional<SelfProcessStats> self;
  std::optional<double> samplerTickSeconds;
};

// The exposition text. Label values are escaped and repaired to UTF-8;
// every family has its HELP and TYPE lines once, before its samples, and a
// family without samples is left out.
std::string renderExposition(const ExpositionInput &input);

// The build this helper is: its version and the source revision it was
// built from ("unknown" outside a git checkout).
BuildInfo currentBuild();

class MetricsExposition {
public:
  struct Sources {
    BuildInfo build;
    // The helper's own process and host; none: those series are left out.
    const SelfProcess *self = nullptr;
    // The duration of the process sampler's last tick, if it has ticked.
    std::function<std::optional<double>()> samplerTickSeconds;
  };

  explicit MetricsExposition(Sources sources);

  // Counts the pass and renders the text. Called where passes are
  // published (the main thread).
  void update(const SystemSnapshot &snapshot);

  // The text of the last update (or of no pass yet). Any thread.
  std::string text() const;

private:
  std::string render(const SystemSnapshot *snapshot) const;

  const Sources sources_;
  std::uint64_t passes_ = 0;
  mutable std::mutex lock_;
  std::string text_;
};

} // namespace twk
