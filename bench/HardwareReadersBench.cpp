// Times the GPU, battery and temperature readers on this machine (or on the
// tree named by TWK_SYS_ROOT) and prints what they read.
#include "platform/linux/LinuxPlatform.h"
#include "readers/BatteryReader.h"
#include "readers/GPUReader.h"
#include "readers/TemperatureReader.h"

#include <chrono>
#include <cstdio>

namespace {

template <typename F> double microsecondsPerCall(int calls, F &&f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  const std::chrono::duration<double, std::micro> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count() / calls;
}

} // namespace

int main() {
  using namespace twk;
  const LinuxPlatform platform;
  const auto &s = platform.services();
  const GPUReader gpu(s.registry);
  const BatteryReader battery(s.powerSources, s.registry);
  const TemperatureReader temperatures(s.temperatureSensors);
  constexpr int kCalls = 2000;

  std::printf("sys root: %s\n", platform.roots().sys.c_str());
  const GPUMetrics g = gpu.sample();
  std::printf(
      "GPUReader          %8.1f us/sample  utilization %.2f, %.0f MHz\n",
      microsecondsPerCall(kCalls, [&] { (void)gpu.sample(); }), g.utilization,
      g.frequencyMHz);
  const BatteryMetrics b = battery.sample();
  std::printf("BatteryReader      %8.1f us/sample  present %d, level %.3f, "
              "charging %d, AC %d, health %.3f, %.2f W, adapter %.1f W, "
              "%lld min\n",
              microsecondsPerCall(kCalls, [&] { (void)battery.sample(); }),
              b.isPresent, b.level, b.isCharging, b.onACPower, b.health,
              b.powerWatts, b.adapterWatts,
              static_cast<long long>(b.timeRemainingMinutes));
  const auto t = temperatures.sample();
  std::printf("TemperatureReader  %8.1f us/sample  CPU %.2f C, GPU %.2f C\n",
              microsecondsPerCall(kCalls, [&] { (void)temperatures.sample(); }),
              t.cpuCelsius, t.gpuCelsius);
  return 0;
}
