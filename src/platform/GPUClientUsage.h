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
#include <unordered_map>
#include <vector>

namespace twk {

class GPUClientUsage {
public:
  struct Result {
    // Whether some process had counters in this reading: a DRM client with
    // engine counters or a driver library's sample.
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
    std::string name;
    std::uint64_t busyNs = 0;
    std::uint64_t cycles = 0;
    std::uint64_t totalCycles = 0;
  };
  // A client is its id on its device (a bus address, unique across
  // drivers).
  struct ClientKey {
    std::uint64_t clientId;
    std::string pdev;
    bool operator==(const ClientKey &) const = default;
  };
  struct ClientKeyHash {
    std::size_t operator()(const ClientKey &k) const {
      return std::hash<std::string>()(k.pdev) ^
             static_cast<std::size_t>(k.clientId * 0x9e3779b97f4a7c15u);
    }
  };
  using Bases =
      std::unordered_map<ClientKey, std::vector<EngineBase>, ClientKeyHash>;
  Bases previous_;
  Bases current_; // reused between readings
  Time previousTime_ = Time::distantPast();
  bool hasPrevious_ = false;
};

} // namespace twk
