#include "display/DisplaySettings.h"

#include <algorithm>

namespace twk {

std::vector<MenuBarMetric> DisplaySettings::shownMetrics() const {
  std::vector<MenuBarMetric> shown;
  for (MenuBarMetric m : metricOrder)
    if (enabledMetrics.contains(m) &&
        std::find(shown.begin(), shown.end(), m) == shown.end())
      shown.push_back(m);
  return shown;
}

DisplaySettings DisplaySettings::fromStore(SettingsStore &store) {
  DisplaySettings s;
  s.updateInterval = store.updateInterval();
  s.metricOrder.clear();
  for (MenuBarMetric m : store.metricOrder())
    if (std::find(s.metricOrder.begin(), s.metricOrder.end(), m) ==
        s.metricOrder.end())
      s.metricOrder.push_back(m);
  s.enabledMetrics = store.enabledMetrics();
  s.freqUnit = store.freqUnit();
  s.tempUnit = store.tempUnit();
  s.use24Hour = store.use24Hour();
  s.language = store.language();
  s.topProcessCount = static_cast<int>(store.topProcessCount());
  s.showProcessSidebar = store.showProcessSidebar();
  return s;
}

DisplaySettings DisplaySettings::load(UserDefaults &defaults) {
  SettingsStore store(defaults);
  return fromStore(store);
}

} // namespace twk
