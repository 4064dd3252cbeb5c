// What the HTTP server does with the bytes of one request, decided without
// a socket: the path the request line asks for, the token it presents, and
// from those and the route table the response it gets.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

inline constexpr std::string_view kJsonContentType = "application/json";

struct HTTPRoute {
  // The token a request must carry; none means the route is open.
  std::optional<std::string> expectedToken;
  // The response body. Runs on a thread of its own and may block.
  std::function<std::string()> handler;
  // The Content-Type of the 200 response.
  std::string contentType = std::string(kJsonContentType);
  // Whether "Authorization: Bearer TOKEN" also proves the token, for
  // clients that cannot send a header of their own choosing.
  bool acceptsBearerToken = false;
  // Further header lines of the 200 response, each ending in CR LF.
  std::string extraHeaders = {};
};

// Path (matched byte for byte) to route.
using RouteTable = std::map<std::string, HTTPRoute>;

// The second space-separated piece of the first line (lines end in CR LF,
// empty ones skipped), or "/" when there is none.
std::string_view requestPath(std::string_view request);

// The first line that begins with "X-TWK-Token: ", with every occurrence of
// that text removed; nothing when no line begins with it.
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

// The decision for the request `request` (the bytes of its one read).
RequestDecision decideRequest(std::string_view request,
                              const RouteTable &routes);

} // namespace twk
