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
#include <cstdint>
#include <utility>

namespace zol {

inline constexpr size_t kHugePage = size_t{2} << 20;

// The bytes a block of `bytes` maps: whole huge pages from kHugePage up.
size_t mapped_size(size_t bytes);

// Maps zeroed memory for a block of `bytes` (> 0); null when there is none. Unmapped with
// unmap_block(p, bytes).
void* map_block(size_t bytes);
void unmap_block(void* p, size_t bytes);

// Makes the first `bytes` of a mapped block read as zeros again, as a new mapping would: its
// pages in memory are cleared, the others (never touched, or swapped out) are given back, so
// that no page is brought in only to be cleared. A block of several huge pages is cleared on
// `threads` threads: a pass that takes its large blocks again would otherwise clear tens of
// megabytes on one thread while the others wait.
void clear_mapped(void* p, size_t bytes, int threads = 1);

// The memory of records (a row store's, an output's block of rows): one zero-filled block. A
// block of half a huge page or more is mapped in whole huge pages, so that filling it takes
// few page faults (one of a little under 2 MB would take 500 in small pages). Memory the system
// does not give throws std::bad_alloc.
class RecordBuffer {
public:
    RecordBuffer() = default;
    explicit RecordBuffer(size_t bytes);
    RecordBuffer(RecordBuffer&& other) noexcept { *this = std::move(other); }
    RecordBuffer& operator=(RecordBuffer&& other) noexcept;
    ~RecordBuffer();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // `bytes` bytes: the first ones as they were, the rest zero. Throws std::bad_alloc when
    // there is no memory.
    void resize(size_t bytes);
    // Gives the memory past the first `used` bytes back to the system; it reads as zeros again.
    void give_back_after(size_t used);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // the bytes asked of map_block, 0 when from new[]
};

}  // namespace zol
