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
// own read; a client only reads) also refuses a file that anyone but its
// owner, the effective user, may read or write.
std::optional<std::string> readToken(const PrivateFiles &files,
                                     const std::filesystem::path &file,
                                     bool privateMode);

// The token of this run, and how it was found.
struct TokenChoice {
  // Nothing when a new token could not be stored: no client could ever
  // present it, so the helper must not serve with it.
  std::optional<std::string> token;
  // The file held a token that others could read or write, so it may be
  // known or chosen by someone else: a new one replaced it.
  bool replacedExposed = false;
};

// The file's text trimmed of white space when that is valid UTF-8, not
// empty, and only the owner may touch the file (the file is then left as it
// is); else a new UUID written atomically with mode 0600.
TokenChoice chooseToken(const PrivateFiles &files,
                        const std::filesystem::path &containerDirectory,
                        UuidSource &uuids);

} // namespace twk
