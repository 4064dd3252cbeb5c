// Where "Copy diagnostics" puts the report: on the clipboard when the
// session has one, else in a private file whose path the menu then shows.
#pragma once

#include "platform/DesktopSession.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

// $XDG_RUNTIME_DIR/twkhelper-diagnostics.txt, else the user's cache
// directory ($XDG_CACHE_HOME, else ~/.cache); nothing when neither is known.
std::optional<std::filesystem::path> diagnosticsFilePath(const GetEnv &getEnv);

// Hands `report` over and says how, for a person: "Copied to the clipboard
// (wl-copy)", "Saved to PATH", or why neither worked.
std::string deliverDiagnostics(DesktopSession &desktop,
                               const PrivateFiles &files,
                               const std::optional<std::filesystem::path> &file,
                               std::string_view report);

} // namespace twk
