// The registry's block-storage drivers: one "IOBlockStorageDriver" service
// per whole physical disk, that is each /sys/block/<dev> with a `device`
// link (loop, device-mapper, md and zram devices have none, and partitions
// are not listed there, so nothing is counted twice). Its "Statistics"
// dictionary holds "Bytes (Read)" and "Bytes (Write)" from the device's
// `stat` file.
#pragma once

#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace twk {

struct BlockSectors {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  bool operator==(const BlockSectors &) const = default;
};

// Sectors read and written (fields 3 and 7) of a block device `stat` text;
// sectors are always 512 bytes there, whatever the device's own size.
std::optional<BlockSectors> parseBlockStat(std::string_view text);

std::vector<RegistryEntry> blockStorageDriverServices(const SystemRoots &roots);

} // namespace twk
