// The monitor engine: owns the readers and the current snapshot, runs one
// sampling pass per update interval from the next whole second on, and
// renders the current snapshot as the JSON document of the snapshot route.
#pragma once

#include "engine/ClockReader.h"
#include "metrics/Metrics.h"
#include "platform/EventLoop.h"
#include "platform/PlatformServices.h"
#include "power/FrequencyReader.h"
#include "power/IOReportLoader.h"
#include "power/PowerReader.h"
#include "readers/BatteryReader.h"
#include "readers/CPUReader.h"
#include "readers/DiskReader.h"
#include "readers/GPUReader.h"
#include "readers/IPReader.h"
#include "readers/MemoryReader.h"
#include "readers/NetworkReader.h"
#include "readers/TemperatureReader.h"
#include "settings/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twk {

class Log;

class MonitorEngine : public std::enable_shared_from_this<MonitorEngine> {
public:
  // Constructs the readers (on the main thread); does not sample.
  static std::shared_ptr<MonitorEngine> create(SettingsStore &settings,
                                               EventLoop &loop,
                                               const PlatformServices &platform,
                                               Log &log);

  // Begins sampling at the next whole wall-clock second. Main thread.
  void start();

  // The current snapshot and its JSON document ("{}" when it cannot be
  // encoded). Main thread only.
  const SystemSnapshot &snapshot() const { return snapshot_; }
  std::string snapshotJSON() const;

  // One sampling pass: every reader in its fixed order, then the load
  // index. Runs on the background queue, one pass at a time.
  SystemSnapshot collectSnapshot();

  // Replaces the current snapshot with a finished one and tells the
  // observers. Main thread.
  void publish(SystemSnapshot snapshot);

  // Called on the main thread with each snapshot as it is published.
  using PublishObserver = std::function<void(const SystemSnapshot &)>;
  void addPublishObserver(PublishObserver observer);

  // The load index of one pass; keeps the highest total power seen.
  LoadIndex computeLoad(double cpu, double gpu, double power);
  double peakPowerWatts() const { return peakPowerWatts_; }

  bool timerRunning() const { return timer_ != nullptr; }

  // The shortest period of the sampling timer, whatever the setting says.
  static constexpr double kMinTimerIntervalSeconds = 0.1;
  // How long a pass may run before it is logged as stuck (once per pass).
  static constexpr double kStuckPassSeconds = 10.0;
  void setStuckPassSeconds(double seconds) { stuckPassSeconds_ = seconds; }

private:
  MonitorEngine(SettingsStore &settings, EventLoop &loop,
                const PlatformServices &platform, Log &log);

  void scheduleTimer();
  void scheduleSample();

  SystemSnapshot snapshot_;
  SettingsStore &settings_;
  EventLoop &loop_;
  const PlatformServices &platform_;
  Log &log_;
  // The performance-state and energy bindings the frequency and power
  // readers share.
  IOReportLoader ioReport_;
  // The readers, in the order they are constructed.
  CPUReader cpuReader_;
  MemoryReader memoryReader_;
  NetworkReader networkReader_;
  DiskReader diskReader_;
  GPUReader gpuReader_;
  FrequencyReader frequencyReader_;
  BatteryReader batteryReader_;
  IPReader ipReader_;
  PowerReader powerReader_;
  TemperatureReader temperatureReader_;
  std::vector<PublishObserver> observers_;
  std::unique_ptr<RepeatingTimer> timer_;
  // Main thread: one timer for every pass, moved on as each begins, so it
  // fires only for a pass that runs past the stuck limit and a healthy
  // engine wakes the main thread once per firing of timer_ and once per
  // publication.
  asio::steady_timer stuckTimer_;
  double peakPowerWatts_ = 5.0;
  // Main thread: a pass has been handed off and not yet published.
  bool passInFlight_ = false;
  // Main thread: passes started so far (tells a stuck pass from a later
  // one).
  std::uint64_t passesStarted_ = 0;
  double stuckPassSeconds_ = kStuckPassSeconds;
};

} // namespace twk
