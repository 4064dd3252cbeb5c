// The top-process sampler's shared records and its result cache: six short
// rankings, best first, that any thread may copy out at any time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

enum class ProcessCategory { cpu, gpu, memory, disk, network, power };

// All categories in their fixed order, which is also the order a tick
// computes them in.
inline constexpr ProcessCategory kAllProcessCategories[] = {
    ProcessCategory::cpu,  ProcessCategory::gpu,     ProcessCategory::memory,
    ProcessCategory::disk, ProcessCategory::network, ProcessCategory::power};

std::string_view rawValue(ProcessCategory category);
std::optional<ProcessCategory> processCategoryFromRaw(std::string_view raw);

struct TopProcess {
  std::int32_t pid = 0;
  std::string name;
  double value = 0;
  bool operator==(const TopProcess &) const = default;
};

class ProcessReader {
public:
  // The one sampler of the process.
  static ProcessReader &shared();

  // The first `count` entries of the last ranking of `category`, best first;
  // empty when the category has never been stored. Safe from any thread.
  std::vector<TopProcess> cached(ProcessCategory category,
                                 std::size_t count) const;

  // Stores a ranking; an empty list keeps the previous one, so a category
  // that yields nothing shows its last non-empty ranking.
  void store(ProcessCategory category, std::vector<TopProcess> ranking);

private:
  mutable std::mutex resultsLock_;
  std::map<ProcessCategory, std::vector<TopProcess>> lastResults_;
};

} // namespace twk
