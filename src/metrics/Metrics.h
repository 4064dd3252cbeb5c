// The snapshot records: one plain value per metric family, each with its
// defaults, plus the whole snapshot that one sampling pass produces.
#pragma once

#include "support/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace twk {

enum class CoreKind { efficiency, performance, unknown };

// The seconds one processor spent in each mode since boot, as the kernel
// counts them (user includes guest time). For the metrics exposition; not
// part of the JSON document.
struct CPUModeSeconds {
  double user = 0;
  double nice = 0;
  double system = 0;
  double idle = 0;
  double iowait = 0;
  double irq = 0;
  double softirq = 0;
  double steal = 0;
  bool operator==(const CPUModeSeconds &) const = default;
};

// Bytes read and written since boot. For the metrics exposition; not part
// of the JSON document.
struct CumulativeBytes {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  bool operator==(const CumulativeBytes &) const = default;
};

// One power domain the machine measured in a pass: its mean power over the
// pass and the energy counted since the helper started. For the metrics
// exposition; not part of the JSON document.
struct PowerDomainReading {
  double watts = 0;
  double joules = 0;
  bool operator==(const PowerDomainReading &) const = default;
};

struct CPUMetrics {
  std::vector<double> perCoreUsage;
  std::vector<CoreKind> coreKinds;
  double totalUsage = 0;
  double efficiencyFreqMHz = 0;
  double performanceFreqMHz = 0;
  double efficiencyMaxMHz = 0;
  double performanceMaxMHz = 0;
  std::map<std::string, double> perCoreFreqMHz;
  double temperatureC = 0;
  // Per processor, in perCoreUsage's order; empty when the counters were
  // not read.
  std::vector<CPUModeSeconds> perCoreSeconds;
  bool operator==(const CPUMetrics &) const = default;
};

struct MemoryMetrics {
  std::uint64_t totalBytes = 0;
  std::uint64_t usedBytes = 0;
  std::uint64_t appBytes = 0;
  std::uint64_t wiredBytes = 0;
  std::uint64_t compressedBytes = 0;
  std::int64_t pressureLevel = 0;
  double pressureFraction = 0;
  std::uint64_t swapUsedBytes = 0;
  std::uint64_t swapTotalBytes = 0;
  bool operator==(const MemoryMetrics &) const = default;
};

struct NetworkMetrics {
  double uploadBytesPerSecond = 0;
  double downloadBytesPerSecond = 0;
  std::uint64_t totalUploaded = 0;
  std::uint64_t totalDownloaded = 0;
  bool operator==(const NetworkMetrics &) const = default;
};

struct DiskMetrics {
  double readBytesPerSecond = 0;
  double writeBytesPerSecond = 0;
  // Bytes read and written since boot over the counted disks; nothing when
  // the disks could not be looked up.
  std::optional<CumulativeBytes> totalBytes;
  bool operator==(const DiskMetrics &) const = default;
};

struct GPUMetrics {
  double utilization = 0;
  double frequencyMHz = 0;
  double maxFrequencyMHz = 0;
  double temperatureC = 0;
  bool operator==(const GPUMetrics &) const = default;
};

struct BatteryMetrics {
  bool isPresent = false;
  bool isCharging = false;
  bool onACPower = false;
  double level = 0;
  double health = 0;
  std::int64_t cycleCount = 0;
  double maxCapacityWh = 0;
  double designCapacityWh = 0;
  double powerWatts = 0;
  double adapterWatts = 0;
  std::int64_t timeRemainingMinutes = -1;
  bool operator==(const BatteryMetrics &) const = default;
};

struct ClockMetrics {
  Time now;
  bool operator==(const ClockMetrics &) const = default;
};

struct IPMetrics {
  std::string localIPv4;
  std::string publicIP;
  std::string regionFlag;
  std::string regionName;
  bool proxyDetected = false;
  std::string utunGateway;
  bool operator==(const IPMetrics &) const = default;
};

struct PowerMetrics {
  double cpuWatts = 0;
  double gpuWatts = 0;
  double aneWatts = 0;
  double dramWatts = 0;
  double totalWatts = 0;
  double systemWatts = 0;
  double displayWatts = 0;
  // The domains with a source in this pass: the parts ("cpu", "gpu",
  // "ane", "dram", "display"), the package total ("package") and the whole
  // machine ("system"); a domain the machine cannot measure is missing.
  std::map<std::string, PowerDomainReading> measured;
  bool operator==(const PowerMetrics &) const = default;
};

struct LoadIndex {
  double value = 0;
  bool operator==(const LoadIndex &) const = default;
};

struct SystemSnapshot {
  CPUMetrics cpu;
  MemoryMetrics memory;
  NetworkMetrics network;
  DiskMetrics disk;
  GPUMetrics gpu;
  BatteryMetrics battery;
  ClockMetrics clock;
  IPMetrics ip;
  PowerMetrics power;
  LoadIndex load;
  Time timestamp;
  // How long the pass took, by the wall clock (0 when it went back).
  double passSeconds = 0;
  bool operator==(const SystemSnapshot &) const = default;

  // A snapshot with every default; `timestamp` and `clock.now` are read from
  // `wallClock`, one reading right after the other.
  static SystemSnapshot makeDefault(const class WallClock &wallClock);
};

} // namespace twk
