#include "platform/linux/power/Powercap.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>
#include <tuple>

namespace twk {
namespace {

constexpr std::string_view kPrefix = "intel-rapl:";
constexpr std::size_t kCounterCap = 256;

// The numbers of "intel-rapl:N" (sub absent) or "intel-rapl:N:M"; nothing
// for any other entry of the class directory.
struct ZoneNumber {
  std::uint64_t top = 0;
  std::optional<std::uint64_t> sub;
};

std::optional<ZoneNumber> zoneNumber(std::string_view id) {
  if (id.substr(0, kPrefix.size()) != kPrefix)
    return std::nullopt;
  std::string_view rest = id.substr(kPrefix.size());
  const auto colon = rest.find(':');
  ZoneNumber n;
  const auto top = parseWhole<std::uint64_t>(rest.substr(0, colon));
  if (!top)
    return std::nullopt;
  n.top = *top;
  if (colon != std::string_view::npos) {
    const auto sub = parseWhole<std::uint64_t>(rest.substr(colon + 1));
    if (!sub)
      return std::nullopt;
    n.sub = *sub;
  }
  return n;
}

} // namespace

PowercapZoneKind powercapZoneKind(std::string_view name) {
  if (name.substr(0, 8) == "package-")
    return PowercapZoneKind::package;
  if (name == "core")
    return PowercapZoneKind::core;
  if (name == "uncore")
    return PowercapZoneKind::uncore;
  if (name == "dram")
    return PowercapZoneKind::dram;
  if (name == "psys")
    return PowercapZoneKind::psys;
  return PowercapZoneKind::other;
}

std::vector<PowercapZone> powercapZones(const SystemRoots &roots) {
  const auto dir = roots.sysPath("class/powercap");
  struct Entry {
    ZoneNumber number;
    PowercapZone zone;
  };
  std::vector<Entry> entries;
  for (const auto &id : listDirectory(dir)) {
    const auto number = zoneNumber(id);
    if (!number)
      continue;
    PowercapZone zone;
    zone.id = id;
    zone.path = dir / id;
    const auto name = readAttribute(zone.path / "name");
    if (!name)
      continue; // not a zone (or gone)
    zone.name = std::string(text::trim(*name));
    zone.kind = powercapZoneKind(zone.name);
    if (number->sub)
      zone.parent = std::string(kPrefix) + std::to_string(number->top);
    const auto range = readIntegerAttribute(zone.path / "max_energy_range_uj");
    if (range && *range > 0)
      zone.maxEnergyRangeUj = static_cast<std::uint64_t>(*range);
    entries.push_back({*number, std::move(zone)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    // A top-level zone sorts before its subzones.
    return std::tuple(a.number.top, a.number.sub.has_value(),
                      a.number.sub.value_or(0)) <
           std::tuple(b.number.top, b.number.sub.has_value(),
                      b.number.sub.value_or(0));
  });
  std::vector<PowercapZone> zones;
  zones.reserve(entries.size());
  for (auto &e : entries)
    zones.push_back(std::move(e.zone));
  return zones;
}

std::uint64_t powercapEnergyRise(std::uint64_t previous, std::uint64_t current,
                                 std::uint64_t range) {
  if (current >= previous)
    return current - previous;
  if (range == 0 || previous > range)
    return 0;
  return (range - previous) + current;
}

PowercapEnergyReader::PowercapEnergyReader(std::vector<PowercapZone> zones)
    : zones_(std::move(zones)), state_(zones_.size()) {}

PowercapEnergyReader::PowercapEnergyReader(const SystemRoots &roots)
    : PowercapEnergyReader(powercapZones(roots)) {}

std::optional<std::uint64_t> PowercapEnergyReader::read(std::size_t index) {
  if (index >= zones_.size())
    return std::nullopt;
  if (!readFileInto(zones_[index].path / "energy_uj", buffer_, kCounterCap))
    return std::nullopt;
  const auto raw = parseWhole<std::uint64_t>(text::trim(buffer_));
  if (!raw)
    return std::nullopt;
  State &s = state_[index];
  if (!s.seen) {
    s.seen = true;
    s.total = *raw;
  } else {
    s.total +=
        powercapEnergyRise(s.lastRaw, *raw, zones_[index].maxEnergyRangeUj);
  }
  s.lastRaw = *raw;
  return s.total;
}

} // namespace twk
