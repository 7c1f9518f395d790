// Checked sizes from counts: exact while 64 bits hold them, beyond memory once they do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "host/parallel.h"
#include "host/sizes.h"

namespace test_host {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

struct ProductCase {
    const char* what;
    int64_t a, b, expected;
};

TEST(SizeProduct, ExactWithin64BitsAndBeyondMemoryPast) {
    const ProductCase cases[] = {
        {"zero count", 0, kInt32Max, 0},
        {"one element", 1, 8, 8},
        {"8 bytes x classes past 31 bits", 8, int64_t{1} << 28, int64_t{1} << 31},
        {"classes x classes past 31 bits", 46341, 46341, 2147488281},
        {"two 31-bit counts", kInt32Max, kInt32Max, 4611686014132420609},
        {"largest exact", kMax, 1, kMax},
        {"largest exact of a factor 7", kMax / 7, 7, kMax},
        {"2^62 x 2 wraps a signed 64-bit product", int64_t{1} << 62, 2, kSizeBeyondMemory},
        {"2^32 x 2^31", int64_t{1} << 32, int64_t{1} << 31, kSizeBeyondMemory},
        {"just past: (2^63 - 1) / 7 + 1 times 7", kMax / 7 + 1, 7, kSizeBeyondMemory},
        {"beyond memory times nothing", kSizeBeyondMemory, 0, 0},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(size_product(c.a, c.b), c.expected);
        EXPECT_EQ(size_product(c.b, c.a), c.expected);
    }
}

TEST(SizeProduct, ChainsStayBeyondMemoryOnceThere) {
    // 8 x n x c of two 31-bit counts passes 64 bits at the second step, though n x c alone fits.
    EXPECT_EQ(size_product(8, kInt32Max, kInt32Max), kSizeBeyondMemory);
    EXPECT_EQ(size_product(kInt32Max, kInt32Max, 8), kSizeBeyondMemory);
    EXPECT_EQ(size_product(8, 23170, 100000), int64_t{18536000000});
    // A size beyond memory stays so through any later factor of at least one.
    EXPECT_EQ(size_product(int64_t{1} << 40, int64_t{1} << 30, 1, 1), kSizeBeyondMemory);
}

TEST(SizeSum, ExactWithin64BitsAndBeyondMemoryPast) {
    EXPECT_EQ(size_sum(kInt32Max, 1), int64_t{1} << 31);
    EXPECT_EQ(size_sum(kMax - 1, 1), kMax);
    EXPECT_EQ(size_sum(kMax, 1), kSizeBeyondMemory);
    EXPECT_EQ(size_sum(kMax / 2 + 1, kMax / 2 + 1), kSizeBeyondMemory);
    EXPECT_EQ(size_sum(1, 2, 3, 4), 10);
    EXPECT_EQ(size_sum(kSizeBeyondMemory, 0, 0), kSizeBeyondMemory);
}

TEST(SizeOfArray, BytesOfTheElementType) {
    EXPECT_EQ(size_of_array<double>(kInt32Max), 8 * kInt32Max);
    EXPECT_EQ(size_of_array<int32_t>(3), 12);
    EXPECT_EQ(size_of_array<double>(kMax / 4), kSizeBeyondMemory);
    static_assert(size_of_array<char>(5) == 5, "a constant expression");
}

// Rounding to cache lines keeps a size beyond memory beyond any memory, never wrapped to a
// negative size.
TEST(SizeOfArray, CacheLineRoundingStaysBeyondMemory) {
    EXPECT_EQ(txm_line_bytes(65), 128);
    EXPECT_EQ(txm_line_bytes(0), 0);
    EXPECT_GT(txm_line_bytes(kSizeBeyondMemory), int64_t{1} << 62);
    EXPECT_GT(txm_line_doubles(kMax / 8), int64_t{1} << 59);
}

}  // namespace
}  // namespace test_host
