// The access token's file, "helper-token" in the shared container, and how
// its text is read: by the helper choosing its token and by every client
// presenting it.
#pragma once

#include "platform/PrivateFiles.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace twk {

inline constexpr const char *kTokenFileName = "helper-token";
// Far more than any token; a larger file is not one of ours.
inline constexpr std::size_t kMaxTokenFile = 64 * 1024;

// The token in a file's bytes: the text trimmed of white space when it is
// valid UTF-8, not empty and within kMaxTokenFile; nothing otherwise.
std::optional<std::string>
tokenFromBytes(const std::optional<std::string> &bytes);

// The token a file holds. `privateMode` (the helper's own read; a client
// only reads) also refuses a file that anyone but its owner, the effective
// user, may read or write.
std::optional<std::string> readToken(const PrivateFiles &files,
                                     const std::filesystem::path &file,
                                     bool privateMode);

} // namespace twk
