// `twkctl dashboard`: the address of the helper's live page, with the token
// in its fragment (which a browser never sends), and a browser opened on it
// when there is a display.
#pragma once

#include "ctl/CtlCommand.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

// "http://127.0.0.1:PORT/dashboard#token=TOKEN".
std::string dashboardAddress(std::uint16_t port, std::string_view token);

// A page that sends the browser on to `address` at once. The browser opens
// it from a private file, so the token is never on a command line that
// other users could read.
std::string redirectPage(std::string_view address);

// Prints the address of the helper on `port` and, when `open` and DISPLAY
// or WAYLAND_DISPLAY is set, hands a private redirect page to
// `c.openInBrowser`. The helper is known to be running and to take the
// token. An exit status.
int showDashboard(std::uint16_t port, const CtlContext &c, bool open);

} // namespace twk
