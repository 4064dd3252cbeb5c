#include "platform/linux/devices/LinuxAcceleratorProvider.h"

#include "platform/linux/devices/NVMLLibrary.h"
#include "platform/linux/devices/RuntimePower.h"
#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>

namespace twk {
namespace {

// The N of a name that is exactly "card" followed by digits.
std::optional<unsigned> cardNumber(std::string_view name) {
  if (!name.starts_with("card"))
    return std::nullopt;
  return parseWhole<unsigned>(name.substr(4));
}

// The value of `key` in a uevent file ("DRIVER=amdgpu").
std::optional<std::string> ueventValue(const std::filesystem::path &uevent,
                                       std::string_view key) {
  const auto text = readFile(uevent, 16 * 1024);
  if (!text)
    return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = text::nextLine(rest);
    if (line.size() > key.size() && line.starts_with(key) &&
        line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

// The card's own power in watts: the first hwmon of its device with
// power1_average, else power1_input (microwatts).
std::optional<double> cardWatts(const std::filesystem::path &device) {
  const auto hwmon = device / "hwmon";
  auto names = listDirectory(hwmon);
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    auto uw = readIntegerAttribute(hwmon / name / "power1_average");
    if (!uw)
      uw = readIntegerAttribute(hwmon / name / "power1_input");
    if (uw && *uw >= 0)
      return static_cast<double>(*uw) / 1e6;
  }
  return std::nullopt;
}

RegistryEntry entry(std::string name, RegistryDictionary stats) {
  RegistryEntry e;
  e.name = std::move(name);
  e.properties.emplace("PerformanceStatistics", std::move(stats));
  return e;
}

} // namespace

std::optional<std::int64_t> activeClockMHz(std::string_view listing) {
  while (!listing.empty()) {
    const std::string_view line = text::nextLine(listing);
    if (line.find('*') == std::string_view::npos)
      continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
      rest.remove_prefix(1);
    if (const auto mhz = parseLeading<std::int64_t>(rest))
      return mhz;
  }
  return std::nullopt;
}

std::vector<RegistryEntry> acceleratorServices(const SystemRoots &roots,
                                               const NVMLLibrary *nvml) {
  std::vector<NVMLDeviceReading> nvmlDevices;
  if (nvml)
    nvmlDevices = nvml->devices();

  const auto drm = roots.sysPath("class/drm");
  std::vector<std::pair<unsigned, std::string>> cards;
  for (auto &name : listDirectory(drm))
    if (auto n = cardNumber(name))
      cards.emplace_back(*n, std::move(name));
  std::sort(cards.begin(), cards.end());

  std::vector<RegistryEntry> services;
  for (const auto &[number, name] : cards) {
    const auto card = drm / name;
    const auto device = card / "device";
    RegistryDictionary stats;
    if (!deviceAwake(device)) {
      // A sleeping card is idle; reading its counters would wake it.
      stats.emplace("Device Utilization %", 0);
      services.push_back(entry(name, std::move(stats)));
      continue;
    }
    const auto driver = ueventValue(device / "uevent", "DRIVER");
    // The library's devices stand for the cards of its driver.
    if (!nvmlDevices.empty() && driver == "nvidia")
      continue;
    if (auto slot = ueventValue(device / "uevent", "PCI_SLOT_NAME"))
      stats.emplace("DRM Device", std::move(*slot));
    if (auto busy = readIntegerAttribute(device / "gpu_busy_percent"))
      stats.emplace("Device Utilization %", *busy);
    std::optional<std::int64_t> clock;
    if (auto sclk = readFile(device / "pp_dpm_sclk", 64 * 1024))
      clock = activeClockMHz(*sclk);
    if (!clock)
      clock = readIntegerAttribute(card / "gt_act_freq_mhz");
    if (!clock) {
      const auto xe = device / "tile0/gt0/freq0";
      clock = readIntegerAttribute(xe / "act_freq");
      if (const auto max = readIntegerAttribute(xe / "rp0_freq"))
        stats.emplace("Max Clock(MHz)", *max);
    }
    if (clock)
      stats.emplace("Core Clock(MHz)", *clock);
    if (const auto watts = cardWatts(device))
      stats.emplace("Card Power(W)", *watts);
    services.push_back(entry(name, std::move(stats)));
  }

  for (std::size_t i = 0; i < nvmlDevices.size(); ++i) {
    const NVMLDeviceReading &d = nvmlDevices[i];
    RegistryDictionary stats;
    auto put = [&stats](const char *key, const std::optional<double> &v) {
      if (v)
        stats.emplace(key, *v);
    };
    put("Device Utilization %", d.utilizationPercent);
    put("Core Clock(MHz)", d.clockMHz);
    put("Max Clock(MHz)", d.maxClockMHz);
    put("Card Power(W)", d.powerWatts);
    put("Temperature(C)", d.temperatureC);
    services.push_back(entry("nvml" + std::to_string(i), std::move(stats)));
  }
  return services;
}

} // namespace twk
