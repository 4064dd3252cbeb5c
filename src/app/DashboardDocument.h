// The dashboard's "/api/display" document: every text the page shows,
// formatted by the menu bar's own segments and formatters in the user's
// language and units, so the page places texts and formats nothing. It
// also carries the newest pass's raw values under the history's keys, so
// the page's charts grow between history reads.
#pragma once

#include "display/DisplaySettings.h"
#include "display/Format.h"
#include "display/SnapshotDocument.h"

#include <string>

namespace twk {

// {"interval","language","clock","words","metrics","temperatures","cores",
//  "charts","processes","identity","sample"}; "metrics" holds every
// MenuBarMetric in the user's order, each with "enabled".
std::string dashboardDocument(const SnapshotDocument &document,
                              const DisplaySettings &settings,
                              const LocalTimeOf &localTime = systemLocalTime);

} // namespace twk
