// The helper's own process and host as a test sets them.
#pragma once

#include "platform/SelfProcess.h"

namespace twk::testing {

// Supplies fixed process figures and a host identity through two public optionals that a test may
// overwrite before the code under test reads them.
class FakeSelfProcess final : public SelfProcess {
public:
  std::optional<SelfProcessStats> stats() const override { return stats_; }
  std::optional<HostIdentity> host() const override { return host_; }

  // Filled in by default so both lookups succeed; resetting either optional makes its lookup
  // return nothing.
  std::optional<SelfProcessStats> stats_ =
      SelfProcessStats{.cpuSeconds = 1.25,
                       .residentBytes = 5242880,
                       .virtualBytes = 104857600,
                       .openFds = 12,
                       .maxFds = 524288,
                       .startTimeSeconds = 1766100000.5};
  std::optional<HostIdentity> host_ =
      HostIdentity{"fixture-laptop", "6.1.0-28-amd64", "x86_64"};
};

} // namespace twk::testing
