// Work arrays of the statistics builders (see heap.h).
#include "analysis/heap.h"

#include <cstddef>

#include "host/bridges.h"

// The block comes from whichever heap pool the host context holds at call time.
void* txm_heap_block(int64_t bytes, uint32_t flags) {
    HostPool* heap = host_context->heap_pool;
    return heap->ops->xmalloc(heap, static_cast<size_t>(bytes), flags);
}

void txm_heap_free(void* block) {
    // Null returns before the pool is read, so a failed allocation can be freed unconditionally.
    if (block == nullptr) return;
    HostPool* heap = host_context->heap_pool;
    heap->ops->xfree(heap, block, 0, kXmFreeFlags);
}
