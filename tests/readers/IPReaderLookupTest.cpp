// The public lookup end to end: the reader, the libcurl client and a real
// HTTPS server on 127.0.0.1 with a certificate made for this test.
#include "readers/IPReader.h"

#include "platform/linux/network/CurlHTTPClient.h"
#include "testkit/CompletionRecorder.h"
#include "testkit/FakeNetwork.h"
#include "testkit/FakePlatform.h"
#include "testkit/LocalHTTPSServer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::CompletionRecorder;
using testing::LocalHTTPSServer;
using testing::ObservedHTTPClient;

constexpr auto kWait = std::chrono::seconds(30);

const IPReader::CachedPublicInfo kGood{
    "198.51.100.4", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "Germany"};

CurlHTTPClient::Options clientOptions(const LocalHTTPSServer &server) {
  CurlHTTPClient::Options o;
  o.caFile = server.certificateFile().string();
  o.ignoreEnvironmentProxy = true;
  o.timeoutSeconds = 1.0;
  o.connectTimeoutSeconds = 1.0;
  o.maxInFlight = 2;
  return o;
}

struct LookupFixture : ::testing::Test {
  void reply(long status, std::string body, bool hold = false) {
    server.setHandler([=](const std::string &) {
      return LocalHTTPSServer::Reply{status, body, hold};
    });
  }

  // One sample that starts a lookup; waits for its completion and runs the
  // main-thread work it left. The public fields as cached afterwards.
  IPReader::CachedPublicInfo lookUp() {
    clock.advance(61);
    const std::size_t before = done.entries().size();
    reader.sample();
    EXPECT_TRUE(done.waitFor(before + 1, kWait)) << "lookup never completed";
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mainMutex);
      tasks.swap(mainTasks);
    }
    for (auto &t : tasks)
      t();
    return reader.cachedPublicInfo();
  }

  LocalHTTPSServer server;
  CurlHTTPClient curl{clientOptions(server)};
  CompletionRecorder done;
  ObservedHTTPClient http{curl, done};
  testing::FakeInterfaceAddresses interfaces;
  testing::FakeProxySettings proxy;
  testing::FakeWallClock clock;
  std::mutex mainMutex;
  std::vector<std::function<void()>> mainTasks;
  IPReader reader{interfaces,
                  proxy,
                  http,
                  clock,
                  [this](std::function<void()> task) {
                    std::lock_guard lock(mainMutex);
                    mainTasks.push_back(std::move(task));
                  },
                  server.url("/")};
};

TEST_F(LookupFixture, AGoodAnswerFillsTheCacheAndFailuresKeepIt) {
  reply(
      200,
      R"({"ip":"198.51.100.4","success":true,"type":"IPv4","country":"Germany","country_code":"DE","city":"Berlin"})");
  EXPECT_EQ(lookUp(), kGood);
  const std::string request = server.requests().at(0);
  EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u) << request;

  const struct {
    const char *name;
    long status;
    const char *body;
    bool hold;
  } kFailures[] = {
      {"malformed", 200, R"({"success":true,"ip":)", false},
      {"success false", 200, R"({"success":false,"message":"rate limited"})",
       false},
      {"a 500 with an error page", 500, "<h1>Internal Server Error</h1>",
       false},
      {"never answers", 200, "", true},
  };
  for (const auto &c : kFailures) {
    SCOPED_TRACE(c.name);
    reply(c.status, c.body, c.hold);
    EXPECT_EQ(lookUp(), kGood);
    EXPECT_EQ(reader.sample().publicIP, kGood.cachedPublicIP);
  }
  EXPECT_EQ(curl.inFlight(), 0u);
}

// The status code is not examined: a good body fills the cache even when
// it comes with a 500.
TEST_F(LookupFixture, AGoodBodyWithStatus500IsAnAnswer) {
  reply(
      500,
      R"({"success":true,"ip":"198.51.100.4","country_code":"de","country":"Germany"})");
  EXPECT_EQ(lookUp(), kGood);
}

TEST_F(LookupFixture, SampleNeverWaitsForTheLookup) {
  // The server never answers, so the lookup can only end at its time limit.
  reply(200, "", /*hold=*/true);
  const IPMetrics m = reader.sample();
  EXPECT_TRUE(done.entries().empty()) << "sample() waited for the lookup";
  EXPECT_EQ(m.publicIP, "");
  ASSERT_TRUE(done.waitFor(1, kWait));
  EXPECT_FALSE(done.entries()[0].outcome.response);
}

} // namespace
} // namespace twk
