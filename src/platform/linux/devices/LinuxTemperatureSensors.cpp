#include "platform/linux/devices/LinuxTemperatureSensors.h"

#include "platform/linux/devices/RuntimePower.h"
#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"

#include <algorithm>

namespace twk {
namespace {

// Which sensors stand for the CPU die and the GPU. `chip` is a hwmon chip
// name or a thermal zone type; `label` is the sensor's label, where "*"
// matches any label and a trailing '*' any ending.
struct SensorNameRule {
  std::string_view chip;
  std::string_view label;
  std::string_view prefix;
};

constexpr SensorNameRule kSensorNames[] = {
    {"coretemp", "Package id *", "PMU tdie"},
    {"k10temp", "Tctl", "PMU tdie"},
    {"k10temp", "Tdie", "PMU tdie"},
    {"k10temp", "Tccd*", "PMU tdie"},
    {"zenpower", "Tctl", "PMU tdie"},
    {"zenpower", "Tdie", "PMU tdie"},
    {"zenpower", "Tccd*", "PMU tdie"},
    {"cpu_thermal", "*", "PMU tdie"},
    {"cpu-thermal", "*", "PMU tdie"},
    {"x86_pkg_temp", "*", "PMU tdie"},
    {"amdgpu", "*", "GPU"},
    {"nouveau", "*", "GPU"},
    {"radeon", "*", "GPU"},
};

bool labelMatches(std::string_view pattern, std::string_view label) {
  if (pattern.ends_with('*'))
    return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return label == pattern;
}

// The number following `prefix` in a name such as "hwmon3" or "temp2_input"
// (up to `suffix`); nothing for any other name.
std::optional<unsigned> indexIn(std::string_view name, std::string_view prefix,
                                std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
      name.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  return parseWhole<unsigned>(
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The entries of `dir` named prefix<N>suffix, in order of N.
std::vector<std::pair<unsigned, std::string>>
numbered(const std::filesystem::path &dir, std::string_view prefix,
         std::string_view suffix = {}) {
  std::vector<std::pair<unsigned, std::string>> found;
  for (auto &name : listDirectory(dir))
    if (auto n = indexIn(name, prefix, suffix))
      found.emplace_back(*n, std::move(name));
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<double> celsius(const std::filesystem::path &milli) {
  auto v = readIntegerAttribute(milli);
  if (!v)
    return std::nullopt;
  return static_cast<double>(*v) / 1000;
}

// The rule that names sensor `label` of `chip` for the CPU or the GPU;
// null for a sensor that counts for neither.
const SensorNameRule *ruleFor(std::string_view chip, std::string_view label) {
  for (const auto &rule : kSensorNames)
    if (rule.chip == chip && labelMatches(rule.label, label))
      return &rule;
  return nullptr;
}

bool chipNamed(std::string_view chip) {
  for (const auto &rule : kSensorNames)
    if (rule.chip == chip)
      return true;
  return false;
}

} // namespace

std::string presentedSensorName(std::string_view chip, std::string_view label) {
  std::string own(chip);
  if (!label.empty()) {
    own += ' ';
    own += label;
  }
  if (const SensorNameRule *rule = ruleFor(chip, label))
    return std::string(rule->prefix) + ' ' + own;
  return own;
}

std::optional<SensorMap> LinuxTemperatureSensors::readHIDTemperatures() const {
  std::vector<SensorReading> readings;

  const auto hwmon = roots_.sysPath("class/hwmon");
  for (const auto &[n, dir] : numbered(hwmon, "hwmon")) {
    const auto chipDir = hwmon / dir;
    const std::string chip = readAttribute(chipDir / "name").value_or(dir);
    // Only sensors that can count for the CPU or the GPU are read: reading
    // a drive's sensor sends the drive a command, and reading a sleeping
    // GPU's wakes it.
    if (!chipNamed(chip) || !deviceAwake(chipDir / "device"))
      continue;
    for (const auto &[k, input] : numbered(chipDir, "temp", "_input")) {
      const std::string sensor = "temp" + std::to_string(k);
      const std::string label =
          readAttribute(chipDir / (sensor + "_label")).value_or(sensor);
      if (!ruleFor(chip, label))
        continue;
      if (auto t = celsius(chipDir / input))
        readings.push_back({presentedSensorName(chip, label), *t});
    }
  }

  const auto thermal = roots_.sysPath("class/thermal");
  for (const auto &[n, zone] : numbered(thermal, "thermal_zone")) {
    const auto type = readAttribute(thermal / zone / "type");
    if (!type || !ruleFor(*type, ""))
      continue;
    if (auto t = celsius(thermal / zone / "temp"))
      readings.push_back({presentedSensorName(*type, ""), *t});
  }
  return makeSensorMap(readings);
}

} // namespace twk
