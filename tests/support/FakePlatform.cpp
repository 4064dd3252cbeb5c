#include "support/FakePlatform.h"

#include <algorithm>
#include <thread>

namespace twk::testing {

Time FakeWallClock::now() const {
  const int active = ++readers_;
  int seen = maxConcurrentReaders.load();
  while (active > seen && !maxConcurrentReaders.compare_exchange_weak(seen, active)) {
  }
  if (readDelay.count() > 0)
    std::this_thread::sleep_for(readDelay);
  Time t;
  {
    std::lock_guard lock(mutex_);
    t = now_;
  }
  --readers_;
  return t;
}

void FakeWallClock::set(Time t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

void FakeWallClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ = now_ + seconds;
}

std::optional<std::vector<RegistryEntry>>
FakeRegistry::matchingServices(std::string_view className) const {
  auto it = classes_.find(className);
  if (it == classes_.end())
    return std::nullopt;
  return it->second;
}

void FakeRegistry::set(std::string className, std::vector<RegistryEntry> services) {
  classes_[std::move(className)] = std::move(services);
}

std::optional<std::string> FakeSysctl::string(std::string_view name) const {
  asked.emplace_back(name);
  auto it = strings.find(name);
  if (it == strings.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> FakeSysctl::integer(std::string_view name) const {
  asked.emplace_back(name);
  auto it = integers.find(name);
  if (it == integers.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::int32_t> FakeVMCounters::pressureLevel() const {
  ++pressureLookups;
  return pressure;
}

std::optional<SwapUsage> FakeVMCounters::swapUsage() const {
  ++swapLookups;
  return swap;
}

void FakeLog::out(std::string_view line) {
  std::lock_guard lock(mutex_);
  out_.emplace_back(line);
}
void FakeLog::err(std::string_view line) {
  std::lock_guard lock(mutex_);
  err_.emplace_back(line);
}
void FakeLog::system(std::string_view line) {
  std::lock_guard lock(mutex_);
  system_.emplace_back(line);
}
std::vector<std::string> FakeLog::outLines() const {
  std::lock_guard lock(mutex_);
  return out_;
}
std::vector<std::string> FakeLog::errLines() const {
  std::lock_guard lock(mutex_);
  return err_;
}
std::vector<std::string> FakeLog::systemLines() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::string FakeUuidSource::makeUuid() {
  ++made;
  unsigned char bytes[16] = {};
  bytes[15] = static_cast<unsigned char>(made);
  return formatUuid(bytes);
}

} // namespace twk::testing
