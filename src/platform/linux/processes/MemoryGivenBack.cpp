#include "platform/linux/processes/MemoryGivenBack.h"

#include <malloc.h>

namespace twk {

void keepLargeBlocksOutOfTheHeap() {
  constexpr int kMappedFrom = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kMappedFrom);
}

void giveBackFreeMemory() { ::malloc_trim(0); }

} // namespace twk
