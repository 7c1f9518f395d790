// Sizes of buffers and offsets computed from the step's counts (variables, classes, canonical
// variables, observations of a block, threads). Each product and sum is formed in 64 bits and
// checked: one that 64 bits cannot hold comes back as kSizeBeyondMemory, a size no allocator
// grants, so the buffer is refused as any other shortage (with that size) and never wraps
// into a small buffer that the counts would then overrun.
#pragma once

#include <cassert>
#include <cstdint>

// A size beyond 64 bits, larger than any memory.
inline constexpr int64_t kSizeBeyondMemory = INT64_MAX;

enum class SizeOp { product, sum };

// a * b or a + b for a, b >= 0; kSizeBeyondMemory when it exceeds 64 bits (a size beyond
// memory times at least one, or plus anything, stays so).
template <SizeOp op>
constexpr int64_t size_step(int64_t a, int64_t b) {
    assert(a >= 0 && b >= 0);
    int64_t result = 0;
    const bool beyond =
        op == SizeOp::product ? __builtin_mul_overflow(a, b, &result) : __builtin_add_overflow(a, b, &result);
    return beyond ? kSizeBeyondMemory : result;
}

// The product of counts, checked at each step.
template <typename... Counts>
constexpr int64_t size_product(int64_t a, int64_t b, Counts... rest) {
    int64_t product = size_step<SizeOp::product>(a, b);
    ((product = size_step<SizeOp::product>(product, static_cast<int64_t>(rest))), ...);
    return product;
}

// The sum of sizes, checked at each step.
template <typename... Sizes>
constexpr int64_t size_sum(int64_t a, int64_t b, Sizes... rest) {
    int64_t sum = size_step<SizeOp::sum>(a, b);
    ((sum = size_step<SizeOp::sum>(sum, static_cast<int64_t>(rest))), ...);
    return sum;
}

// Bytes of `count` elements of T.
template <typename T>
constexpr int64_t size_of_array(int64_t count) {
    return size_product(count, static_cast<int64_t>(sizeof(T)));
}
