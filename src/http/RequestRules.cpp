#include "http/RequestRules.h"

#include "support/Utf8.h"

#include <algorithm>
#include <cctype>

namespace twk {
namespace {

constexpr std::string_view kTokenHeader = "X-TWK-Token: ";
constexpr std::string_view kTokenName = "X-TWK-Token";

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

// The first line that is a token field: its name, in any case, directly
// followed by the colon. Its value loses the spaces and tabs around it, then
// every occurrence of the header text (one pass, left to right).
std::optional<std::string> presentedToken(std::string_view text) {
  std::optional<std::string> token;
  forEachLine(text, [&](std::string_view l) {
    if (l.size() <= kTokenName.size() || l[kTokenName.size()] != ':' ||
        !equalsIgnoringCase(l.substr(0, kTokenName.size()), kTokenName))
      return true;
    l = trimSpaces(l.substr(kTokenName.size() + 1));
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

namespace {

// The length of the longest prefix of `bytes` that does not end inside a
// character: a last character whose bytes stop short, but are the start of
// a well-formed one, is left out. Anything else is kept as it is.
std::size_t withoutCutCharacter(std::string_view bytes) {
  std::size_t lead = bytes.size();
  for (int back = 0; back < 3 && lead > 0; ++back) {
    if ((static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) != 0x80)
      break;
    --lead;
  }
  if (lead == 0)
    return bytes.size();
  --lead;
  const auto first = static_cast<unsigned char>(bytes[lead]);
  const std::size_t length = first >= 0xF0   ? 4
                             : first >= 0xE0 ? 3
                             : first >= 0xC0 ? 2
                                             : 1;
  const std::string_view tail = bytes.substr(lead);
  if (tail.size() >= length)
    return bytes.size();
  // Complete it with continuation bytes: only the second byte's range
  // depends on the first, and these three cover every first byte.
  for (const char second : {'\x80', '\x90', '\xA0'}) {
    std::string whole(tail);
    if (whole.size() == 1)
      whole += second;
    whole.append(length - whole.size(), '\x80');
    if (utf8::isValid(whole))
      return lead;
  }
  return bytes.size();
}

} // namespace

std::optional<std::size_t> requestEnd(std::string_view received,
                                      std::size_t limit) {
  const std::string_view head = received.substr(0, limit);
  std::size_t start = 0;
  while (head.substr(start, 2) == "\r\n")
    start += 2;
  if (const auto blank = head.find("\r\n\r\n", start);
      blank != std::string_view::npos)
    return blank + 4;
  if (received.size() < limit)
    return std::nullopt;
  return withoutCutCharacter(head);
}

bool RequestBytes::take(std::string_view bytes) {
  if (end_)
    return true;
  bytes_.append(bytes.substr(0, room()));
  end_ = requestEnd(bytes_, limit_);
  return end_.has_value();
}

} // namespace twk
