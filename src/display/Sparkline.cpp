#include "display/Sparkline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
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

} // namespace twk
