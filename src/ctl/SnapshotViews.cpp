#include "ctl/SnapshotViews.h"

#include "display/MenuBarSegments.h"
#include "display/Popover.h"
#include "display/Words.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace twk {
namespace {

std::string format(const char *fmt, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, fmt, value);
  return buffer;
}

std::string temperature(double celsius) {
  return celsius > 0 ? format("%.0f°C", celsius) : "n/a";
}

std::string watts(double w) { return format("%.1f W", w); }

std::string_view pressureName(std::int64_t level) {
  switch (level) {
  case 1:
    return "normal";
  case 2:
    return "warning";
  case 4:
    return "critical";
  default:
    return "n/a";
  }
}

char kindLetter(CoreKind kind) {
  switch (kind) {
  case CoreKind::efficiency:
    return 'E';
  case CoreKind::performance:
    return 'P';
  case CoreKind::unknown:
    break;
  }
  return '-';
}

std::string localTime(const Time &t) {
  const auto seconds = static_cast<std::time_t>(t.secondsSince1970);
  std::tm tm{};
  if (!localtime_r(&seconds, &tm))
    return "n/a";
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

std::string batteryText(const BatteryMetrics &b) {
  if (!b.isPresent)
    return "none";
  std::string s = percent(b.level);
  s += b.isCharging ? " charging" : (b.onACPower ? " on AC" : " on battery");
  if (b.timeRemainingMinutes >= 0)
    s += ", " + std::to_string(b.timeRemainingMinutes) + " min";
  return s;
}

std::string powerText(const PowerMetrics &p) {
  if (p.totalWatts <= 0 && p.systemWatts <= 0)
    return "n/a";
  std::string s = watts(p.totalWatts > 0 ? p.totalWatts : p.systemWatts);
  s += " (CPU " + watts(p.cpuWatts) + ", GPU " + watts(p.gpuWatts) + ")";
  return s;
}

std::size_t cells(std::string_view s) { return textCells(s); }
std::string fit(std::string_view s, std::size_t width) {
  return fitCells(s, width);
}
std::string pad(std::string_view s, std::size_t width) {
  return padRight(s, width);
}

std::string bar(double fraction, int width) {
  if (!(fraction > 0))
    fraction = 0;
  fraction = std::min(fraction, 1.0);
  const int filled = static_cast<int>(std::lround(fraction * width));
  std::string s;
  for (int i = 0; i < width; ++i)
    s += i < filled ? "█" : "░";
  return s;
}

// Frame lines, each cut to the width and cleared to its end.
class Frame {
public:
  Frame(int width, int height)
      : width_(static_cast<std::size_t>(std::max(width, 1))),
        height_(static_cast<std::size_t>(std::max(height, 1))) {}
  void line(std::string_view text) {
    if (lines_.size() < height_)
      lines_.push_back(fit(text, width_));
  }
  std::size_t room() const { return height_ - lines_.size(); }
  std::size_t width() const { return width_; }
  std::string text() const {
    // Home, each line cleared to its end, the rest of the screen cleared.
    std::string out = "\x1b[H";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      out += lines_[i];
      out += "\x1b[K";
      if (i + 1 < lines_.size())
        out += "\r\n";
    }
    out += "\x1b[J";
    return out;
  }

private:
  std::size_t width_;
  std::size_t height_;
  std::vector<std::string> lines_;
};

void headerLine(Frame &f, std::string_view title, std::string_view right) {
  std::string line(title);
  const std::size_t used = cells(line) + cells(right);
  if (used < f.width())
    line.append(f.width() - used, ' ');
  else
    line += "  ";
  line += right;
  f.line(line);
}

} // namespace

static std::string prettyText(const SystemSnapshot &s, bool perCore);

std::string humanBytes(double bytes) {
  static constexpr const char *kUnits[] = {"B",   "KiB", "MiB",
                                           "GiB", "TiB", "PiB"};
  if (!(bytes > 0))
    return "0 B";
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0)
    return format("%.0f B", bytes);
  return format(bytes < 10 ? "%.1f " : "%.0f ", bytes) + kUnits[unit];
}

std::string humanRate(double bytesPerSecond) {
  return humanBytes(bytesPerSecond) + "/s";
}

std::string humanFrequency(double mhz) {
  if (!(mhz > 0))
    return "n/a";
  if (mhz >= 1000)
    return format("%.2f GHz", mhz / 1000);
  return format("%.0f MHz", mhz);
}

std::string percent(double fraction) {
  if (!std::isfinite(fraction))
    return "n/a";
  return format("%.0f%%", fraction * 100);
}

std::string processValue(std::size_t category, double value) {
  switch (category) {
  case 0: // cpu: percent of one core
    return format("%.1f%%", value);
  case 1: // gpu: a fraction of the machine's utilisation
    return format("%.1f%%", value * 100);
  case 2:
    return humanBytes(value);
  case 3:
    return humanRate(value);
  case 4:
    return format("%.0f sockets", value);
  default:
    return watts(value);
  }
}

std::string prettySnapshot(const SnapshotDocument &d) {
  return prettyText(d.snapshot, /*perCore=*/true);
}

