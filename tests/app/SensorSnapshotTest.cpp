// The snapshot document as the route serves it: the engine's snapshot with
// the processes member last, renewed on the main thread, and the route over
// TCP before and after the engine exists.
#include "app/SensorSnapshot.h"

#include "engine/MonitorEngine.h"
#include "http/HTTPServer.h"
#include "metrics/MetricsJson.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "testkit/FakePlatform.h"
#include "testkit/TcpClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::FakeLog;
using testing::FakePlatform;

struct SnapshotFixture : ::testing::Test {
  SnapshotFixture() : settings(defaults) { SensorSnapshot::forgetDocument(); }
  ~SnapshotFixture() override {
    SensorSnapshot::engine.reset();
    SensorSnapshot::forgetDocument();
  }

  std::shared_ptr<MonitorEngine> makeEngine() {
    return MonitorEngine::create(settings, loop, platform.services, log);
  }

  EventLoop loop{1};
  FakePlatform platform;
  FakeLog log;
  JsonFileDefaults defaults;
  SettingsStore settings;
};

TEST_F(SnapshotFixture, DocumentEndsWithTheProcessesMember) {
  EXPECT_EQ(SensorSnapshot::assembleSnapshot(),
            R"({"error":"engine not started"})");

  SensorSnapshot::engine = makeEngine();
  const std::string document = SensorSnapshot::assembleSnapshot();
  const auto json = nlohmann::ordered_json::parse(document);
  const auto snapshotOnly =
      nlohmann::ordered_json::parse(SensorSnapshot::engine->snapshotJSON());
  ASSERT_EQ(snapshotOnly.size(), 11u);
  ASSERT_EQ(json.size(), 12u);
  auto key = json.items().begin();
  for (const auto &[name, value] : snapshotOnly.items()) {
    EXPECT_EQ(key.key(), name);
    EXPECT_EQ(key.value(), value);
    ++key;
  }
  EXPECT_EQ(key.key(), "processes");
  EXPECT_TRUE(
      document.ends_with("\"processes\":" + SensorSnapshot::processes() + "}"));
}

TEST_F(SnapshotFixture, SnapshotThatCannotBeEncodedLeavesTheProcessesAlone) {
  SensorSnapshot::engine = makeEngine();
  SystemSnapshot bad = SensorSnapshot::engine->collectSnapshot();
  bad.power.cpuWatts = std::nan("");
  SensorSnapshot::engine->publish(bad);
  EXPECT_EQ(SensorSnapshot::assembleSnapshot(),
            "{\"processes\":" + SensorSnapshot::processes() + "}");
}

TEST_F(SnapshotFixture, HandlerGivesTheNotStartedBodyWhenTheMainLoopIsGone) {
  std::optional<std::string> body;
  EventLoop loopThatGoes(1);
  std::thread waiter(
      [&] { body = SensorSnapshot::snapshotHandler(loopThatGoes); });
  loopThatGoes.shutdown(); // its main loop never ran
  waiter.join();
  EXPECT_EQ(body, R"({"error":"engine not started"})");
}

TEST_F(SnapshotFixture, RenewedDocumentIsServedWithoutTheMainThread) {
  // Nothing ever runs this loop's main thread: a handler that hopped there
  // would wait for good.
  EventLoop idle(1);
  SensorSnapshot::renewDocument();
  EXPECT_EQ(SensorSnapshot::snapshotHandler(idle),
            R"({"error":"engine not started"})");

  SensorSnapshot::engine = makeEngine();
  SensorSnapshot::renewDocument();
  const std::string first = SensorSnapshot::snapshotHandler(idle);
  EXPECT_EQ(first, SensorSnapshot::assembleSnapshot());

  SystemSnapshot next = SensorSnapshot::engine->collectSnapshot();
  next.memory.usedBytes = 12345;
  SensorSnapshot::engine->publish(next);
  EXPECT_EQ(SensorSnapshot::snapshotHandler(idle), first)
      << "the document changes only when renewed";
  SensorSnapshot::renewDocument();
  const std::string second = SensorSnapshot::snapshotHandler(idle);
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("\"usedBytes\":12345"), std::string::npos);
}

// The route as startup registers it, over TCP, before and after the
// engine exists.
TEST_F(SnapshotFixture, RouteAnswersNotStartedUntilTheEngineExists) {
  LinuxLoopbackSockets sockets;
  HTTPServer server(log, sockets, 0);
  server.routes["/api/snapshot"] = {
      "t", [this] { return SensorSnapshot::snapshotHandler(loop); }};
  server.start();
  ASSERT_TRUE(server.listeningPort());
  std::thread main([this] { loop.runMain(); });
  const std::string get =
      "GET /api/snapshot HTTP/1.1\r\nX-TWK-Token: t\r\n\r\n";

  auto reply = testing::exchange(*server.listeningPort(), get);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ends_with("\r\n\r\n{\"error\":\"engine not started\"}"));

  loop.runOnMainAndWait([this] {
    SensorSnapshot::engine = makeEngine();
    return true;
  });
  reply = testing::exchange(*server.listeningPort(), get);
  ASSERT_TRUE(reply);
  const auto body = reply->substr(reply->find("\r\n\r\n") + 4);
  EXPECT_NE(
      reply->find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
      std::string::npos);
  const auto json = nlohmann::json::parse(body);
  EXPECT_EQ(json.size(), 12u);
  EXPECT_TRUE(decodeSnapshotObject(json));
  EXPECT_EQ(json["processes"].size(), 6u);

  loop.runOnMainAndWait([] {
    SensorSnapshot::engine.reset();
    return true;
  });
  loop.stopMain();
  main.join();
}

} // namespace
} // namespace twk
