#include "ctl/BarOutput.h"

#include "display/MenuBarSegments.h"
#include "display/Popover.h"
#include "display/Words.h"

#include "support/JsonString.h"
#include "support/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace twk {
namespace {

std::string dump(const nlohmann::ordered_json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string joinedLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &l : lines) {
    if (!text.empty())
      text += '\n';
    text += l;
  }
  return text;
}

double load(const SnapshotDocument &d) {
  const double v = d.snapshot.load.value;
  return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0);
}

// `text` as a JSON string, valid UTF-8 whatever it held.
void appendText(std::string &out, std::string_view text) {
  if (utf8::isValid(text))
    appendJsonString(out, text);
  else
    appendJsonString(out, utf8::repair(text));
}

std::string downText(const DisplaySettings &settings) {
  return "TWK " + std::string(word(Word::helperDown, settings.language));
}

} // namespace

std::string plainBarLine(const SnapshotDocument &d,
                         const DisplaySettings &settings,
                         const LocalTimeOf &localTime) {
  return statusLine(menuBarSegments(d.snapshot, settings, localTime));
}

std::string plainDownLine(const DisplaySettings &settings) {
  return downText(settings);
}

std::string waybarObject(const SnapshotDocument &d,
                         const DisplaySettings &settings,
                         const LocalTimeOf &localTime) {
  // Written directly, once per update: four members, two of them strings.
  const double l = load(d);
  std::string out;
  out.reserve(2048);
  out += "{\"text\":";
  appendText(out, markupEscaped(plainBarLine(d, settings, localTime)));
  out += ",\"tooltip\":";
  appendText(out, markupEscaped(joinedLines(popoverLines(d, settings))));
  out += ",\"class\":\"";
  out += l >= 0.9 ? "critical" : (l >= 0.7 ? "warning" : "normal");
  out += "\",\"percentage\":";
  out += std::to_string(static_cast<int>(std::lround(l * 100)));
  out += '}';
  return out;
}

std::string waybarDownObject(std::string_view reason,
                             const DisplaySettings &settings) {
  nlohmann::ordered_json j;
  j["text"] = markupEscaped(downText(settings));
  j["tooltip"] = markupEscaped(reason);
  j["class"] = "disconnected";
  j["percentage"] = 0;
  return dump(j);
}

std::string i3barHeader() { return "{\"version\":1}\n[\n"; }

std::string i3barBlocks(const SnapshotDocument &d,
                        const DisplaySettings &settings,
                        const LocalTimeOf &localTime, bool first) {
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const Segment &s : menuBarSegments(d.snapshot, settings, localTime)) {
    nlohmann::ordered_json b;
    b["name"] = rawValue(s.metric);
    b["full_text"] = s.text;
    if (s.urgent)
      b["urgent"] = true;
    blocks.push_back(std::move(b));
  }
  return (first ? "" : ",") + dump(blocks);
}

std::string i3barDownBlocks(std::string_view /*reason*/,
                            const DisplaySettings &settings, bool first) {
  nlohmann::ordered_json b;
  b["name"] = "helper";
  b["full_text"] = downText(settings);
  return (first ? "" : ",") + dump(nlohmann::ordered_json::array({b}));
}

std::string markupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::chrono::milliseconds nextRetryDelay(std::chrono::milliseconds previous) {
  if (previous.count() <= 0)
    return std::chrono::milliseconds(500);
  return std::min(previous * 2, kMaxRetryDelay);
}

double heldInterval(double interval) {
  if (!std::isfinite(interval) || !(interval > 0))
    return 1.0;
  return std::clamp(interval, 0.2, 60.0);
}

std::chrono::milliseconds streamStallLimit(double interval, double seenGap,
                                           std::chrono::milliseconds deadline) {
  double pass = heldInterval(interval);
  if (std::isfinite(seenGap) && seenGap > pass)
    pass = std::min(seenGap, 60.0);
  return std::chrono::milliseconds(std::llround(pass * 3000)) + deadline;
}

std::chrono::milliseconds nextUpdateDelay(double snapshotTime, double now,
                                          double interval) {
  const double held = heldInterval(interval);
  // A quarter second after the next pass leaves it time to be published.
  constexpr double kAfterPass = 0.25;
  double wait = snapshotTime + held + kAfterPass - now;
  // A stamp from the future (the clocks disagree) or none: one interval.
  if (!std::isfinite(wait) || wait > held + kAfterPass || snapshotTime <= 0)
    wait = held;
  wait = std::max(wait, 0.2);
  return std::chrono::milliseconds(std::llround(wait * 1000));
}

} // namespace twk
