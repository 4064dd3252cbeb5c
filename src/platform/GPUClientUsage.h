// GPU use from the DRM clients' cumulative counters, per process and per
// device: for the busiest engine, the busy time of the clients between two
// readings ÷ (elapsed time × the engine's capacity), or, where the driver
// counts cycles, busy cycles ÷ elapsed GPU cycles. Keeps the previous
// reading's counters.
#pragma once

#include "platform/GPUClients.h"
#include "support/Time.h"

#include <map>
#include <string>
#include <tuple>

namespace twk {

class GPUClientUsage {
public:
  struct Result {
    // Whether some process had counters in this reading: a DRM client or a
    // driver library's sample.
    bool counted = false;
    // Each process's use, 0 to 1 (0 for a client seen for the first time).
    std::map<std::int32_t, double> byProcess;
    // Each device's use over all its readable clients, by bus address.
    std::map<std::string, double> byDevice;
  };

  // Takes one reading made at `now`. A client shared by several descriptors
  // or processes counts once, for the first process that holds it. A
  // counter lower than before, or a client not seen in the previous
  // reading, starts a new base and adds nothing this time.
  Result update(const GPUClientsReading &reading, Time now);

private:
  struct EngineBase {
    std::uint64_t busyNs = 0;
    std::uint64_t cycles = 0;
    std::uint64_t totalCycles = 0;
  };
  // driver, device, client id, engine
  using Key = std::tuple<std::string, std::string, std::uint64_t, std::string>;
  std::map<Key, EngineBase> previous_;
  Time previousTime_ = Time::distantPast();
  bool hasPrevious_ = false;
};

} // namespace twk
