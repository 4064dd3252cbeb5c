// Records which files under a few directories are opened while a test runs,
// through inotify, so a test can show that a file was never read.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace twk::testing {

class OpenedFiles {
public:
  OpenedFiles();
  ~OpenedFiles();
  OpenedFiles(const OpenedFiles &) = delete;
  OpenedFiles &operator=(const OpenedFiles &) = delete;

  // Watches the files directly inside `dir` (not its subdirectories).
  void watch(const std::filesystem::path &dir);
  // `dir` and every directory below it, links not followed.
  void watchTree(const std::filesystem::path &dir);

  // The paths opened since the last call, as given to watch() joined with
  // the file name.
  std::set<std::string> take();

private:
  int fd_ = -1;
  std::map<int, std::filesystem::path> dirs_;
};

} // namespace twk::testing
