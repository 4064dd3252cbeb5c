// What the HTTP server does with the bytes of one request, decided without
// a socket: where the request ends as its bytes arrive, the path the request
// line asks for, the token it presents, and from those and the route table
// the response it gets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

inline constexpr std::string_view kJsonContentType = "application/json";
// A stream of JSON documents, one per line.
inline constexpr std::string_view kStreamContentType = "application/x-ndjson";

// A request is judged on at most this many bytes; the rest is never read.
inline constexpr std::size_t kMaxRequestBytes = 16384;

struct HTTPRoute {
  // The token a request must carry; none means the route is open.
  std::optional<std::string> expectedToken;
  // The response body. Runs on a handler thread and may block, unless
  // mayBlock says it never does.
  std::function<std::string()> handler;
  // The Content-Type of the 200 response.
  std::string contentType = std::string(kJsonContentType);
  // Whether "Authorization: Bearer TOKEN" also proves the token, for
  // clients that cannot send a header of their own choosing.
  bool acceptsBearerToken = false;
  // Further header lines of the 200 response, each ending in CR LF.
  std::string extraHeaders = {};
  // Whether the handler may block (wait for another thread, a child, the
  // network). One that never does, answering from memory, runs where the
  // request was read, without a hop to a handler thread.
  bool mayBlock = true;
  // Whether the response is a stream: a head without Content-Length, then
  // one line per text, the handler's first (or the text last published for
  // the path, once there is one), then each text HTTPServer::publish() hands
  // the path, until either side closes. The handler's text is asked for only
  // while nothing has been published.
  bool stream = false;
};

// Path (matched byte for byte) to route.
using RouteTable = std::map<std::string, HTTPRoute>;

// The second space-separated piece of the first line (lines end in CR LF,
// empty ones skipped), or "/" when there is none.
std::string_view requestPath(std::string_view request);

// The value of the first line that is an "X-TWK-Token" field (the name in
// any case, directly followed by the colon), without the spaces and tabs
// around it and with every occurrence of "X-TWK-Token: " removed; nothing
// when no line is one.
std::optional<std::string> presentedToken(std::string_view request);

// The credentials of the first Authorization header field when it uses the
// Bearer scheme, trimmed of spaces and tabs. Header names and the scheme
// are case-insensitive; only the header section, up to the first empty
// line, is read. Nothing when the first such field is of another scheme.
std::optional<std::string> bearerToken(std::string_view request);

// True when `presented` equals `expected`. Takes the same time wherever the
// two first differ: every byte of `expected` is compared.
bool tokensMatch(std::string_view presented, std::string_view expected);

// What a request gets.
enum class RequestOutcome {
  close,     // no response: empty, or not UTF-8
  notFound,  // 404: no route has the path
  forbidden, // 403: the route's token was not presented
  serve,     // the route's handler answers
};

struct RequestDecision {
  RequestOutcome outcome = RequestOutcome::close;
  // The route to serve; set only for RequestOutcome::serve.
  const HTTPRoute *route = nullptr;
};

// The decision for the request `request` (its bytes as RequestBytes
// gives them).
RequestDecision decideRequest(std::string_view request,
                              const RouteTable &routes);

// Where a request ends within the bytes received so far: just past the
// empty line that closes its header section (empty lines before the request
// line do not count), or, with no such line within the first `limit` bytes
// and at least `limit` received, at `limit`, cut back to the last whole
// UTF-8 character when one straddles it. Nothing while the request may
// still go on.
std::optional<std::size_t> requestEnd(std::string_view received,
                                      std::size_t limit = kMaxRequestBytes);

// One connection's request as its bytes arrive, in reads of any size: the
// same bytes give the same request however they were split.
class RequestBytes {
public:
  explicit RequestBytes(std::size_t limit = kMaxRequestBytes) : limit_(limit) {}

  // How many more bytes may be read: what the limit leaves, none once the
  // request is complete.
  std::size_t room() const {
    return end_ ? 0 : limit_ - std::min(limit_, bytes_.size());
  }
  // Takes the next bytes read (at most room() of them are kept). True once
  // the request is complete.
  bool take(std::string_view bytes);
  bool complete() const { return end_.has_value(); }
  // Bytes taken so far.
  std::size_t received() const { return bytes_.size(); }
  // The request to judge: through its end once complete; before that (the
  // peer stopped sending, or the deadline passed) everything taken.
  std::string_view request() const {
    return std::string_view(bytes_).substr(0, end_.value_or(bytes_.size()));
  }

private:
  std::size_t limit_;
  std::string bytes_;
  std::optional<std::size_t> end_;
};

} // namespace twk
