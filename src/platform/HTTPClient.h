// An asynchronous HTTP client: a request goes out off the caller's thread
// and its completion receives the response (status and body) or the reason
// there is none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twk {

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, as "Name: value".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Overall time limit of this request; the client's own when absent.
  std::optional<double> timeoutSeconds;
};

struct HTTPResponse {
  long status = 0;
  std::string body;
};

// A response, or an error text when the request produced none (no
// connection, time-out, TLS failure, refused by the client).
struct HTTPOutcome {
  std::optional<HTTPResponse> response;
  std::string error;
};

using HTTPCompletion = std::function<void(HTTPOutcome)>;

class HTTPClient {
public:
  virtual ~HTTPClient() = default;
  // Starts the request and returns at once. The completion runs exactly
  // once, on the client's own thread, never inside send().
  virtual void send(HTTPRequest request, HTTPCompletion completion) = 0;
};

} // namespace twk
