// Memory use, pressure and swap from the kernel's virtual-memory page
// counters; every sample is computed afresh.
#pragma once

#include "metrics/Metrics.h"
#include "platform/PlatformServices.h"

#include <cstdint>

namespace twk {

class MemoryReader {
public:
  // Reads the page size and the physical memory size once; a value that
  // cannot be read stays 0.
  explicit MemoryReader(const PlatformServices &platform);

  // Never fails: without the page counters the record holds only
  // totalBytes.
  MemoryMetrics sample() const;

  std::uint64_t pageSize() const { return pageSize_; }
  std::uint64_t totalBytes() const { return totalBytes_; }

private:
  const VMCounters &vm_;
  std::uint64_t pageSize_;
  std::uint64_t totalBytes_;
};

} // namespace twk
