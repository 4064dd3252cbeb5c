// Shares the energy the machine's meter measured among its processes by
// their CPU time, giving each process a cumulative energy counter of its own
// that the power ranking turns into watts.
//
// Over one interval a process receives measured energy × its CPU time ÷ the
// CPU time of all CPUs, idle included, so idle energy goes to nobody and the
// processes together never receive more than was measured. Work comes in
// rounds (one per sampler tick): the first process of a round takes the
// machine-wide reading, every later one in the round shares it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace twk {

class TaskEnergyAttribution {
public:
  // One machine-wide reading: the meter's cumulative energy in nanojoules
  // (none when it cannot be read) and the CPU time of all CPUs, in the same
  // unit as the processes' times (none when it cannot be read).
  struct MachineSample {
    std::optional<std::uint64_t> energy;
    std::optional<std::uint64_t> cpuTime;
  };
  // One process's reading: when it started (tells a reused pid) and the CPU
  // time it has used, user and system together.
  struct TaskTimes {
    std::uint64_t startTime = 0;
    std::uint64_t cpuTime = 0;
  };

  explicit TaskEnergyAttribution(std::function<MachineSample()> readMachine);

  // Starts a new round. A pid asked about twice in one round also starts
  // one, so a caller that never marks rounds still gets one per pass.
  void beginRound();

  // Opens the reading of `pid`; at the first process of a round this takes
  // the machine's reading. Whether the meter delivered in this round: when
  // it did not, the process's energy is 0 and its times need not be read.
  bool meterReadable(std::int32_t pid);

  // The cumulative energy attributed to `pid` in nanojoules, given its
  // times now; call after meterReadable() returned true. A new process, or
  // a pid whose start time changed, starts from 0; CPU time that went
  // backwards earns nothing for the interval and becomes the new base.
  std::uint64_t energy(std::int32_t pid, TaskTimes times);

private:
  struct Task {
    TaskTimes times;
    std::uint64_t energy = 0;
  };

  void takeMachineReading();

  std::function<MachineSample()> readMachine_;
  // Per-process state of the last round and of this one; a process not read
  // in this round is gone with the next.
  std::unordered_map<std::int32_t, Task> previous_;
  std::unordered_map<std::int32_t, Task> current_;
  std::unordered_set<std::int32_t> asked_; // pids asked about this round
  bool readingTaken_ = false;
  bool meterReadable_ = false;
  // The last reading that held both values, the base of the next interval.
  std::optional<MachineSample> base_;
  // This round's interval: measured energy, all CPUs' time, and what is
  // left of the energy to hand out.
  std::uint64_t intervalEnergy_ = 0;
  std::uint64_t intervalCpuTime_ = 0;
  std::uint64_t unattributed_ = 0;
};

} // namespace twk
