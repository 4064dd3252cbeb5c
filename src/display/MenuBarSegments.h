// The menu bar's line: one segment per metric the user enabled, in the
// user's order, each of a fixed width for its unit, and what a metric the
// machine lacks reads as absent.
#pragma once

#include "display/DisplaySettings.h"
#include "display/Format.h"
#include "metrics/Metrics.h"

#include <string>
#include <string_view>
#include <vector>

namespace twk {

struct Segment {
  MenuBarMetric metric;
  // The label (if the metric has one) and the figure, e.g. "CPU  42%".
  std::string text;
  // The machine has no figure for it (no GPU, no battery, no meter).
  bool absent = false;
  // The load index passes kUrgentLoad.
  bool urgent = false;
};

// From this load index on, segments are urgent.
inline constexpr double kUrgentLoad = 0.9;

std::vector<Segment>
menuBarSegments(const SystemSnapshot &snapshot, const DisplaySettings &settings,
                const LocalTimeOf &localTime = systemLocalTime);

// The segments' texts joined by `separator`.
std::string statusLine(const std::vector<Segment> &segments,
                       std::string_view separator = "  ");

// Whether the machine reports a GPU at all (any utilisation or clock).
bool hasGPU(const GPUMetrics &gpu);
// The frequency the menu bar shows: the performance cluster's, else the
// efficiency cluster's; 0 when neither is known.
double menuBarCPUFrequency(const CPUMetrics &cpu);
// Used memory as a fraction of the total; NaN when the total is unknown.
double memoryFraction(const MemoryMetrics &memory);

} // namespace twk
