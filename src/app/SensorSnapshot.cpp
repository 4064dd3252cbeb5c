#include "app/SensorSnapshot.h"

#include "engine/MonitorEngine.h"
#include "platform/EventLoop.h"
#include "processes/ProcessReader.h"
#include "support/JsonString.h"
#include "support/NumberFormat.h"
#include "support/Utf8.h"

#include <cmath>

namespace twk {

std::shared_ptr<MonitorEngine> SensorSnapshot::engine;

namespace {
constexpr std::size_t kRowsPerCategory = 10;
} // namespace

std::string SensorSnapshot::snapshotHandler(EventLoop &loop) {
  auto document = loop.runOnMainAndWait(&SensorSnapshot::assembleSnapshot);
  if (!document)
    return std::string(kEngineNotStartedBody);
  return std::move(*document);
}

std::string SensorSnapshot::assembleSnapshot() {
  if (!engine)
    return std::string(kEngineNotStartedBody);
  std::string s = engine->snapshotJSON();
  if (!s.empty() && s.back() == '}')
    s.pop_back();
  if (s != "{")
    s += ',';
  s += "\"processes\":";
  s += processes();
  s += '}';
  return s;
}

std::string SensorSnapshot::pingHandler() { return std::string(kPingBody); }

std::string SensorSnapshot::processes() {
  return processes(ProcessReader::shared());
}

std::string SensorSnapshot::processes(const ProcessReader &reader) {
  std::string out = "{";
  bool firstCategory = true;
  for (ProcessCategory category : kAllProcessCategories) {
    if (!firstCategory)
      out += ',';
    firstCategory = false;
    out += '"';
    out += rawValue(category);
    out += "\":[";
    bool firstRow = true;
    for (const TopProcess &row : reader.cached(category, kRowsPerCategory)) {
      if (!firstRow)
        out += ',';
      firstRow = false;
      out += "{\"pid\":";
      out += std::to_string(row.pid);
      out += ",\"name\":";
      out += jsonEscape(row.name);
      out += ",\"value\":";
      appendValue(out, row.value);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::string SensorSnapshot::jsonEscape(std::string_view text) {
  // A name taken from outside may hold bytes that are not UTF-8; they
  // become U+FFFD so the document stays valid.
  std::string out;
  if (utf8::isValid(text))
    appendJsonString(out, text, ControlEscapes::unicode);
  else
    appendJsonString(out, utf8::repair(text), ControlEscapes::unicode);
  return out;
}

void SensorSnapshot::appendValue(std::string &out, double value) {
  // JSON has no form for these; the rankings never hold one.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const double magnitude = std::fabs(value);
  // Fixed notation up to 2^53, where every integer is still exact; beyond
  // that, and below 0.0001, the shortest scientific form.
  const bool fixed =
      value == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  std::string digits;
  if (fixed)
    number::appendFixedShortest(digits, value);
  else
    number::appendScientific(digits, value);
  out += digits;
  if (fixed && digits.find('.') == std::string_view::npos)
    out += ".0";
}

} // namespace twk
