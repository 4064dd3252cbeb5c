// An engine on the fakes, its passes on a queue whose time the test moves:
// nothing sleeps, every pass runs on the test's thread.
#pragma once

#include "engine/MonitorEngine.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "testkit/FakePlatform.h"
#include "testkit/FakeTaskQueue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace twk::testing {

struct EngineFixture : ::testing::Test {
  explicit EngineFixture(double interval = 1.0)
      : defaults(nlohmann::json{{"updateInterval", interval}}),
        settings(defaults) {}

  std::shared_ptr<MonitorEngine> makeEngine() {
    return MonitorEngine::create(settings, EngineQueues{queue, queue->alarms()},
                                 platform.services, log, getEnv);
  }

  std::shared_ptr<FakeTaskQueue> queue = std::make_shared<FakeTaskQueue>();
  FakePlatform platform;
  FakeLog log;
  JsonFileDefaults defaults;
  SettingsStore settings;
  std::map<std::string, std::string> env;
  GetEnv getEnv = [this](const char *name) -> const char * {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
};

} // namespace twk::testing
