// The snapshot document of "/api/snapshot" decoded: the snapshot and the
// rankings of its "processes" member.
#pragma once

#include "metrics/Metrics.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// One row of a ranking, as the snapshot's "processes" member holds it.
struct ProcessRow {
  std::int64_t pid = 0;
  std::string name;
  double value = 0;
  bool operator==(const ProcessRow &) const = default;
};

inline constexpr std::array<std::string_view, 6> kProcessCategories = {
    "cpu", "gpu", "memory", "disk", "network", "power"};
inline constexpr std::size_t kCPUCategory = 0;
inline constexpr std::size_t kMemoryCategory = 2;

struct SnapshotDocument {
  SystemSnapshot snapshot;
  // Rows per category, in kProcessCategories' order.
  std::array<std::vector<ProcessRow>, kProcessCategories.size()> processes;
};

// Which rankings of kProcessCategories a reader keeps, by index.
using ProcessCategories = std::bitset<kProcessCategories.size()>;
inline const ProcessCategories kEveryRanking = ProcessCategories().set();

// The document, or why it is not one: {"error":...} bodies give their
// message ("engine not started"). Rankings outside `kept` are left
// empty, so a reader that shows only some of them does not build the rest.
struct ParsedDocument {
  std::optional<SnapshotDocument> document;
  std::string error;
};
ParsedDocument
parseSnapshotDocument(std::string_view body,
                      const ProcessCategories &kept = kEveryRanking);

// The category's index in kProcessCategories.
std::optional<std::size_t> processCategoryIndex(std::string_view name);

} // namespace twk
