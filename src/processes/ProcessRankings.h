// The rankings read from per-process counters: power and disk as rates
// against the previous tick, and the GPU list (from the processes' GPU
// counters where they exist, else shares of the machine's utilisation).
// Only the busiest processes by CPU have their counters read.
#pragma once

#include "platform/Clock.h"
#include "platform/GPUClientUsage.h"
#include "platform/GPUClients.h"
#include "platform/TaskCounters.h"
#include "processes/ProcessListing.h"
#include "processes/TopProcess.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace twk {

class ProcessRankings {
public:
  static constexpr std::size_t kCandidateLimit = 60;
  static constexpr std::size_t kGPUShareLimit = 10;
  static constexpr std::size_t kPowerListLimit = 10;
  static constexpr double kMinimumInterval = 0.1;
  static constexpr double kPowerThreshold = 0.001;
  static constexpr double kDiskThreshold = 1.0;
  static constexpr double kNanojoulesPerJoule = 1e9;

  // `gpuUtilization`: the machine's GPU utilisation as a fraction of 1,
  // asked once per GPU list (empty counts as 0); `gpuClients`: per-process
  // GPU counters (null: the GPU list is always the estimate). Every source
  // must outlive the rankings.
  ProcessRankings(TaskCounters &counters, const WallClock &clock,
                  std::function<double()> gpuUtilization,
                  const GPUClientSource *gpuClients = nullptr);

  // The busiest rows by CPU, the only ones whose counters are read.
  static std::vector<PSRow> candidates(const std::vector<PSRow> &ps);

  // The GPU list and the power list (watts); keeps this call's energy
  // counters for the next. Where some process has real GPU counters this
  // call, the GPU list is every listed process whose counters show use,
  // best first (at most ten, whatever their CPU use); otherwise the
  // machine's utilisation shared out by CPU use.
  std::pair<std::vector<TopProcess>, std::vector<TopProcess>>
  samplePowerGpu(const std::vector<PSRow> &ps);
  // The same with the candidates already formed: `busiest` are
  // candidates(all).
  std::pair<std::vector<TopProcess>, std::vector<TopProcess>>
  samplePowerGpuOf(const std::vector<PSRow> &busiest,
                   const std::vector<PSRow> &all);

  // Storage bytes per second, at most `count`; keeps this call's counters
  // for the next.
  std::vector<TopProcess> topDisk(std::size_t count,
                                  const std::vector<PSRow> &ps);
  // The same with the candidates already formed.
  std::vector<TopProcess> topDiskOf(std::size_t count,
                                    const std::vector<PSRow> &busiest);

private:
  struct DiskCounters {
    std::uint64_t r = 0;
    std::uint64_t w = 0;
  };

  // The GPU list from the counters; nothing when no process has any.
  std::optional<std::vector<TopProcess>>
  gpuFromCounters(const std::vector<PSRow> &all);

  TaskCounters &counters_;
  const WallClock &clock_;
  std::function<double()> gpuUtilization_;
  const GPUClientSource *gpuClients_;

  // The previous call's counters and when they were read.
  std::unordered_map<std::int32_t, DiskCounters> prevDisk_;
  std::unordered_map<std::int32_t, std::uint64_t> prevEnergy_;
  Time prevEnergyTime_ = Time::distantPast();
  Time prevDiskTime_ = Time::distantPast();
  // The GPU counters' previous reading.
  GPUClientUsage gpuUsage_;
};

} // namespace twk
