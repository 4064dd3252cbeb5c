#include "platform/linux/processes/LinuxTaskCounters.h"

#include "platform/linux/files/FileReader.h"
#include "platform/linux/processes/ProcParsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace twk {
namespace {

constexpr std::size_t kCap = 64 * 1024;
constexpr std::uint64_t kNanojoulesPerMicrojoule = 1000;

void put(std::uint64_t *out, std::uint64_t value) {
  if (out)
    *out = value;
}

} // namespace

std::vector<PowercapZone> cpuEnergyZones(std::vector<PowercapZone> zones) {
  auto only = [&](PowercapZoneKind kind) {
    std::vector<PowercapZone> picked;
    for (const auto &z : zones)
      if (z.kind == kind && z.parent.empty())
        picked.push_back(z);
    return picked;
  };
  auto packages = only(PowercapZoneKind::package);
  return packages.empty() ? only(PowercapZoneKind::psys) : packages;
}

LinuxTaskCounters::LinuxTaskCounters(SystemRoots roots)
    : LinuxTaskCounters(std::move(roots),
                        static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK))) {}

LinuxTaskCounters::LinuxTaskCounters(SystemRoots roots,
                                     std::uint64_t clockTicksPerSecond,
                                     MonotonicSeconds clock)
    : roots_(std::move(roots)),
      clockTicks_(clockTicksPerSecond > 0 ? clockTicksPerSecond : 100),
      procRoot_(roots_.proc),
      meter_(cpuEnergyZones(powercapZones(roots_)), std::move(clock)),
      attribution_([this] { return readMachine(); }) {}

TaskEnergyAttribution::MachineSample LinuxTaskCounters::readMachine() {
  TaskEnergyAttribution::MachineSample sample;
  const std::size_t zones = meter_.zones().size();
  if (zones == 0)
    return sample;
  std::uint64_t microjoules = 0;
  for (std::size_t i = 0; i < zones; ++i) {
    // A sum with a zone missing would fall; none at all is honest.
    const auto zone = meter_.read(i);
    if (!zone)
      return sample;
    microjoules += *zone;
  }
  sample.energy = microjoules * kNanojoulesPerMicrojoule;
  if (readFileInto(roots_.procPath("stat"), buffer_))
    sample.cpuTime = parseProcStatTotalTime(buffer_);
  return sample;
}

void LinuxTaskCounters::beginTaskPowerRound() {
  std::lock_guard lock(mutex_);
  attribution_.beginRound();
}

std::int32_t LinuxTaskCounters::readDiskIO(std::int32_t pid,
                                           std::uint64_t *bytesRead,
                                           std::uint64_t *bytesWritten) const {
  if (pid <= 0)
    return -1;
  std::lock_guard lock(mutex_);
  if (!procRoot_.read(pid, "io", ioBuffer_, kCap))
    return -1;
  const auto io = parseProcIO(ioBuffer_);
  if (!io)
    return -1;
  put(bytesRead, io->readBytes);
  put(bytesWritten, io->writeBytes);
  return 0;
}

std::int32_t LinuxTaskCounters::readTaskPower(
    std::int32_t pid, std::uint64_t *energy, std::uint64_t *gpu,
    std::uint64_t *user, std::uint64_t *system, std::uint64_t *wakeups) {
  if (pid <= 0)
    return -1;
  std::lock_guard lock(mutex_);
  const bool attribute = energy && attribution_.meterReadable(pid);
  std::uint64_t nanojoules = 0;
  if (user || system || attribute) {
    if (!procRoot_.read(pid, "stat", buffer_, kCap))
      return -1;
    const auto stat = parseProcStat(buffer_);
    if (!stat)
      return -1;
    const std::uint64_t nsPerTick = 1'000'000'000 / clockTicks_;
    put(user, stat->utime * nsPerTick);
    put(system, stat->stime * nsPerTick);
    if (attribute)
      nanojoules = attribution_.energy(
          pid, {stat->starttime, stat->utime + stat->stime});
  } else {
    // Only whether the process exists matters, which is far cheaper to ask
    // than its stat.
    struct stat st {};
    if (!procRoot_.stat(pid, "", st) || !S_ISDIR(st.st_mode))
      return -1;
  }
  put(energy, nanojoules);
  put(gpu, 0);
  put(wakeups, 0);
  return 0;
}

} // namespace twk

namespace {

twk::LinuxTaskCounters &environmentCounters() {
  static twk::LinuxTaskCounters counters(twk::SystemRoots::fromEnvironment());
  return counters;
}

} // namespace

extern "C" std::int32_t TWKReadDiskIO(std::int32_t pid,
                                      std::uint64_t *bytesRead,
                                      std::uint64_t *bytesWritten) {
  return environmentCounters().readDiskIO(pid, bytesRead, bytesWritten);
}

extern "C" std::int32_t
TWKReadTaskPower(std::int32_t pid, std::uint64_t *energy, std::uint64_t *gpu,
                 std::uint64_t *user, std::uint64_t *system,
                 std::uint64_t *wakeups) {
  return environmentCounters().readTaskPower(pid, energy, gpu, user, system,
                                             wakeups);
}
