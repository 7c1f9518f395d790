// Records, trees and brute-force answers for the kd-tree tests.
//
// A record is d coordinates, a weight and the record's original index (as a double, copied
// into each neighbour as its payload), back to back; the tests build trees over them in
// memory or through a utility file inside a test-host step, search them, and compare with
// brute force over the same records:
//
//     kdtest::Records r = kdtest::random_records(1000, 3, seed);
//     t.run([&] {
//         kdtest::MemoryTree m(r, bucket);               // created and built
//         kdtest::Found f = kdtest::search(m.tree, m.pointers.data(), r, query, K, radius, pool);
//         EXPECT_EQ(f.indices(), kdtest::brute_force(r, query, K, radius).indices);
//     });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "classify/kd_search.h"
#include "classify/kdtree.h"
#include "host/bridges.h"
#include "support/first_failures.h"
#include "support/test_host.h"

namespace kdtest {

struct Records {
    int32_t n = 0;
    int32_t d = 0;
    std::vector<double> values;  // n records of d + 2 doubles

    int32_t doubles() const { return d + 2; }
    int32_t length() const { return 8 * doubles(); }
    int32_t weight_column() const { return d; }
    int32_t payload_offset() const { return 8 * (d + 1); }
    double* record(int32_t i) { return values.data() + static_cast<size_t>(i) * doubles(); }
    const double* record(int32_t i) const { return values.data() + static_cast<size_t>(i) * doubles(); }
    // The coordinates of record i as a query point.
    std::vector<double> point(int32_t i) const { return {record(i), record(i) + d}; }
};

// n records of d coordinates from `coordinate(rng)`, weight 1.
template <typename Draw>
Records make_records(int32_t n, int32_t d, uint64_t seed, Draw coordinate) {
    Records r;
    r.n = n;
    r.d = d;
    r.values.resize(static_cast<size_t>(n) * r.doubles());
    std::mt19937_64 rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        double* x = r.record(i);
        for (int32_t j = 0; j < d; ++j) x[j] = coordinate(rng);
        x[d] = 1.0;
        x[d + 1] = i;
    }
    return r;
}

// Uniform on [offset, offset + 1): no two records share a coordinate, in practice.
inline Records random_records(int32_t n, int32_t d, uint64_t seed, double offset = 0.0) {
    return make_records(n, d, seed, [offset](std::mt19937_64& rng) {
        return offset + std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    });
}

// Integer coordinates 0 .. levels - 1: many equal coordinates and many equal distances.
inline Records lattice_records(int32_t n, int32_t d, uint64_t seed, int levels = 4) {
    return make_records(n, d, seed, [levels](std::mt19937_64& rng) {
        return static_cast<double>(std::uniform_int_distribution<int>(0, levels - 1)(rng));
    });
}

// The squared distance as the tree sums it: coordinate by coordinate, in double.
inline double squared_distance(const double* a, const double* b, int32_t d) {
    double sum = 0.0;
    for (int32_t j = 0; j < d; ++j) sum += (a[j] - b[j]) * (a[j] - b[j]);
    return sum;
}

// The neighbours a search must return. K > 0: every record within the minimum radius r, and
// every one within d_K (1 + 1000 x 2^-53), d_K the smallest squared distance at which the
// weight reaches K. K = 0: every record within r^2 (1 + 1000 x 2^-53).
struct Expected {
    std::vector<int32_t> indices;  // original indices, ascending
    double weight = 0.0;
};

// The records by squared distance to the query, nearest first.
using Ranking = std::vector<std::pair<double, int32_t>>;

inline Ranking rank(const Records& r, const std::vector<double>& query) {
    Ranking by_distance;
    for (int32_t i = 0; i < r.n; ++i) by_distance.emplace_back(squared_distance(r.record(i), query.data(), r.d), i);
    std::sort(by_distance.begin(), by_distance.end());
    return by_distance;
}

inline Expected expected(const Ranking& by_distance, const Records& r, double K, double radius) {
    const double floor = radius * radius;
    double limit = floor + floor * kKdTieSlack;
    if (K > 0) {
        double kth = by_distance.empty() ? 0.0 : by_distance.back().first;
        double w = 0.0;
        for (const auto& [distance, i] : by_distance) {
            w += r.record(i)[r.d];
            if (w >= K) {
                kth = distance;
                break;
            }
        }
        limit = std::max(floor, kth + kth * kKdTieSlack);
    }
    Expected e;
    for (const auto& [distance, i] : by_distance) {
        if (distance > limit) break;
        e.indices.push_back(i);
        e.weight += r.record(i)[r.d];
    }
    std::sort(e.indices.begin(), e.indices.end());
    return e;
}

inline Expected brute_force(const Records& r, const std::vector<double>& query, double K, double radius) {
    return expected(rank(r, query), r, K, radius);
}

// One popped neighbour.
struct Neighbour {
    int32_t original;      // from the payload
    int32_t record_index;  // tree order
    double key;
    double weight;
};

struct Found {
    double result = 0.0;  // what kdtree_search returned
    std::vector<Neighbour> neighbours;  // in pop order: farthest first

    std::vector<int32_t> indices() const {
        std::vector<int32_t> v;
        for (const Neighbour& n : neighbours) v.push_back(n.original);
        std::sort(v.begin(), v.end());
        return v;
    }
};

inline KdSearchRequest request_for(const Records& r, std::vector<double>& query, double K, double radius,
                                   HostPool* pool) {
    KdSearchRequest request{};
    request.query = query.data();
    request.allocator = pool;
    request.weight_column = r.weight_column();
    request.wanted_weight = K;
    request.radius = radius;
    request.payload_offset = r.payload_offset();
    request.payload_length = 8;
    return request;
}

