#include "http/RequestRules.h"

#include "support/Utf8.h"

#include <algorithm>
#include <cctype>

namespace twk {
namespace {

constexpr std::string_view kTokenHeader = "X-TWK-Token: ";

// Calls `line` for every piece of `text` between CR LF pairs, skipping
// empty pieces; stops when `line` returns false.
template <class F> void forEachLine(std::string_view text, F &&line) {
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const auto piece = text.substr(0, end);
    if (!piece.empty() && !line(piece))
      return;
    if (end == std::string_view::npos)
      return;
    text.remove_prefix(end + 2);
  }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimSpaces(std::string_view s) {
  const auto start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos)
    return {};
  const auto end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

} // namespace

// The second space-separated piece of the request line, or "/".
std::string_view requestPath(std::string_view text) {
  std::string_view first;
  forEachLine(text, [&](std::string_view l) {
    first = l;
    return false;
  });
  int index = 0;
  while (!first.empty()) {
    const auto start = first.find_first_not_of(' ');
    if (start == std::string_view::npos)
      break;
    first.remove_prefix(start);
    const auto end = first.find(' ');
    if (index++ == 1)
      return first.substr(0, end);
    if (end == std::string_view::npos)
      break;
    first.remove_prefix(end);
  }
  return "/";
}

// The first line that begins with the token header, with every occurrence
// of the header text removed (one pass, left to right); nothing else is
// trimmed.
std::optional<std::string> presentedToken(std::string_view text) {
  std::optional<std::string> token;
  forEachLine(text, [&](std::string_view l) {
    if (!l.starts_with(kTokenHeader))
      return true;
    std::string t;
    for (auto at = l.find(kTokenHeader); at != std::string_view::npos;
         at = l.find(kTokenHeader)) {
      t.append(l.substr(0, at));
      l.remove_prefix(at + kTokenHeader.size());
    }
    t.append(l);
    token = std::move(t);
    return false;
  });
  return token;
}

std::optional<std::string> bearerToken(std::string_view text) {
  const auto headEnd = text.find("\r\n\r\n");
  text = text.substr(0, headEnd);
  const auto firstBreak = text.find("\r\n");
  if (firstBreak == std::string_view::npos)
    return std::nullopt;
  text.remove_prefix(firstBreak + 2);
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        equalsIgnoringCase(line.substr(0, colon), "Authorization")) {
      const std::string_view value = trimSpaces(line.substr(colon + 1));
      constexpr std::string_view scheme = "Bearer ";
      if (value.size() <= scheme.size() ||
          !equalsIgnoringCase(value.substr(0, scheme.size()), scheme))
        return std::nullopt;
      return std::string(trimSpaces(value.substr(scheme.size())));
    }
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 2);
  }
  return std::nullopt;
}

bool tokensMatch(std::string_view presented, std::string_view expected) {
  // The loop runs over the whole expected token and folds every difference
  // into one value, so the time does not depend on where the first one is.
  unsigned difference = presented.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto p = i < presented.size()
                       ? static_cast<unsigned char>(presented[i])
                       : static_cast<unsigned char>(0);
    difference |= p ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

RequestDecision decideRequest(std::string_view request,
                              const RouteTable &routes) {
  if (request.empty() || !utf8::isValid(request))
    return {RequestOutcome::close};
  const auto route = routes.find(std::string(requestPath(request)));
  if (route == routes.end())
    return {RequestOutcome::notFound};
  if (const auto &expected = route->second.expectedToken) {
    auto token = presentedToken(request);
    if (!token && route->second.acceptsBearerToken)
      token = bearerToken(request);
    if (!token || !tokensMatch(*token, *expected))
      return {RequestOutcome::forbidden};
  }
  return {RequestOutcome::serve, &route->second};
}

} // namespace twk
