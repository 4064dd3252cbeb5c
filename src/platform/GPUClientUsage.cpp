#include "platform/GPUClientUsage.h"

#include <algorithm>
#include <set>

namespace twk {
namespace {

double clamped(double v) {
  // The negated test also turns a NaN into 0.
  if (!(v > 0))
    return 0;
  return std::min(v, 1.0);
}

double busiest(const std::map<std::string, double> &engines) {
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
  std::map<std::int32_t, std::map<std::string, double>> processEngines;
  std::map<std::string, std::map<std::string, double>> deviceEngines;
  std::map<Key, EngineBase> bases;
  std::set<std::tuple<std::string, std::string, std::uint64_t>> seen;
  for (const ProcessDRMClient &held : reading.clients) {
    const DRMClientCounters &c = held.client;
    if (!seen.emplace(c.driver, c.pdev, c.clientId).second)
      continue;
    result.counted = true;
    auto &mine = processEngines[held.pid];
    auto &device = deviceEngines[c.pdev];
    for (const DRMEngineCounters &e : c.engines) {
      Key key{c.driver, c.pdev, c.clientId, e.name};
      EngineBase now{e.busyNs.value_or(0), e.cycles.value_or(0),
                     e.totalCycles.value_or(0)};
      double share = 0;
      const auto before = previous_.find(key);
      if (rates && before != previous_.end()) {
        const EngineBase &b = before->second;
        if (e.cycles && e.totalCycles) {
          if (now.cycles >= b.cycles && now.totalCycles > b.totalCycles)
            share = static_cast<double>(now.cycles - b.cycles) /
                    static_cast<double>(now.totalCycles - b.totalCycles);
        } else if (e.busyNs && now.busyNs >= b.busyNs) {
          share = static_cast<double>(now.busyNs - b.busyNs) /
                  (elapsed * 1e9 * static_cast<double>(e.capacity));
        }
      }
      bases[std::move(key)] = now;
      mine[e.name] += share;
      device[e.name] += share;
    }
  }
  for (const auto &[pid, engines] : processEngines)
    result.byProcess[pid] = busiest(engines);
  for (const auto &[pdev, engines] : deviceEngines)
    result.byDevice[pdev] = busiest(engines);
  for (const ProcessGPUSample &s : reading.samples) {
    result.counted = true;
    double &v = result.byProcess[s.pid];
    v = std::max(v, clamped(s.utilization));
  }
  previous_ = std::move(bases);
  previousTime_ = now;
  hasPrevious_ = true;
  return result;
}

} // namespace twk
