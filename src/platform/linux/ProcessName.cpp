#include "platform/linux/ProcessName.h"

#include "platform/linux/FileReader.h"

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

std::string processName(const std::filesystem::path &processDir,
                        std::string_view shortName) {
  if (shortName.size() != kShortNameLimit)
    return std::string(shortName);
  if (const auto exe = readLink(processDir / "exe")) {
    if (const auto name = nameExtending(*exe, shortName); !name.empty())
      return std::string(name);
  }
  if (const auto cmdline = readFile(processDir / "cmdline", kCmdlineCap)) {
    const std::string_view argv0(cmdline->c_str());
    if (const auto name = nameExtending(argv0, shortName); !name.empty())
      return std::string(name);
  }
  return std::string(shortName);
}

} // namespace twk
