// The live blocks of a pool: each block's address and its size, in one flat table.
//
// A pool may hold hundreds of thousands of small blocks (a class node's arrays, per class
// level), each added once, most of them freed all together when the pool is deleted. A node
// table (std::unordered_map) takes a heap node per block and a bucket array to walk; this one
// keeps the pairs in one array: open addressing with linear probing, at most half full, and
// erase by shifting the entries after it back (no tombstones). Addresses that lie close keep
// close slots (the hash keeps an address's low bits), so blocks made one after the other are
// added and walked within a few cache lines.
//
// Keys are block addresses, never null. Order of a walk: the slots', not the blocks'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zol {

class BlockTable {
public:
    // Adds `block` (not null, not in the table) with its size.
    void insert(void* block, size_t bytes);
    // The size of `block`, or nullptr when it is not in the table.
    const size_t* find(const void* block) const;
    // Removes `block` and gives its size; nothing when it is not in the table.
    std::optional<size_t> erase(const void* block);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Calls f(block, bytes) for every block, then empties the table and gives its room back.
    template <typename F>
    void drain(F f) {
        for (const Slot& s : slots_)
            if (s.block != nullptr) f(s.block, s.bytes);
        slots_ = {};
        count_ = 0;
    }

private:
    struct Slot {
        void* block = nullptr;
        size_t bytes = 0;
    };
    size_t home(const void* block) const;
    size_t slot_of(const void* block) const;  // its slot, or the empty slot that ends its probe
    void grow();

    std::vector<Slot> slots_;  // a power of two of them, or none
    size_t count_ = 0;
};

}  // namespace zol
