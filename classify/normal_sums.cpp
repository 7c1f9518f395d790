// The normal kernel's exact sums over every record of a store (see classify/normal_sums.h).
#include "classify/normal_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "classify/kdtree.h"

namespace {

// Records whose distances are summed side by side: a leaf's columns are padded so that a chunk
// may read this far past its last record (classify/kdtree.h).
constexpr int32_t kChunk = kKdScanChunk;
// Levels of a tree at most: n below 2^31 records, at least one a leaf.
constexpr int32_t kMostLevels = 64;

// The exponential's polynomial: terms to r^13.
constexpr int kExpTerms = 13;
// 1 / n! for n <= kExpTerms, exact to rounding.
constexpr auto kInverseFactorials = [] {
    std::array<double, kExpTerms + 1> a{};
    double f = 1.0;
    for (int n = 0; n <= kExpTerms; ++n) {
        if (n > 1) f *= n;
        a[n] = 1.0 / f;
    }
    return a;
}();

// The squared distances of the leaf's records from `at` on (a chunk; lanes past the leaf's end
// hold what was read there) to the query, each summed over the coordinates in order.
void column_distances(const double* leaf, int32_t count, int32_t at, int32_t d, const double* query, double* d2) {
    for (int32_t k = 0; k < kChunk; ++k) d2[k] = 0.0;
    for (int32_t j = 0; j < d; ++j) {
        const double* column = leaf + int64_t{j} * count + at;
        const double q = query[j];
        for (int32_t k = 0; k < kChunk; ++k) {
            const double diff = column[k] - q;
            d2[k] += diff * diff;
        }
    }
}

// The same from the records themselves, `count` of them from `first` on.
void record_distances(const double* const* records, int32_t first, int32_t count, int32_t d, const double* query,
                      double* d2) {
    for (int32_t k = 0; k < count; ++k) {
        const double* x = records[first + k];
        double sum = 0.0;
        for (int32_t j = 0; j < d; ++j) {
            const double diff = x[j] - query[j];
            sum += diff * diff;
        }
        d2[k] = sum;
    }
}

// Calls fn(first record, records, their squared distances) for chunks of at most kChunk records
// that go through every record in tree order, the same distances whether they come from the
// leaves' columns (a leaf at a time, left child first, through a stack of its own so that
// several threads may walk one tree) or from the records.
template <typename Fn>
void for_each_chunk(const NormalRecords& s, const double* query, Fn fn) {
    const KdTree* tree = s.tree;
    const int32_t d = tree->d;
    double d2[kChunk] = {};
    if (tree->columns == nullptr) {
        for (int32_t first = 0; first < tree->n; first += kChunk) {
            const int32_t count = std::min(kChunk, tree->n - first);
            record_distances(s.records, first, count, d, query, d2);
            fn(first, count, d2);
        }
        return;
    }
    assert(tree->levels <= kMostLevels);
    int32_t stack[kMostLevels + 1];
    int32_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const int32_t node = stack[--depth];
        if (tree->split_dimension[node] >= 0) {
            stack[depth++] = tree->last[node];
            stack[depth++] = tree->first[node];
            continue;
        }
        const int32_t first = tree->first[node];
        const int32_t count = tree->last[node] - first + 1;
        const double* leaf = tree->columns + int64_t{d} * first;
        for (int32_t at = 0; at < count; at += kChunk) {
            column_distances(leaf, count, at, d, query, d2);
            fn(first + at, std::min(kChunk, count - at), d2);
        }
    }
}

// A record's weight as the sums count it (the held-out unit off), and its class.
struct Counted {
    double weight;
    int32_t of;
};

Counted counted(const NormalRecords& s, const NormalQuery& q, int32_t index) {
    const int32_t of = s.classes != nullptr ? s.classes[index] : s.of_class;
    double weight = s.weight_column >= 0 ? s.records[index][s.weight_column] : 1.0;
    if (index == q.held && of == q.self) weight -= 1.0;
    return {weight, of};
}

bool counts(const Counted& c) { return c.weight > 0.0 && c.of >= 0; }

// Two doubles side by side (SSE2), and the bits of each.
using Pair = double __attribute__((vector_size(16)));
using PairBits = int64_t __attribute__((vector_size(16)));