std::string prettyText(const SystemSnapshot &s, bool perCore) {
  std::string out;
  auto line = [&out](std::string_view label, const std::string &text) {
    out += pad(label, 9);
    out += text;
    out += '\n';
  };
  line("Time", localTime(s.clock.now));
  line("Load", percent(s.load.value));
  line("CPU", percent(s.cpu.totalUsage) + " of " +
                  std::to_string(s.cpu.perCoreUsage.size()) + " cores, E " +
                  humanFrequency(s.cpu.efficiencyFreqMHz) + ", P " +
                  humanFrequency(s.cpu.performanceFreqMHz) + ", " +
                  temperature(s.cpu.temperatureC));
  for (std::size_t i = 0; perCore && i < s.cpu.perCoreUsage.size(); ++i) {
    const CoreKind kind =
        i < s.cpu.coreKinds.size() ? s.cpu.coreKinds[i] : CoreKind::unknown;
    char label[32];
    std::snprintf(label, sizeof label, "  %3zu %c", i, kindLetter(kind));
    line(label,
         bar(s.cpu.perCoreUsage[i], 20) + " " + percent(s.cpu.perCoreUsage[i]));
  }
  const MemoryMetrics &m = s.memory;
  line("Memory", humanBytes(static_cast<double>(m.usedBytes)) + " of " +
                     humanBytes(static_cast<double>(m.totalBytes)) + " (" +
                     percent(memoryFraction(m)) + "), swap " +
                     humanBytes(static_cast<double>(m.swapUsedBytes)) + " of " +
                     humanBytes(static_cast<double>(m.swapTotalBytes)) +
                     ", pressure " +
                     std::string(pressureName(m.pressureLevel)));
  line("Network",
       "↓ " + humanRate(s.network.downloadBytesPerSecond) + "  ↑ " +
           humanRate(s.network.uploadBytesPerSecond) + "  (since boot ↓ " +
           humanBytes(static_cast<double>(s.network.totalDownloaded)) + " ↑ " +
           humanBytes(static_cast<double>(s.network.totalUploaded)) + ")");
  line("Disk", "read " + humanRate(s.disk.readBytesPerSecond) + ", write " +
                   humanRate(s.disk.writeBytesPerSecond));
  line("GPU", percent(s.gpu.utilization) + ", " +
                  humanFrequency(s.gpu.frequencyMHz) + " of " +
                  humanFrequency(s.gpu.maxFrequencyMHz) + ", " +
                  temperature(s.gpu.temperatureC));
  line("Power", powerText(s.power));
  line("Battery", batteryText(s.battery));
  line("Address", (s.ip.localIPv4.empty() ? "n/a" : s.ip.localIPv4) +
                      ", public " +
                      (s.ip.publicIP.empty() ? "n/a" : s.ip.publicIP) +
                      (s.ip.proxyDetected ? ", proxy detected" : ""));
  return out;
}

std::string topTable(const SnapshotDocument &d, std::size_t category) {
  std::string out = pad("PID", 8) + pad("NAME", 32) +
                    std::string(kProcessCategories[category]) + "\n";
  for (const ProcessRow &r : d.processes[category])
    out += pad(std::to_string(r.pid), 8) + pad(r.name, 31) + " " +
           processValue(category, r.value) + "\n";
  return out;
}

std::string watchFrame(const SnapshotDocument &d,
                       const DisplaySettings &settings,
                       const LocalTimeOf &localTime, int width, int height,
                       std::string_view title) {
  const SystemSnapshot &s = d.snapshot;
  const AppLanguage lang = settings.language;
  Frame f(width, height);
  const auto tm =
      s.clock.now.secondsSince1970 > 0 ? localTime(s.clock.now) : std::nullopt;
  headerLine(f, title,
             (tm ? clockText(*tm, settings.use24Hour, lang) + "  " : "") +
                 "q quits");
  // The menu bar's line, then the popover with the cores as cells.
  f.line(statusLine(menuBarSegments(s, settings, localTime)));
  constexpr std::size_t kCell = 22;
  const std::size_t perLine = std::max<std::size_t>(1, f.width() / kCell);
  std::string row;
  for (std::size_t i = 0; i < s.cpu.perCoreUsage.size(); ++i) {
    const double usage = s.cpu.perCoreUsage[i];
    row += padRight(padLeft(coreName(s.cpu, i), 4) + " " + bar(usage, 10) +
                        percentText(usage, Pad::fixed) + " ",
                    kCell);
    if ((i + 1) % perLine == 0 || i + 1 == s.cpu.perCoreUsage.size()) {
      f.line(row);
      row.clear();
    }
  }
  for (const std::string &line :
       popoverLines(d, settings, PopoverParts{false, false}))
    f.line(line);
  f.line("");

  // The CPU and memory rankings side by side when there is room for both,
  // every row the helper sent while the terminal has room.
  const bool both = f.width() >= 80;
  const std::size_t column = both ? f.width() / 2 : f.width();
  auto cell = [&](std::size_t category, std::size_t i) {
    const auto &rows = d.processes[category];
    if (i >= rows.size())
      return std::string();
    const ProcessRow &r = rows[i];
    const std::string value = processValueText(category, r.value);
    const std::size_t nameWidth =
        column > 8 + value.size() + 2 ? column - 8 - value.size() - 2 : 1;
    return padRight(std::to_string(r.pid), 8) + padRight(r.name, nameWidth) +
           " " + value;
  };
  if (f.room() > 1) {
    const std::string cpuHead(word(Word::topCPU, lang));
    const std::string memoryHead(word(Word::topMemory, lang));
    f.line(both ? padRight(cpuHead, column) + memoryHead : cpuHead);
    const std::size_t rows =
        std::max(d.processes[kCPUCategory].size(),
                 both ? d.processes[kMemoryCategory].size() : 0);
    for (std::size_t i = 0; i < rows && f.room() > 0; ++i)
      f.line(both ? padRight(cell(kCPUCategory, i), column) +
                        cell(kMemoryCategory, i)
                  : cell(kCPUCategory, i));
  }
  return f.text();
}

std::string watchMessageFrame(std::string_view message, int width, int height,
                              std::string_view title) {
  Frame f(width, height);
  headerLine(f, title, "q quits");
  f.line(message);
  return f.text();
}

} // namespace twk
