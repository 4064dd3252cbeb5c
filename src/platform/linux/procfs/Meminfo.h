// The fields of /proc/meminfo the memory figures are built from, in kB.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace twk {

struct MeminfoFields {
  std::optional<std::uint64_t> memTotal;
  std::optional<std::uint64_t> active;
  std::optional<std::uint64_t> inactive;
  std::optional<std::uint64_t> activeFile;
  std::optional<std::uint64_t> inactiveFile;
  std::optional<std::uint64_t> unevictable;
  std::optional<std::uint64_t> sUnreclaim;
  std::optional<std::uint64_t> kernelStack;
  std::optional<std::uint64_t> pageTables;
  std::optional<std::uint64_t> zswap;
  std::optional<std::uint64_t> swapTotal;
  std::optional<std::uint64_t> swapFree;
  bool operator==(const MeminfoFields &) const = default;
};

// "Key:   value kB" lines; a line that does not parse leaves its field
// absent.
MeminfoFields parseMeminfo(std::string_view text);

} // namespace twk
