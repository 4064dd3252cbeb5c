#include "readers/MemoryReader.h"

namespace twk {
namespace {

// The counters are expected to be consistent (purgeable and file-backed
// pages lie inside the active, inactive and speculative ones); a sample
// that is not gives 0 rather than wrapping round to a huge figure.
std::uint64_t minusOrZero(std::uint64_t a, std::uint64_t b) {
  return a >= b ? a - b : 0;
}

} // namespace

MemoryReader::MemoryReader(const PlatformServices &platform)
    : vm_(platform.vmCounters), pageSize_(platform.vmCounters.pageSize()),
      totalBytes_(static_cast<std::uint64_t>(
          platform.sysctl.integer("hw.memsize").value_or(0))) {}

MemoryMetrics MemoryReader::sample() const {
  MemoryMetrics m;
  m.totalBytes = totalBytes_;
  const auto vm = vm_.statistics();
  if (!vm)
    return m;

  const std::uint64_t p = pageSize_;
  const std::uint64_t active = vm->active * p;
  const std::uint64_t inactive = vm->inactive * p;
  const std::uint64_t speculative = vm->speculative * p;
  const std::uint64_t wired = vm->wired * p;
  const std::uint64_t compressor = vm->compressor * p;
  const std::uint64_t purgeable = vm->purgeable * p;
  const std::uint64_t external = vm->external * p;

  m.usedBytes = minusOrZero(
      minusOrZero(active + inactive + speculative + wired + compressor,
                  purgeable),
      external);
  m.appBytes = minusOrZero(minusOrZero(m.usedBytes, wired), compressor);
  m.wiredBytes = wired;
  m.compressedBytes = compressor;
  m.pressureLevel = vm_.pressureLevel().value_or(0);
  m.pressureFraction = totalBytes_ == 0
                           ? 0.0
                           : static_cast<double>(wired + compressor) /
                                 static_cast<double>(totalBytes_);
  if (const auto swap = vm_.swapUsage()) {
    m.swapTotalBytes = swap->totalBytes;
    m.swapUsedBytes = swap->usedBytes;
  }
  return m;
}

} // namespace twk