// exp_nonpositive of both lanes, each in the same operations as one alone: the comparison and
// the selection are the lanes' own, so that no operation waits on a branch.
Pair exp_pair(Pair x) {
    constexpr double kLog2E = 1.4426950408889634;
    // ln 2 in two parts, the first of 32 bits, so that k x kLn2High is exact for every k here.
    constexpr double kLn2High = 6.93147180369123816490e-01;
    constexpr double kLn2Low = 1.90821492927058770002e-10;
    constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to an integer
    constexpr double kBiased = kRound + 1023.0;    // adding it puts an integer n + 1023 in the
                                                   // low bits of the significand
    constexpr double kBelowSmallest = -745.2;      // e^x is below half the smallest subnormal
    const Pair k = (x * kLog2E + kRound) - kRound;
    const Pair r = (x - k * kLn2High) - k * kLn2Low;  // |r| <= ln 2 / 2, a hair more
    // e^r to r^13: what is left out is below 2^-56 of it.
    Pair p = r * kInverseFactorials[kExpTerms] + kInverseFactorials[kExpTerms - 1];
#pragma GCC unroll 16
    for (int n = kExpTerms - 2; n >= 0; --n) p = p * r + kInverseFactorials[n];
    // 2^k in two factors, each a normal double down to k = -1075: 2^n from the bits of n + 1023
    // shifted into the exponent.
    const Pair half = (k * 0.5 + kRound) - kRound;
    const Pair low = std::bit_cast<Pair>(std::bit_cast<PairBits>(half + kBiased) << 52);
    const Pair high = std::bit_cast<Pair>(std::bit_cast<PairBits>((k - half) + kBiased) << 52);
    // 0 below the subnormals (and for a NaN), where k is out of range and the factors mean nothing.
    const PairBits in_range = x > kBelowSmallest;
    return std::bit_cast<Pair>(std::bit_cast<PairBits>(p * low * high) & in_range);
}

}  // namespace

double exp_nonpositive(double x) { return exp_pair(Pair{x, x})[0]; }

void exp_nonpositive_each(double* x, int64_t n) {
    int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair pair;
        std::memcpy(&pair, x + i, sizeof pair);
        pair = exp_pair(pair);
        std::memcpy(x + i, &pair, sizeof pair);
    }
    if (i < n) x[i] = exp_nonpositive(x[i]);
}

NormalRecords txm_normal_records(const KdTree* tree, const double* const* pointers, int32_t weight_column,
                                 const int32_t* classes, int32_t of_class) {
    const double* const* records = tree->stream->file == nullptr ? pointers : tree->resident;
    return {tree, records, weight_column, classes, of_class};
}

bool txm_normal_sums_possible(const NormalRecords& s) {
    if (s.tree == nullptr || s.tree->levels > kMostLevels) return false;
    return s.records != nullptr || (s.tree->columns != nullptr && s.weight_column < 0);
}

NormalSum txm_normal_sums(const NormalRecords& s, const NormalQuery& q, double* sums) {
    // The nearest counted record.
    double nearest_d2 = 0.0;
    NormalSum result{false, 0.0, -1};
    for_each_chunk(s, q.query, [&](int32_t first, int32_t count, const double* d2) {
        for (int32_t k = 0; k < count; ++k) {
            const Counted c = counted(s, q, first + k);
            if (first + k == q.held && c.of == q.self) result.own = q.self;
            if (!counts(c) || (result.counted && !(d2[k] < nearest_d2))) continue;
            nearest_d2 = d2[k];
            result.counted = true;
        }
    });
    if (!result.counted) return result;
    const double e0 = -nearest_d2 / (2 * q.r2);
    result.nearest = e0;
    // Every counted record's kernel value relative to the nearest one's.
    for_each_chunk(s, q.query, [&](int32_t first, int32_t count, const double* d2) {
        double value[kChunk];
        for (int32_t k = 0; k < kChunk; ++k) value[k] = std::min(-d2[k] / (2 * q.r2) - e0, 0.0);
        exp_nonpositive_each(value, kChunk);
        for (int32_t k = 0; k < count; ++k) {
            const Counted c = counted(s, q, first + k);
            if (counts(c)) sums[c.of] += value[k] * c.weight;
        }
    });
    return result;
}
