// Where the Linux adapters find procfs, sysfs and the system's configuration
// files. Tests and anyone checking the helper point them at fixture trees
// with TWK_PROC_ROOT / TWK_SYS_ROOT / TWK_ETC_ROOT.
#pragma once

#include <filesystem>
#include <string_view>

namespace twk {

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path etc = "/etc";

  // The roots named by TWK_PROC_ROOT, TWK_SYS_ROOT and TWK_ETC_ROOT, else
  // the defaults.
  static SystemRoots fromEnvironment();

  std::filesystem::path procPath(std::string_view relative) const {
    return proc / relative;
  }
  std::filesystem::path sysPath(std::string_view relative) const {
    return sys / relative;
  }
  std::filesystem::path etcPath(std::string_view relative) const {
    return etc / relative;
  }
};

} // namespace twk
