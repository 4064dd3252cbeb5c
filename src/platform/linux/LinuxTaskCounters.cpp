#include "platform/linux/LinuxTaskCounters.h"

#include "platform/linux/FileReader.h"
#include "platform/linux/ProcParsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace twk {
namespace {

constexpr std::size_t kCap = 64 * 1024;

bool isDirectory(const std::filesystem::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void put(std::uint64_t *out, std::uint64_t value) {
  if (out)
    *out = value;
}

} // namespace

LinuxTaskCounters::LinuxTaskCounters(SystemRoots roots)
    : LinuxTaskCounters(std::move(roots),
                        static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK))) {}

LinuxTaskCounters::LinuxTaskCounters(SystemRoots roots,
                                     std::uint64_t clockTicksPerSecond)
    : roots_(std::move(roots)),
      clockTicks_(clockTicksPerSecond > 0 ? clockTicksPerSecond : 100) {}

std::int32_t LinuxTaskCounters::readDiskIO(std::int32_t pid,
                                           std::uint64_t *bytesRead,
                                           std::uint64_t *bytesWritten) const {
  if (pid <= 0)
    return -1;
  const auto text = readFile(roots_.proc / std::to_string(pid) / "io", kCap);
  if (!text)
    return -1;
  const auto io = parseProcIO(*text);
  if (!io)
    return -1;
  put(bytesRead, io->readBytes);
  put(bytesWritten, io->writeBytes);
  return 0;
}

std::int32_t LinuxTaskCounters::readTaskPower(
    std::int32_t pid, std::uint64_t *energy, std::uint64_t *gpu,
    std::uint64_t *user, std::uint64_t *system, std::uint64_t *wakeups) const {
  if (pid <= 0)
    return -1;
  const auto dir = roots_.proc / std::to_string(pid);
  if (user || system) {
    const auto text = readFile(dir / "stat", kCap);
    const auto stat = text ? parseProcStat(*text) : std::nullopt;
    if (!stat)
      return -1;
    const std::uint64_t nsPerTick = 1'000'000'000 / clockTicks_;
    put(user, stat->utime * nsPerTick);
    put(system, stat->stime * nsPerTick);
  } else if (!isDirectory(dir)) {
    // Only whether the process exists matters, which is far cheaper to ask
    // than its stat.
    return -1;
  }
  put(energy, 0);
  put(gpu, 0);
  put(wakeups, 0);
  return 0;
}

} // namespace twk

namespace {

const twk::LinuxTaskCounters &environmentCounters() {
  static const twk::LinuxTaskCounters counters(
      twk::SystemRoots::fromEnvironment());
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
