// The user's home directory, as the container and the settings file find
// it.
#pragma once

#include "platform/Environment.h"

#include <filesystem>
#include <optional>

namespace twk {

// HOME when set and not empty, else the password database's entry for the
// real user; nothing when neither tells.
std::optional<std::filesystem::path> homeDirectory(const GetEnv &getEnv);

} // namespace twk
