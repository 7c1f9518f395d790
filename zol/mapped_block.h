// Large blocks of memory mapped from the system instead of taken from the heap: the row
// store's records, the text and buffers of a load, and the large blocks of the host's pools.
//
// The first touch of a page costs a fault, which on some virtual machines takes tens of
// microseconds: a block of kHugePage or more is mapped in whole huge pages at a huge page's
// boundary, with transparent huge pages asked for, so that one fault serves 2 MB where small
// pages take 512; the ends of a block left in small pages (a mapping not at a boundary) would
// take as many faults as all its huge pages. A mapped block reads as zeros.
#pragma once

#include <cstddef>

namespace zol {

inline constexpr size_t kHugePage = size_t{2} << 20;

// The bytes a block of `bytes` maps: whole huge pages from kHugePage up.
size_t mapped_size(size_t bytes);

// Maps zeroed memory for a block of `bytes` (> 0); null when there is none. Unmapped with
// unmap_block(p, bytes).
void* map_block(size_t bytes);
void unmap_block(void* p, size_t bytes);

}  // namespace zol
