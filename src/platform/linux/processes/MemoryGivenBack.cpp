#include "platform/linux/processes/MemoryGivenBack.h"

#include <malloc.h>

namespace twk {

void keepLargeBlocksOutOfTheHeap() {
  constexpr int kMappedFrom = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kMappedFrom);
  // The sampler's ticks move between the pool's threads: with an arena per
  // thread each keeps its own free room (0.4-0.6 MB more at 5,800
  // processes); the helper's few threads do not contend for two.
  ::mallopt(M_ARENA_MAX, 2);
}

void giveBackFreeMemory() { ::malloc_trim(0); }

} // namespace twk
