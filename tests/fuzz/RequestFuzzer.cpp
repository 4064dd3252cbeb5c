// The server's request rules and response framing on arbitrary bytes, and
// the request as it arrives: sent whole, in two and in three pieces cut at
// points drawn from the input, it must be decided the same.
#include "FuzzInput.h"

#include "http/HTTPServer.h"
#include "http/RequestRules.h"
#include "support/Utf8.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Where the input is cut: points spread by a hash of the bytes themselves,
// so every input has its own and a crash replays exactly.
std::size_t cutPoint(std::string_view bytes, std::uint64_t salt) {
  std::uint64_t h = 1469598103934665603ull ^ salt;
  for (const char c : bytes)
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::size_t>(h % (bytes.size() + 1));
}

twk::RequestBytes received(std::string_view whole,
                           std::initializer_list<std::size_t> cuts,
                           std::size_t limit) {
  twk::RequestBytes bytes(limit);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    bytes.take(whole.substr(from, cut - from));
    from = cut;
  }
  bytes.take(whole.substr(from));
  return bytes;
}

} // namespace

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

  // A small limit as well, so inputs of any size reach it.
  for (const std::size_t limit : {twk::kMaxRequestBytes, std::size_t{24}}) {
    const auto whole = received(request, {}, limit);
    TWK_FUZZ_CHECK(whole.request().size() <= limit);
    // Always complete once the limit is reached.
    if (size >= limit)
      TWK_FUZZ_CHECK(whole.complete());
    const auto a = cutPoint(request, 1);
    const auto b = cutPoint(request, 2);
    for (const auto &split :
         {received(request, {a}, limit),
          received(request, {std::min(a, b), std::max(a, b)}, limit)}) {
      TWK_FUZZ_CHECK(split.complete() == whole.complete());
      TWK_FUZZ_CHECK(split.request() == whole.request());
      const auto d = twk::decideRequest(split.request(), kRoutes);
      const auto w = twk::decideRequest(whole.request(), kRoutes);
      TWK_FUZZ_CHECK(d.outcome == w.outcome && d.route == w.route);
    }
  }

  const std::string response = twk::successResponse(request);
  TWK_FUZZ_CHECK(twk::utf8::isValid(response));
  return 0;
}
