/*
 * Finds the RAPL zones in sysfs and turns their raw counters into running totals. Listing filters
 * directory entries by their numbers, reads each zone's attributes and sorts the result; the
 * reader then holds those zones beside a state vector with the same indexes. Each read compares
 * the new raw value with the stored one through powercapEnergyRise(), which tells a plain rise or
 * a wrap from a reset, and makes the new value the base for the next read.
 */
#include "platform/linux/power/Powercap.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

namespace twk {
namespace {

constexpr std::string_view kPrefix = "intel-rapl:";
constexpr std::size_t kCounterCap = 256;
// Zones state at most a few power constraints (long term, short term, peak).
constexpr int kMaxConstraints = 8;

// The numbers of "intel-rapl:N" (sub absent) or "intel-rapl:N:M"; nothing
// for any other entry of the class directory.
struct ZoneNumber {
  std::uint64_t top = 0;
  std::optional<std::uint64_t> sub;
};

// "intel-rapl:0:1" leaves "0:1" after the prefix, giving top 0 and sub 1. Without a second colon,
// find() returns npos and the substr takes the whole rest as the top number.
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

// Only the package name is matched by prefix, because a number follows it; the others must match
// exactly.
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
    // Built from the number alone, so it names the enclosing zone even if that zone was itself
    // skipped.
    if (number->sub)
      zone.parent = std::string(kPrefix) + std::to_string(number->top);
    // A missing or non-positive range stays 0, and powercapEnergyRise() then treats every fall as
    // a reset.
    const auto range = readIntegerAttribute(zone.path / "max_energy_range_uj");
    if (range && *range > 0)
      zone.maxEnergyRangeUj = static_cast<std::uint64_t>(*range);
    // Every index is tried, so a constraint without a maximum does not hide a later one.
    for (int c = 0; c < kMaxConstraints; ++c) {
      const auto power = readIntegerAttribute(
          zone.path / ("constraint_" + std::to_string(c) + "_max_power_uw"));
      if (power && *power > 0)
        zone.maxPowerUw =
            std::max(zone.maxPowerUw, static_cast<std::uint64_t>(*power));
    }
    entries.push_back({*number, std::move(zone)});
  }
  // has_value() is compared before the sub number because value_or(0) alone would tie
  // "intel-rapl:0" with "intel-rapl:0:0".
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

std::optional<std::uint64_t> powercapEnergyRise(std::uint64_t previous,
                                                std::uint64_t current,
                                                std::uint64_t range,
                                                double elapsedSeconds,
                                                std::uint64_t maxPowerUw) {
  if (current >= previous)
    return current - previous;
  // Rejecting previous > range also keeps the unsigned subtraction below from underflowing, and
  // the negated test refuses a NaN interval as well as zero.
  const std::uint64_t half = range / 2;
  if (range == 0 || previous > range || previous <= half || current > half ||
      !(elapsedSeconds > 0))
    return std::nullopt;
  // With range 1000, previous 990 and current 20, the rise is 10 + 20 = 30.
  const std::uint64_t rise = (range - previous) + current;
  // Microjoules per second are microwatts, so the rise over the interval compares directly with
  // the limit.
  const double limit =
      static_cast<double>(maxPowerUw > 0 ? maxPowerUw : kPlausibleMaxPowerUw);
  if (!(static_cast<double>(rise) / elapsedSeconds < limit))
    return std::nullopt;
  return rise;
}

// state_ is sized from the member zones_, which is declared before it and already filled; the
// parameter has been moved from by then.
PowercapEnergyReader::PowercapEnergyReader(std::vector<PowercapZone> zones,
                                           MonotonicSeconds clock)
    : zones_(std::move(zones)), state_(zones_.size()),
      clock_(clock ? std::move(clock) : MonotonicSeconds(steadySeconds)) {}

PowercapEnergyReader::PowercapEnergyReader(const SystemRoots &roots,
                                           MonotonicSeconds clock)
    : PowercapEnergyReader(powercapZones(roots), std::move(clock)) {}

std::optional<std::uint64_t> PowercapEnergyReader::read(std::size_t index) {
  if (index >= zones_.size())
    return std::nullopt;
  if (!readFileInto(zones_[index].path / "energy_uj", buffer_, kCounterCap))
    return std::nullopt;
  const auto raw = parseWhole<std::uint64_t>(text::trim(buffer_));
  if (!raw)
    return std::nullopt;
  // Failed reads have returned by now with the state untouched, so the next good read measures its
  // interval from the last good one.
  const double now = clock_();
  State &s = state_[index];
  const PowercapZone &zone = zones_[index];
  std::optional<std::uint64_t> rise;
  if (s.seen)
    rise = powercapEnergyRise(s.lastRaw, *raw, zone.maxEnergyRangeUj,
                              now - s.lastTime, zone.maxPowerUw);
  const bool first = !s.seen;
  // The base moves on whatever the outcome, while total changes only on a first read or an
  // accepted rise. After a reset with total 5000 and raw 100, a next raw of 150 gives 5050.
  s.seen = true;
  s.lastRaw = *raw;
  s.lastTime = now;
  if (first) {
    s.total = *raw;
    return s.total;
  }
  if (!rise)
    return std::nullopt; // reset: this reading is the new base
  s.total += *rise;
  return s.total;
}

} // namespace twk
