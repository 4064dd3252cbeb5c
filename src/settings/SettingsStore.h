// The user's sampling and menu-bar settings, loaded once from the user
// defaults with every missing or out-of-range value repaired.
#pragma once

#include "platform/UserDefaults.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace twk {

enum class MenuBarMetric {
  loadIndex,
  cpuUsage,
  cpuFreq,
  gpuUsage,
  gpuFreq,
  memoryUsage,
  network,
  disk,
  power,
  clock,
  battery,
};
enum class TempUnit { celsius, fahrenheit, kelvin };
enum class FreqUnit { ghz, mhz };
enum class AppLanguage { chinese, english };

// Raw values and parsing (exact, case-sensitive) of the enumerations; the
// case lists are in declaration order.
std::string_view rawValue(MenuBarMetric m);
std::string_view rawValue(TempUnit u);
std::string_view rawValue(FreqUnit u);
std::string_view rawValue(AppLanguage l);
std::optional<MenuBarMetric> menuBarMetricFromRaw(std::string_view raw);
const std::vector<MenuBarMetric> &allMenuBarMetrics();

// The process-wide interface language.
struct L10n {
  static AppLanguage language();
  static void setLanguage(AppLanguage language);

private:
  static std::atomic<AppLanguage> language_;
};

// Records which properties observers read and tells them of changes. An
// observer is called once, before the next change of a property it read.
class ObservationRegistrar {
public:
  enum class Property { updateInterval };
  using Observer = std::function<void()>;

  // Runs `read`; every property read inside it is tracked, and `onChange`
  // runs (once) when one of them is about to change.
  void track(const std::function<void()> &read, Observer onChange);
  void access(Property p);
  void withMutation(Property p, const std::function<void()> &mutate);

private:
  std::mutex mutex_;
  std::vector<std::pair<Property, std::shared_ptr<Observer>>> observers_;
  std::vector<Property> *recording_ = nullptr;
};

class SettingsStore {
public:
  explicit SettingsStore(UserDefaults &defaults);

  double updateInterval();
  void setUpdateInterval(double value);

  const std::vector<MenuBarMetric> &metricOrder() const { return metricOrder_; }
  const std::set<MenuBarMetric> &enabledMetrics() const {
    return enabledMetrics_;
  }
  bool use24Hour() const { return use24Hour_; }
  FreqUnit freqUnit() const { return freqUnit_; }
  TempUnit tempUnit() const { return tempUnit_; }
  double iconTextGap() const { return iconTextGap_; }
  double segmentGap() const { return segmentGap_; }
  std::int64_t topProcessCount() const { return topProcessCount_; }
  bool showProcessSidebar() const { return showProcessSidebar_; }
  AppLanguage language() const { return language_; }
  std::int64_t languageVersion() const { return languageVersion_; }

  ObservationRegistrar &registrar() { return registrar_; }

private:
  UserDefaults &defaults_;
  double updateInterval_;
  std::vector<MenuBarMetric> metricOrder_;
  std::set<MenuBarMetric> enabledMetrics_;
  bool use24Hour_;
  FreqUnit freqUnit_;
  TempUnit tempUnit_;
  double iconTextGap_;
  double segmentGap_;
  std::int64_t topProcessCount_;
  bool showProcessSidebar_;
  AppLanguage language_;
  std::int64_t languageVersion_ = 0;
  ObservationRegistrar registrar_;
};

} // namespace twk
