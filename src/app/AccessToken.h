// The access token that guards the HTTP interface, kept in the file
// "helper-token" of the shared container so the companion can read it.
#pragma once

#include "client/TokenFile.h"
#include "platform/PrivateFiles.h"
#include "platform/UuidSource.h"

#include <filesystem>
#include <optional>
#include <string>

namespace twk {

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
