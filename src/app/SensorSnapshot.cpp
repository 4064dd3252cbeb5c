#include "app/SensorSnapshot.h"

#include "diagnostics/DiagnosticsCollector.h"
#include "engine/MonitorEngine.h"
#include "platform/EventLoop.h"
#include "platform/HTTPClient.h"
#include "processes/ProcessReader.h"
#include "support/JsonString.h"
#include "support/NumberFormat.h"
#include "support/URL.h"
#include "support/Utf8.h"

#include <cmath>
#include <future>
#include <mutex>

namespace twk {

std::shared_ptr<MonitorEngine> SensorSnapshot::engine;

namespace {
constexpr std::size_t kRowsPerCategory = 10;
} // namespace

namespace {

// The document as last renewed on the main thread, read by any handler.
std::mutex documentLock;
std::shared_ptr<const std::string> renewedDocument;

std::shared_ptr<const std::string> keptDocument() {
  std::lock_guard lock(documentLock);
  return renewedDocument;
}

void keepDocument(std::shared_ptr<const std::string> document) {
  {
    std::lock_guard lock(documentLock);
    renewedDocument.swap(document);
  }
  // The old document is freed here, outside the lock.
}

} // namespace

void SensorSnapshot::renewDocument() {
  keepDocument(std::make_shared<const std::string>(assembleSnapshot()));
}

void SensorSnapshot::forgetDocument() { keepDocument(nullptr); }

std::string SensorSnapshot::snapshotHandler(EventLoop &loop) {
  if (const auto kept = keptDocument())
    return *kept;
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

std::string
SensorSnapshot::diagnosticsHandler(DiagnosticsCollector &collector) {
  return collector.collect(false);
}

std::string SensorSnapshot::reportHandler(DiagnosticsCollector &collector,
                                          HTTPClient &http,
                                          std::string_view url) {
  return uploadReport(http, url, collector.collect(true));
}

std::string SensorSnapshot::uploadReport(HTTPClient &http, std::string_view url,
                                         std::string text) {
  if (!isUsableURL(url))
    return std::string(kInvalidURLBody);
  HTTPRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {{"Content-Type", "text/plain"}};
  // The report is UTF-8 already; stray bytes become U+FFFD.
  request.body = utf8::isValid(text) ? std::move(text) : utf8::repair(text);
  request.timeoutSeconds = kReportUploadTimeoutSeconds;

  // The client completes every request exactly once, at the latest when its
  // time limit ends it.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = outcome->get_future();
  http.send(std::move(request), [outcome](HTTPOutcome done) {
    if (!done.response)
      outcome->set_value("{\"error\":" + jsonEscape(done.error) + "}");
    else if (done.response->status != 200)
      outcome->set_value("{\"error\":\"server returned " +
                         std::to_string(done.response->status) + "\"}");
    else
      outcome->set_value(std::string(kReportSentBody));
  });
  try {
    return result.get();
  } catch (const std::future_error &) {
    // A client torn down with the request still open.
    return "{\"error\":" + jsonEscape("request abandoned") + "}";
  }
}

std::string SensorSnapshot::diagnosticsURL(const char *override,
                                           std::string_view host) {
  if (override && *override)
    return override;
  return "https://" + std::string(host) + "/api/diagnostics";
}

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
  number::appendShortestDecimal(out, value);
}

} // namespace twk
