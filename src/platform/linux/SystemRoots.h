// Where the Linux adapters find procfs and sysfs. Tests and anyone checking
// the helper point them at fixture trees with TWK_PROC_ROOT / TWK_SYS_ROOT.
#pragma once

#include <filesystem>
#include <string_view>

namespace twk {

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";

  // The roots named by TWK_PROC_ROOT and TWK_SYS_ROOT, else the defaults.
  static SystemRoots fromEnvironment();

  std::filesystem::path procPath(std::string_view relative) const {
    return proc / relative;
  }
  std::filesystem::path sysPath(std::string_view relative) const {
    return sys / relative;
  }
};

} // namespace twk
