#include "engine/MonitorEngine.h"

#include "metrics/MetricsJson.h"
#include "platform/Log.h"
#include "platform/TaskGuard.h"
#include "support/NumberFormat.h"
#include "support/Utf8.h"

#include <algorithm>
#include <optional>

namespace twk {

std::shared_ptr<MonitorEngine>
MonitorEngine::create(SettingsStore &settings, EngineQueues queues,
                      const PlatformServices &platform, Log &log,
                      GetEnv getEnv) {
  return std::shared_ptr<MonitorEngine>(
      new MonitorEngine(settings, std::move(queues), platform, log, getEnv));
}

std::shared_ptr<MonitorEngine>
MonitorEngine::create(SettingsStore &settings, EventLoop &loop,
                      const PlatformServices &platform, Log &log,
                      GetEnv getEnv) {
  EngineQueues queues{loop.makeSerialQueue(),
                      [&loop](std::function<void()> onRing) {
                        return loop.makeMainAlarm(std::move(onRing));
                      }};
  return create(settings, std::move(queues), platform, log, std::move(getEnv));
}

MonitorEngine::MonitorEngine(SettingsStore &settings, EngineQueues queues,
                             const PlatformServices &platform, Log &log,
                             const GetEnv &getEnv)
    : snapshot_(SystemSnapshot::makeDefault(platform.clock)),
      settings_(settings), queues_(std::move(queues)), platform_(platform),
      log_(log), ioReport_(platform.ioReport != nullptr
                               ? IOReportLoader(*platform.ioReport)
                               : IOReportLoader()),
      cpuReader_(platform), memoryReader_(platform), networkReader_(platform),
      diskReader_(platform),
      gpuReader_(platform.registry, platform.gpuClients, &platform.clock),
      frequencyReader_(
          platform.registry, ioReport_, log,
          FrequencyReader::Options{
              FrequencyReader::dumpChannelsSetting(
                  getEnv ? getEnv("TWK_DUMP_IOREPORT_CHANNELS") : nullptr),
              {}}),
      batteryReader_(platform.powerSources, platform.registry),
      // The public address comes back on the HTTP client's thread; it
      // joins the reader's cache on the passes' queue.
      ipReader_(
          platform.interfaces, platform.proxySettings, platform.http,
          platform.clock,
          [queue = queues_.passes](std::function<void()> task) {
            queue->post(std::move(task));
          },
          platform.ipServiceURL),
      powerReader_(ioReport_, platform.clock),
      temperatureReader_(platform.temperatureSensors) {}

MonitorEngine::~MonitorEngine() = default;

void MonitorEngine::start() {
  log_.out("[TWK] engine.start 调用");
  const double delay = ClockReader::delayToNextSecond(platform_.clock.now());
  std::weak_ptr<MonitorEngine> weak = weak_from_this();
  Log &log = log_;
  TaskQueue &queue = *queues_.passes;
  queue.postAt(queue.now() + timerDuration(delay), [weak, &log] {
    log.out("[TWK] scheduleTimer 触发");
    if (auto self = weak.lock())
      self->scheduleTimer();
  });
}

void MonitorEngine::scheduleTimer() {
  if (timer_)
    return;
  if (queues_.stuckAlarm) {
    std::weak_ptr<MonitorEngine> weak = weak_from_this();
    stuckAlarm_ = queues_.stuckAlarm([weak] {
      if (auto self = weak.lock())
        self->stuckAlarmRang();
    });
  }
  // The setting keeps any positive value; the timer never fires more often
  // than the floor, so a tiny interval cannot keep a thread busy. The pass
  // runs where the timer fires, so firings that come while it runs
  // collapse into one and passes never overlap.
  const double setting = settings_.updateInterval();
  const double interval =
      setting > kMinTimerIntervalSeconds ? setting : kMinTimerIntervalSeconds;
  std::weak_ptr<MonitorEngine> weak = weak_from_this();
  timer_ = std::make_unique<RepeatingTimer>(
      queues_.passes, interval,
      [weak] {
        if (auto self = weak.lock())
          self->runPass();
      },
      &log_, "[TWK] sampling timer");
  timerRunning_ = true;
  timer_->start(/*fireImmediately=*/false);
  runPass();
}

void MonitorEngine::runPass() {
  const std::uint64_t pass = ++passesStarted_;
  passInFlight_ = true;
  // A pass stuck in the kernel (a hung driver read) never returns; the
  // alarm says so once, elsewhere, while the last snapshot goes on being
  // served.
  if (stuckAlarm_) {
    alarmedPass_ = pass;
    stuckAlarm_->ringAfter(stuckPassSeconds_);
  }
  // A pass that throws is skipped; the next firing starts a fresh one.
  std::optional<SystemSnapshot> s;
  runContained(&log_, "[TWK] sampling pass",
               [&] { s.emplace(collectSnapshot()); });
  if (s)
    publish(std::move(*s));
  if (stuckAlarm_)
    stuckAlarm_->silence();
  passInFlight_ = false;
}

void MonitorEngine::stuckAlarmRang() {
  if (passInFlight_ && passesStarted_ == alarmedPass_)
    log_.failure("[TWK] sampling pass still running after " +
                 number::shortest(stuckPassSeconds_) + " s");
}

void MonitorEngine::publish(SystemSnapshot snapshot) {
  {
    std::lock_guard lock(snapshotLock_);
    snapshot_ = std::move(snapshot);
  }
  // Only this queue writes the snapshot, so here it may be read without
  // the lock, which the observers may take themselves.
  for (const auto &observer : observers_)
    observer(snapshot_);
}

SystemSnapshot MonitorEngine::snapshot() const {
  std::lock_guard lock(snapshotLock_);
  return snapshot_;
}

void MonitorEngine::addPublishObserver(PublishObserver observer) {
  observers_.push_back(std::move(observer));
}

SystemSnapshot MonitorEngine::collectSnapshot() {
  // The snapshot's timestamp is the time the pass begins. The readers run in
  // a fixed order; the load index at the end takes the CPU usage, the GPU
  // utilisation and the total power they found.
  SystemSnapshot s = SystemSnapshot::makeDefault(platform_.clock);
  s.cpu = cpuReader_.sample();
  s.memory = memoryReader_.sample();
  s.network = networkReader_.sample();
  s.disk = diskReader_.sample();
  const GPUReader::Reading gpu = gpuReader_.read();
  s.gpu.utilization = gpu.metrics.utilization;
  s.gpu.frequencyMHz = gpu.metrics.frequencyMHz;
  s.gpu.maxFrequencyMHz = gpu.metrics.maxFrequencyMHz;
  s.battery = batteryReader_.sample();
  s.clock.now = platform_.clock.now();
  s.ip = ipReader_.sample();
  s.power = powerReader_.sample();
  // A card that measures its own power gives the GPU's watts when it is the
  // GPU described; the total stays the package's and never includes it.
  if (gpu.cardWatts)
    s.power.gpuWatts = *gpu.cardWatts;
  {
    // The cluster and per-core figures always replace the defaults; the GPU
    // frequency and maximum only when the frequency reader found them.
    FrequencyReader::Result f = frequencyReader_.sample();
    s.cpu.efficiencyFreqMHz = f.efficiencyFreqMHz;
    s.cpu.performanceFreqMHz = f.performanceFreqMHz;
    s.cpu.efficiencyMaxMHz = f.efficiencyMaxMHz;
    s.cpu.performanceMaxMHz = f.performanceMaxMHz;
    s.cpu.perCoreFreqMHz = std::move(f.perCoreFreqMHz);
    if (f.gpuFreqMHz > 0)
      s.gpu.frequencyMHz = f.gpuFreqMHz;
    if (f.gpuMaxMHz > 0)
      s.gpu.maxFrequencyMHz = f.gpuMaxMHz;
  }
  {
    const TemperatureReader::Result t = temperatureReader_.sample();
    s.cpu.temperatureC = t.cpuCelsius;
    // The accelerator's own die temperature, where it reports one.
    s.gpu.temperatureC =
        gpu.metrics.temperatureC > 0 ? gpu.metrics.temperatureC : t.gpuCelsius;
  }
  s.load = computeLoad(s.cpu.totalUsage, s.gpu.utilization, s.power.totalWatts);
  const double took = platform_.clock.now() - s.timestamp;
  s.passSeconds = took > 0 ? took : 0;
  return s;
}

LoadIndex MonitorEngine::computeLoad(double cpu, double gpu, double power) {
  const bool countsPower = power > 0.5;
  if (countsPower)
    peakPowerWatts_ = std::max(peakPowerWatts_, power);
  double m = std::max(cpu, gpu);
  if (countsPower)
    m = std::max(m, power / peakPowerWatts_);
  if (!(m > 0))
    m = 0;
  if (m > 1)
    m = 1;
  return LoadIndex{m};
}

std::string MonitorEngine::snapshotJSON() const {
  std::unique_lock lock(snapshotLock_);
  auto encoded = encodeSnapshot(snapshot_);
  lock.unlock();
  if (!encoded)
    return "{}";
  return utf8::repair(*encoded);
}

} // namespace twk
