#include "engine/MonitorEngine.h"

#include "metrics/MetricsJson.h"
#include "platform/Log.h"
#include "platform/TaskGuard.h"
#include "support/NumberFormat.h"
#include "support/Utf8.h"

#include <algorithm>
#include <cstdlib>

namespace twk {

std::shared_ptr<MonitorEngine>
MonitorEngine::create(SettingsStore &settings, EventLoop &loop,
                      const PlatformServices &platform, Log &log) {
  return std::shared_ptr<MonitorEngine>(
      new MonitorEngine(settings, loop, platform, log));
}

MonitorEngine::MonitorEngine(SettingsStore &settings, EventLoop &loop,
                             const PlatformServices &platform, Log &log)
    : snapshot_(SystemSnapshot::makeDefault(platform.clock)),
      settings_(settings), loop_(loop), platform_(platform), log_(log),
      ioReport_(platform.ioReport != nullptr
                    ? IOReportLoader(*platform.ioReport)
                    : IOReportLoader()),
      cpuReader_(platform), memoryReader_(platform), networkReader_(platform),
      diskReader_(platform),
      gpuReader_(platform.registry, platform.gpuClients, &platform.clock),
      frequencyReader_(platform.registry, ioReport_, log,
                       FrequencyReader::Options{
                           FrequencyReader::dumpChannelsSetting(
                               std::getenv("TWK_DUMP_IOREPORT_CHANNELS")),
                           {}}),
      batteryReader_(platform.powerSources, platform.registry),
      ipReader_(
          platform.interfaces, platform.proxySettings, platform.http,
          platform.clock,
          [&loop](std::function<void()> task) {
            loop.postToMain(std::move(task));
          },
          platform.ipServiceURL),
      powerReader_(ioReport_, platform.clock),
      temperatureReader_(platform.temperatureSensors) {}

void MonitorEngine::start() {
  log_.out("[TWK] engine.start 调用");
  const double delay = ClockReader::delayToNextSecond(platform_.clock.now());
  std::weak_ptr<MonitorEngine> weak = weak_from_this();
  Log &log = log_;
  loop_.afterOnMain(delay, [weak, &log] {
    log.out("[TWK] scheduleTimer 触发");
    if (auto self = weak.lock())
      self->scheduleTimer();
  });
}

void MonitorEngine::scheduleTimer() {
  if (timer_)
    return;
  scheduleSample();
  // The setting keeps any positive value; the timer never fires more often
  // than the floor, so a tiny interval cannot keep the main thread busy.
  const double setting = settings_.updateInterval();
  const double interval =
      setting > kMinTimerIntervalSeconds ? setting : kMinTimerIntervalSeconds;
  std::weak_ptr<MonitorEngine> weak = weak_from_this();
  timer_ = std::make_unique<RepeatingTimer>(
      loop_.mainExecutor(), interval,
      [weak] {
        if (auto self = weak.lock())
          self->scheduleSample();
      },
      &log_, "[TWK] sampling timer");
  timer_->start(/*fireImmediately=*/false);
}

void MonitorEngine::scheduleSample() {
  // A firing while a pass is still running is skipped: passes never use the
  // readers at the same time, and publication stays in the order passes
  // began.
  if (passInFlight_)
    return;
  passInFlight_ = true;
  const std::uint64_t pass = ++passesStarted_;
  std::weak_ptr<MonitorEngine> weak = weak_from_this();
  EventLoop &loop = loop_;
  Log &log = log_;
  loop_.postBackground([weak, &loop, &log] {
    auto self = weak.lock();
    if (!self)
      return;
    // A pass that throws is skipped; the next firing starts a fresh one.
    std::optional<SystemSnapshot> s;
    runContained(&log, "[TWK] sampling pass",
                 [&] { s.emplace(self->collectSnapshot()); });
    self.reset();
    loop.postToMain([weak, s = std::move(s)]() mutable {
      if (auto engine = weak.lock()) {
        if (s)
          engine->publish(std::move(*s));
        engine->passInFlight_ = false;
      }
    });
  });
  // A pass stuck in the kernel (a hung driver read) never returns; say so
  // once, while the last snapshot goes on being served.
  loop_.afterOnMain(stuckPassSeconds_, [weak, pass] {
    auto self = weak.lock();
    if (self && self->passInFlight_ && self->passesStarted_ == pass)
      self->log_.failure("[TWK] sampling pass still running after " +
                         number::shortest(self->stuckPassSeconds_) + " s");
  });
}

void MonitorEngine::publish(SystemSnapshot snapshot) {
  snapshot_ = std::move(snapshot);
  for (const auto &observer : observers_)
    observer(snapshot_);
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
  auto encoded = encodeSnapshot(snapshot_);
  if (!encoded)
    return "{}";
  return utf8::repair(*encoded);
}

} // namespace twk
