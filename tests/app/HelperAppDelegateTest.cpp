#include "app/HelperAppDelegate.h"

#include "app/SensorSnapshot.h"
#include "engine/MonitorEngine.h"
#include "platform/JsonFileDefaults.h"
#include "processes/ProcessReader.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

namespace twk {
namespace {

using namespace testing;

struct StartupFixture : ::testing::Test {
  ~StartupFixture() override {
    SensorSnapshot::engine.reset();
    // Background work may still use the fakes below.
    loop.shutdown();
  }

  HelperEnvironment environment() {
    return HelperEnvironment{loop, platform.services, log, defaults, uuids,
                             [this](const char *name) -> const char * {
                               auto it = env.find(name);
                               return it == env.end() ? nullptr : it->second.c_str();
                             },
                             "TEAM.com.example.shared"};
  }

  void drainMain() {
    loop.postToMain([this] { loop.stopMain(); });
    loop.runMain();
  }

  EventLoop loop{1};
  FakePlatform platform;
  FakeLog log;
  JsonFileDefaults defaults;
  FakeUuidSource uuids;
  TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(StartupFixture, StartsInOrderAndCreatesTheEngineAfterReturning) {
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"[TWKHelper] starting on 127.0.0.1:18932",
                                      "[TWKHelper] ready"}));
  EXPECT_FALSE(SensorSnapshot::engine) << "the engine comes after startup returns";
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "group"));
  EXPECT_EQ(readWholeFile(dir.path() / "group" / "helper-token"), delegate.token());

  drainMain();
  ASSERT_TRUE(SensorSnapshot::engine);
  EXPECT_EQ(log.outLines().back(), "[TWK] engine.start 调用");
  for (const auto &line : log.outLines())
    EXPECT_EQ(line.find(delegate.token()), std::string::npos) << "token logged";
}

TEST_F(StartupFixture, ContainerFromXdgDataHome) {
  env["XDG_DATA_HOME"] = (dir.path() / "data").string();
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  const auto container = dir.path() / "data" / "TEAM.com.example.shared";
  EXPECT_EQ(delegate.container(), container);
  EXPECT_EQ(std::filesystem::status(container).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(StartupFixture, UnavailableContainerStopsStartup) {
  // A plain file where the container should be.
  env["TWK_APP_GROUP_CONTAINER"] = dir.write("not-a-dir", "x").string();
  HelperAppDelegate delegate(environment());
  EXPECT_FALSE(delegate.applicationDidFinishLaunching());
  EXPECT_EQ(log.errLines(),
            (std::vector<std::string>{
                "[TWKHelper] App Group TEAM.com.example.shared 不可用——entitlements 未生效？"}));
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"[TWKHelper] starting on 127.0.0.1:18932"}));
  drainMain();
  EXPECT_FALSE(SensorSnapshot::engine);
}

TEST_F(StartupFixture, StartsTheProcessSampler) {
  // The sampler is process-wide, so its sources must outlive every test.
  static FakePlatform samplerPlatform;
  static EventLoop samplerLoop{1};
  ProcessReader::shared().configure(
      ProcessSources{samplerPlatform.commands, samplerPlatform.taskCounters,
                     samplerPlatform.clock, {}},
      samplerLoop.makeSerialQueue());
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  EXPECT_TRUE(ProcessReader::shared().started());
}

} // namespace
} // namespace twk
