#include "engine/MonitorEngine.h"

#include "engine/EngineFixture.h"
#include "metrics/MetricsJson.h"
#include "testkit/FakeIOReport.h"

#include <gtest/gtest.h>

#include <cmath>

// The current snapshot's document, and what reaches the snapshot from
// outside a pass: the public address, the environment.
namespace twk {
namespace {

using testing::EngineFixture;

TEST_F(EngineFixture, NonFiniteSnapshotRendersAsEmptyObjectUntilReplaced) {
  auto engine = makeEngine();
  SystemSnapshot bad = engine->collectSnapshot();
  bad.cpu.perCoreUsage = {std::nan("")};
  engine->publish(bad);
  EXPECT_EQ(engine->snapshotJSON(), "{}");
  engine->publish(engine->collectSnapshot());
  EXPECT_TRUE(decodeSnapshot(engine->snapshotJSON()));
}

TEST_F(EngineFixture, InvalidUtf8TextIsRepairedInTheDocument) {
  auto engine = makeEngine();
  SystemSnapshot s = engine->collectSnapshot();
  s.ip.regionName = "bad \xFF byte";
  engine->publish(s);
  const std::string doc = engine->snapshotJSON();
  EXPECT_NE(doc.find("bad \xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(decodeSnapshot(doc));
}

TEST_F(EngineFixture, IdentitySlotNeverWaitsForThePublicLookup) {
  platform.interfaces.set(std::vector{testing::ipv4("en0", "192.168.1.20"),
                                      testing::ipv4("utun3", "10.8.0.2")});
  auto engine = makeEngine();
  const SystemSnapshot first = engine->collectSnapshot();
  EXPECT_EQ(first.ip.localIPv4, "192.168.1.20");
  EXPECT_EQ(first.ip.utunGateway, "10.8.0.2");
  EXPECT_TRUE(first.ip.proxyDetected);
  EXPECT_EQ(first.ip.publicIP, "");
  // The pass returned with its lookup still unanswered.
  EXPECT_EQ(platform.http.pendingCount(), 1u);

  // The answer reaches the cache through the passes' queue.
  ASSERT_TRUE(platform.http.answerNext(
      200,
      R"({"success":true,"ip":"203.0.113.7","country_code":"DE","country":"Germany"})"));
  EXPECT_EQ(engine->collectSnapshot().ip.publicIP, "");
  queue->runReady();
  const SystemSnapshot later = engine->collectSnapshot();
  EXPECT_EQ(later.ip.publicIP, "203.0.113.7");
  EXPECT_EQ(later.ip.regionName, "Germany");
}

// The channel dump is asked of the environment the engine is given, never
// of the process's own.
TEST_F(EngineFixture, ChannelDumpFollowsTheGivenEnvironment) {
  using testing::stateChannel;
  testing::FakeIOReport io;
  io.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      stateChannel("ECPU", {}), stateChannel("PCPU", {})};
  platform.services.ioReport = &io.bindings();
  ::setenv("TWK_DUMP_IOREPORT_CHANNELS", "1", 1);
  for (const bool dump : {false, true}) {
    SCOPED_TRACE(dump);
    env.clear();
    if (dump)
      env["TWK_DUMP_IOREPORT_CHANNELS"] = "1";
    testing::FakeLog dumpLog;
    auto engine = MonitorEngine::create(settings, EngineQueues{queue, {}},
                                        platform.services, dumpLog, getEnv);
    io.scriptWindow(
        io.subscriptionsMade(),
        {stateChannel("ECPU", {{"V0", 1}}), stateChannel("PCPU", {{"V0", 1}})});
    engine->collectSnapshot();
    const auto lines = dumpLog.outLines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "==== IOReport channels ===="),
        dump ? 1 : 0);
  }
  ::unsetenv("TWK_DUMP_IOREPORT_CHANNELS");
}

} // namespace
} // namespace twk
