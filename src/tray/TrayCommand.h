// `twkctl tray`: the tray item on the session bus until "Quit", SIGTERM or
// SIGINT.
#pragma once

#include "ctl/CtlCommand.h"
#include "platform/DesktopSession.h"

#include <string>
#include <vector>

namespace twk {

// `args` after "tray". `desktop` holds the clipboard and starts the
// dashboard; `ownPath` is this program, for "Open dashboard".
int runTray(const std::vector<std::string> &args, const CtlContext &context,
            DesktopSession &desktop, const std::string &ownPath);

} // namespace twk
