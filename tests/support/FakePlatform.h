// In-memory stand-ins for the platform interfaces.
#pragma once

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PlatformServices.h"
#include "platform/Registry.h"
#include "platform/linux/RandomUuid.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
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

// Tick counters as the test sets them; nothing makes the read fail.
class FakeProcessorCounters final : public ProcessorCounters {
public:
  std::optional<std::vector<CPUTicks>> processorTicks() const override {
    return ticks;
  }
  std::optional<std::vector<CPUTicks>> ticks;
};

// Sysctl values by name; a name not set is unknown. Records every name
// asked, in order.
class FakeSysctl final : public Sysctl {
public:
  std::optional<std::string> string(std::string_view name) const override;
  std::optional<std::int64_t> integer(std::string_view name) const override;

  std::map<std::string, std::string, std::less<>> strings;
  std::map<std::string, std::int64_t, std::less<>> integers;
  mutable std::vector<std::string> asked;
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

// Records every line, per stream.
class FakeLog final : public Log {
public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void system(std::string_view line) override;
  std::vector<std::string> outLines() const;
  std::vector<std::string> errLines() const;
  std::vector<std::string> systemLines() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_, system_;
};

class FakeUuidSource final : public UuidSource {
public:
  std::string makeUuid() override;
  int made = 0;
};

// One of each fake, wired into PlatformServices.
struct FakePlatform {
  FakeWallClock clock;
  FakeRegistry registry;
  FakeProcessorCounters processorCounters;
  FakeSysctl sysctl;
  FakeVMCounters vmCounters;
  FakeNetworkInterfaces networkInterfaces;
  PlatformServices services{clock,  registry,   processorCounters,
                            sysctl, vmCounters, networkInterfaces};
};

} // namespace twk::testing
