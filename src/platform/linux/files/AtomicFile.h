// Small files that must never be seen half-written (the access token, the
// settings): written to a private temporary file in the same directory,
// flushed, renamed over the target, and the directory flushed.
#pragma once

#include "platform/PrivateFiles.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

// Replaces `target` with `bytes`, created with `mode`. A symbolic link at
// `target` is replaced, never followed. False when any step fails; the old
// file is then untouched.
bool writeFileAtomically(const std::filesystem::path &target,
                         std::string_view bytes, mode_t mode);

// Removes the temporary files writeFileAtomically() leaves beside `target`
// when the process is killed mid-write: regular files of the effective user
// named like its own. Nothing else in the directory is touched.
void removeStaleTemporaryFiles(const std::filesystem::path &target);

// Reads a regular file without following a symbolic link at `path`, up to
// `cap` bytes. Nothing when it cannot be read.
std::optional<std::string> readFileNoFollow(const std::filesystem::path &path,
                                            std::size_t cap);

// The same for a private file: one of another user, or one that group or
// others may read or write, is exposed and not read.
PrivateContent readPrivateFileNoFollow(const std::filesystem::path &path,
                                       std::size_t cap);

// The private files of the token and the settings, through the functions
// above.
class LinuxPrivateFiles final : public PrivateFiles {
public:
  std::optional<std::string> read(const std::filesystem::path &path,
                                  std::size_t cap) const override {
    return readFileNoFollow(path, cap);
  }
  PrivateContent readPrivate(const std::filesystem::path &path,
                             std::size_t cap) const override {
    return readPrivateFileNoFollow(path, cap);
  }
  bool replace(const std::filesystem::path &target, std::string_view bytes,
               unsigned mode) const override {
    return writeFileAtomically(target, bytes, static_cast<mode_t>(mode));
  }
  void
  removeStaleTemporaries(const std::filesystem::path &target) const override {
    removeStaleTemporaryFiles(target);
  }
};

} // namespace twk
