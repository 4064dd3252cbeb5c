#include "platform/linux/devices/LinuxAcceleratorProvider.h"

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

std::vector<RegistryEntry> acceleratorServices(const SystemRoots &roots) {
  const auto drm = roots.sysPath("class/drm");
  std::vector<std::pair<unsigned, std::string>> cards;
  for (auto &name : listDirectory(drm))
    if (auto n = cardNumber(name))
      cards.emplace_back(*n, std::move(name));
  std::sort(cards.begin(), cards.end());

  std::vector<RegistryEntry> services;
  for (const auto &[number, name] : cards) {
    const auto card = drm / name;
    RegistryDictionary stats;
    if (!deviceAwake(card / "device")) {
      // A sleeping card is idle; reading its counters would wake it.
      stats.emplace("Device Utilization %", 0);
      RegistryEntry entry;
      entry.name = name;
      entry.properties.emplace("PerformanceStatistics", std::move(stats));
      services.push_back(std::move(entry));
      continue;
    }
    if (auto busy = readIntegerAttribute(card / "device/gpu_busy_percent"))
      stats.emplace("Device Utilization %", *busy);
    std::optional<std::int64_t> clock;
    if (auto sclk = readFile(card / "device/pp_dpm_sclk", 64 * 1024))
      clock = activeClockMHz(*sclk);
    if (!clock)
      clock = readIntegerAttribute(card / "gt_act_freq_mhz");
    if (clock)
      stats.emplace("Core Clock(MHz)", *clock);
    RegistryEntry entry;
    entry.name = name;
    entry.properties.emplace("PerformanceStatistics", std::move(stats));
    services.push_back(std::move(entry));
  }
  return services;
}

} // namespace twk
