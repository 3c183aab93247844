#include "engine/gateway/freed_memory.h"

#include <malloc.h>

void LimitAllocatorRetention() {
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024); // the default; once set, it no longer grows with each freed block
}

void ReturnFreedMemory() {
    malloc_trim(0);
}
