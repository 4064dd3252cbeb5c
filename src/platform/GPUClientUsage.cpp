#include "platform/GPUClientUsage.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {
namespace {

double clamped(double v) {
  // The negated test also turns a NaN into 0.
  if (!(v > 0))
    return 0;
  return std::min(v, 1.0);
}

// Each engine's summed share; a handful of engines, so a flat list.
using EngineShares = std::vector<std::pair<std::string_view, double>>;

void add(EngineShares &shares, std::string_view engine, double share) {
  for (auto &[name, sum] : shares)
    if (name == engine) {
      sum += share;
      return;
    }
  shares.emplace_back(engine, share);
}

double busiest(const EngineShares &engines) {
  double best = 0;
  for (const auto &[name, share] : engines)
    best = std::max(best, share);
  return clamped(best);
}

} // namespace

GPUClientUsage::Result GPUClientUsage::update(const GPUClientsReading &reading,
                                              Time now) {
  const double elapsed = now - previousTime_;
  const bool rates = hasPrevious_ && elapsed > 0;

  Result result;
  // Per process and per device, each engine's summed share.
  // The names point into `reading`, which outlives them.
  std::map<std::int32_t, EngineShares> processEngines;
  std::map<std::string_view, EngineShares> deviceEngines;
  current_.clear();
  for (const ProcessDRMClient &held : reading.clients) {
    const DRMClientCounters &c = held.client;
    auto [slot, fresh] = current_.try_emplace(ClientKey{c.clientId, c.pdev});
    // Another descriptor of a client already counted.
    if (!fresh)
      continue;
    // A client without engine counters (i915 under GuC submission hides
    // them) is no real counter.
    if (std::any_of(c.engines.begin(), c.engines.end(), [](const auto &e) {
          return e.busyNs || (e.cycles && e.totalCycles);
        }))
      result.counted = true;
    const auto before = previous_.find(slot->first);
    auto &mine = processEngines[held.pid];
    auto &device = deviceEngines[c.pdev];
    std::vector<EngineBase> &bases = slot->second;
    bases.reserve(c.engines.size());
    for (const DRMEngineCounters &e : c.engines) {
      EngineBase base{e.name, e.busyNs.value_or(0), e.cycles.value_or(0),
                      e.totalCycles.value_or(0)};
      double share = 0;
      if (rates && before != previous_.end()) {
        for (const EngineBase &b : before->second) {
          if (b.name != e.name)
            continue;
          if (e.cycles && e.totalCycles) {
            if (base.cycles >= b.cycles && base.totalCycles > b.totalCycles)
              share = static_cast<double>(base.cycles - b.cycles) /
                      static_cast<double>(base.totalCycles - b.totalCycles);
          } else if (e.busyNs && base.busyNs >= b.busyNs) {
            share = static_cast<double>(base.busyNs - b.busyNs) /
                    (elapsed * 1e9 * static_cast<double>(e.capacity));
          }
          break;
        }
      }
      add(mine, e.name, share);
      add(device, e.name, share);
      bases.push_back(std::move(base));
    }
  }
  for (const auto &[pid, engines] : processEngines)
    result.byProcess[pid] = busiest(engines);
  for (const auto &[pdev, engines] : deviceEngines)
    result.byDevice.emplace(std::string(pdev), busiest(engines));
  for (const ProcessGPUSample &s : reading.samples) {
    result.counted = true;
    double &v = result.byProcess[s.pid];
    v = std::max(v, clamped(s.utilization));
  }
  std::swap(previous_, current_);
  previousTime_ = now;
  hasPrevious_ = true;
  return result;
}

} // namespace twk
