// The menu-bar display's settings, read through the helper's own settings
// store so the status line, the tray and the terminal views follow the
// same file and the same repair rules as the helper.
#pragma once

#include "platform/UserDefaults.h"
#include "settings/SettingsStore.h"

#include <cstdint>
#include <set>
#include <vector>

namespace twk {

struct DisplaySettings {
  // The helper's sampling period, in seconds (positive; may be huge).
  double updateInterval = 1.0;
  // Each metric once, in the user's order (a repeated name counts at its
  // first place).
  std::vector<MenuBarMetric> metricOrder = allMenuBarMetrics();
  std::set<MenuBarMetric> enabledMetrics = {MenuBarMetric::loadIndex,
                                            MenuBarMetric::cpuUsage,
                                            MenuBarMetric::network};
  FreqUnit freqUnit = FreqUnit::ghz;
  TempUnit tempUnit = TempUnit::celsius;
  bool use24Hour = true;
  AppLanguage language = AppLanguage::chinese;
  int topProcessCount = 5;
  bool showProcessSidebar = true;

  // The metrics shown, in order: the enabled ones of metricOrder.
  std::vector<MenuBarMetric> shownMetrics() const;

  // What `store` loaded.
  static DisplaySettings fromStore(SettingsStore &store);
  // Loads `defaults` through a SettingsStore of its own.
  static DisplaySettings load(UserDefaults &defaults);
};

} // namespace twk
