// In-memory stand-ins for the platform interfaces.
#pragma once

#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/Log.h"
#include "platform/PlatformServices.h"
#include "platform/PowerSources.h"
#include "platform/Registry.h"
#include "platform/TaskCounters.h"
#include "platform/TemperatureSensors.h"
#include "platform/UuidSource.h"
#include "testkit/FakeNetwork.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace twk::testing {

// A clock that stands where the test puts it; optionally each reading takes
// `readDelay` (to make a sampling pass slow) and counts overlapping readers.
class FakeWallClock final : public WallClock {
public:
  explicit FakeWallClock(Time t = Time{1734441234.561}) : now_(t) {}
  Time now() const override;
  void set(Time t);
  void advance(double seconds);

  std::chrono::milliseconds readDelay{0};
  mutable std::atomic<int> maxConcurrentReaders{0};

private:
  mutable std::mutex mutex_;
  Time now_;
  mutable std::atomic<int> readers_{0};
};

class FakeRegistry final : public Registry {
public:
  std::optional<std::vector<RegistryEntry>>
  matchingServices(std::string_view className) const override;
  // Services of a class; a class never set fails its lookup.
  void set(std::string className, std::vector<RegistryEntry> services);

private:
  std::map<std::string, std::vector<RegistryEntry>, std::less<>> classes_;
};

// Power sources as recorded; either left unset fails its lookup.
class FakePowerSources final : public PowerSources {
public:
  std::optional<PowerSourceList> powerSourceDescriptions() const override {
    return sources;
  }
  std::optional<RegistryDictionary>
  externalPowerAdapterDetails() const override {
    return adapter;
  }
  std::optional<PowerSourceList> sources;
  std::optional<RegistryDictionary> adapter;
};

// Sensors listed in service order; unset, the sensor system cannot be
// reached. Range and same-name rules apply as on a real machine.
class FakeTemperatureSensors final : public TemperatureSensors {
public:
  std::optional<SensorMap> readHIDTemperatures() const override {
    if (!services)
      return std::nullopt;
    return makeSensorMap(*services);
  }
  std::optional<std::vector<SensorReading>> services;
};

// Tick counters as the test sets them; counts the reads (one per sampling
// pass). The next `throwingReads` reads throw, standing in for a fault
// anywhere in a pass.
class FakeProcessorCounters final : public ProcessorCounters {
public:
  std::optional<std::vector<CPUTicks>> processorTicks() const override {
    ++reads;
    if (throwingReads.load() > 0) {
      --throwingReads;
      throw std::runtime_error("counters unreadable");
    }
    return ticks;
  }
  std::optional<std::vector<CPUTicks>> ticks;
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> throwingReads{0};
};

// Sysctl values by name; a name not set is unknown. Records every name
// asked, in order.
class FakeSysctl final : public Sysctl {
public:
  std::optional<std::string> string(std::string_view name) const override;
  std::optional<std::int64_t> integer(std::string_view name) const override;

  std::map<std::string, std::string, std::less<>> strings;
  std::map<std::string, std::int64_t, std::less<>> integers;
  // Read it once the readers are done.
  mutable std::vector<std::string> asked;

private:
  mutable std::mutex askedLock_;
};

// Bundle keys as set (a key not set is unknown) and a fixed system
// version.
class FakeAppInfo final : public AppInfo {
public:
  std::optional<std::string> bundleString(std::string_view key) const override {
    auto it = bundle.find(key);
    if (it == bundle.end())
      return std::nullopt;
    return it->second;
  }
  std::string operatingSystemVersionString() const override {
    return osVersion;
  }
  std::map<std::string, std::string, std::less<>> bundle;
  std::string osVersion = "Version 1.0";
};

// VM figures as the test sets them (all absent at first); counts the
// pressure and swap lookups.
class FakeVMCounters final : public VMCounters {
public:
  std::uint64_t pageSize() const override { return pageSizeBytes; }
  std::optional<VMStatistics> statistics() const override { return stats; }
  std::optional<std::int32_t> pressureLevel() const override;
  std::optional<SwapUsage> swapUsage() const override;

