// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string_view>

namespace twk::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // Writes `contents` to `relative` (creating parent directories).
  std::filesystem::path write(std::string_view relative,
                              std::string_view contents) const;

private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path &path);

} // namespace twk::testing
