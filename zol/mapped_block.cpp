// Mapped blocks; see zol/mapped_block.h.
#include "zol/mapped_block.h"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace zol
