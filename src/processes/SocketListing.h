// The network ranking: open Internet sockets per process, counted from the
// socket listing tool's output. The names come from the listing itself.
#pragma once

#include "platform/CommandRunner.h"
#include "processes/TopProcess.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// How long the socket listing tool may run before it is stopped.
inline constexpr double kSocketListingTimeout = 5.0;

// Runs the socket listing tool once and ranks its processes; empty when it
// cannot be started.
std::vector<TopProcess> lsofConnections(CommandRunner &commands,
                                        std::size_t count);

// The first `count` processes by number of socket lines, most first; equal
// counts keep the order in which their pids first appear.
std::vector<TopProcess> parseLsofListing(std::string_view text,
                                         std::size_t count);

// A command name as the socket listing prints it, "\xNN" escapes undone and
// the bytes read as UTF-8 (an invalid sequence becomes U+FFFD).
std::string unescapeLsofName(std::string_view text);

} // namespace twk
