// The access token that guards the HTTP interface, kept in the file
// "helper-token" of the shared container so the companion can read it.
#pragma once

#include "platform/PrivateFiles.h"
#include "platform/UuidSource.h"

#include <filesystem>
#include <optional>
#include <string>

namespace twk {

inline constexpr const char *kTokenFileName = "helper-token";

// The token a file holds: its text trimmed of white space when that is
// valid UTF-8 and not empty; nothing otherwise. `privateMode` (the helper's
// own read; a client only reads) refuses a file of another user and narrows
// the file's permissions to its owner.
std::optional<std::string> readToken(const PrivateFiles &files,
                                     const std::filesystem::path &file,
                                     bool privateMode);

// The token of this run: the file's text trimmed of white space when that is
// valid UTF-8 and not empty (the file is then left as it is, its permissions
// tightened to the owner), else a new UUID written atomically with mode 0600.
// A failed write is ignored; the new token is still used.
std::string chooseToken(const PrivateFiles &files,
                        const std::filesystem::path &containerDirectory,
                        UuidSource &uuids);

} // namespace twk
