// The monitor engine: owns the readers and the current snapshot, runs one
// sampling pass per update interval from the next whole second on, and
// renders the current snapshot as the JSON document of the snapshot route.
#pragma once

#include "engine/ClockReader.h"
#include "metrics/Metrics.h"
#include "platform/Environment.h"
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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace twk {

class Log;

// Where the engine's work runs.
struct EngineQueues {
  // The sampling timer fires here, and each pass runs and is published
  // here, one at a time: a pass costs this queue's thread one wake-up.
  SerialQueue passes;
  // The alarm that names a pass running too long; it must ring elsewhere
  // than `passes`. None: passes are not watched.
  AlarmFactory stuckAlarm;
};

class MonitorEngine : public std::enable_shared_from_this<MonitorEngine> {
public:
  // Constructs the readers; does not sample. `getEnv` gives the variables
  // the readers consult (none when empty).
  static std::shared_ptr<MonitorEngine> create(SettingsStore &settings,
                                               EngineQueues queues,
                                               const PlatformServices &platform,
                                               Log &log, GetEnv getEnv = {});
  // The same on a serial queue of `loop` of its own, watched from the main
  // thread.
  static std::shared_ptr<MonitorEngine> create(SettingsStore &settings,
                                               EventLoop &loop,
                                               const PlatformServices &platform,
                                               Log &log, GetEnv getEnv = {});
  ~MonitorEngine();

  // Begins sampling at the next whole wall-clock second. Any thread, after
  // the observers have been added.
  void start();

  // The current snapshot (a copy) and its JSON document ("{}" when it
  // cannot be encoded). Any thread.
  SystemSnapshot snapshot() const;
  std::string snapshotJSON() const;

  // One sampling pass: every reader in its fixed order, then the load
  // index. Runs on the passes' queue, one pass at a time.
  SystemSnapshot collectSnapshot();

  // Replaces the current snapshot with a finished one and tells the
  // observers. On the passes' queue, like the pass.
  void publish(SystemSnapshot snapshot);

  // Called on the passes' queue with each snapshot as it is published.
  // Added before start().
  using PublishObserver = std::function<void(const SystemSnapshot &)>;
  void addPublishObserver(PublishObserver observer);

  // The load index of one pass; keeps the highest total power seen.
  LoadIndex computeLoad(double cpu, double gpu, double power);
  double peakPowerWatts() const { return peakPowerWatts_; }

  // Whether the sampling timer has been created. Any thread.
  bool timerRunning() const { return timerRunning_; }

  // The shortest period of the sampling timer, whatever the setting says.
  static constexpr double kMinTimerIntervalSeconds = 0.1;
  // How long a pass may run before it is logged as stuck (once per pass).
  static constexpr double kStuckPassSeconds = 10.0;
  void setStuckPassSeconds(double seconds) { stuckPassSeconds_ = seconds; }

private:
  MonitorEngine(SettingsStore &settings, EngineQueues queues,
                const PlatformServices &platform, Log &log,
                const GetEnv &getEnv);

  void scheduleTimer();
  // One pass, published; on the passes' queue.
  void runPass();
  void stuckAlarmRang();

  mutable std::mutex snapshotLock_;
  SystemSnapshot snapshot_;
  SettingsStore &settings_;
  const EngineQueues queues_;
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
  // The passes' queue only.
  std::unique_ptr<RepeatingTimer> timer_;
  std::atomic<bool> timerRunning_{false};
  // Set as each pass begins and silenced as it ends; it rings only for a
  // pass that runs past the stuck limit, on another thread, and costs
  // nothing otherwise. Made at start().
  std::unique_ptr<Alarm> stuckAlarm_;
  double peakPowerWatts_ = 5.0;
  // A pass is running; and the passes begun so far (tells a stuck pass
  // from a later one when the alarm rings).
  std::atomic<bool> passInFlight_{false};
  std::atomic<std::uint64_t> passesStarted_{0};
  std::atomic<std::uint64_t> alarmedPass_{0};
  std::atomic<double> stuckPassSeconds_{kStuckPassSeconds};
};

} // namespace twk
