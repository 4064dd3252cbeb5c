// How the helper's memory goes back to the system after a busy moment (a
// peak of processes or sockets): the sampler's listings grow with the
// machine, and what they freed must not stay resident.
#pragma once

namespace twk {

// Blocks of 128 KB or more (a listing's text at a few thousand processes)
// are mapped on their own and unmapped when freed, rather than carved from
// the heap, where the allocator would keep them; the fixed threshold also
// stops the allocator from raising it after freeing such a block. Call
// once at start, before the threads.
void keepLargeBlocksOutOfTheHeap();

// Returns the allocator's free pages, in every arena, to the system.
void giveBackFreeMemory();

} // namespace twk
