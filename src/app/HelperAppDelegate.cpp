#include "app/HelperAppDelegate.h"

#include "app/AccessToken.h"
#include "app/SensorSnapshot.h"
#include "engine/MonitorEngine.h"
#include "processes/ProcessReader.h"

namespace twk {

std::shared_ptr<MonitorEngine> SensorSnapshot::engine;

HelperAppDelegate::HelperAppDelegate(HelperEnvironment env)
    : env_(std::move(env)) {}

bool HelperAppDelegate::applicationDidFinishLaunching() {
  env_.log.out("[TWKHelper] starting on 127.0.0.1:" + std::to_string(env_.port));

  container_ = appGroupContainer(env_.appGroupIdentifier, env_.getEnv);
  if (!container_) {
    env_.log.err("[TWKHelper] App Group " + env_.appGroupIdentifier +
                 " 不可用——entitlements 未生效？");
    return false;
  }

  token_ = chooseToken(*container_, env_.uuids);

  ProcessReader::shared().start();

  settings_ = std::make_unique<SettingsStore>(env_.defaults);

  // The engine comes to life after this sequence has returned, so the
  // server is already listening when it starts.
  SettingsStore &settings = *settings_;
  HelperEnvironment &env = env_;
  env_.loop.postToMain([&settings, &env] {
    auto engine = MonitorEngine::create(settings, env.loop, env.platform, env.log);
    SensorSnapshot::engine = engine;
    engine->start();
  });

  env_.log.out("[TWKHelper] ready");
  return true;
}

} // namespace twk
