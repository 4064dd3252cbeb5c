// The program's bundle keys from the build (the project's version and a
// build identifier), and the system's version string: PRETTY_NAME of
// os-release followed by the kernel release.
#pragma once

#include "platform/AppInfo.h"
#include "platform/linux/SystemRoots.h"

namespace twk {

class LinuxAppInfo final : public AppInfo {
public:
  struct Build {
    std::string version;
    std::string buildId;
  };

  // The build's own version and identifier.
  static Build thisBuild();

  explicit LinuxAppInfo(SystemRoots roots, Build build = thisBuild());

  std::optional<std::string> bundleString(std::string_view key) const override;
  // "PRETTY_NAME (kernel RELEASE)"; NAME when there is no PRETTY_NAME,
  // "Linux" when os-release cannot be read, and no kernel part when the
  // release is unknown.
  std::string operatingSystemVersionString() const override;

  // The value of `key` in os-release text: unquoted, with its backslash
  // escapes undone; nothing when the key is missing.
  static std::optional<std::string> osReleaseValue(std::string_view text,
                                                   std::string_view key);

private:
  SystemRoots roots_;
  Build build_;
};

} // namespace twk
