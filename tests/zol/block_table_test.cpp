// The pool's block table against a node map, over random inserts and erases of addresses laid
// out as the allocators lay them out: packed small blocks, page- and huge-page-aligned ones,
// and stretches far apart.
#include "zol/block_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

void* address(uintptr_t a) { return reinterpret_cast<void*>(a); }

// Addresses of `count` blocks: runs of small blocks 32 to 96 bytes apart, aligned blocks of
// 4 KB and 2 MB, and runs in stretches gigabytes apart.
std::vector<void*> layout(size_t count, std::mt19937_64& random) {
    std::vector<void*> out;
    uintptr_t at = uintptr_t{0x5500'0000'0000};
    while (out.size() < count) {
        switch (random() % 4) {
            case 0:
                for (int i = 0; i < 50 && out.size() < count; ++i)
                    out.push_back(address(at += 32 * (1 + random() % 3)));
                break;
            case 1: out.push_back(address(at = (at + 4096) & ~uintptr_t{4095})); break;
            case 2: out.push_back(address(at = (at + (uintptr_t{2} << 20)) & ~((uintptr_t{2} << 20) - 1))); break;
            default: at += (uintptr_t{1} << 32) * (1 + random() % 7); break;
        }
    }
    return out;
}

void expect_same(const zol::BlockTable& table, const std::unordered_map<void*, size_t>& model,
                 const std::vector<void*>& all) {
    ASSERT_EQ(table.size(), model.size());
    for (void* block : all) {
        const auto m = model.find(block);
        const size_t* t = table.find(block);
        if (m == model.end()) {
            ASSERT_EQ(t, nullptr) << block;
        } else {
            ASSERT_NE(t, nullptr) << block;
            ASSERT_EQ(*t, m->second) << block;
        }
    }
}

TEST(BlockTable, AgreesWithANodeMapOverInsertsAndErases) {
    for (size_t count : {0u, 1u, 2u, 17u, 1000u, 20000u}) {
        SCOPED_TRACE(count);
        std::mt19937_64 random(count + 1);
        const std::vector<void*> all = layout(count, random);
        zol::BlockTable table;
        std::unordered_map<void*, size_t> model;
        // Three rounds: add all that are out, then erase about half (and some twice).
        for (int round = 0; round < 3; ++round) {
            for (void* block : all) {
                if (model.count(block)) continue;
                const size_t bytes = random() % 5000;  // 0 is a size too
                table.insert(block, bytes);
                model.emplace(block, bytes);
            }
            expect_same(table, model, all);
            for (void* block : all) {
                if (random() % 2) continue;
                const auto m = model.find(block);
                const std::optional<size_t> erased = table.erase(block);
                ASSERT_EQ(erased.has_value(), m != model.end());
                if (erased) {
                    EXPECT_EQ(*erased, m->second);
                    model.erase(m);
                }
                EXPECT_FALSE(table.erase(block).has_value());
            }
            expect_same(table, model, all);
        }
        EXPECT_EQ(table.find(address(0x10)), nullptr);
        std::unordered_map<void*, size_t> drained;
        table.drain([&](void* block, size_t bytes) { EXPECT_TRUE(drained.emplace(block, bytes).second); });
        EXPECT_EQ(drained, model);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.find(all.empty() ? address(0x10) : all[0]), nullptr);
        EXPECT_FALSE(table.erase(address(0x10)).has_value());
    }
}

// Erasing every block in turn, from the front, the back and the middle of long probe runs:
// the blocks after a hole stay found.
TEST(BlockTable, ErasingKeepsTheRestFound) {
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        std::vector<void*> all;
        for (uintptr_t i = 0; i < 3000; ++i) all.push_back(address(0x7000'0000'0000 + 16 * i));
        zol::BlockTable table;
        for (size_t i = 0; i < all.size(); ++i) table.insert(all[i], i);
        std::vector<size_t> index(all.size());
        for (size_t i = 0; i < index.size(); ++i)
            index[i] = order == 0 ? i : order == 1 ? index.size() - 1 - i : (i * 7919) % index.size();
        for (size_t k = 0; k < index.size(); ++k) {
            ASSERT_EQ(table.erase(all[index[k]]), std::optional<size_t>(index[k]));
            if (k % 97 != 0) continue;
            for (size_t later = k + 1; later < index.size(); ++later) {
                const size_t* t = table.find(all[index[later]]);
                ASSERT_NE(t, nullptr);
                ASSERT_EQ(*t, index[later]);
            }
        }
        EXPECT_TRUE(table.empty());
    }
}

}  // namespace
