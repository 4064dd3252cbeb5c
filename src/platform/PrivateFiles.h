// Small files that must never be seen half-written, nor be read through a
// link or from another user: the access token and the settings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

// What a private read found.
struct PrivateContent {
  // The file's bytes; nothing when it is missing, cannot be read, or is
  // exposed.
  std::optional<std::string> bytes;
  // The file is there but belongs to another user, or group or others may
  // read or write it: what it holds may be known, or chosen, by someone
  // else.
  bool exposed = false;
};

class PrivateFiles {
public:
  virtual ~PrivateFiles() = default;
  // The file's bytes, up to `cap`, never through a symbolic link at
  // `path`. Nothing when it cannot be read.
  virtual std::optional<std::string> read(const std::filesystem::path &path,
                                          std::size_t cap) const = 0;
  // The same for a file only its owner, the effective user, may touch; a
  // file anyone else may read or write is not read (`exposed`).
  virtual PrivateContent readPrivate(const std::filesystem::path &path,
                                     std::size_t cap) const = 0;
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
