// The allocator's side of a large device: passes over every tag allocate
// tens of megabytes for a moment, which the C library keeps unless told.
#pragma once

// At program start: few malloc arenas and a fixed mmap threshold, so that a
// large transient block is mapped and unmapped instead of staying in a heap.
void LimitAllocatorRetention();

// Hands the free pages of every malloc heap back to the system; after a load
// and after a large update pass.
void ReturnFreedMemory();
