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

void* map_block(size_t bytes) {
    const size_t size = mapped_size(bytes);
    const size_t reach = size < kHugePage ? size : size + kHugePage;  // room to find a boundary in
    void* const p = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (size < kHugePage) return p;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t last = first + size;
    if (first > start) ::munmap(p, first - start);
    if (start + reach > last) ::munmap(reinterpret_cast<void*>(last), start + reach - last);
    ::madvise(reinterpret_cast<void*>(first), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(first);
}

void unmap_block(void* p, size_t bytes) { ::munmap(p, mapped_size(bytes)); }

void clear_mapped(void* p, size_t bytes) {
    char* const start = static_cast<char*>(p);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = bytes / page;
    std::vector<unsigned char> resident(pages);
    if (pages == 0 || ::mincore(start, pages * page, resident.data()) != 0) {
        std::memset(start, 0, bytes);
        return;
    }
    for (size_t i = 0; i < pages;) {
        const bool in = (resident[i] & 1) != 0;
        size_t j = i + 1;
        while (j < pages && ((resident[j] & 1) != 0) == in) ++j;
        char* const run = start + i * page;
        const size_t run_bytes = (j - i) * page;
        if (in || ::madvise(run, run_bytes, MADV_DONTNEED) != 0) std::memset(run, 0, run_bytes);
        i = j;
    }
    std::memset(start + pages * page, 0, bytes - pages * page);
}

RecordBuffer::RecordBuffer(size_t bytes) : size_(bytes) {
    if (bytes >= kHugePage / 2) {
        const size_t mapped = std::max(bytes, kHugePage);
        if (void* p = map_block(mapped)) {
            data_ = static_cast<uint8_t*>(p);
            mapped_ = mapped;
            return;
        }
        throw std::bad_alloc();  // the heap would map a block this large too: the system refused it
    }
    data_ = new uint8_t[bytes == 0 ? 1 : bytes]();
}

void RecordBuffer::resize(size_t bytes) {
    if (bytes == size_) return;
    RecordBuffer resized(bytes);
    if (size_ > 0) std::memcpy(resized.data_, data_, std::min(bytes, size_));
    *this = std::move(resized);
}

void RecordBuffer::give_back_after(size_t used) {
    if (mapped_ == 0) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t from = (used + page - 1) / page * page;
    const size_t mapped = mapped_size(mapped_);
    if (from < mapped) ::madvise(data_ + from, mapped - from, MADV_DONTNEED);
}

RecordBuffer& RecordBuffer::operator=(RecordBuffer&& other) noexcept {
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