  std::uint64_t pageSizeBytes = 0;
  std::optional<VMStatistics> stats;
  std::optional<std::int32_t> pressure;
  std::optional<SwapUsage> swap;
  mutable int pressureLookups = 0;
  mutable int swapLookups = 0;
};

// An interface list as the test sets it; nothing makes the read fail.
class FakeNetworkInterfaces final : public NetworkInterfaces {
public:
  std::optional<std::vector<InterfaceEntry>> entries() const override {
    return list;
  }
  std::optional<std::vector<InterfaceEntry>> list;
};

// Records every line, per stream: failures among the lines of standard
// output, and also on their own.
class FakeLog final : public Log {
public:
  void out(std::string_view line) override;
  void failure(std::string_view line) override;
  void err(std::string_view line) override;
  void connection(std::string_view line) override;
  std::vector<std::string> outLines() const;
  std::vector<std::string> failureLines() const;
  std::vector<std::string> errLines() const;
  std::vector<std::string> connectionLines() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, failure_, err_, connection_;
};

class FakeUuidSource final : public UuidSource {
public:
  std::string makeUuid() override;
  int made = 0;
};

// Answers each command path with a set output (none: it cannot be started)
// and records every call.
class FakeCommandRunner final : public CommandRunner {
public:
  struct Call {
    std::string path;
    std::vector<std::string> arguments;
    double timeout = 0;
  };
  std::optional<std::string>
  runProcess(const std::string &path, const std::vector<std::string> &arguments,
             double timeout) override;
  void setOutput(const std::string &path, std::optional<std::string> output);
  std::vector<Call> calls() const;
  int callCount(std::string_view path) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> outputs_;
  std::vector<Call> calls_;
};

// Counters per pid; a pid without counters fails its read. Records the pids
// asked, per shim.
class FakeTaskCounters final : public TaskCounters {
public:
  std::int32_t readDiskIO(std::int32_t pid, std::uint64_t *bytesRead,
                          std::uint64_t *bytesWritten) const override;
  void beginTaskPowerRound() override;
  std::int32_t readTaskPower(std::int32_t pid, std::uint64_t *energy,
                             std::uint64_t *gpu, std::uint64_t *user,
                             std::uint64_t *system,
                             std::uint64_t *wakeups) override;
  void setDisk(std::int32_t pid, std::uint64_t read, std::uint64_t written);
  void setEnergy(std::int32_t pid, std::uint64_t nanojoules);
  void forget(std::int32_t pid);
  std::vector<std::int32_t> diskReads() const;
  std::vector<std::int32_t> powerReads() const;
  int powerRounds() const;
  void clearReads();

private:
  mutable std::mutex mutex_;
  std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> disk_;
  std::map<std::int32_t, std::uint64_t> energy_;
  mutable std::vector<std::int32_t> diskReads_, powerReads_;
  int powerRounds_ = 0;
};

// One of each fake, wired into PlatformServices.
struct FakePlatform {
  FakeWallClock clock;
  FakeRegistry registry;
  FakeProcessorCounters processorCounters;
  FakeSysctl sysctl;
  FakeVMCounters vmCounters;
  FakeNetworkInterfaces networkInterfaces;
  FakePowerSources powerSources;
  FakeTemperatureSensors temperatureSensors;
  FakeInterfaceAddresses interfaces;
  FakeProxySettings proxySettings;
  FakeHTTPClient http;
  FakeCommandRunner commands;
  FakeTaskCounters taskCounters;
  PlatformServices services{clock,
                            registry,
                            processorCounters,
                            sysctl,
                            vmCounters,
                            networkInterfaces,
                            powerSources,
                            temperatureSensors,
                            interfaces,
                            proxySettings,
                            http,
                            commands,
                            taskCounters};
};

} // namespace twk::testing
