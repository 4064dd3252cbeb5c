// The application's process-wide state shared with the routes.
#pragma once

#include <memory>

namespace twk {

class MonitorEngine;

struct SensorSnapshot {
  // The one engine; absent until startup has created it. Main thread only.
  static std::shared_ptr<MonitorEngine> engine;
};

} // namespace twk
