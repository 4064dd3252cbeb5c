#include "history/HistorySeries.h"

namespace twk {
namespace {

std::optional<double> always(double v) { return v; }
// Frequencies, temperatures and power figures are 0 exactly when nothing
// could be read.
std::optional<double> positive(double v) {
  if (v > 0)
    return v;
  return std::nullopt;
}
// Memory figures mean something only once the machine's size is known.
std::optional<double> withMemory(const SystemSnapshot &s, double v) {
  if (s.memory.totalBytes == 0)
    return std::nullopt;
  return v;
}

} // namespace

const std::array<HistorySeries, 22> kHistorySeries{{
    {"cpu.totalUsage",
     [](const SystemSnapshot &s) { return always(s.cpu.totalUsage); }},
    {"cpu.efficiencyFreqMHz",
     [](const SystemSnapshot &s) { return positive(s.cpu.efficiencyFreqMHz); }},
    {"cpu.performanceFreqMHz",
     [](const SystemSnapshot &s) {
       return positive(s.cpu.performanceFreqMHz);
     }},
    {"memory.usedBytes",
     [](const SystemSnapshot &s) {
       return withMemory(s, static_cast<double>(s.memory.usedBytes));
     }},
    {"memory.pressureFraction",
     [](const SystemSnapshot &s) {
       return withMemory(s, s.memory.pressureFraction);
     }},
    {"network.downloadBytesPerSecond",
     [](const SystemSnapshot &s) {
       return always(s.network.downloadBytesPerSecond);
     }},
    {"network.uploadBytesPerSecond",
     [](const SystemSnapshot &s) {
       return always(s.network.uploadBytesPerSecond);
     }},
    {"disk.readBytesPerSecond",
     [](const SystemSnapshot &s) { return always(s.disk.readBytesPerSecond); }},
    {"disk.writeBytesPerSecond",
     [](const SystemSnapshot &s) {
       return always(s.disk.writeBytesPerSecond);
     }},
    {"gpu.utilization",
     [](const SystemSnapshot &s) { return always(s.gpu.utilization); }},
    {"gpu.frequencyMHz",
     [](const SystemSnapshot &s) { return positive(s.gpu.frequencyMHz); }},
    {"power.cpuWatts",
     [](const SystemSnapshot &s) { return positive(s.power.cpuWatts); }},
    {"power.gpuWatts",
     [](const SystemSnapshot &s) { return positive(s.power.gpuWatts); }},
    {"power.aneWatts",
     [](const SystemSnapshot &s) { return positive(s.power.aneWatts); }},
    {"power.dramWatts",
     [](const SystemSnapshot &s) { return positive(s.power.dramWatts); }},
    {"power.totalWatts",
     [](const SystemSnapshot &s) { return positive(s.power.totalWatts); }},
    {"power.systemWatts",
     [](const SystemSnapshot &s) { return positive(s.power.systemWatts); }},
    {"power.displayWatts",
     [](const SystemSnapshot &s) { return positive(s.power.displayWatts); }},
    {"cpu.temperatureC",
     [](const SystemSnapshot &s) { return positive(s.cpu.temperatureC); }},
    {"gpu.temperatureC",
     [](const SystemSnapshot &s) { return positive(s.gpu.temperatureC); }},
    {"battery.level",
     [](const SystemSnapshot &s) -> std::optional<double> {
       if (!s.battery.isPresent)
         return std::nullopt;
       return s.battery.level;
     }},
    {"load.value",
     [](const SystemSnapshot &s) { return always(s.load.value); }},
}};

std::string perCoreSeriesKey(std::size_t index) {
  return "cpu.perCoreUsage." + std::to_string(index);
}

} // namespace twk
