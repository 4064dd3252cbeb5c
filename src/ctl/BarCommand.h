// `twkctl bar`: one line or object for a status bar, or a stream of them
// that lives as long as the bar, shows a down state while the helper cannot
// be reached and recovers by itself.
#pragma once

#include "client/HelperClient.h"
#include "ctl/BarOutput.h"
#include "ctl/CtlCommand.h"

namespace twk {

struct BarOptions {
  BarFormat format = BarFormat::plain;
  // A new line at each of the helper's updates (always for i3bar).
  bool follow = false;
};

int runBar(const BarOptions &options, const HelperClient &client,
           const CtlContext &c);

} // namespace twk
