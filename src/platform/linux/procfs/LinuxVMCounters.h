// Virtual-memory figures from /proc/meminfo and /proc/pressure/memory.
//
// The page counts are chosen so that the memory formulas keep Linux's usual
// meaning: active = Active, inactive = Inactive, wired = Unevictable +
// SUnreclaim + KernelStack + PageTables, compressor = Zswap, external =
// Active(file) + Inactive(file), speculative = purgeable = 0. "Used" then
// comes out as anonymous plus unreclaimable kernel memory and "app" as the
// anonymous pages.
#pragma once

#include "platform/VMCounters.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/files/RecentRead.h"
#include "platform/linux/procfs/Meminfo.h"

#include <filesystem>
#include <string_view>

namespace twk {

// The pressure level follows "some avg10" of /proc/pressure/memory: the
// share (in percent) of the last ten seconds in which at least one task
// stalled waiting for memory.
inline constexpr double kPressureWarningSomeAvg10 = 10.0;
inline constexpr double kPressureCriticalSomeAvg10 = 40.0;

// The level for a /proc/pressure/memory text; nothing when it has no
// readable "some" line.
std::optional<std::int32_t> parsePressureLevel(std::string_view text);

// Page counts from meminfo fields; nothing when the LRU lists are missing
// or `pageSize` is 0. Missing optional fields (Zswap on kernels without it)
// count 0.
std::optional<VMStatistics> vmStatisticsFromMeminfo(const MeminfoFields &f,
                                                    std::uint64_t pageSize);

class LinuxVMCounters final : public VMCounters {
public:
  // `pageSize` 0 asks the system for its page size.
  explicit LinuxVMCounters(const SystemRoots &roots,
                           std::uint64_t pageSize = 0);

  std::uint64_t pageSize() const override { return pageSize_; }
  std::optional<VMStatistics> statistics() const override;
  std::optional<std::int32_t> pressureLevel() const override;
  std::optional<SwapUsage> swapUsage() const override;

private:
  // The page counts and the swap figures of one pass share one read.
  std::optional<MeminfoFields> readMeminfo() const;

  std::filesystem::path meminfoPath_;
  std::filesystem::path pressurePath_;
  std::uint64_t pageSize_;
  RecentRead<std::optional<MeminfoFields>> meminfo_;
};

} // namespace twk
