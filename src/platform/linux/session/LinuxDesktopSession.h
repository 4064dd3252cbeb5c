// The desktop session on Linux: the clipboard through wl-copy on Wayland or
// xclip on X11, whichever the session has and the search path holds.
#pragma once

#include "platform/DesktopSession.h"
#include "platform/Environment.h"

#include <filesystem>

namespace twk {

class LinuxDesktopSession final : public DesktopSession {
public:
  explicit LinuxDesktopSession(GetEnv getEnv);

  std::optional<std::string> copyToClipboard(std::string_view text) override;
  bool launch(const std::string &path,
              const std::vector<std::string> &arguments) override;

  // This program's own executable, for starting it again with other
  // arguments.
  static std::string ownExecutable();

  // The clipboard tool and its arguments for this session, if any:
  // wl-copy when WAYLAND_DISPLAY is set, else xclip when DISPLAY is.
  std::optional<std::vector<std::string>> clipboardCommand() const;

private:
  std::optional<std::filesystem::path> findOnPath(std::string_view name) const;
  GetEnv getEnv_;
};

} // namespace twk
