// What the tray item asks of the user's desktop session: the clipboard and
// starting a program beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

class DesktopSession {
public:
  virtual ~DesktopSession() = default;

  // Puts `text` on the session's clipboard; the name of the tool that took
  // it, or nothing when the session has no clipboard we can reach.
  virtual std::optional<std::string> copyToClipboard(std::string_view text) = 0;
  // Starts `path` with `arguments` and does not wait for it; false when it
  // cannot be started.
  virtual bool launch(const std::string &path,
                      const std::vector<std::string> &arguments) = 0;
};

} // namespace twk
