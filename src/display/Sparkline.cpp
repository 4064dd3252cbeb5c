#include "display/Sparkline.h"

#include "display/Format.h"
#include "display/Words.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace twk {
namespace {

constexpr std::array<std::string_view, 8> kBlocks = {"▁", "▂", "▃", "▄",
                                                     "▅", "▆", "▇", "█"};

} // namespace

std::string sparkline(std::span<const double> values, std::size_t width,
                      std::optional<double> top) {
  const std::size_t shown = std::min(values.size(), width);
  const auto newest = values.subspan(values.size() - shown);
  double high = 0;
  if (top && *top > 0) {
    high = *top;
  } else {
    for (double v : newest)
      if (std::isfinite(v))
        high = std::max(high, v);
  }
  std::string out(width - shown, ' ');
  for (double v : newest) {
    if (!std::isfinite(v)) {
      out += ' ';
      continue;
    }
    const double share = high > 0 ? std::clamp(v / high, 0.0, 1.0) : 0.0;
    out += kBlocks[static_cast<std::size_t>(std::lround(share * 7))];
  }
  return out;
}

std::map<std::string, std::vector<double>, std::less<>>
passHistoryValues(std::string_view body) {
  std::map<std::string, std::vector<double>, std::less<>> out;
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("series") || !doc["series"].is_object())
    return out;
  for (const auto &[key, points] : doc["series"].items()) {
    if (!points.is_array())
      continue;
    std::vector<double> &values = out[key];
    for (const auto &p : points)
      if (p.is_array() && p.size() >= 2 && p[1].is_number())
        values.push_back(p[1].get<double>());
  }
  return out;
}

void SparkSeries::push(double value) {
  values_.push_back(value);
  while (values_.size() > capacity_)
    values_.pop_front();
}

void SparkSeries::assign(std::span<const double> values) {
  values_.assign(values.begin(), values.end());
  while (values_.size() > capacity_)
    values_.pop_front();
}

std::string SparkSeries::render(std::size_t width,
                                std::optional<double> top) const {
  const std::vector<double> values(values_.begin(), values_.end());
  return sparkline(values, width, top);
}

namespace {

// The graphs' values from a snapshot, as the history keeps them: a
// reading the machine lacks is a gap.
struct GraphValues {
  double cpu, memory, network, disk, gpu, power;
};
GraphValues graphValues(const SystemSnapshot &s) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {s.cpu.totalUsage,
          s.memory.totalBytes > 0 ? static_cast<double>(s.memory.usedBytes)
                                  : nan,
          s.network.downloadBytesPerSecond + s.network.uploadBytesPerSecond,
          s.disk.readBytesPerSecond + s.disk.writeBytesPerSecond,
          s.gpu.utilization,
          s.power.totalWatts > 0 ? s.power.totalWatts : nan};
}

} // namespace

SparkGraphs::SparkGraphs(std::size_t capacity)
    : cpu_(capacity), memory_(capacity), network_(capacity), disk_(capacity),
      gpu_(capacity), power_(capacity) {}

bool SparkGraphs::fill(std::string_view historyBody) {
  const auto doc = nlohmann::json::parse(historyBody, nullptr, false);
  if (!doc.is_object() || !doc.contains("series") || !doc["series"].is_object())
    return false;
  const auto &series = doc["series"];
  // Every point's time, and each series' value at it (a gap where it had
  // none).
  std::map<double, std::map<std::string, double, std::less<>>> byTime;
  for (const auto &[key, points] : series.items()) {
    if (!points.is_array())
      continue;
    for (const auto &p : points)
      if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number())
        byTime[p[0].get<double>()][key] = p[1].get<double>();
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto &entry : byTime) {
    // A named reference, not a structured binding: lambdas may capture it.
    const double t = entry.first;
    const auto &values = entry.second;
    auto at = [&](std::string_view key) {
      const auto it = values.find(key);
      return it == values.end() ? nan : it->second;
    };
    auto sum = [&](std::string_view a, std::string_view b) {
      return at(a) + at(b);
    };
    cpu_.push(at("cpu.totalUsage"));
    memory_.push(at("memory.usedBytes"));
    network_.push(
        sum("network.downloadBytesPerSecond", "network.uploadBytesPerSecond"));
    disk_.push(sum("disk.readBytesPerSecond", "disk.writeBytesPerSecond"));
    gpu_.push(at("gpu.utilization"));
    power_.push(at("power.totalWatts"));
    newest_ = std::max(newest_, t);
  }
  return true;
}

void SparkGraphs::extend(const SystemSnapshot &snapshot) {
  // The history's times are kept to the millisecond.
  const double t =
      std::round(snapshot.timestamp.secondsSince1970 * 1000) / 1000;
  if (t <= newest_)
    return;
  newest_ = t;
  const GraphValues v = graphValues(snapshot);
  cpu_.push(v.cpu);
  memory_.push(v.memory);
  network_.push(v.network);
  disk_.push(v.disk);
  gpu_.push(v.gpu);
  power_.push(v.power);
}

std::vector<std::string> SparkGraphs::lines(std::size_t width,
                                            const SystemSnapshot &current,
                                            AppLanguage language) const {
  constexpr std::size_t kLabel = 6;
  const double memoryTop = static_cast<double>(current.memory.totalBytes);
  const struct {
    Word label;
    const SparkSeries &series;
    std::optional<double> top;
  } graphs[] = {
      {Word::cpu, cpu_, 1.0},
      {Word::memory, memory_,
       memoryTop > 0 ? std::optional(memoryTop) : std::nullopt},
      {Word::network, network_, std::nullopt},
      {Word::disk, disk_, std::nullopt},
      {Word::gpu, gpu_, 1.0},
      {Word::power, power_, std::nullopt},
  };
  // Two graphs to a line from 60 cells on, each in half the width.
  const std::size_t perLine = width >= 60 ? 2 : 1;
  const std::size_t column = width / perLine;
  const std::size_t cells = column > kLabel + 1 ? column - kLabel - 1 : 0;
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i < std::size(graphs); ++i) {
    line += padRight(word(graphs[i].label, language), kLabel) +
            graphs[i].series.render(cells, graphs[i].top);
    if ((i + 1) % perLine == 0) {
      out.push_back(line);
      line.clear();
    } else {
      line += ' ';
    }
  }
  return out;
}

} // namespace twk
