#include "platform/TaskEnergyAttribution.h"

#include <algorithm>
#include <utility>

namespace twk {

TaskEnergyAttribution::TaskEnergyAttribution(
    std::function<MachineSample()> readMachine)
    : readMachine_(std::move(readMachine)) {}

void TaskEnergyAttribution::beginRound() {
  previous_ = std::move(current_);
  current_.clear();
  asked_.clear();
  readingTaken_ = false;
}

bool TaskEnergyAttribution::meterReadable(std::int32_t pid) {
  if (!asked_.insert(pid).second) {
    beginRound();
    asked_.insert(pid);
  }
  if (!readingTaken_)
    takeMachineReading();
  return meterReadable_;
}

void TaskEnergyAttribution::takeMachineReading() {
  readingTaken_ = true;
  const MachineSample now = readMachine_ ? readMachine_() : MachineSample{};
  meterReadable_ = now.energy.has_value();
  intervalEnergy_ = intervalCpuTime_ = unattributed_ = 0;
  if (!now.energy || !now.cpuTime) {
    // No interval across a gap in the readings: the next one is a new base.
    base_.reset();
    return;
  }
  if (base_ && *now.energy >= *base_->energy &&
      *now.cpuTime > *base_->cpuTime) {
    intervalEnergy_ = *now.energy - *base_->energy;
    intervalCpuTime_ = *now.cpuTime - *base_->cpuTime;
    unattributed_ = intervalEnergy_;
  }
  base_ = now;
}

std::uint64_t TaskEnergyAttribution::energy(std::int32_t pid, TaskTimes times) {
  Task task{times, 0};
  const auto before = previous_.find(pid);
  if (before != previous_.end() &&
      before->second.times.startTime == times.startTime) {
    task.energy = before->second.energy;
    const std::uint64_t was = before->second.times.cpuTime;
    if (times.cpuTime >= was && intervalCpuTime_ > 0) {
      const double share = static_cast<double>(intervalEnergy_) *
                           static_cast<double>(times.cpuTime - was) /
                           static_cast<double>(intervalCpuTime_);
      // The processes' times and the machine's are read moments apart; the
      // cap keeps their sum within what the meter measured.
      const std::uint64_t given = share >= static_cast<double>(unattributed_)
                                      ? unattributed_
                                      : static_cast<std::uint64_t>(share);
      task.energy += given;
      unattributed_ -= given;
    }
  }
  current_[pid] = task;
  return task.energy;
}

} // namespace twk
