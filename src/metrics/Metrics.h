// The snapshot records: one plain value per metric family, each with its
// defaults, plus the whole snapshot that one sampling pass produces.
#pragma once

#include "support/Time.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace twk {

enum class CoreKind { efficiency, performance, unknown };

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
  bool operator==(const SystemSnapshot &) const = default;

  // A snapshot with every default; `timestamp` and `clock.now` are read from
  // `wallClock`, one reading right after the other.
  static SystemSnapshot makeDefault(const class WallClock &wallClock);
};

} // namespace twk
