#include "display/Popover.h"

#include "display/MenuBarSegments.h"
#include "display/Words.h"

#include <cmath>
#include <cstdio>

namespace twk {
namespace {

std::string w(Word word_, AppLanguage language) {
  return std::string(word(word_, language));
}

std::string bytes(std::uint64_t n) { return bytesText(static_cast<double>(n)); }

char kindLetter(CoreKind kind) {
  switch (kind) {
  case CoreKind::efficiency:
    return 'E';
  case CoreKind::performance:
    return 'P';
  case CoreKind::unknown:
    break;
  }
  return 'C';
}

CoreKind kindOf(const CPUMetrics &cpu, std::size_t core) {
  return core < cpu.coreKinds.size() ? cpu.coreKinds[core] : CoreKind::unknown;
}

void cpuLines(std::vector<std::string> &lines, const SystemSnapshot &s,
              const DisplaySettings &settings, bool perCore) {
  const AppLanguage lang = settings.language;
  const CPUMetrics &cpu = s.cpu;
  std::size_t efficiency = 0;
  std::size_t performance = 0;
  for (std::size_t i = 0; i < cpu.perCoreUsage.size(); ++i) {
    efficiency += kindOf(cpu, i) == CoreKind::efficiency;
    performance += kindOf(cpu, i) == CoreKind::performance;
  }
  std::string head = w(Word::cpu, lang) + " ";
  if (cpu.perCoreUsage.empty()) {
    head += std::string(kAbsent);
  } else {
    head += percentText(cpu.totalUsage) + ", " +
            std::to_string(cpu.perCoreUsage.size()) + " " +
            w(Word::cores, lang);
    if (efficiency > 0 || performance > 0)
      head += " (" + std::to_string(efficiency) + " " +
              w(Word::efficiencyCores, lang) + ", " +
              std::to_string(performance) + " " +
              w(Word::performanceCores, lang) + ")";
  }
  lines.push_back(head);
  for (std::size_t i = 0; perCore && i < cpu.perCoreUsage.size(); ++i) {
    const std::string name = coreName(cpu, i);
    std::string line =
        "  " + padRight(name, 4) + percentText(cpu.perCoreUsage[i], Pad::fixed);
    if (const auto f = cpu.perCoreFreqMHz.find(name);
        f != cpu.perCoreFreqMHz.end() && f->second > 0)
      line += "  " + frequencyText(f->second, settings.freqUnit, Pad::fixed);
    lines.push_back(line);
  }
  auto cluster = [&](Word name, double mhz, double maxMHz) {
    std::string line =
        w(name, lang) + " " + frequencyText(mhz, settings.freqUnit);
    if (mhz > 0 && maxMHz > 0)
      line += " " + w(Word::of, lang) + " " +
              frequencyText(maxMHz, settings.freqUnit);
    lines.push_back(line);
  };
  // A machine of one kind reports all its cores as performance cores.
  if (efficiency > 0 || cpu.efficiencyFreqMHz > 0)
    cluster(Word::efficiencyCluster, cpu.efficiencyFreqMHz,
            cpu.efficiencyMaxMHz);
  cluster(Word::performanceCluster, cpu.performanceFreqMHz,
          cpu.performanceMaxMHz);
}

} // namespace

std::string coreName(const CPUMetrics &cpu, std::size_t core) {
  const CoreKind kind = kindOf(cpu, core);
  std::size_t index = 0;
  for (std::size_t i = 0; i < core; ++i)
    index += kindOf(cpu, i) == kind;
  return kindLetter(kind) + std::to_string(index);
}

std::string processValueText(std::size_t category, double value) {
  char buffer[64];
  switch (category) {
  case 0: // cpu: percent of one core
    std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
    return buffer;
  case 1: // gpu: a fraction of the machine's utilisation
    std::snprintf(buffer, sizeof buffer, "%.1f%%", value * 100);
    return buffer;
  case 2:
    return bytesText(value);
  case 3:
    return rateText(value);
  case 4:
    std::snprintf(buffer, sizeof buffer, "%.0f sockets", value);
    return buffer;
  default:
    return wattsText(value);
  }
}

std::string pressureText(std::int64_t level, AppLanguage language) {
  switch (level) {
  case 1:
    return w(Word::pressureNormal, language);
  case 2:
    return w(Word::pressureWarning, language);
  case 4:
    return w(Word::pressureCritical, language);
  default:
    return std::string(kAbsent);
  }
}

std::vector<std::string> popoverLines(const SnapshotDocument &d,
                                      const DisplaySettings &settings,
                                      const PopoverParts &parts) {
  const SystemSnapshot &s = d.snapshot;
  const AppLanguage lang = settings.language;
  std::vector<std::string> lines;
  lines.push_back(w(Word::load, lang) + " " + percentText(s.load.value));
  cpuLines(lines, s, settings, parts.perCoreLines);

  const MemoryMetrics &m = s.memory;
  if (m.totalBytes == 0) {
    lines.push_back(w(Word::memory, lang) + " " + std::string(kAbsent));
  } else {
    std::string line = w(Word::memory, lang) + " " + bytes(m.usedBytes) + " " +
                       w(Word::of, lang) + " " + bytes(m.totalBytes) + " (" +
                       percentText(memoryFraction(m)) + ")";
    if (m.swapTotalBytes > 0)
      line += ", " + w(Word::swap, lang) + " " + bytes(m.swapUsedBytes) + " " +
              w(Word::of, lang) + " " + bytes(m.swapTotalBytes);
    line += ", " + w(Word::pressure, lang) + " " +
            pressureText(m.pressureLevel, lang);
    lines.push_back(line);
  }

  lines.push_back(w(Word::network, lang) + " ↓ " +
                  rateText(s.network.downloadBytesPerSecond) + "  ↑ " +
                  rateText(s.network.uploadBytesPerSecond) + "  (" +
                  w(Word::sinceBoot, lang) + " ↓ " +
                  bytes(s.network.totalDownloaded) + " ↑ " +
                  bytes(s.network.totalUploaded) + ")");
  lines.push_back(w(Word::disk, lang) + " " + w(Word::read, lang) + " " +
                  rateText(s.disk.readBytesPerSecond) + ", " +
                  w(Word::write, lang) + " " +
                  rateText(s.disk.writeBytesPerSecond));

  if (!hasGPU(s.gpu)) {
    lines.push_back(w(Word::gpu, lang) + " " + std::string(kAbsent));
  } else {
    std::string line =
        w(Word::gpu, lang) + " " + percentText(s.gpu.utilization);
    if (s.gpu.frequencyMHz > 0) {
      line += ", " + frequencyText(s.gpu.frequencyMHz, settings.freqUnit);
      if (s.gpu.maxFrequencyMHz > 0)
        line += " " + w(Word::of, lang) + " " +
                frequencyText(s.gpu.maxFrequencyMHz, settings.freqUnit);
    }
    lines.push_back(line);
  }

  const PowerMetrics &p = s.power;
  if (!(p.totalWatts > 0) && !(p.systemWatts > 0)) {
    lines.push_back(w(Word::power, lang) + " " + std::string(kAbsent));
  } else {
    std::string line = w(Word::power, lang) + " ";
    line += p.totalWatts > 0
                ? wattsText(p.totalWatts) + " " + w(Word::total, lang) + " (" +
                      w(Word::cpu, lang) + " " + wattsText(p.cpuWatts) + ", " +
                      w(Word::gpu, lang) + " " + wattsText(p.gpuWatts) + ", " +
                      w(Word::dram, lang) + " " + wattsText(p.dramWatts) + ")"
                : std::string(kAbsent);
    if (p.systemWatts > 0)
      line += ", " + w(Word::system, lang) + " " + wattsText(p.systemWatts);
    lines.push_back(line);
  }

  lines.push_back(w(Word::temperatures, lang) + " " + w(Word::cpu, lang) + " " +
                  temperatureText(s.cpu.temperatureC, settings.tempUnit) +
                  ", " + w(Word::gpu, lang) + " " +
                  temperatureText(s.gpu.temperatureC, settings.tempUnit));

  const BatteryMetrics &b = s.battery;
  if (!b.isPresent) {
    lines.push_back(w(Word::battery, lang) + " " + w(Word::noBattery, lang));
  } else {
    std::string line = w(Word::battery, lang) + " " + percentText(b.level) +
                       " " +
                       w(b.isCharging  ? Word::charging
                         : b.onACPower ? Word::onAC
                                       : Word::onBattery,
                         lang);
    if (b.timeRemainingMinutes >= 0)
      line += ", " + std::to_string(b.timeRemainingMinutes) + " " +
              w(Word::minutesLeft, lang);
    if (b.health > 0)
      line += ", " + w(Word::health, lang) + " " + percentText(b.health);
    if (b.cycleCount > 0)
      line += ", " + w(Word::cycles, lang) + " " + std::to_string(b.cycleCount);
    lines.push_back(line);
  }

  const IPMetrics &ip = s.ip;
  std::string addresses =
      w(Word::addresses, lang) + " " + w(Word::local, lang) + " " +
      (ip.localIPv4.empty() ? std::string(kAbsent) : ip.localIPv4) + ", " +
      w(Word::publicAddress, lang) + " " +
      (ip.publicIP.empty() ? std::string(kAbsent) : ip.publicIP);
  if (!ip.regionFlag.empty() || !ip.regionName.empty())
    addresses += " " + ip.regionFlag +
                 (ip.regionFlag.empty() || ip.regionName.empty() ? "" : " ") +
                 ip.regionName;
  if (ip.proxyDetected)
    addresses += ", " + w(Word::proxyDetected, lang);
  lines.push_back(addresses);

  if (settings.showProcessSidebar && parts.processes) {
    const auto count =
        static_cast<std::size_t>(std::max(settings.topProcessCount, 0));
    for (const auto &[category, heading] :
         {std::pair{kCPUCategory, Word::topCPU},
          std::pair{kMemoryCategory, Word::topMemory}}) {
      const auto &rows = d.processes[category];
      if (rows.empty())
        continue;
      lines.push_back(w(heading, lang));
      for (std::size_t i = 0; i < rows.size() && i < count; ++i)
        lines.push_back("  " + padRight(rows[i].name, 24) + " " +
                        processValueText(category, rows[i].value));
    }
  }
  return lines;
}

} // namespace twk
