// The machine's energy meter as Linux's powercap class presents it: the
// RAPL zones under <sys root>/class/powercap ("intel-rapl:N" and their
// subzones "intel-rapl:N:M"), and a reader that turns each zone's wrapping
// energy_uj counter into a cumulative one that never goes backwards nor
// leaps when the counter is reset (a driver reload, a resume).
//
// Since kernel 5.10 energy_uj is readable by root only; a zone whose counter
// cannot be read is absent, which is not an error and is never logged.
#pragma once

#include "platform/SteadyClock.h"
#include "platform/linux/SystemRoots.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// What a zone measures, from its `name`. Core and uncore lie inside their
// package; dram and psys (the whole platform) are separate domains.
enum class PowercapZoneKind { package, core, uncore, dram, psys, other };

PowercapZoneKind powercapZoneKind(std::string_view name);

struct PowercapZone {
  std::string id;             // "intel-rapl:0", "intel-rapl:0:1"
  std::string name;           // the zone's `name`: "package-0", "core", ...
  std::filesystem::path path; // the zone's directory
  PowercapZoneKind kind = PowercapZoneKind::other;
  std::string parent; // the enclosing zone's id; empty for a top-level zone
  std::uint64_t maxEnergyRangeUj = 0; // where energy_uj wraps; 0 if unknown
  // The highest of the zone's constraint_*_max_power_uw; 0 if it has none.
  std::uint64_t maxPowerUw = 0;
};

// The RAPL zones under roots.sys/class/powercap, top-level zones before
// their subzones and in numeric order ("intel-rapl:0", "intel-rapl:0:0",
// ..., "intel-rapl:1"). Names and ranges are read here, once: they cannot
// change while the machine runs. Other powercap zones (a second MMIO view of
// a package, idle-injection zones) are left out so nothing is counted twice.
std::vector<PowercapZone> powercapZones(const SystemRoots &roots);

// Reads zones' energy counters and unwraps each across its
// maxEnergyRangeUj. Keeps per-zone state, so one object serves one user on
// one thread; two users keep two objects.
class PowercapEnergyReader {
public:
  // `clock` empty: the steady clock.
  explicit PowercapEnergyReader(std::vector<PowercapZone> zones,
                                MonotonicSeconds clock = {});
  // Lists the zones of `roots` itself.
  explicit PowercapEnergyReader(const SystemRoots &roots,
                                MonotonicSeconds clock = {});

  const std::vector<PowercapZone> &zones() const { return zones_; }

  // The cumulative energy of zone `index` in microjoules: the first read
  // gives the raw counter, later reads add the rise since the previous read,
  // across a wrap where the counter fell as a wrap does. Nothing when the
  // counter cannot be read (or `index` is out of range): the state is then
  // kept, so the next successful read continues from it. Nothing too when
  // the counter fell in any other way (it was reset): that reading becomes
  // the new base and nothing is added for it.
  std::optional<std::uint64_t> read(std::size_t index);

private:
  struct State {
    bool seen = false;
    std::uint64_t lastRaw = 0;
    double lastTime = 0;
    std::uint64_t total = 0;
  };
  std::vector<PowercapZone> zones_;
  std::vector<State> state_;
  MonotonicSeconds clock_;
  std::string buffer_;
};

// Past this a zone without a stated maximum cannot be drawing power: 1 kW.
inline constexpr std::uint64_t kPlausibleMaxPowerUw = 1'000'000'000;

// The rise of a counter from `previous` to `current`, `elapsedSeconds`
// apart, that wraps to 0 after `range` (its largest value). A fall is a
// wrap only when it went from the upper half of the range to the lower half
// and the power it implies stays under `maxPowerUw` (0: under
// kPlausibleMaxPowerUw); any other fall is a reset and gives nothing.
std::optional<std::uint64_t> powercapEnergyRise(std::uint64_t previous,
                                                std::uint64_t current,
                                                std::uint64_t range,
                                                double elapsedSeconds,
                                                std::uint64_t maxPowerUw);

} // namespace twk
