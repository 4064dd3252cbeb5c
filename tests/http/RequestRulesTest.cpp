#include "http/RequestRules.h"

#include <gtest/gtest.h>

#include <string>

namespace twk {
namespace {

constexpr std::string_view kToken = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

std::string request(std::string_view line, std::string_view headers = {}) {
  return std::string(line) + "\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "\r\n";
}

std::string tokenHeader(std::string_view token = kToken) {
  return "X-TWK-Token: " + std::string(token) + "\r\n";
}

std::string bearer(std::string_view scheme = "Bearer ",
                   std::string_view token = kToken) {
  return "Authorization: " + std::string(scheme) + std::string(token) + "\r\n";
}

TEST(RequestRulesTest, DecidesWhatEachRequestGets) {
  const RouteTable routes = {
      {"/api/ping", {std::string(kToken), {}}},
      {"/metrics", {std::string(kToken), {}, "text/plain", true}},
      {"/open", {std::nullopt, {}}},
  };
  using enum RequestOutcome;
  const struct {
    const char *name;
    std::string request;
    RequestOutcome outcome;
    const char *route = nullptr; // the path served, for serve
  } kCases[] = {
      {"good request", request("GET /api/ping HTTP/1.1", tokenHeader()), serve,
       "/api/ping"},
      {"any method", request("DELETE /api/ping HTTP/1.1", tokenHeader()), serve,
       "/api/ping"},
      {"open route without a token", request("GET /open HTTP/1.1"), serve,
       "/open"},
      {"missing token", request("GET /api/ping HTTP/1.1"), forbidden},
      {"wrong token", request("GET /api/ping HTTP/1.1", tokenHeader("nope")),
       forbidden},
      {"token one character short",
       request("GET /api/ping HTTP/1.1", tokenHeader(kToken.substr(1))),
       forbidden},
      {"token one character long",
       request("GET /api/ping HTTP/1.1",
               tokenHeader(std::string(kToken) + "0")),
       forbidden},
      {"empty token", request("GET /api/ping HTTP/1.1", tokenHeader("")),
       forbidden},
      {"header name in lower case",
       request("GET /api/ping HTTP/1.1",
               "x-twk-token: " + std::string(kToken) + "\r\n"),
       serve, "/api/ping"},
      {"spaces and tabs around the value",
       request("GET /api/ping HTTP/1.1",
               "X-TWK-Token:\t  " + std::string(kToken) + " \t\r\n"),
       serve, "/api/ping"},
      {"no space after the colon",
       request("GET /api/ping HTTP/1.1",
               "X-TWK-Token:" + std::string(kToken) + "\r\n"),
       serve, "/api/ping"},
      {"space before the colon",
       request("GET /api/ping HTTP/1.1",
               "X-TWK-Token : " + std::string(kToken) + "\r\n"),
       forbidden},
      {"token in another case",
       request("GET /api/ping HTTP/1.1",
               "X-TWK-Token: 3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n"),
       forbidden},
      {"first of two token headers decides",
       request("GET /api/ping HTTP/1.1", tokenHeader("nope") + tokenHeader()),
       forbidden},
      {"bearer token where accepted",
       request("GET /metrics HTTP/1.1", bearer()), serve, "/metrics"},
      {"bearer header and scheme in any case",
       request("GET /metrics HTTP/1.1",
               "AUTHORIZATION: bEARER " + std::string(kToken) + "\r\n"),
       serve, "/metrics"},
      {"token header where bearer is accepted",
       request("GET /metrics HTTP/1.1", tokenHeader()), serve, "/metrics"},
      {"a wrong token header is not rescued by a bearer",
       request("GET /metrics HTTP/1.1", tokenHeader("nope") + bearer()),
       forbidden},
      {"bearer where only the header counts",
       request("GET /api/ping HTTP/1.1", bearer()), forbidden},
      {"another scheme", request("GET /metrics HTTP/1.1", bearer("Basic ")),
       forbidden},
      {"wrong bearer", request("GET /metrics HTTP/1.1", bearer("Bearer ", "x")),
       forbidden},
      {"query string is part of the path",
       request("GET /api/ping?x=1 HTTP/1.1", tokenHeader()), notFound},
      {"unknown path with the token",
       request("GET /nothing HTTP/1.1", tokenHeader()), notFound},
      {"paths match byte for byte",
       request("GET /API/PING HTTP/1.1", tokenHeader()), notFound},
      {"method alone", "GET\r\n\r\n", notFound},
      {"request line of spaces", "   \r\n" + tokenHeader(), notFound},
      {"empty lines before the request line",
       "\r\n\r\n" + request("GET /api/ping HTTP/1.1", tokenHeader()), serve,
       "/api/ping"},
      {"bare line feeds make one line",
       "GET /api/ping HTTP/1.1\n" + tokenHeader() + "\n", forbidden},
      {"nothing read", "", close},
      {"not UTF-8", request("GET /open HTTP/1.1", "X: \xFF\r\n"), close},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const RequestDecision d = decideRequest(c.request, routes);
    EXPECT_EQ(d.outcome, c.outcome);
    if (c.outcome == serve)
      EXPECT_EQ(d.route, &routes.at(c.route));
    else
      EXPECT_EQ(d.route, nullptr);
  }
}

TEST(RequestRulesTest, RequestPathIsTheRequestLinesSecondPiece) {
  const struct {
    std::string request;
    std::string_view path;
  } kCases[] = {
      {"GET /a HTTP/1.1\r\n\r\n", "/a"},
      {"GET /a", "/a"},
      {"  GET   /a   HTTP/1.1\r\n", "/a"},
      {"GET /a?b=c#d HTTP/1.1\r\n", "/a?b=c#d"},
      {"\r\n\r\nGET /a HTTP/1.1\r\n", "/a"},
      {"GET\tx /a\r\n", "/a"},
      {"GET\r\nX /b\r\n", "/"},
      {"GET", "/"},
      {"", "/"},
      {"     ", "/"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(requestPath(c.request), c.path);
  }
}

TEST(RequestRulesTest, PresentedAndBearerTokens) {
  const struct {
    const char *name;
    std::string request;
    std::optional<std::string> presented;
    std::optional<std::string> bearer;
  } kCases[] = {
      {"none", request("GET / HTTP/1.1"), std::nullopt, std::nullopt},
      {"header value trimmed of spaces and tabs",
       request("GET /", "X-TWK-Token:  t \t\r\n"), "t", std::nullopt},
      {"header name in any case", request("GET /", "x-twk-TOKEN:t\r\n"), "t",
       std::nullopt},
      {"spaces inside the value kept", request("GET /", "X-TWK-Token: a b\r\n"),
       "a b", std::nullopt},
      {"a longer name is another field",
       request("GET /", "X-TWK-Tokens: t\r\n"), std::nullopt, std::nullopt},
      {"every occurrence of the header text removed",
       request("GET /", "X-TWK-Token: aX-TWK-Token: b\r\n"), "ab",
       std::nullopt},
      {"the header must begin the line",
       request("GET /", " X-TWK-Token: t\r\n"), std::nullopt, std::nullopt},
      {"header in the body counts", request("GET /") + "\r\nX-TWK-Token: t",
       "t", std::nullopt},
      {"bearer trimmed of spaces and tabs",
       request("GET /", "Authorization: \tBearer  t \t\r\n"), std::nullopt,
       "t"},
      {"first Authorization field decides",
       request("GET /",
               "Authorization: Basic x\r\nAuthorization: Bearer t\r\n"),
       std::nullopt, std::nullopt},
      {"bearer without credentials",
       request("GET /", "Authorization: Bearer \r\n"), std::nullopt,
       std::nullopt},
      {"bearer in the body does not count",
       request("GET /") + "Authorization: Bearer t", std::nullopt,
       std::nullopt},
      {"the request line is no header", "Authorization: Bearer t\r\n\r\n",
       std::nullopt, std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presentedToken(c.request), c.presented);
    EXPECT_EQ(bearerToken(c.request), c.bearer);
  }
}

TEST(RequestRulesTest, RequestEndsAtTheBlankLineOrAtTheLimit) {
  const struct {
    const char *name;
    std::string received;
    std::size_t limit;
    std::optional<std::size_t> end;
  } kCases[] = {
      {"nothing yet", "", 64, std::nullopt},
      {"headers still coming", "GET / HTTP/1.1\r\nHost: x\r\n", 64,
       std::nullopt},
      {"blank line ends the headers", "GET / HTTP/1.1\r\n\r\n", 64, 18},
      {"what follows the blank line is not part of it",
       "GET /\r\n\r\nX-TWK-Token: t", 64, 9},
      {"empty lines before the request line do not end it", "\r\n\r\n\r\n", 64,
       std::nullopt},
      {"request after empty lines", "\r\n\r\nGET /\r\n\r\n", 64, 13},
      {"bare line feeds never end it", "GET /\n\n", 64, std::nullopt},
      {"at the limit without a blank line", "GET /aaaaaaaaaa", 8, 8},
      {"blank line straddling the limit", "GET /\r\n\r\n", 8, 8},
      {"two-byte character straddling the limit", "GET /a\xC3\xA9", 7, 6},
      {"three-byte character straddling the limit", "GET /\xE2\x82\xAC", 7, 5},
      {"four-byte character, three of its bytes in", "GET\xF0\x9F\x98\x80", 6,
       3},
      {"character ending at the limit", "GET /a\xC3\xA9", 8, 8},
      {"an ill-formed tail is kept, to be refused", "GET /a\xE0\x80", 8, 8},
      {"a stray continuation byte is kept", "GET /aa\x80", 8, 8},
      {"a lead byte no character starts with is kept", "GET /aa\xF8", 8, 8},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requestEnd(c.received, c.limit), c.end);
  }
}

TEST(RequestRulesTest, RequestBytesGiveTheSameRequestHoweverSplit) {
  const std::string kRequests[] = {
      request("GET /api/ping HTTP/1.1", tokenHeader()),
      "\r\n\r\n" + request("GET /a HTTP/1.1") + "body",
      "GET /aaaaaa\xC3\xA9 and more",
      "GET /a\n\n",
      "GET /\r\n\r\nXYZ",
  };
  for (const auto &whole : kRequests) {
    RequestBytes all(12);
    all.take(whole);
    for (std::size_t a = 0; a <= whole.size(); ++a)
      for (std::size_t b = a; b <= whole.size(); ++b) {
        SCOPED_TRACE(whole + " split at " + std::to_string(a) + ", " +
                     std::to_string(b));
        RequestBytes pieces(12);
        pieces.take(std::string_view(whole).substr(0, a));
        pieces.take(std::string_view(whole).substr(a, b - a));
        pieces.take(std::string_view(whole).substr(b));
        EXPECT_EQ(pieces.complete(), all.complete());
        EXPECT_EQ(pieces.request(), all.request());
        EXPECT_EQ(pieces.room(), all.room());
      }
  }
  RequestBytes bytes(12);
  EXPECT_EQ(bytes.room(), 12u);
  EXPECT_FALSE(bytes.take("GET /"));
  EXPECT_EQ(bytes.room(), 7u);
  EXPECT_TRUE(bytes.take("\r\n\r\nrest"));
  EXPECT_EQ(bytes.room(), 0u);
  EXPECT_EQ(bytes.request(), "GET /\r\n\r\n");
}

TEST(RequestRulesTest, TokensMatchExactly) {
  const struct {
    std::string presented;
    bool matches;
  } kCases[] = {
      {std::string(kToken), true},
      {"", false},
      {std::string(kToken.substr(0, kToken.size() - 1)), false},
      {std::string(kToken) + "0", false},
      {"4F2504E0-4F89-11D3-9A0C-0305E82C3301", false},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3302", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.presented);
    EXPECT_EQ(tokensMatch(c.presented, kToken), c.matches);
  }
  EXPECT_TRUE(tokensMatch("", ""));
}

} // namespace
} // namespace twk
