// CPU usage per logical processor and in total, from the tick counters of
// two consecutive samples, with the kind of every core (efficiency,
// performance or unknown) detected once from the registry's core nodes.
#pragma once

#include "metrics/Metrics.h"
#include "platform/PlatformServices.h"

#include <vector>

namespace twk {

class CPUReader {
public:
  // Detects the core kinds; does not sample.
  explicit CPUReader(const PlatformServices &platform);

  // Fills perCoreUsage, coreKinds, totalUsage and perCoreSeconds; every
  // other field stays at its zero value. Never fails: unreadable counters give
  // an empty record.
  CPUMetrics sample();

  const std::vector<CoreKind> &coreKinds() const { return coreKinds_; }

  // The kinds of the core nodes under the first "AppleARMPE" service,
  // ordered by core number; the performance-level counts decide when no
  // node names a kind.
  static std::vector<CoreKind> detectCoreKinds(const Registry &registry,
                                               const Sysctl &sysctl);
  // Efficiency cores, then performance cores, as many as the
  // "hw.perflevelN" values count; empty when they count none.
  static std::vector<CoreKind> perfLevelFallback(const Sysctl &sysctl);

private:
  const ProcessorCounters &counters_;
  std::vector<CoreKind> coreKinds_;
  std::vector<CPUTicks> previousTicks_;
};

} // namespace twk
