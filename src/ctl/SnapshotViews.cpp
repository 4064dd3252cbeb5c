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

std::string prettySnapshot(const SnapshotDocument &d,
                           const DisplaySettings &settings,
                           const LocalTimeOf &localTime) {
  std::string out;
  const Time now = d.snapshot.clock.now;
  if (const auto tm =
          now.secondsSince1970 > 0 ? localTime(now) : std::nullopt) {
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &*tm);
    out += std::string(date) + " " +
           clockText(*tm, settings.use24Hour, settings.language) + "\n";
  }
  for (const std::string &line : popoverLines(d, settings))
    out += line + "\n";
  return out;
}

std::string topTable(const SnapshotDocument &d, std::size_t category) {
  std::string out = pad("PID", 8) + pad("NAME", 32) +
                    std::string(kProcessCategories[category]) + "\n";
  for (const ProcessRow &r : d.processes[category])
    out += pad(std::to_string(r.pid), 8) + pad(r.name, 31) + " " +
           processValueText(category, r.value) + "\n";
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
