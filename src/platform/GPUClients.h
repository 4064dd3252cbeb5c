// Per-process GPU counters: the cumulative engine counters each DRM client
// (an open GPU device) reports, and per-process utilisation samples from a
// GPU driver's management library. The sources only read; rates come from
// GPUClientUsage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twk {

// One engine of one client, as the kernel's client statistics give it.
struct DRMEngineCounters {
  std::string name;                    // "render", "gfx", "rcs", ...
  std::optional<std::uint64_t> busyNs; // busy time in nanoseconds
  std::uint64_t capacity = 1; // engines of this class the busy time spans
  std::optional<std::uint64_t> cycles;      // busy GPU cycles
  std::optional<std::uint64_t> totalCycles; // GPU cycles elapsed meanwhile
  bool operator==(const DRMEngineCounters &) const = default;
};

// One DRM client: a device opened by a process, identified on its device by
// the client id.
struct DRMClientCounters {
  std::string driver; // "i915", "xe", "amdgpu", ...
  std::string pdev;   // the device's bus address, "0000:03:00.0"
  std::uint64_t clientId = 0;
  std::vector<DRMEngineCounters> engines;
  bool operator==(const DRMClientCounters &) const = default;
};

// A client read from one descriptor of a process. Several descriptors may
// name the same client.
struct ProcessDRMClient {
  std::int32_t pid = 0;
  DRMClientCounters client;
};

// A process's utilisation (0 to 1) as a driver library measured it.
struct ProcessGPUSample {
  std::int32_t pid = 0;
  double utilization = 0;
};

struct GPUClientsReading {
  std::vector<ProcessDRMClient> clients;
  std::vector<ProcessGPUSample> samples;
};

// Both reads are safe from any thread and give nothing where nothing can
// be read.
class GPUClientSource {
public:
  virtual ~GPUClientSource() = default;
  // The DRM clients' counters now.
  virtual std::vector<ProcessDRMClient> readDRMClients() const = 0;
  // The library's per-process samples taken since the previous call: only
  // one caller (the process sampler) should ask for them.
  virtual std::vector<ProcessGPUSample> readProcessSamples() const {
    return {};
  }
};

} // namespace twk
