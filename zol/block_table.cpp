// The live blocks of a pool (see zol/block_table.h).
#include "zol/block_table.h"

namespace zol {

namespace {

constexpr size_t kFirstSlots = 16;
// Blocks are at least 16-byte aligned: the low four bits say nothing.
constexpr unsigned kAlignBits = 4;
// The bits above a 64 KB stretch of addresses are mixed into the slot, so that stretches far
// apart (mappings, another arena) do not pile up on the same slots.
constexpr unsigned kStretchBits = 16;
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;

}  // namespace

size_t BlockTable::home(const void* block) const {
    const auto a = reinterpret_cast<uintptr_t>(block);
    const uint64_t stretch = static_cast<uint64_t>(a >> kStretchBits) * kMix;
    return static_cast<size_t>((a >> kAlignBits) + (stretch >> 32)) & (slots_.size() - 1);
}

size_t BlockTable::slot_of(const void* block) const {
    const size_t mask = slots_.size() - 1;
    size_t i = home(block);
    while (slots_[i].block != nullptr && slots_[i].block != block) i = (i + 1) & mask;
    return i;
}

void BlockTable::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlots : 2 * old.size(), Slot{});
    for (const Slot& s : old)
        if (s.block != nullptr) slots_[slot_of(s.block)] = s;
}

void BlockTable::insert(void* block, size_t bytes) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    slots_[slot_of(block)] = {block, bytes};
    ++count_;
}

const size_t* BlockTable::find(const void* block) const {
    if (slots_.empty()) return nullptr;
    const Slot& s = slots_[slot_of(block)];
    return s.block != nullptr ? &s.bytes : nullptr;
}

// Backward-shift deletion: each entry after the hole that may move into it (its home does not
// lie cyclically within (hole, entry]) moves, and its old slot becomes the hole, until an
// empty slot ends the run.
std::optional<size_t> BlockTable::erase(const void* block) {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    size_t hole = slot_of(block);
    if (slots_[hole].block == nullptr) return std::nullopt;
    const size_t bytes = slots_[hole].bytes;
    for (size_t j = (hole + 1) & mask; slots_[j].block != nullptr; j = (j + 1) & mask) {
        const size_t h = home(slots_[j].block);
        const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
    --count_;
    return bytes;
}

}  // namespace zol
