// CPU, GPU, neural-engine and DRAM power from cumulative energy counters
// (differenced over the wall-clock time between two samples), plus the
// whole-system and display power the management controller reports.
#pragma once

#include "metrics/Metrics.h"
#include "platform/Clock.h"
#include "platform/IOReport.h"
#include "power/IOReportLoader.h"
#include "support/Time.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace twk {

class PowerReader {
public:
  // Reads one controller key; -1.0 on failure (SMCPowerRead by default).
  using SMCRead = std::function<double(const char *key)>;

  // Subscribes to the "Energy Model" channels once; a failure is not
  // retried.
  PowerReader(const IOReportLoader &ioReport, const WallClock &clock,
              SMCRead smcRead = {});

  PowerMetrics sample();

  // Energy in millijoules of a counter value with the given unit label:
  // "nJ", "uJ"/"µJ" or, for anything else, millijoules.
  static double millijoules(std::int64_t value,
                            std::optional<std::string_view> unit);

  // The cumulative energy sums of one sample, millijoules.
  struct EnergySums {
    double cpu = 0;
    double gpu = 0;
    double ane = 0;
    double dram = 0;
    double package = 0; // the total the parts belong to, where measured
    bool operator==(const EnergySums &) const = default;
  };
  // The domain ("cpu", "gpu", "ane", "dram", or "package" for the total
  // of a package) a channel's name selects; empty for any other channel.
  static std::string_view domainOf(std::string_view name);
  // Adds one channel's energy to the sum its name selects.
  static void classify(std::string_view name, double millijoules,
                       EnergySums &sums);

private:
  struct Previous {
    EnergySums sums;
    Time time;
  };

  void createSubscription();
  // Records a measured domain and adds its energy over `seconds`.
  void addMeasured(PowerMetrics &m, std::string_view domain, double watts,
                   double seconds);

  const IOReportLoader &ioReport_;
  const WallClock &clock_;
  SMCRead smcRead_;
  std::optional<IOReportSubscription> subscription_;
  std::optional<IOReportChannels> channels_;
  std::optional<Previous> previous_;
  // Joules per measured domain since the reader was created.
  std::map<std::string, double> joules_;
};

} // namespace twk
