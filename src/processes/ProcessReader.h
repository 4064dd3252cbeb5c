// The top-process sampler: on a serial queue of its own it lists the
// running processes every two seconds and ranks them by CPU, GPU, memory,
// disk, network and power into a result cache that any thread may copy
// short rankings out of at any time.
#pragma once

#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/GPUClients.h"
#include "platform/TaskCounters.h"
#include "processes/ProcessRankings.h"
#include "processes/TopProcess.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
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

// What the sampler reads the machine through.
struct ProcessSources {
  CommandRunner &commands;
  TaskCounters &counters;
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
  static constexpr double kTickInterval = 2.0;
  static constexpr std::size_t kListLength = 10;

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

  // One tick: a single process listing shared by every ranking, then each
  // category in the fixed order, stored when not empty. Runs on the
  // scheduler's queue; does nothing before configure().
  void tick();
  // How long the last finished tick took by the wall clock; nothing before
  // the first. Safe from any thread.
  std::optional<double> lastTickSeconds() const;

private:
  std::atomic<double> lastTickSeconds_{-1.0};

  mutable std::mutex resultsLock_;
  std::map<ProcessCategory, std::vector<TopProcess>> lastResults_;

  // Guards the configuration and the start-up decision. The sources and the
  // rankings are set once, before the timer exists; afterwards only the
  // tick, on the work queue, touches them.
  mutable std::mutex stateLock_;
  std::optional<ProcessSources> sources_;
  std::optional<ProcessRankings> rankings_;
  TickScheduler schedule_;
  std::unique_ptr<RepeatingTick> residentTick_;
};

} // namespace twk
