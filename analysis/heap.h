// Work arrays of the statistics builders: blocks from the host's heap pool that live only
// while one table or matrix is built, and are given back by the builder that took them.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Flags of a work block: plain (kXmBlock) or zero-filled (kXmBlockZeroed).

// A block of `bytes` from the heap pool, or null when memory is short.
void* txm_heap_block(int64_t bytes, uint32_t flags = kXmBlock);
// Gives a block of txm_heap_block back; null is ignored.
void txm_heap_free(void* block);
