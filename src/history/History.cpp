#include "history/History.h"

#include "history/HistorySeries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace twk {
namespace {

constexpr std::size_t kFixed = kHistorySeries.size();
constexpr float kAbsent = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint8_t kAbsentByte = 255;

// An interval that is not a positive number counts as one second.
double usableInterval(double interval) {
  return std::isfinite(interval) && interval > 0 ? interval : 1.0;
}

std::size_t passCapacityFor(double interval) {
  const double wanted = std::ceil(History::kPassSpanSeconds / interval);
  if (!(wanted < static_cast<double>(History::kMaxPassPoints)))
    return History::kMaxPassPoints;
  return std::max<std::size_t>(1, static_cast<std::size_t>(wanted));
}

// A core's usage in a byte: 0 to 254 for 0 to 1 (clamped), 255 for none.
std::uint8_t usageByte(float v) {
  if (std::isnan(v))
    return kAbsentByte;
  return static_cast<std::uint8_t>(
      std::lround(std::clamp(v, 0.0f, 1.0f) * 254.0f));
}
float usageFromByte(std::uint8_t b) {
  return b == kAbsentByte ? kAbsent : static_cast<float>(b) / 254.0f;
}

std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v))
    return std::nullopt;
  return v;
}

} // namespace

std::size_t PassHistory::seriesCount() const { return kFixed + cores; }
std::size_t MinuteHistory::seriesCount() const { return kFixed + cores; }

History::History(double passIntervalSeconds)
    : passInterval_(usableInterval(passIntervalSeconds)),
      passCapacity_(passCapacityFor(passInterval_)),
      currentMinute_(std::numeric_limits<double>::quiet_NaN()) {}

std::size_t History::storageBytes() const {
  std::lock_guard guard(lock_);
  return passTimes_.capacity() * sizeof(double) +
         passValues_.capacity() * sizeof(float) +
         minuteTimes_.capacity() * sizeof(double) +
         minuteStats_.capacity() * sizeof(float) + minuteCoreStats_.capacity() +
         current_.capacity() * sizeof(Accumulator);
}

void History::append(const SystemSnapshot &snapshot) {
  std::lock_guard guard(lock_);
  if (!sized_) {
    // Every ring is filled now, so its pages are resident from the start
    // and the figure a full history costs is the one it costs at once.
    cores_ = std::min(snapshot.cpu.perCoreUsage.size(), kMaxCores);
    const std::size_t series = kFixed + cores_;
    passTimes_.assign(passCapacity_, 0);
    passValues_.assign(series * passCapacity_, kAbsent);
    minuteTimes_.assign(kMinutePoints, 0);
    minuteStats_.assign(kFixed * kMinutePoints * 3, kAbsent);
    minuteCoreStats_.assign(cores_ * kMinutePoints * 3, kAbsentByte);
    current_.assign(series, Accumulator{});
    for (Accumulator &a : current_)
      a = {std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), 0, 0};
    sized_ = true;
  }

  const double t = snapshot.timestamp.secondsSince1970;
  const double minute = std::floor(t / 60) * 60;
  if (!std::isnan(currentMinute_) && minute != currentMinute_)
    closeMinute();
  currentMinute_ = minute;

  const std::size_t slot = passNext_;
  passTimes_[slot] = t;
  auto put = [&](std::size_t series, std::optional<double> v) {
    v = finite(v);
    passValues_[series * passCapacity_ + slot] =
        v ? static_cast<float>(*v) : kAbsent;
    if (v)
      accumulate(series, *v);
  };
  for (std::size_t s = 0; s < kFixed; ++s)
    put(s, kHistorySeries[s].read(snapshot));
  const auto &perCore = snapshot.cpu.perCoreUsage;
  for (std::size_t c = 0; c < cores_; ++c)
    put(kFixed + c,
        c < perCore.size() ? std::optional<double>(perCore[c]) : std::nullopt);
  passNext_ = (slot + 1) % passCapacity_;
  passCount_ = std::min(passCount_ + 1, passCapacity_);
}

