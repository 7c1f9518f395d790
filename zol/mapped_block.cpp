// Mapped blocks; see zol/mapped_block.h.
#include "zol/mapped_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace zol {

size_t mapped_size(size_t bytes) {
    return bytes >= kHugePage ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
}

// Only blocks of kHugePage or more are aligned: mapped_size leaves smaller sizes as they are and
// rounds larger ones up to whole huge pages, so 1 MB stays 1 MB and 3 MB becomes 4 MB.
void* map_block(size_t bytes) {
    const size_t size = mapped_size(bytes);
    // One extra huge page is mapped so that an aligned start lies inside the mapping. For example,
    // a 4 MB block maps 6 MB at first.
    const size_t reach = size < kHugePage ? size : size + kHugePage;  // room to find a boundary in
    void* const p = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (size < kHugePage) return p;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    // The start is rounded up to a boundary, then the head and the tail are unmapped. If the
    // mapping starts 1 MB past a boundary, first is start + 1 MB, and 1 MB is cut from each end.
    const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t last = first + size;
    if (first > start) ::munmap(p, first - start);
    if (start + reach > last) ::munmap(reinterpret_cast<void*>(last), start + reach - last);
    ::madvise(reinterpret_cast<void*>(first), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(first);
}

// The caller must pass the same bytes it gave map_block, so that mapped_size gives back the same
// length.
void unmap_block(void* p, size_t bytes) { ::munmap(p, mapped_size(bytes)); }

namespace {

// Clears pages [first, end) of a block that are in memory (`resident`, as mincore gives it)
// and gives the others back.
void clear_pages(char* start, const unsigned char* resident, size_t first, size_t end, size_t page) {
    // Runs of pages with the same residency are handled with one call each. A run that is not
    // resident and whose madvise fails is cleared with memset instead.
    for (size_t i = first; i < end;) {
        const bool in = (resident[i] & 1) != 0;
        size_t j = i + 1;
        while (j < end && ((resident[j] & 1) != 0) == in) ++j;
        char* const run = start + i * page;
        const size_t run_bytes = (j - i) * page;
        if (in || ::madvise(run, run_bytes, MADV_DONTNEED) != 0) std::memset(run, 0, run_bytes);
        i = j;
    }
}

}  // namespace

void clear_mapped(void* p, size_t bytes, int threads) {
    char* const start = static_cast<char*>(p);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = bytes / page;
    std::vector<unsigned char> resident(pages);
    // With no whole page, or when mincore fails, the whole range is simply cleared.
    if (pages == 0 || ::mincore(start, pages * page, resident.data()) != 0) {
        std::memset(start, 0, bytes);
        return;
    }
    // A huge page's worth of pages at a time, side by side on the threads.
    const size_t per_piece = std::max<size_t>(kHugePage / page, 1);
    // With 4 KB pages, per_piece is 512, so 1000 pages make 2 pieces.
    const auto pieces = static_cast<int64_t>((pages + per_piece - 1) / per_piece);
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(static) if (threads > 1 && pieces > 1)
    for (int64_t k = 0; k < pieces; ++k) {
        const size_t first = static_cast<size_t>(k) * per_piece;
        clear_pages(start, resident.data(), first, std::min(first + per_piece, pages), page);
    }
    // The tail shorter than a page lies outside what mincore covered.
    std::memset(start + pages * page, 0, bytes - pages * page);
}

RecordBuffer::RecordBuffer(size_t bytes) : size_(bytes) {
    if (bytes >= kHugePage / 2) {
        // A block between 1 MB and 2 MB still maps a whole huge page. mapped_ records that size
        // for give_back_after and the destructor.
        const size_t mapped = std::max(bytes, kHugePage);
        if (void* p = map_block(mapped)) {
            data_ = static_cast<uint8_t*>(p);
            mapped_ = mapped;
            return;
        }
        throw std::bad_alloc();  // the heap would map a block this large too: the system refused it
    }
    // At least one byte is allocated, so data_ is never null. The () zero-fills it.
    data_ = new uint8_t[bytes == 0 ? 1 : bytes]();
}

void RecordBuffer::resize(size_t bytes) {
    if (bytes == size_) return;
    // The old memory moves into `resized` by the swap and is freed when `resized` goes out of
    // scope.
    RecordBuffer resized(bytes);
    if (size_ > 0) std::memcpy(resized.data_, data_, std::min(bytes, size_));
    *this = std::move(resized);
}

void RecordBuffer::give_back_after(size_t used) {
    if (mapped_ == 0) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // used is rounded up to a page. For example, 5000 bytes becomes 8192 with 4 KB pages.
    const size_t from = (used + page - 1) / page * page;
    const size_t mapped = mapped_size(mapped_);
    if (from < mapped) ::madvise(data_ + from, mapped - from, MADV_DONTNEED);
}

RecordBuffer& RecordBuffer::operator=(RecordBuffer&& other) noexcept {
    // Swapping hands this object's old memory to `other`, whose destructor frees it.
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    return *this;
}

RecordBuffer::~RecordBuffer() {
    if (mapped_ != 0) {
        unmap_block(data_, mapped_);
    } else {
        delete[] data_;
    }
}

}  // namespace zol
