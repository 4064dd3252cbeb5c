#include "display/MenuBarSegments.h"

#include "display/Words.h"

#include <cmath>
#include <limits>

namespace twk {
namespace {

std::string labelled(Word label, AppLanguage language, std::string_view value) {
  std::string text(word(label, language));
  text += ' ';
  text += value;
  return text;
}

Segment segmentFor(MenuBarMetric metric, const SystemSnapshot &s,
                   const DisplaySettings &settings,
                   const LocalTimeOf &localTime) {
  const AppLanguage lang = settings.language;
  const Pad fixed = Pad::fixed;
  Segment seg{metric, {}, false, false};
  auto value = [&](Word label, std::string text, bool absent) {
    seg.absent = absent;
    seg.text = labelled(label, lang, text);
  };
  switch (metric) {
  case MenuBarMetric::loadIndex:
    value(Word::load, percentText(s.load.value, fixed),
          !std::isfinite(s.load.value));
    break;
  case MenuBarMetric::cpuUsage: {
    const bool none = s.cpu.perCoreUsage.empty();
    value(Word::cpu,
          percentText(none ? std::numeric_limits<double>::quiet_NaN()
                           : s.cpu.totalUsage,
                      fixed),
          none || !std::isfinite(s.cpu.totalUsage));
    break;
  }
  case MenuBarMetric::cpuFreq: {
    const double mhz = menuBarCPUFrequency(s.cpu);
    value(Word::cpu, frequencyText(mhz, settings.freqUnit, fixed), !(mhz > 0));
    break;
  }
  case MenuBarMetric::gpuUsage: {
    const bool none = !hasGPU(s.gpu);
    value(Word::gpu,
          percentText(none ? std::numeric_limits<double>::quiet_NaN()
                           : s.gpu.utilization,
                      fixed),
          none);
    break;
  }
  case MenuBarMetric::gpuFreq:
    value(Word::gpu,
          frequencyText(s.gpu.frequencyMHz, settings.freqUnit, fixed),
          !(s.gpu.frequencyMHz > 0));
    break;
  case MenuBarMetric::memoryUsage: {
    const double f = memoryFraction(s.memory);
    value(Word::memory, percentText(f, fixed), !std::isfinite(f));
    break;
  }
  case MenuBarMetric::network:
    // The arrows are the label.
    seg.text = "↓" + rateText(s.network.downloadBytesPerSecond, fixed) + " ↑" +
               rateText(s.network.uploadBytesPerSecond, fixed);
    break;
  case MenuBarMetric::disk:
    seg.text = std::string(word(Word::disk, lang)) + " " +
               std::string(word(Word::readShort, lang)) +
               rateText(s.disk.readBytesPerSecond, fixed) + " " +
               std::string(word(Word::writeShort, lang)) +
               rateText(s.disk.writeBytesPerSecond, fixed);
    break;
  case MenuBarMetric::power: {
    // Without a readable meter every figure stays 0.
    const bool none = !(s.power.totalWatts > 0);
    value(Word::power,
          none ? padLeft(kAbsent, 7) : wattsText(s.power.totalWatts, fixed),
          none);
    break;
  }
  case MenuBarMetric::clock: {
    const auto tm = s.clock.now.secondsSince1970 > 0 ? localTime(s.clock.now)
                                                     : std::nullopt;
    seg.absent = !tm;
    seg.text =
        tm ? clockText(*tm, settings.use24Hour, lang, fixed)
           : padLeft(kAbsent, textCells(clockText(std::tm{}, settings.use24Hour,
                                                  lang, fixed)));
    break;
  }
  case MenuBarMetric::battery: {
    const bool none = !s.battery.isPresent;
    // The mark's cell stays when not charging, so the width holds.
    value(Word::battery,
          none ? padLeft(kAbsent, 4) + " "
               : percentText(s.battery.level, fixed) +
                     (s.battery.isCharging ? "+" : " "),
          none);
    break;
  }
  }
  seg.urgent = s.load.value > kUrgentLoad;
  return seg;
}

} // namespace

std::vector<Segment> menuBarSegments(const SystemSnapshot &snapshot,
                                     const DisplaySettings &settings,
                                     const LocalTimeOf &localTime) {
  std::vector<Segment> segments;
  for (MenuBarMetric m : settings.shownMetrics())
    segments.push_back(segmentFor(m, snapshot, settings, localTime));
  return segments;
}

std::string statusLine(const std::vector<Segment> &segments,
                       std::string_view separator) {
  std::string line;
  for (const Segment &s : segments) {
    if (!line.empty())
      line += separator;
    line += s.text;
  }
  return line;
}

bool hasGPU(const GPUMetrics &gpu) {
  return gpu.utilization > 0 || gpu.frequencyMHz > 0 || gpu.maxFrequencyMHz > 0;
}

double menuBarCPUFrequency(const CPUMetrics &cpu) {
  if (cpu.performanceFreqMHz > 0)
    return cpu.performanceFreqMHz;
  if (cpu.efficiencyFreqMHz > 0)
    return cpu.efficiencyFreqMHz;
  return 0;
}

double memoryFraction(const MemoryMetrics &memory) {
  if (memory.totalBytes == 0)
    return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(memory.usedBytes) /
         static_cast<double>(memory.totalBytes);
}

} // namespace twk
