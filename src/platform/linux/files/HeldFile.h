// A sysfs attribute kept open between samples and re-read from offset 0:
// the kernel renders it afresh on every read from the start, and the path
// lookup and open are paid once. A failed read closes it; the next read
// opens it again (a CPU that went offline and came back).
#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

namespace twk {

class HeldFile {
public:
  explicit HeldFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The whole file, at most `cap` bytes, into `buffer`; false when it
  // cannot be opened or read.
  bool read(std::string &buffer, std::size_t cap);

  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

} // namespace twk
