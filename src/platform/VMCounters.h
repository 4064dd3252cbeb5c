// The kernel's virtual-memory figures: the page size, page counts by use,
// the memory-pressure level and swap usage.
#pragma once

#include <cstdint>
#include <optional>

namespace twk {

// Page counts, each in pages of VMCounters::pageSize() bytes.
struct VMStatistics {
  std::uint64_t active = 0;
  std::uint64_t inactive = 0;
  std::uint64_t speculative = 0;
  std::uint64_t wired = 0;
  // Pages holding the compressed store.
  std::uint64_t compressor = 0;
  std::uint64_t purgeable = 0;
  // File-backed pages.
  std::uint64_t external = 0;
  bool operator==(const VMStatistics &) const = default;
};

struct SwapUsage {
  std::uint64_t totalBytes = 0;
  std::uint64_t usedBytes = 0;
  bool operator==(const SwapUsage &) const = default;
};

// Memory-pressure levels on the platform's scale.
inline constexpr std::int32_t kPressureNormal = 1;
inline constexpr std::int32_t kPressureWarning = 2;
inline constexpr std::int32_t kPressureCritical = 4;

class VMCounters {
public:
  virtual ~VMCounters() = default;
  // Bytes per page; 0 when unknown.
  virtual std::uint64_t pageSize() const = 0;
  virtual std::optional<VMStatistics> statistics() const = 0;
  // One of the kPressure levels; nothing when the kernel does not report it.
  virtual std::optional<std::int32_t> pressureLevel() const = 0;
  virtual std::optional<SwapUsage> swapUsage() const = 0;
};

} // namespace twk
