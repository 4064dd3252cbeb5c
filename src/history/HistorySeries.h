// The series the history keeps: each named after the snapshot field it
// follows, with the rule that tells a value from its absence (a sensor or
// meter the machine does not have reads as absent, never as 0).
#pragma once

#include "metrics/Metrics.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

struct HistorySeries {
  std::string_view key;
  std::optional<double> (*read)(const SystemSnapshot &);
};

// The fixed series, in the order the routes write them. The per-core usage
// series follow them, one per core ("cpu.perCoreUsage.0", ...).
extern const std::array<HistorySeries, 22> kHistorySeries;

// The key of core `index`'s usage series.
std::string perCoreSeriesKey(std::size_t index);

} // namespace twk
