#include "platform/linux/procfs/LinuxSysctl.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"
#include "platform/linux/procfs/Meminfo.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"
#include "support/Utf8.h"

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
  const auto level = parseWhole<std::uint64_t>(name.substr(0, dot));
  if (!level)
    return std::nullopt;
  return PerfLevelKey{static_cast<std::size_t>(*level), name.substr(dot + 1)};
}

} // namespace

LinuxSysctl::LinuxSysctl(SystemRoots roots) : roots_(std::move(roots)) {}

std::optional<std::string> LinuxSysctl::cpuBrand(std::string_view cpuinfo) {
  constexpr std::string_view kKeys[] = {"model name", "Hardware", "Model"};
  for (std::string_view key : kKeys) {
    std::string_view rest = cpuinfo;
    while (!rest.empty()) {
      const std::string_view line = text::nextLine(rest);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos ||
          text::trim(line.substr(0, colon)) != key)
        continue;
      const std::string_view value = text::trim(line.substr(colon + 1));
      if (!value.empty())
        return utf8::repair(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> LinuxSysctl::machineModel() const {
  if (const auto product =
          readAttribute(roots_.sysPath("class/dmi/id/product_name"))) {
    const std::string_view value = text::trim(*product);
    if (!value.empty())
      return utf8::repair(value);
  }
  // The device tree's strings end in a NUL.
  if (const auto model =
          readFile(roots_.sysPath("firmware/devicetree/base/model"), 4096)) {
    std::string_view value(*model);
    value = value.substr(0, value.find('\0'));
    value = text::trim(value);
    if (!value.empty())
      return utf8::repair(value);
  }
  return std::nullopt;
}

std::optional<std::string> LinuxSysctl::string(std::string_view name) const {
  if (name == "hw.model")
    return machineModel();
  if (name == "machdep.cpu.brand_string") {
    const auto cpuinfo = readFile(roots_.procPath("cpuinfo"));
    return cpuinfo ? cpuBrand(*cpuinfo) : std::nullopt;
  }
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
