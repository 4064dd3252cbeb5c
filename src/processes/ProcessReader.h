// The top-process sampler: on a serial queue of its own it lists the
// running processes every two seconds and ranks them by CPU, GPU, memory,
// disk, network and power into a result cache that any thread may copy
// short rankings out of at any time.
#pragma once

#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/GPUClientUsage.h"
#include "platform/GPUClients.h"
#include "platform/TaskCounters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace twk {

enum class ProcessCategory { cpu, gpu, memory, disk, network, power };

// All categories in their fixed order, which is also the order a tick
// computes them in.
inline constexpr ProcessCategory kAllProcessCategories[] = {
    ProcessCategory::cpu,  ProcessCategory::gpu,     ProcessCategory::memory,
    ProcessCategory::disk, ProcessCategory::network, ProcessCategory::power};

std::string_view rawValue(ProcessCategory category);
std::optional<ProcessCategory> processCategoryFromRaw(std::string_view raw);

struct TopProcess {
  std::int32_t pid = 0;
  std::string name;
  double value = 0;
  bool operator==(const TopProcess &) const = default;
};

// What the sampler reads the machine through.
struct ProcessSources {
  CommandRunner &commands;
  const TaskCounters &counters;
  const WallClock &clock;
  // The machine's GPU utilisation as a fraction of 1, asked once per tick;
  // none counts as 0.
  std::function<double()> gpuUtilization;
  // Per-process GPU counters; null: the GPU list is always the estimate.
  const GPUClientSource *gpuClients = nullptr;
};

// A repeating tick in progress; destroying it stops the tick (a run under
// way finishes).
class RepeatingTick {
public:
  virtual ~RepeatingTick() = default;
};

// Starts running `tick` at once and then every `intervalSeconds`, one run at
// a time, on a queue of its own (see tickOn in SamplerQueue.h for the event
// loop's).
using TickScheduler = std::function<std::unique_ptr<RepeatingTick>(
    double intervalSeconds, std::function<void()> tick)>;

class ProcessReader {
public:
  // One process as the listing reports it.
  struct PSRow {
    std::int32_t pid = 0;
    std::string name; // last path component of the command
    double cpu = 0;   // percent of one core
    std::uint64_t rssBytes = 0;
    bool operator==(const PSRow &) const = default;
  };

  static constexpr double kTickInterval = 2.0;
  static constexpr std::size_t kListLength = 10;
  static constexpr double kToolTimeout = 5.0;
  static constexpr std::size_t kCandidateLimit = 60;
  static constexpr std::size_t kGPUShareLimit = 10;
  static constexpr std::size_t kPowerListLimit = 10;
  static constexpr double kMinimumInterval = 0.1;
  static constexpr double kPowerThreshold = 0.001;
  static constexpr double kDiskThreshold = 1.0;
  static constexpr double kNanojoulesPerJoule = 1e9;

  // Without sources: the cache works, start() does nothing.
  ProcessReader();
  ProcessReader(ProcessSources sources, TickScheduler schedule);
  // Destroy a started reader only once its queue runs no more work.
  ~ProcessReader();
  ProcessReader(const ProcessReader &) = delete;
  ProcessReader &operator=(const ProcessReader &) = delete;

  // The one sampler of the process, created on first use, never released.
  static ProcessReader &shared();

  // Gives the sampler its sources and what runs its tick
  // ("twk.processreader"). Only the first call counts; call it before
  // start().
  void configure(ProcessSources sources, TickScheduler schedule);

  // Starts the sampler unless it is running: a tick at once, then every two
  // seconds, through the scheduler. Any thread; returns at once; does
  // nothing before configure().
  void start();
  bool started() const;

  // The first `count` entries of the last ranking of `category`, best first;
  // empty when the category has never been stored. Safe from any thread.
  std::vector<TopProcess> cached(ProcessCategory category,
                                 std::size_t count) const;

  // Stores a ranking; an empty list keeps the previous one, so a category
  // that yields nothing shows its last non-empty ranking.
  void store(ProcessCategory category, std::vector<TopProcess> ranking);

  // One tick: a single listing shared by every ranking, then each category
  // in the fixed order, stored when not empty. Runs on the scheduler's
  // queue.
  void tick();
  // How long the last finished tick took by the wall clock; nothing before
  // the first. Safe from any thread.
  std::optional<double> lastTickSeconds() const;

  // The listing, parsed; empty when it cannot be obtained.
  std::vector<PSRow> psSnapshot();
  static std::vector<PSRow> parsePSListing(std::string_view text);
  static std::vector<TopProcess> topCPU(std::size_t count,
                                        const std::vector<PSRow> &ps);
  static std::vector<TopProcess> topMemory(std::size_t count,
                                           const std::vector<PSRow> &ps);

  // The GPU list and the power list (watts) of the busiest processes;
  // keeps this tick's energy counters for the next. Where some process has
  // real GPU counters this tick, the GPU list is every listed process whose
  // counters show use, best first (at most ten, whatever their CPU use);
  // otherwise the machine's utilisation shared out by CPU use.
  std::pair<std::vector<TopProcess>, std::vector<TopProcess>>
  samplePowerGpu(const std::vector<PSRow> &ps);
  // Storage bytes per second of the busiest processes; keeps this tick's
  // counters for the next.
  std::vector<TopProcess> topDisk(std::size_t count,
                                  const std::vector<PSRow> &ps);
  // The busiest rows by CPU, the only ones whose counters are read; both
  // functions above take them from the whole listing.
  static std::vector<PSRow> candidates(const std::vector<PSRow> &ps);

  // Processes by number of open Internet sockets.
  std::vector<TopProcess> lsofConnections(std::size_t count);
  static std::vector<TopProcess> parseLsofListing(std::string_view text,
                                                  std::size_t count);
  // A command name as the socket listing prints it, "\xNN" escapes undone.
  static std::string unescapeLsofName(std::string_view text);

private:
  struct DiskCounters {
    std::uint64_t r = 0;
    std::uint64_t w = 0;
  };

  // Sampling state, touched only by the tick on the work queue.
  std::unordered_map<std::int32_t, DiskCounters> prevDisk_;
  std::unordered_map<std::int32_t, std::uint64_t> prevEnergy_;
  Time prevEnergyTime_ = Time::distantPast();
  Time prevDiskTime_ = Time::distantPast();

  std::atomic<double> lastTickSeconds_{-1.0};

  mutable std::mutex resultsLock_;
  std::map<ProcessCategory, std::vector<TopProcess>> lastResults_;

  // Guards the configuration and the start-up decision. The sources are
  // set once, before the timer exists, and only read afterwards.
  mutable std::mutex stateLock_;
  std::optional<ProcessSources> sources_;
  TickScheduler schedule_;
  std::unique_ptr<RepeatingTick> residentTick_;

  // The GPU counters' previous reading, touched only by the tick.
  GPUClientUsage gpuUsage_;

  // `rows` are the busiest of `all`.
  std::pair<std::vector<TopProcess>, std::vector<TopProcess>>
  samplePowerGpuOf(const std::vector<PSRow> &rows,
                   const std::vector<PSRow> &all);
  // The GPU list from the counters; nothing when no process has any.
  std::optional<std::vector<TopProcess>>
  gpuFromCounters(const std::vector<PSRow> &all);
  std::vector<TopProcess> topDiskOf(std::size_t count,
                                    const std::vector<PSRow> &rows);
};

} // namespace twk
