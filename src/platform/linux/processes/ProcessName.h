// The name a process is listed under. The kernel keeps a process's name in
// 15 bytes, so a longer name arrives cut ("gnome-shell-cal"); the full name
// is then recovered from the executable or the command line.
#pragma once

#include "platform/linux/processes/ProcessDirectories.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

// The longest short name the kernel keeps (TASK_COMM_LEN less its NUL).
inline constexpr std::size_t kShortNameLimit = 15;

// The file name of `path` (a link target or a command line's first
// element) when it begins with `shortName`; empty otherwise. A replaced
// executable's " (deleted)" mark is not part of its name.
std::string_view nameExtending(std::string_view path,
                               std::string_view shortName);

// `shortName` when it is shorter than the limit. Otherwise the file name of
// the `exe` link of process `pid` under `root`, else the first element of
// its `cmdline`, whichever begins with the short name first; the short name
// when neither does (a thread that renamed itself, a process whose files
// cannot be read).
std::string processName(ProcRoot &root, std::int32_t pid,
                        std::string_view shortName);

} // namespace twk
