#include "processes/ProcessRankings.h"
#include "processes/Ranking.h"

#include <algorithm>

namespace twk {
namespace {

std::uint64_t rise(std::uint64_t now, std::uint64_t before) {
  return now >= before ? now - before : 0;
}

} // namespace

ProcessRankings::ProcessRankings(TaskCounters &counters, const WallClock &clock,
                                 std::function<double()> gpuUtilization,
                                 const GPUClientSource *gpuClients)
    : counters_(counters), clock_(clock),
      gpuUtilization_(std::move(gpuUtilization)), gpuClients_(gpuClients) {}

std::vector<PSRow> ProcessRankings::candidates(const std::vector<PSRow> &ps) {
  // Ranked by index, so only the rows kept are copied.
  const std::vector<std::size_t> order = firstDescending(
      ps, [](const PSRow &r) { return r.cpu; }, kCandidateLimit);
  std::vector<PSRow> rows;
  rows.reserve(order.size());
  for (const std::size_t i : order)
    rows.push_back(ps[i]);
  return rows;
}

std::pair<std::vector<TopProcess>, std::vector<TopProcess>>
ProcessRankings::samplePowerGpu(const std::vector<PSRow> &ps) {
  return samplePowerGpuOf(candidates(ps), ps);
}

std::optional<std::vector<TopProcess>>
ProcessRankings::gpuFromCounters(const std::vector<PSRow> &all) {
  const GPUClientSource *source = gpuClients_;
  if (!source)
    return std::nullopt;
  const GPUClientsReading reading{source->readDRMClients(),
                                  source->readProcessSamples()};
  const GPUClientUsage::Result use = gpuUsage_.update(reading, clock_.now());
  if (!use.counted)
    return std::nullopt;
  // GPU work is not CPU work: every listed process counts, not only the
  // busiest by CPU.
  std::vector<TopProcess> gpu;
  for (const PSRow &row : all)
    if (const auto it = use.byProcess.find(row.pid);
        it != use.byProcess.end() && it->second > 0)
      gpu.push_back(TopProcess{row.pid, row.name, it->second});
  gpu = sortedDescending(std::move(gpu),
                         [](const TopProcess &p) { return p.value; });
  keepFirst(gpu, kGPUShareLimit);
  return gpu;
}

std::pair<std::vector<TopProcess>, std::vector<TopProcess>>
ProcessRankings::samplePowerGpuOf(const std::vector<PSRow> &busiest,
                                  const std::vector<PSRow> &all) {
  const Time now = clock_.now();
  const double interval = std::max(now - prevEnergyTime_, kMinimumInterval);

  std::unordered_map<std::int32_t, std::uint64_t> energies;
  std::vector<TopProcess> power;
  counters_.beginTaskPowerRound();
  for (const PSRow &row : busiest) {
    std::uint64_t energy = 0;
    if (counters_.readTaskPower(row.pid, &energy, nullptr, nullptr, nullptr,
                                nullptr) != 0)
      continue;
    energies[row.pid] = energy;
    const auto before = prevEnergy_.find(row.pid);
    if (before == prevEnergy_.end())
      continue;
    const double watts = static_cast<double>(rise(energy, before->second)) /
                         interval / kNanojoulesPerJoule;
    if (watts > kPowerThreshold)
      power.push_back(TopProcess{row.pid, row.name, watts});
  }
  prevEnergy_ = std::move(energies);
  prevEnergyTime_ = now;

  auto byValue = [](const TopProcess &p) { return p.value; };
  std::vector<TopProcess> gpu;
  if (auto counted = gpuFromCounters(all)) {
    gpu = std::move(*counted);
  } else {
    const double utilization = gpuUtilization_ ? gpuUtilization_() : 0.0;
    const std::size_t k = std::min(kGPUShareLimit, busiest.size());
    double sum = 0;
    for (std::size_t i = 0; i < k; ++i)
      sum += busiest[i].cpu;
    if (sum > 0)
      for (std::size_t i = 0; i < k; ++i)
        gpu.push_back(TopProcess{busiest[i].pid, busiest[i].name,
                                 busiest[i].cpu / sum * utilization});
    gpu = sortedDescending(std::move(gpu), byValue);
  }
  power = sortedDescending(std::move(power), byValue);
  keepFirst(power, kPowerListLimit);
  return {std::move(gpu), std::move(power)};
}

std::vector<TopProcess> ProcessRankings::topDisk(std::size_t count,
                                                 const std::vector<PSRow> &ps) {
  return topDiskOf(count, candidates(ps));
}

std::vector<TopProcess>
ProcessRankings::topDiskOf(std::size_t count,
                           const std::vector<PSRow> &busiest) {
  const Time now = clock_.now();
  const double interval = std::max(now - prevDiskTime_, kMinimumInterval);

  std::unordered_map<std::int32_t, DiskCounters> counters;
  std::vector<TopProcess> list;
  for (const PSRow &row : busiest) {
    DiskCounters c;
    if (counters_.readDiskIO(row.pid, &c.r, &c.w) != 0)
      continue;
    counters[row.pid] = c;
    const auto before = prevDisk_.find(row.pid);
    if (before == prevDisk_.end())
      continue;
    const double rate = static_cast<double>(rise(c.r, before->second.r) +
                                            rise(c.w, before->second.w)) /
                        interval;
    if (rate > kDiskThreshold)
      list.push_back(TopProcess{row.pid, row.name, rate});
  }
  prevDisk_ = std::move(counters);
  prevDiskTime_ = now;

  list = sortedDescending(std::move(list),
                          [](const TopProcess &p) { return p.value; });
  keepFirst(list, count);
  return list;
}

} // namespace twk