void History::accumulate(std::size_t series, double value) {
  Accumulator &a = current_[series];
  a.min = std::min(a.min, value);
  a.max = std::max(a.max, value);
  a.sum += value;
  ++a.count;
}

void History::closeMinute() {
  const std::size_t slot = minuteNext_;
  minuteTimes_[slot] = currentMinute_;
  for (std::size_t s = 0; s < current_.size(); ++s) {
    Accumulator &a = current_[s];
    float stats[3] = {kAbsent, kAbsent, kAbsent};
    if (a.count > 0) {
      stats[0] = static_cast<float>(a.min);
      stats[1] = static_cast<float>(a.sum / a.count);
      stats[2] = static_cast<float>(a.max);
    }
    for (int k = 0; k < 3; ++k) {
      if (s < kFixed)
        minuteStats_[(s * kMinutePoints + slot) * 3 + k] = stats[k];
      else
        minuteCoreStats_[((s - kFixed) * kMinutePoints + slot) * 3 + k] =
            usageByte(stats[k]);
    }
    a = {std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), 0, 0};
  }
  minuteNext_ = (slot + 1) % kMinutePoints;
  minuteCount_ = std::min(minuteCount_ + 1, kMinutePoints);
}

PassHistory History::passHistory() const {
  PassHistory copy;
  copy.interval = passInterval_;
  std::lock_guard guard(lock_);
  copy.cores = cores_;
  const std::size_t n = passCount_;
  const std::size_t first = (passNext_ + passCapacity_ - n) % passCapacity_;
  const std::size_t series = kFixed + cores_;
  copy.times.resize(n);
  copy.values.resize(series * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = (first + i) % passCapacity_;
    copy.times[i] = passTimes_[slot];
    for (std::size_t s = 0; s < series; ++s)
      copy.values[s * n + i] = passValues_[s * passCapacity_ + slot];
  }
  return copy;
}

MinuteHistory History::minuteHistory() const {
  MinuteHistory copy;
  std::lock_guard guard(lock_);
  copy.cores = cores_;
  const bool filling = !std::isnan(currentMinute_);
  // 24 hours of points in all: the minute being filled takes the oldest
  // closed one's place.
  const std::size_t closed =
      filling ? std::min(minuteCount_, kMinutePoints - 1) : minuteCount_;
  const std::size_t n = closed + (filling ? 1 : 0);
  const std::size_t first =
      (minuteNext_ + kMinutePoints - closed) % kMinutePoints;
  const std::size_t series = kFixed + cores_;
  copy.times.resize(n);
  copy.stats.resize(series * n * 3);
  for (std::size_t i = 0; i < closed; ++i) {
    const std::size_t slot = (first + i) % kMinutePoints;
    copy.times[i] = minuteTimes_[slot];
    for (std::size_t s = 0; s < series; ++s)
      for (int k = 0; k < 3; ++k)
        copy.stats[(s * n + i) * 3 + k] =
            s < kFixed
                ? minuteStats_[(s * kMinutePoints + slot) * 3 + k]
                : usageFromByte(
                      minuteCoreStats_[((s - kFixed) * kMinutePoints + slot) *
                                           3 +
                                       k]);
  }
  if (filling) {
    const std::size_t i = closed;
    copy.times[i] = currentMinute_;
    for (std::size_t s = 0; s < series; ++s) {
      const Accumulator &a = current_[s];
      float *out = &copy.stats[(s * n + i) * 3];
      if (a.count == 0) {
        out[0] = out[1] = out[2] = kAbsent;
      } else {
        out[0] = static_cast<float>(a.min);
        out[1] = static_cast<float>(a.sum / a.count);
        out[2] = static_cast<float>(a.max);
      }
    }
  }
  return copy;
}

} // namespace twk
