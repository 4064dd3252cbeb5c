// The helper's own process, as the standard process metrics describe it,
// and the identity of the host it runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace twk {

struct SelfProcessStats {
  double cpuSeconds = 0; // user and system time
  std::uint64_t residentBytes = 0;
  std::uint64_t virtualBytes = 0;
  std::uint64_t openFds = 0;
  std::optional<std::uint64_t> maxFds; // nothing when unlimited
  double startTimeSeconds = 0;         // since 1970
  bool operator==(const SelfProcessStats &) const = default;
};

struct HostIdentity {
  std::string nodename;
  std::string release;
  std::string machine;
  bool operator==(const HostIdentity &) const = default;
};

class SelfProcess {
public:
  virtual ~SelfProcess() = default;
  // Nothing when the process cannot read its own figures.
  virtual std::optional<SelfProcessStats> stats() const = 0;
  virtual std::optional<HostIdentity> host() const = 0;
};

} // namespace twk
