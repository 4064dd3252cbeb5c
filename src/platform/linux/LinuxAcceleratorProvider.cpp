#include "platform/linux/LinuxAcceleratorProvider.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/RuntimePower.h"

#include <algorithm>
#include <charconv>

namespace twk {
namespace {

// The N of a name that is exactly "card" followed by digits.
std::optional<unsigned> cardNumber(std::string_view name) {
  if (!name.starts_with("card"))
    return std::nullopt;
  name.remove_prefix(4);
  unsigned n = 0;
  auto r = std::from_chars(name.data(), name.data() + name.size(), n);
  if (name.empty() || r.ec != std::errc() || r.ptr != name.data() + name.size())
    return std::nullopt;
  return n;
}

} // namespace

std::optional<std::int64_t> activeClockMHz(std::string_view listing) {
  while (!listing.empty()) {
    const auto nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing.remove_prefix(nl == std::string_view::npos ? listing.size()
                                                       : nl + 1);
    if (line.find('*') == std::string_view::npos)
      continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
      rest.remove_prefix(1);
    std::int64_t mhz = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), mhz);
    if (r.ec != std::errc() || r.ptr == rest.data())
      continue;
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
