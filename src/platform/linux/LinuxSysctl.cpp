#include "platform/linux/LinuxSysctl.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/LinuxCoreNodes.h"
#include "platform/linux/Meminfo.h"
#include "platform/linux/TextFields.h"

#include <limits>

namespace twk {
namespace {

// "hw.perflevelN.<attribute>" split into N and the attribute.
struct PerfLevelKey {
  std::size_t level;
  std::string_view attribute;
};

std::optional<PerfLevelKey> perfLevelKey(std::string_view name) {
  constexpr std::string_view kPrefix = "hw.perflevel";
  if (!name.starts_with(kPrefix))
    return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos)
    return std::nullopt;
  const auto level = text::parseUnsigned(name.substr(0, dot));
  if (!level)
    return std::nullopt;
  return PerfLevelKey{static_cast<std::size_t>(*level), name.substr(dot + 1)};
}

} // namespace

LinuxSysctl::LinuxSysctl(SystemRoots roots) : roots_(std::move(roots)) {}

std::optional<std::string> LinuxSysctl::string(std::string_view name) const {
  const auto key = perfLevelKey(name);
  if (!key || key->attribute != "name")
    return std::nullopt;
  const auto levels = perfLevels(readCPUTopology(roots_));
  if (key->level >= levels.size())
    return std::nullopt;
  return levels[key->level].name;
}

std::optional<std::int64_t> LinuxSysctl::integer(std::string_view name) const {
  if (name == "hw.memsize") {
    const auto text = readFile(roots_.procPath("meminfo"));
    if (!text)
      return std::nullopt;
    const auto total = parseMeminfo(*text).memTotal;
    if (!total || *total > std::numeric_limits<std::int64_t>::max() / 1024)
      return std::nullopt;
    return static_cast<std::int64_t>(*total * 1024);
  }
  if (name == "hw.nperflevels") {
    const auto levels = perfLevels(readCPUTopology(roots_));
    if (levels.empty())
      return std::nullopt;
    return static_cast<std::int64_t>(levels.size());
  }
  const auto key = perfLevelKey(name);
  if (!key || key->attribute != "physicalcpu")
    return std::nullopt;
  const auto levels = perfLevels(readCPUTopology(roots_));
  if (key->level >= levels.size())
    return std::nullopt;
  return levels[key->level].physicalCores;
}

} // namespace twk