// Pops and frees every neighbour of the request's heap.
inline std::vector<Neighbour> pop_all(KdSearchRequest& request) {
    std::vector<Neighbour> out;
    HostPool* pool = request.allocator;
    while (request.heap != nullptr) {
        KdHeapNode* node = nullptr;
        kdtree_maxheap_pop(&request.heap, &node);
        auto* neighbour = reinterpret_cast<KdNeighbour*>(node);
        double original;
        std::memcpy(&original, kd_neighbour_payload(neighbour), 8);
        out.push_back({static_cast<int32_t>(original), neighbour->record_index, node->key, neighbour->weight});
        pool->ops->xfree(pool, node, static_cast<int32_t>(kd_neighbour_bytes(8)), static_cast<int32_t>(kXmBlockZeroed));
    }
    return out;
}

inline Found search(KdTree* tree, double** pointers, const Records& r, std::vector<double> query, double K,
                    double radius, HostPool* pool) {
    KdSearchRequest request = request_for(r, query, K, radius, pool);
    Found f;
    f.result = kdtree_search(tree, pointers, &request);
    EXPECT_EQ(request.radius, radius) << "the radius is restored";
    f.neighbours = pop_all(request);
    return f;
}

// Checks one search against brute force: the same set, the same total weight, the keys to
// 1e-12 relative, farthest first, and record indices that name the record in tree order.
inline void expect_matches(const Found& f, const Expected& e, const Records& r, const std::vector<double>& query,
                           double* const* tree_order, const std::string& what) {
    ASSERT_EQ(f.indices(), e.indices) << what;
    EXPECT_NEAR(f.result, e.weight, 1e-9 * std::max(1.0, e.weight)) << what;
    double worst_key_error = 0.0;  // relative
    size_t out_of_order = 0;
    size_t misnamed = 0;
    for (size_t i = 0; i < f.neighbours.size(); ++i) {
        const Neighbour& n = f.neighbours[i];
        const double exact = squared_distance(r.record(n.original), query.data(), r.d);
        if (n.key != exact) worst_key_error = std::max(worst_key_error, std::fabs(n.key - exact) / exact);
        if (i > 0 && n.key > f.neighbours[i - 1].key) ++out_of_order;
        if (tree_order != nullptr && tree_order[n.record_index][r.d + 1] != n.original) ++misnamed;
    }
    EXPECT_LE(worst_key_error, 1e-12) << what;
    EXPECT_EQ(out_of_order, 0u) << what << ": neighbours come farthest first";
    EXPECT_EQ(misnamed, 0u) << what << ": record indices name the records in tree order";
}

// A tree over records in memory: the stream, the pointer array (tree order after the build)
// and the tree, freed with the step.
struct MemoryTree {
    KdStream stream{};
    std::vector<double*> pointers;
    KdTree* tree = nullptr;
    int32_t built = 0;

    MemoryTree(Records& r, int32_t bucket, int32_t threads = 1) {
        stream.record_length = r.length();
        stream.count = r.n;
        for (int32_t i = 0; i < r.n; ++i) pointers.push_back(r.record(i));
        pointers.push_back(nullptr);  // room for n = 0
        tree = kdtree_create(&stream, r.d, bucket);
        if (tree == nullptr) return;
        tree->threads = threads;
        built = kdtree_build(tree, pointers.data());
    }
};

// Checks the shape of a built tree over the records in tree order: node ranges tile their
// parent's, every internal node splits at the largest coordinate of its left child (its
// median) with no smaller value to the right, every leaf is within the bucket or
// without spread, and the depth stays within the levels.
inline void expect_sound_tree(const KdTree* tree, double* const* order, const std::string& what) {
    ASSERT_GE(tree->nodes_used, 1) << what;
    ASSERT_LE(tree->nodes_used, tree->node_count) << what;
    struct Item {
        int32_t node, lo, hi, depth;
    };
    std::vector<Item> stack{{0, 0, tree->n - 1, 0}};
    int32_t leaves_records = 0;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        ASSERT_LT(item.depth, tree->levels) << what;
        const int32_t j = tree->split_dimension[item.node];
        if (j < 0) {
            ASSERT_EQ(tree->first[item.node], item.lo) << what;
            ASSERT_EQ(tree->last[item.node], item.hi) << what;
            leaves_records += item.hi - item.lo + 1;
            if (item.hi - item.lo + 1 > tree->bucket) {
                for (int32_t i = item.lo; i <= item.hi; ++i)
                    for (int32_t c = 0; c < tree->d; ++c)
                        ASSERT_EQ(order[i][c], order[item.lo][c]) << what << ": a leaf above the bucket has spread";
            }
            continue;
        }
        const int32_t middle = item.lo + (item.hi - item.lo) / 2;
        const double v = tree->split_value[item.node];
        double largest_left = order[item.lo][j];
        for (int32_t i = item.lo; i <= middle; ++i) largest_left = std::max(largest_left, order[i][j]);
        ASSERT_EQ(largest_left, v) << what;
        for (int32_t i = middle + 1; i <= item.hi; ++i) ASSERT_GE(order[i][j], v) << what;
        const int32_t left = tree->first[item.node];
        const int32_t right = tree->last[item.node];
        ASSERT_TRUE(left > item.node && right == left + 1 && right < tree->nodes_used) << what;
        stack.push_back({right, middle + 1, item.hi, item.depth + 1});
        stack.push_back({left, item.lo, middle, item.depth + 1});
    }
    EXPECT_EQ(leaves_records, tree->n) << what;
}

}  // namespace kdtest
