// The helper's memory of the last minutes and hours: every published pass
// for the last 10 minutes, and the minimum, mean and maximum of each minute
// for the last 24 hours, in rings allocated once. Appending writes into
// them in place; the routes read a copy taken under a short lock and build
// their documents from it, so a reader never holds up a pass.
#pragma once

#include "metrics/Metrics.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace twk {

// The pass tier as it was at one moment, oldest point first. A value that
// was absent is NaN.
struct PassHistory {
  double interval = 1;
  std::vector<double> times;
  std::size_t cores = 0;
  // Series-major: series s, point i at values[s * times.size() + i]; the
  // fixed series first, then one per core.
  std::vector<float> values;

  std::size_t seriesCount() const;
  float value(std::size_t series, std::size_t point) const {
    return values[series * times.size() + point];
  }
};

// The minute tier as it was at one moment, oldest minute first; the minute
// still being filled is the last point. A minute in which a series had no
// value holds NaN for it.
struct MinuteHistory {
  std::vector<double> times; // the minute's start, whole Unix seconds
  std::size_t cores = 0;
  // Series-major like PassHistory, three floats (min, mean, max) a point.
  std::vector<float> stats;

  std::size_t seriesCount() const;
  float stat(std::size_t series, std::size_t point, int which) const {
    return stats[(series * times.size() + point) * 3 + which];
  }
};

class History {
public:
  // How far back the pass tier reaches, and the most passes it keeps.
  static constexpr double kPassSpanSeconds = 600;
  static constexpr std::size_t kMaxPassPoints = 600;
  static constexpr std::size_t kMinutePoints = 24 * 60;
  // Cores past this have no series of their own.
  static constexpr std::size_t kMaxCores = 128;

  // Room for 10 minutes of passes at `passIntervalSeconds` (at least one
  // pass, at most kMaxPassPoints: a shorter interval covers less time).
  explicit History(double passIntervalSeconds);
  History(const History &) = delete;
  History &operator=(const History &) = delete;

  // Adds one published snapshot at its timestamp. The per-core rings are
  // sized by the first snapshot's core count; nothing is allocated after.
  void append(const SystemSnapshot &snapshot);

  PassHistory passHistory() const;
  MinuteHistory minuteHistory() const;

  double passInterval() const { return passInterval_; }
  std::size_t passCapacity() const { return passCapacity_; }
  // Bytes held by the rings (what a full history occupies).
  std::size_t storageBytes() const;

private:
  struct Accumulator {
    double min, max, sum;
    std::uint32_t count;
  };
  void closeMinute();
  void accumulate(std::size_t series, double value);

  const double passInterval_;
  const std::size_t passCapacity_;

  mutable std::mutex lock_;
  bool sized_ = false;
  std::size_t cores_ = 0;

  // Pass tier: times and, series-major, the values (NaN when absent).
  std::vector<double> passTimes_;
  std::vector<float> passValues_;
  std::size_t passNext_ = 0, passCount_ = 0;

  // Minute tier: the fixed series' min/mean/max as floats, the cores'
  // usage as bytes (0 to 254 for 0 to 1, 255 when absent).
  std::vector<double> minuteTimes_;
  std::vector<float> minuteStats_;
  std::vector<std::uint8_t> minuteCoreStats_;
  std::size_t minuteNext_ = 0, minuteCount_ = 0;

  // The minute being filled; NaN before the first append.
  double currentMinute_;
  std::vector<Accumulator> current_;
};

} // namespace twk
