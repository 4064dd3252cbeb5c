#include "platform/linux/processes/ProcessName.h"

namespace twk {
namespace {

// argv[0] is all that is wanted of the command line.
constexpr std::size_t kCmdlineCap = 4096;

} // namespace

std::string_view nameExtending(std::string_view path,
                               std::string_view shortName) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted))
    path.remove_suffix(kDeleted.size());
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  if (shortName.empty() || !path.starts_with(shortName))
    return {};
  return path;
}

std::string processName(ProcRoot &root, std::int32_t pid,
                        std::string_view shortName) {
  if (shortName.size() != kShortNameLimit)
    return std::string(shortName);
  if (const auto exe = root.readLink(pid, "exe")) {
    if (const auto name = nameExtending(*exe, shortName); !name.empty())
      return std::string(name);
  }
  // Only argv[0] is wanted, so a short read loses nothing.
  std::string cmdline;
  if (root.read(pid, "cmdline", cmdline, kCmdlineCap)) {
    const std::string_view argv0(cmdline.c_str());
    if (const auto name = nameExtending(argv0, shortName); !name.empty())
      return std::string(name);
  }
  return std::string(shortName);
}

} // namespace twk
