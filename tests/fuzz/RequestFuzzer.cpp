// The server's request rules and response framing on arbitrary bytes.
#include "FuzzInput.h"

#include "http/HTTPServer.h"
#include "http/RequestRules.h"
#include "support/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const auto request = twk::fuzz::text(data, size);
  const std::string_view path = twk::requestPath(request);
  // The path is a piece of the request itself, or the fallback.
  TWK_FUZZ_CHECK(path == "/" || (path.data() >= request.data() &&
                                 path.data() + path.size() <=
                                     request.data() + request.size()));
  TWK_FUZZ_CHECK(path.find(' ') == std::string_view::npos);
  if (const auto token = twk::presentedToken(request)) {
    // Removing every occurrence of the header text may join a CR and a LF
    // that stood apart on the line, so a token may hold a line break; it
    // then matches no real token.
    TWK_FUZZ_CHECK(token->size() < size);
    TWK_FUZZ_CHECK(twk::tokensMatch(*token, *token));
  }
  if (const auto bearer = twk::bearerToken(request))
    TWK_FUZZ_CHECK(bearer->size() < size);

  // A route the request may name, guarded or open, and one it may not.
  static const twk::RouteTable kRoutes = {
      {"/api/ping", {std::string("T"), {}}},
      {"/metrics", {std::string("T"), {}, "text/plain", true}},
      {"/open", {std::nullopt, {}}},
  };
  const auto decision = twk::decideRequest(request, kRoutes);
  const auto route = kRoutes.find(std::string(path));
  switch (decision.outcome) {
  case twk::RequestOutcome::close:
    TWK_FUZZ_CHECK(request.empty() || !twk::utf8::isValid(request));
    break;
  case twk::RequestOutcome::notFound:
    TWK_FUZZ_CHECK(route == kRoutes.end());
    break;
  case twk::RequestOutcome::forbidden:
    TWK_FUZZ_CHECK(route != kRoutes.end() && route->second.expectedToken);
    break;
  case twk::RequestOutcome::serve:
    TWK_FUZZ_CHECK(route != kRoutes.end() && decision.route == &route->second);
    break;
  }

  const std::string response = twk::successResponse(request);
  TWK_FUZZ_CHECK(twk::utf8::isValid(response));
  return 0;
}
