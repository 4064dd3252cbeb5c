#include "platform/linux/network/FetchMessages.h"

#include "support/ParseNumber.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace twk {

namespace {

constexpr std::string_view kRequestTag = "twkfetch-request-1";
constexpr std::string_view kResponseTag = "response";
constexpr std::string_view kErrorTag = "error";

void put(std::string &out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Shortest text that reads back as the same double.
std::string doubleText(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

class FieldReader {
public:
  explicit FieldReader(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    std::string_view rest = rest_;
    const auto length = parseLeading<std::size_t>(rest);
    if (!length || rest.empty() || rest.front() != ':' ||
        rest.size() - 1 < *length)
      return std::nullopt;
    const std::string_view field = rest.substr(1, *length);
    rest_ = rest.substr(1 + *length);
    return field;
  }

  template <typename T> std::optional<T> number() {
    const auto field = next();
    return field ? parseWhole<T>(*field) : std::nullopt;
  }

  bool atEnd() const { return rest_.empty(); }

private:
  std::string_view rest_;
};

} // namespace

std::string encodeFetchRequest(const FetchRequest &f) {
  const HTTPRequest &r = f.request;
  const CurlHTTPClient::Options &o = f.options;
  std::string out;
  put(out, kRequestTag);
  put(out, r.method);
  put(out, r.url);
  put(out, r.timeoutSeconds ? doubleText(*r.timeoutSeconds) : "");
  put(out, doubleText(o.timeoutSeconds));
  put(out, doubleText(o.connectTimeoutSeconds));
  put(out, std::to_string(o.maxBodyBytes));
  put(out, o.caFile);
  put(out, o.ignoreEnvironmentProxy ? "1" : "0");
  put(out, std::to_string(r.headers.size()));
  for (const auto &[name, value] : r.headers) {
    put(out, name);
    put(out, value);
  }
  put(out, r.body);
  return out;
}

std::optional<FetchRequest> decodeFetchRequest(std::string_view text) {
  FieldReader in(text);
  FetchRequest f;
  HTTPRequest &r = f.request;
  CurlHTTPClient::Options &o = f.options;
  const auto tag = in.next();
  const auto method = in.next();
  const auto url = in.next();
  const auto timeout = in.next();
  if (tag != kRequestTag || !method || !url || !timeout)
    return std::nullopt;
  r.method = *method;
  r.url = *url;
  if (!timeout->empty()) {
    r.timeoutSeconds = parseWhole<double>(*timeout);
    if (!r.timeoutSeconds)
      return std::nullopt;
  }
  const auto clientTimeout = in.number<double>();
  const auto connectTimeout = in.number<double>();
  const auto maxBody = in.number<std::size_t>();
  const auto caFile = in.next();
  const auto noProxy = in.next();
  const auto headerCount = in.number<std::size_t>();
  if (!clientTimeout || !connectTimeout || !maxBody || !caFile || !noProxy ||
      !headerCount || (*noProxy != "0" && *noProxy != "1"))
    return std::nullopt;
  o.timeoutSeconds = *clientTimeout;
  o.connectTimeoutSeconds = *connectTimeout;
  o.maxBodyBytes = *maxBody;
  o.caFile = *caFile;
  o.ignoreEnvironmentProxy = *noProxy == "1";
  for (std::size_t i = 0; i < *headerCount; ++i) {
    const auto name = in.next();
    const auto value = in.next();
    if (!name || !value)
      return std::nullopt;
    r.headers.emplace_back(*name, *value);
  }
  const auto body = in.next();
  if (!body || !in.atEnd())
    return std::nullopt;
  r.body = *body;
  return f;
}

std::string encodeFetchOutcome(const HTTPOutcome &outcome) {
  std::string out;
  if (outcome.response) {
    put(out, kResponseTag);
    put(out, std::to_string(outcome.response->status));
    put(out, outcome.response->body);
  } else {
    put(out, kErrorTag);
    put(out, outcome.error);
  }
  return out;
}

std::optional<HTTPOutcome> decodeFetchOutcome(std::string_view text) {
  FieldReader in(text);
  const auto tag = in.next();
  HTTPOutcome outcome;
  if (tag == kResponseTag) {
    const auto status = in.number<long>();
    const auto body = in.next();
    if (!status || !body)
      return std::nullopt;
    outcome.response = HTTPResponse{*status, std::string(*body)};
  } else if (tag == kErrorTag) {
    const auto error = in.next();
    if (!error)
      return std::nullopt;
    outcome.error = *error;
  } else {
    return std::nullopt;
  }
  if (!in.atEnd())
    return std::nullopt;
  return outcome;
}

} // namespace twk
