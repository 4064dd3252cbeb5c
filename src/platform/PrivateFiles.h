// Small files that must never be seen half-written, nor be read through a
// link or from another user: the access token and the settings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

class PrivateFiles {
public:
  virtual ~PrivateFiles() = default;
  // The file's bytes, up to `cap`, never through a symbolic link at
  // `path`. `privateMode` refuses a file of another user and narrows the
  // permissions of one that group or others may access. Nothing when it
  // cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path &path,
                                          std::size_t cap,
                                          bool privateMode) const = 0;
  // Replaces `target` with `bytes`, created with permission bits `mode`,
  // so that a reader sees the old file or the new one whole. False when
  // the file could not be written; the old one is then untouched.
  virtual bool replace(const std::filesystem::path &target,
                       std::string_view bytes, unsigned mode) const = 0;
  // Removes what replace() leaves beside `target` when the process is
  // killed mid-write.
  virtual void
  removeStaleTemporaries(const std::filesystem::path &target) const = 0;
};

} // namespace twk
