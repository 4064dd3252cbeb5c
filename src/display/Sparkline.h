// Sparklines for the terminal: a run of the eight block heights
// (▁▂▃▄▅▆▇█), one cell per value, newest on the right, and the short
// series behind them, filled from the helper's history document and
// extended at each update.
#pragma once

#include "metrics/Metrics.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The newest `width` of `values` as blocks: 0 is the lowest block and
// `top` (else the largest value shown) the highest; a value that is not a
// number is a space, and missing cells on the left are spaces too, so the
// line is always `width` cells.
std::string sparkline(std::span<const double> values, std::size_t width,
                      std::optional<double> top = std::nullopt);

// The [time, value] points of every series of a "/api/history" document,
// oldest first; empty when the body is not such a document.
std::map<std::string, std::vector<double>, std::less<>>
passHistoryValues(std::string_view body);

// One series' newest values, at most `capacity`.
class SparkSeries {
public:
  explicit SparkSeries(std::size_t capacity = 512) : capacity_(capacity) {}
  void push(double value);
  // Starts again from `values` (the oldest dropped past the capacity).
  void assign(std::span<const double> values);
  std::string render(std::size_t width,
                     std::optional<double> top = std::nullopt) const;
  std::size_t size() const { return values_.size(); }

private:
  std::size_t capacity_;
  std::deque<double> values_;
};

// The six graphs of the terminal's live view: CPU, memory, network (down
// and up together), disk (read and write together), GPU and power, each
// labelled, two to a line when the width allows.
class SparkGraphs {
public:
  explicit SparkGraphs(std::size_t capacity = 512);
  // Starts from a "/api/history" document; false when the body is not one
  // (the graphs then start empty).
  bool fill(std::string_view historyBody);
  // Adds a pass newer than any held.
  void extend(const SystemSnapshot &snapshot);
  // The graph lines for a terminal `width` cells wide; `current` gives the
  // memory graph its top (the machine's memory).
  std::vector<std::string> lines(std::size_t width,
                                 const SystemSnapshot &current) const;
  std::size_t points() const { return cpu_.size(); }

private:
  SparkSeries cpu_, memory_, network_, disk_, gpu_, power_;
  double newest_ = 0;
};

} // namespace twk
