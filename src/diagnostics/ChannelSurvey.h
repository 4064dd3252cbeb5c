// The report's survey of the performance-state and energy library: every
// channel of the four groups the frequency and power readers use, with the
// state residencies of the cluster channels over a short pause, and a probe
// of a fixed grid of group and subgroup names.
#pragma once

#include "platform/IOReport.h"

#include <functional>
#include <string>
#include <vector>

namespace twk {

// Pauses the calling thread for the given number of seconds.
using SleepFor = std::function<void(double seconds)>;

struct ChannelSurvey {
  // Seconds between the two samples whose delta gives the residencies.
  static constexpr double kSamplePause = 0.12;
  // States printed per channel at most.
  static constexpr std::int32_t kMaxStates = 22;

  // The "--- IOReport channels ---" lines; empty when the library offers
  // nothing.
  static std::vector<std::string> channels(const IOReportBindings &bindings,
                                           const SleepFor &sleep);
  // The "--- IOReport all subgroups ---" lines; never empty.
  static std::vector<std::string>
  allSubgroups(const IOReportBindings &bindings);
};

} // namespace twk
