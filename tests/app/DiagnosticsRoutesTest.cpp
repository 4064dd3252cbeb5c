#include "app/SensorSnapshot.h"

#include "diagnostics/DiagnosticsCollector.h"
#include "platform/linux/network/CurlHTTPClient.h"
#include "testkit/FakePlatform.h"
#include "testkit/LocalHTTPSServer.h"
#include "testkit/TcpClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace twk {
namespace {

using testing::FakeAppInfo;
using testing::FakePlatform;
using testing::LocalHTTPSServer;

struct ReportRouteFixture : ::testing::Test {
  CurlHTTPClient::Options trusting() const {
    CurlHTTPClient::Options o;
    o.caFile = server.certificateFile().string();
    o.ignoreEnvironmentProxy = true;
    return o;
  }

  FakePlatform platform;
  FakeAppInfo app;
  DiagnosticsCollector collector{DiagnosticsSources{
      platform.clock, platform.sysctl, app, platform.registry}};
  LocalHTTPSServer server;
  CurlHTTPClient http{trusting()};
};

TEST_F(ReportRouteFixture, PostsAFreshReportAndAnswersTheOutcome) {
  const std::string stale = collector.collect(false);
  platform.clock.advance(5);
  const struct {
    long status;
    std::string body;
  } kCases[] = {{200, R"({"status":"sent"})"},
                {204, R"({"error":"server returned 204"})"},
                {500, R"({"error":"server returned 500"})"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.status);
    server.setHandler([&c](const std::string &) {
      return LocalHTTPSServer::Reply{c.status, "ignored", false};
    });
    EXPECT_EQ(SensorSnapshot::reportHandler(collector, http,
                                            server.url("/api/diagnostics")),
              c.body);
  }

  // Each upload carried the report just built, which is now the cached one.
  const std::string fresh = collector.collect(false);
  EXPECT_NE(fresh, stale);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string &request = requests.back();
  EXPECT_TRUE(request.starts_with("POST /api/diagnostics HTTP/1.1\r\n"))
      << request;
  EXPECT_NE(request.find("\r\nContent-Type: text/plain\r\n"),
            std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(fresh.size()) +
                         "\r\n"),
            std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + fresh));
}

TEST_F(ReportRouteFixture, TransportFailureGivesItsEscapedDescription) {
  const std::string body = SensorSnapshot::reportHandler(
      collector, http,
      "https://127.0.0.1:" + std::to_string(testing::freePort()) +
          "/api/diagnostics");
  const auto json = nlohmann::json::parse(body, nullptr, false);
  ASSERT_TRUE(json.is_object()) << body;
  ASSERT_EQ(json.size(), 1u) << body;
  ASSERT_TRUE(json["error"].is_string()) << body;
  const std::string error = json["error"];
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(body, "{\"error\":" + SensorSnapshot::jsonEscape(error) + "}");
  EXPECT_EQ(server.acceptedConnections(), 0u);
}

TEST_F(ReportRouteFixture, UntrustedCertificateIsATransportFailure) {
  CurlHTTPClient::Options systemOptions;
  systemOptions.ignoreEnvironmentProxy = true;
  CurlHTTPClient systemTrust(systemOptions);
  const std::string body = SensorSnapshot::reportHandler(
      collector, systemTrust, server.url("/api/diagnostics"));
  EXPECT_TRUE(body.starts_with("{\"error\":\"")) << body;
  EXPECT_EQ(body.find("server returned"), std::string::npos) << body;
  EXPECT_TRUE(server.requests().empty()) << "no request on an unverified peer";
}

TEST(ReportRoute, UnusableAddressSendsNothing) {
  FakePlatform platform;
  FakeAppInfo app;
  DiagnosticsCollector collector(DiagnosticsSources{
      platform.clock, platform.sysctl, app, platform.registry});
  const std::string before = collector.collect(false);
  platform.clock.advance(1);
  for (const char *url :
       {"https:///api/diagnostics", "", "not a url", "https://"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(SensorSnapshot::reportHandler(collector, platform.http, url),
              R"({"error":"invalid url"})");
  }
  EXPECT_EQ(platform.http.requestCount(), 0u);
  // The report was still built afresh.
  EXPECT_NE(collector.collect(false), before);
}

TEST(ReportRoute, UploadAddressFromTheBuildOrTheEnvironment) {
  EXPECT_EQ(SensorSnapshot::diagnosticsURL(nullptr, "diag.example.com"),
            "https://diag.example.com/api/diagnostics");
  EXPECT_EQ(SensorSnapshot::diagnosticsURL("", "diag.example.com"),
            "https://diag.example.com/api/diagnostics");
  EXPECT_EQ(SensorSnapshot::diagnosticsURL("https://127.0.0.1:9/x", "h"),
            "https://127.0.0.1:9/x");
  // A build that names no host can send nothing.
  testing::FakeHTTPClient http;
  EXPECT_EQ(SensorSnapshot::uploadReport(
                http, SensorSnapshot::diagnosticsURL(nullptr, ""), "report"),
            R"({"error":"invalid url"})");
  EXPECT_EQ(http.requestCount(), 0u);
}

TEST(ReportRoute, DiagnosticsRouteServesTheCache) {
  FakePlatform platform;
  FakeAppInfo app;
  DiagnosticsCollector collector(DiagnosticsSources{
      platform.clock, platform.sysctl, app, platform.registry});
  const std::string first = SensorSnapshot::diagnosticsHandler(collector);
  EXPECT_TRUE(first.starts_with("=== Tarnwick Diagnostics ===\n"));
  platform.clock.advance(60);
  EXPECT_EQ(SensorSnapshot::diagnosticsHandler(collector), first);
}

} // namespace
} // namespace twk
