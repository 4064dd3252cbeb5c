/*
 * Stands in for the clock, registry, sysctl, memory counters, log, UUIDs, command runner and task
 * counters, returning what a test has stored. A read looks up the stored entry, often after
 * recording the request, and a missing entry comes back as nothing, or as -1 from the task
 * counters. The clock, log, command runner and task counters lock their stored values. The
 * registry and sysctl tables are read without a lock, so they have to be filled before other
 * threads start reading.
 */
#include "testkit/FakePlatform.h"

#include <algorithm>
#include <thread>

namespace twk::testing {

Time FakeWallClock::now() const {
  // readers_ counts the calls now inside this method, and maxConcurrentReaders keeps the highest
  // count seen, which shows a test whether reads overlapped.
  const int active = ++readers_;
  int seen = maxConcurrentReaders.load();
  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once this
  // thread has stored its count or another has stored one at least as high: with active 3 and seen
  // 2 it stores 3, unless a thread got 4 in first.
  while (active > seen &&
         !maxConcurrentReaders.compare_exchange_weak(seen, active)) {
  }
  // Sleeps while still counted as a reader but before taking the lock, so slow reads can overlap
  // and set() is not held up.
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
  // A class that was not set gives nothing, while one set to an empty list gives that empty list,
  // so a test can tell the two apart.
  if (it == classes_.end())
    return std::nullopt;
  return it->second;
}

void FakeRegistry::set(std::string className,
                       std::vector<RegistryEntry> services) {
  classes_[std::move(className)] = std::move(services);
}

std::optional<std::string> FakeSysctl::string(std::string_view name) const {
  {
    // The lock covers only the list of asked names and is released before the lookup. A name is
    // recorded even if it has no value.
    std::lock_guard lock(askedLock_);
    asked.emplace_back(name);
  }
  auto it = strings.find(name);
  if (it == strings.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> FakeSysctl::integer(std::string_view name) const {
  {
    std::lock_guard lock(askedLock_);
    asked.emplace_back(name);
  }
  auto it = integers.find(name);
  if (it == integers.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::int32_t> FakeVMCounters::pressureLevel() const {
  // Counted even when no value is set.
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
// The line goes to the ordinary output as well, under one lock, so outLines() keeps it in order
// among the other lines.
void FakeLog::failure(std::string_view line) {
  std::lock_guard lock(mutex_);
  out_.emplace_back(line);
  failure_.emplace_back(line);
}
void FakeLog::connection(std::string_view line) {
  std::lock_guard lock(mutex_);
  connection_.emplace_back(line);
}
std::vector<std::string> FakeLog::outLines() const {
  std::lock_guard lock(mutex_);
  return out_;
}
std::vector<std::string> FakeLog::errLines() const {
  std::lock_guard lock(mutex_);
  return err_;
}
std::vector<std::string> FakeLog::failureLines() const {
  std::lock_guard lock(mutex_);
  return failure_;
}
std::vector<std::string> FakeLog::connectionLines() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

std::string FakeUuidSource::makeUuid() {
  ++made;
  unsigned char bytes[16] = {};
  // Only the last byte varies, which makes the ids predictable. The cast keeps the low eight bits,
  // so made at 257 gives the same id as made at 1.
  bytes[15] = static_cast<unsigned char>(made);
  return formatUuid(bytes);
}

std::optional<std::string>
FakeCommandRunner::runProcess(const std::string &path,
                              const std::vector<std::string> &arguments,
                              double timeout) {
  std::lock_guard lock(mutex_);
  // No process is started. The call is recorded before the lookup, so a command without an output
  // still shows in calls().
  calls_.push_back(Call{path, arguments, timeout});
  // The path alone selects the output; arguments and timeout are only recorded.
  auto it = outputs_.find(path);
  if (it == outputs_.end())
    return std::nullopt;
  return it->second;
}

void FakeCommandRunner::setOutput(const std::string &path,
                                  std::optional<std::string> output) {
  std::lock_guard lock(mutex_);
  // Storing nothing gives the same result as a path that was not set.
  outputs_[path] = std::move(output);
}

std::vector<FakeCommandRunner::Call> FakeCommandRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeCommandRunner::callCount(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(),
                    [&](const Call &c) { return c.path == path; }));
}

std::int32_t FakeTaskCounters::readDiskIO(std::int32_t pid,
                                          std::uint64_t *bytesRead,
                                          std::uint64_t *bytesWritten) const {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so reads of unknown pids show in diskReads() too.
  diskReads_.push_back(pid);
  auto it = disk_.find(pid);
  if (it == disk_.end())
    return -1;
  // Either pointer may be null if the caller wants one figure only. When the result is -1, neither
  // is written.
  if (bytesRead)
    *bytesRead = it->second.first;
  if (bytesWritten)
    *bytesWritten = it->second.second;
  return 0;
}

void FakeTaskCounters::beginTaskPowerRound() {
  std::lock_guard lock(mutex_);
  // A round is only counted; it does not change the stored energy figures.
  ++powerRounds_;
}

int FakeTaskCounters::powerRounds() const {
  std::lock_guard lock(mutex_);
  return powerRounds_;
}

std::int32_t
FakeTaskCounters::readTaskPower(std::int32_t pid, std::uint64_t *energy,
                                std::uint64_t *gpu, std::uint64_t *user,
                                std::uint64_t *system, std::uint64_t *wakeups) {
  std::lock_guard lock(mutex_);
  powerReads_.push_back(pid);
  auto it = energy_.find(pid);
  if (it == energy_.end())
    return -1;
  // Only energy can be set by a test, so the other outputs are zeroed rather than left with the
  // caller's old contents.
  for (std::uint64_t *zero : {gpu, user, system, wakeups})
    if (zero)
      *zero = 0;
  if (energy)
    *energy = it->second;
  return 0;
}

void FakeTaskCounters::setDisk(std::int32_t pid, std::uint64_t read,
                               std::uint64_t written) {
  std::lock_guard lock(mutex_);
  disk_[pid] = {read, written};
}

void FakeTaskCounters::setEnergy(std::int32_t pid, std::uint64_t nanojoules) {
  std::lock_guard lock(mutex_);
  energy_[pid] = nanojoules;
}

// Later reads of the pid return -1, as for one that was not set, while reads already recorded stay
// until clearReads().
void FakeTaskCounters::forget(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  disk_.erase(pid);
  energy_.erase(pid);
}

std::vector<std::int32_t> FakeTaskCounters::diskReads() const {
  std::lock_guard lock(mutex_);
  return diskReads_;
}

std::vector<std::int32_t> FakeTaskCounters::powerReads() const {
  std::lock_guard lock(mutex_);
  return powerReads_;
}

void FakeTaskCounters::clearReads() {
  std::lock_guard lock(mutex_);
  // Clears the recorded reads only; the round count and the stored figures stay.
  diskReads_.clear();
  powerReads_.clear();
}

} // namespace twk::testing
