#include "settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace twk {
namespace {

constexpr std::pair<MenuBarMetric, std::string_view> kMetricNames[] = {
    {MenuBarMetric::loadIndex, "loadIndex"},
    {MenuBarMetric::cpuUsage, "cpuUsage"},
    {MenuBarMetric::cpuFreq, "cpuFreq"},
    {MenuBarMetric::gpuUsage, "gpuUsage"},
    {MenuBarMetric::gpuFreq, "gpuFreq"},
    {MenuBarMetric::memoryUsage, "memoryUsage"},
    {MenuBarMetric::network, "network"},
    {MenuBarMetric::disk, "disk"},
    {MenuBarMetric::power, "power"},
    {MenuBarMetric::clock, "clock"},
    {MenuBarMetric::battery, "battery"},
};

// A positive value stays; anything else (0, negative, not finite) becomes
// the default.
double positiveOr(double value, double fallback, bool requireFinite) {
  if (requireFinite && !std::isfinite(value))
    return fallback;
  return value > 0 ? value : fallback;
}

} // namespace

std::string_view rawValue(MenuBarMetric m) {
  return kMetricNames[static_cast<int>(m)].second;
}

std::string_view rawValue(TempUnit u) {
  switch (u) {
  case TempUnit::celsius:
    return "celsius";
  case TempUnit::fahrenheit:
    return "fahrenheit";
  case TempUnit::kelvin:
    return "kelvin";
  }
  return "celsius";
}

std::string_view rawValue(FreqUnit u) {
  return u == FreqUnit::mhz ? "mhz" : "ghz";
}

std::string_view rawValue(AppLanguage l) {
  return l == AppLanguage::english ? "en" : "zh";
}

std::optional<MenuBarMetric> menuBarMetricFromRaw(std::string_view raw) {
  for (const auto &[metric, name] : kMetricNames)
    if (name == raw)
      return metric;
  return std::nullopt;
}

const std::vector<MenuBarMetric> &allMenuBarMetrics() {
  static const std::vector<MenuBarMetric> all = [] {
    std::vector<MenuBarMetric> v;
    for (const auto &[metric, name] : kMetricNames)
      v.push_back(metric);
    return v;
  }();
  return all;
}

std::atomic<AppLanguage> L10n::language_{AppLanguage::chinese};

AppLanguage L10n::language() { return language_.load(); }
void L10n::setLanguage(AppLanguage language) { language_.store(language); }

void ObservationRegistrar::track(const std::function<void()> &read,
                                 Observer onChange) {
  std::vector<Property> seen;
  {
    std::lock_guard lock(mutex_);
    recording_ = &seen;
  }
  read();
  std::lock_guard lock(mutex_);
  recording_ = nullptr;
  auto shared = std::make_shared<Observer>(std::move(onChange));
  for (Property p : seen)
    observers_.emplace_back(p, shared);
}

void ObservationRegistrar::access(Property p) {
  std::lock_guard lock(mutex_);
  if (recording_ &&
      std::find(recording_->begin(), recording_->end(), p) == recording_->end())
    recording_->push_back(p);
}

void ObservationRegistrar::withMutation(Property p,
                                        const std::function<void()> &mutate) {
  std::vector<std::shared_ptr<Observer>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto &[prop, observer] : observers_)
      if (prop == p && std::find(due.begin(), due.end(), observer) == due.end())
        due.push_back(observer);
    // An observer hears of one change only; it tracks again to hear more.
    std::erase_if(observers_, [&](const auto &entry) {
      return std::find(due.begin(), due.end(), entry.second) != due.end();
    });
  }
  for (auto &observer : due)
    (*observer)();
  mutate();
}

SettingsStore::SettingsStore(UserDefaults &d) : defaults_(d) {
  // A non-finite interval would stop or spin the timer; it repairs like 0.
  updateInterval_ = positiveOr(d.doubleForKey("updateInterval"), 1.0, true);

  if (auto stored = d.stringArrayForKey("metricOrder")) {
    for (const auto &raw : *stored)
      if (auto m = menuBarMetricFromRaw(raw))
        metricOrder_.push_back(*m);
    std::vector<MenuBarMetric> missing;
    for (MenuBarMetric m : allMenuBarMetrics())
      if (std::find(metricOrder_.begin(), metricOrder_.end(), m) ==
          metricOrder_.end())
        missing.push_back(m);
    metricOrder_.insert(metricOrder_.end(), missing.begin(), missing.end());
  } else {
    metricOrder_ = allMenuBarMetrics();
  }

  const std::string freq = d.stringForKey("freqUnit").value_or("ghz");
  freqUnit_ = freq == "mhz" ? FreqUnit::mhz : FreqUnit::ghz;

  const std::string temp = d.stringForKey("tempUnit").value_or("celsius");
  tempUnit_ = temp == "fahrenheit" ? TempUnit::fahrenheit
              : temp == "kelvin"   ? TempUnit::kelvin
                                   : TempUnit::celsius;

  if (auto stored = d.stringArrayForKey("enabledMetrics")) {
    for (const auto &raw : *stored)
      if (auto m = menuBarMetricFromRaw(raw))
        enabledMetrics_.insert(*m);
  } else {
    enabledMetrics_ = {MenuBarMetric::loadIndex, MenuBarMetric::cpuUsage,
                       MenuBarMetric::network};
  }

  use24Hour_ = d.objectForKey("use24Hour") ? d.boolForKey("use24Hour") : true;
  iconTextGap_ = positiveOr(d.doubleForKey("iconTextGap"), 3.0, false);
  segmentGap_ = positiveOr(d.doubleForKey("segmentGap"), 6.0, false);

  const std::int64_t n = d.integerForKey("topProcessCount");
  topProcessCount_ = n <= 0 ? 5 : std::min<std::int64_t>(n, 10);

  showProcessSidebar_ = d.objectForKey("showProcessSidebar")
                            ? d.boolForKey("showProcessSidebar")
                            : true;

  language_ = d.stringForKey("language").value_or("zh") == "en"
                  ? AppLanguage::english
                  : AppLanguage::chinese;
  L10n::setLanguage(language_);
  languageVersion_ = 0;
}

double SettingsStore::updateInterval() {
  registrar_.access(ObservationRegistrar::Property::updateInterval);
  return updateInterval_;
}

void SettingsStore::setUpdateInterval(double value) {
  if (value == updateInterval_) {
    updateInterval_ = value;
  } else {
    registrar_.withMutation(ObservationRegistrar::Property::updateInterval,
                            [&] { updateInterval_ = value; });
  }
  defaults_.setDouble("updateInterval", updateInterval());
}

} // namespace twk
