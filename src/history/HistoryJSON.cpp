#include "history/HistoryJSON.h"

#include "history/HistorySeries.h"
#include "support/NumberFormat.h"

#include <charconv>
#include <cmath>

namespace twk {
namespace {

void appendFloat(std::string &out, float v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

// Pass times to the millisecond, as the snapshot's timestamp is written.
void appendTime(std::string &out, double t) {
  number::appendShortest(out, std::round(t * 1000) / 1000);
}

void appendKey(std::string &out, std::size_t series) {
  out += '"';
  if (series < kHistorySeries.size())
    out += kHistorySeries[series].key;
  else
    out += perCoreSeriesKey(series - kHistorySeries.size());
  out += "\":";
}

template <class Point>
std::string document(double interval, std::size_t seriesCount,
                     std::size_t points, std::size_t bytesPerPoint,
                     Point point) {
  std::string out;
  out.reserve(64 + seriesCount * (40 + points * bytesPerPoint));
  out += "{\"interval\":";
  number::appendShortest(out, interval);
  out += ",\"series\":{";
  for (std::size_t s = 0; s < seriesCount; ++s) {
    if (s > 0)
      out += ',';
    appendKey(out, s);
    out += '[';
    bool first = true;
    for (std::size_t i = 0; i < points; ++i) {
      if (!point(out, s, i, first))
        continue;
      first = false;
    }
    out += ']';
  }
  out += "}}";
  return out;
}

} // namespace

std::string passHistoryJSON(const PassHistory &history) {
  return document(
      history.interval, history.seriesCount(), history.times.size(), 26,
      [&](std::string &out, std::size_t s, std::size_t i, bool first) {
        const float v = history.value(s, i);
        if (!std::isfinite(v))
          return false;
        if (!first)
          out += ',';
        out += '[';
        appendTime(out, history.times[i]);
        out += ',';
        appendFloat(out, v);
        out += ']';
        return true;
      });
}

std::string minuteHistoryJSON(const MinuteHistory &history) {
  return document(
      60, history.seriesCount(), history.times.size(), 40,
      [&](std::string &out, std::size_t s, std::size_t i, bool first) {
        const float mean = history.stat(s, i, 1);
        if (!std::isfinite(mean))
          return false;
        if (!first)
          out += ',';
        out += '[';
        number::appendShortest(out, history.times[i]);
        for (int k = 0; k < 3; ++k) {
          out += ',';
          appendFloat(out, history.stat(s, i, k));
        }
        out += ']';
        return true;
      });
}

} // namespace twk
