// The menu bar's popover as readable lines: per-core usage with the core
// kinds, cluster frequencies, memory and pressure, network, disk, GPU,
// power, temperatures, battery, addresses and, when the sidebar is on, the
// top processes by CPU and by memory. The waybar tooltip, the tray menu and
// the terminal views show these lines.
#pragma once

#include "display/DisplaySettings.h"
#include "display/Format.h"
#include "display/SnapshotDocument.h"

#include <string>
#include <vector>

namespace twk {

// What a view that draws some parts itself leaves out.
struct PopoverParts {
  bool perCoreLines = true;
  // The top processes (also only when showProcessSidebar is on).
  bool processes = true;
};

std::vector<std::string> popoverLines(const SnapshotDocument &document,
                                      const DisplaySettings &settings,
                                      const PopoverParts &parts = {});

// The name of each core as the per-core frequencies key it: the kind's
// letter and the index within the kind ("E0", "P3"); "C" for an unknown
// kind.
std::string coreName(const CPUMetrics &cpu, std::size_t core);

// A ranking value in its category's unit (CPU: percent of one core; GPU:
// share; memory: bytes; disk: rate; network: sockets; power: watts).
std::string processValueText(std::size_t category, double value);

// The word for a memory pressure level (1 normal, 2 warning, 4 critical).
std::string pressureText(std::int64_t level, AppLanguage language);

} // namespace twk
