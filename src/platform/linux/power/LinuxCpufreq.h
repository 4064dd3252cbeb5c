// The machine's frequency scaling as sysfs shows it: cpufreq policies with
// their frequency tables or current-frequency files, one ladder per core
// kind, and the first DRM card whose driver lists its clock levels. Read
// once; only the residency and current-frequency files change afterwards.
#pragma once

#include "platform/linux/SystemRoots.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

// One cpufreq policy (shared by the CPUs it governs).
struct CpufreqPolicy {
  std::filesystem::path dir;
  // Frequencies of stats/time_in_state, kHz, ascending; empty when the
  // driver keeps no table (P-state drivers).
  std::vector<std::uint64_t> tableKHz;
  bool hasStats = false;
  // Where the current frequency is read when there are no stats:
  // cpuinfo_avg_freq where the kernel has it, else scaling_cur_freq; empty
  // when neither exists.
  std::filesystem::path currentFile;
  std::optional<std::uint64_t> minKHz;
  std::optional<std::uint64_t> maxKHz;
};

// A CPU that has a residency source, with its kind ('E' or 'P') and its
// index among the cores of that kind.
struct CpufreqCore {
  int cpu = 0;
  char kind = 'P';
  int indexInKind = 0;
  std::size_t policy = 0;
};

enum class GPUClockSource { amdgpuLevels, intelRange };

struct GPUFrequencies {
  std::filesystem::path card;
  GPUClockSource source = GPUClockSource::amdgpuLevels;
  std::vector<std::uint64_t> ladderMHz;
};

struct CpufreqMachine {
  std::vector<CpufreqPolicy> policies;
  std::vector<CpufreqCore> cores;
  // Largest index in kind, for the channel names' zero padding.
  int largestEIndex = -1;
  int largestPIndex = -1;
  // Ascending kHz; empty when the kind is absent or has no ladder.
  std::vector<std::uint64_t> eLadderKHz;
  std::vector<std::uint64_t> pLadderKHz;
  std::optional<GPUFrequencies> gpu;
};

CpufreqMachine readCpufreqMachine(const SystemRoots &roots,
                                  const std::vector<LinuxCPU> &cpus);

// "freq time" lines of stats/time_in_state: (kHz, time in 10 ms units) in
// file order; malformed lines are skipped.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
parseTimeInState(std::string_view text);

// The same rows handed to `row(kHz, time)` one by one, allocating nothing.
template <typename Row> void forEachTimeInState(std::string_view text, Row row);

// The levels of a pp_dpm_sclk listing ("0: 500Mhz", "1: 1100Mhz *"), MHz,
// ascending and distinct.
std::vector<std::uint64_t> parseClockLevels(std::string_view listing);

// From `low` (or `step` when `low` is 0) to `high` in steps of `step`,
// `high` included.
std::vector<std::uint64_t> steppedLadder(std::uint64_t low, std::uint64_t high,
                                         std::uint64_t step);

// The position of the ladder frequency nearest `value` (the lower on a
// tie); the ladder must not be empty.
std::size_t nearestState(const std::vector<std::uint64_t> &ladder,
                         std::uint64_t value);

// A channel name: the prefix followed by `index` zero-padded to the width
// of `largest` ("PCPU03" for index 3 of 12 cores).
std::string paddedChannelName(std::string_view prefix, int index, int largest);

// ---- implementation ----

std::optional<std::pair<std::uint64_t, std::uint64_t>>
parseTimeInStateLine(std::string_view line);

template <typename Row>
void forEachTimeInState(std::string_view text, Row row) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto parsed = parseTimeInStateLine(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (parsed)
      row(parsed->first, parsed->second);
  }
}

} // namespace twk
