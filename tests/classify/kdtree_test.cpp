// The kd-tree in memory: its size and shape on the worked cases, refusals, the neighbour
// heaps, and every search against brute force over a grid of sizes, dimensions, K, buckets and
// radii, on random points and on a lattice with many equal coordinates and distances.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/classify/kdtree_fixture.h"

namespace {

using namespace kdtest;

// Runs `body` in a step of a fresh test host, with a pool for neighbour nodes.
template <typename Body>
void in_step(Body body) {
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult r = t.run([&] { body(t, host_pool_create(0, 1024, 0)); });
    EXPECT_FALSE(r.stopped) << t.log_text();
}

// Records with the given coordinates (rows of d values).
Records records_of(int32_t d, const std::vector<std::vector<double>>& rows) {
    Records r = random_records(static_cast<int32_t>(rows.size()), d, 1);
    for (int32_t i = 0; i < r.n; ++i) std::copy(rows[i].begin(), rows[i].end(), r.record(i));
    return r;
}

TEST(KdTreeBuild, WorkedSizesAndShapes) {
    struct {
        const char* what;
        Records records;
        int32_t bucket;
        int32_t expect_bucket, expect_levels, expect_nodes;
        int32_t expect_used;  // -1: not fixed by the case
    } cases[] = {
        {"n 25, d 2, bucket 0: 20 per leaf", random_records(25, 2, 7), 0, 20, 2, 3, 3},
        {"n 1000, bucket 10", random_records(1000, 3, 8), 10, 10, 8, 255, -1},
        {"n 0: one empty leaf", random_records(0, 2, 9), 0, 0, 1, 1, 1},
        {"n not above the bucket: the root is a leaf", random_records(5, 3, 10), 5, 5, 1, 1, 1},
        {"bucket capped at n", random_records(3, 1, 11), 50, 3, 1, 1, 1},
        {"all records equal: the root stays a leaf", lattice_records(200, 3, 12, 1), 2, 2, 8, 255, 1},
    };
    for (auto& c : cases) {
        in_step([&](zol::test::TestHost&, HostPool*) {
            MemoryTree m(c.records, c.bucket);
            ASSERT_NE(m.tree, nullptr) << c.what;
            ASSERT_EQ(m.built, 1) << c.what;
            EXPECT_EQ(m.tree->bucket, c.expect_bucket) << c.what;
            EXPECT_EQ(m.tree->levels, c.expect_levels) << c.what;
            EXPECT_EQ(m.tree->node_count, c.expect_nodes) << c.what;
            if (c.expect_used >= 0) {
                EXPECT_EQ(m.tree->nodes_used, c.expect_used) << c.what;
            }
            expect_sound_tree(m.tree, m.pointers.data(), c.what);
            EXPECT_EQ(m.stream.position, 0) << c.what;
            EXPECT_EQ(m.stream.count, c.records.n) << c.what << ": the count is restored";
        });
    }
}

TEST(KdTreeBuild, FourRecordsSplitAtTheSortedMedian) {
    Records r = records_of(1, {{3}, {1}, {2}, {2}});
    in_step([&](zol::test::TestHost&, HostPool*) {
        MemoryTree m(r, 2);
        ASSERT_EQ(m.built, 1);
        EXPECT_EQ(m.tree->nodes_used, 3);
        EXPECT_EQ(m.tree->split_dimension[0], 0);
        EXPECT_EQ(m.tree->split_value[0], 2.0);
        const double order[4] = {1, 2, 2, 3};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.pointers[i][0], order[i]) << i;
        EXPECT_EQ(m.tree->first[1], 0);
        EXPECT_EQ(m.tree->last[1], 1);
        EXPECT_EQ(m.tree->first[2], 2);
        EXPECT_EQ(m.tree->last[2], 3);
    });
}

TEST(KdTreeBuild, SplitDimensionIsTheWidestAndTiesKeepTheLowerCoordinate) {
    const struct {
        const char* what;
        std::vector<std::vector<double>> rows;
        int32_t dimension;
    } cases[] = {
        {"equal spread in both", {{0, 5}, {1, 6}, {2, 7}, {3, 8}}, 0},
        {"equal spread, mirrored", {{0, 8}, {1, 7}, {2, 6}, {3, 5}}, 0},
        {"the second is wider", {{0, 0}, {1, 2}, {2, 4}, {3, 6}}, 1},
        {"only the third varies", {{1, 1, 0}, {1, 1, 9}, {1, 1, 4}, {1, 1, 2}}, 2},
    };
    for (const auto& c : cases) {
        Records r = records_of(static_cast<int32_t>(c.rows[0].size()), c.rows);
        in_step([&](zol::test::TestHost&, HostPool*) {
            MemoryTree m(r, 1);
            ASSERT_EQ(m.built, 1) << c.what;
            EXPECT_EQ(m.tree->split_dimension[0], c.dimension) << c.what;
        });
    }
}

// Records far from 0 with a small spread: unshifted sums of squares would cancel to nothing
// and leave every node a leaf.
TEST(KdTreeBuild, RecordsFarFromZeroStillSplit) {
    Records r = make_records(2000, 3, 21, [](std::mt19937_64& rng) {
        return 1e8 + 1e-3 * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    });
    in_step([&](zol::test::TestHost&, HostPool* pool) {
        MemoryTree m(r, 4);
        ASSERT_EQ(m.built, 1);
        EXPECT_GE(m.tree->nodes_used, 2 * 2000 / 4 - 1);
        expect_sound_tree(m.tree, m.pointers.data(), "far from zero");
        std::vector<double> query = r.point(17);
        expect_matches(search(m.tree, m.pointers.data(), r, query, 5, 0, pool), brute_force(r, query, 5, 0), r,
                       query, m.pointers.data(), "far from zero");
    });
}

// The search layout of a tree built in memory, against its records in tree order: every node's
// box is the smallest around the records of its range (each bound is some record's coordinate,
// and no record lies outside), and each leaf's columns hold its coordinates by coordinate.
TEST(KdTreeBuild, BoxesAndColumnsHoldTheRecordsOfEachNode) {
    zol::test::FirstFailures failures("boxes and columns");
    for (const bool lattice : {false, true}) {
        for (const int32_t d : {1, 3, 5}) {
            Records r = lattice ? lattice_records(700, d, 40 + d) : random_records(700, d, 40 + d);
            for (const int32_t bucket : {1, 7, 0}) {
                in_step([&](zol::test::TestHost&, HostPool*) {
                    MemoryTree m(r, bucket);
                    ASSERT_EQ(m.built, 1);
                    const KdTree* t = m.tree;
                    ASSERT_NE(t->box, nullptr);
                    ASSERT_NE(t->columns, nullptr);
                    const std::string what = std::string(lattice ? "lattice" : "random") + " d " +
                                             std::to_string(d) + " bucket " + std::to_string(bucket);
                    // Node ranges from the root down: a child's range is its part of the parent's.
                    std::vector<std::pair<int32_t, int32_t>> range(t->nodes_used, {0, t->n - 1});
                    for (int32_t node = 0; node < t->nodes_used; ++node) {
                        const auto [lo, hi] = range[node];
                        if (t->split_dimension[node] >= 0) {
                            const int32_t middle = lo + (hi - lo) / 2;
                            range[t->first[node]] = {lo, middle};
                            range[t->last[node]] = {middle + 1, hi};
                            continue;
                        }
                        const int32_t count = hi - lo + 1;
                        for (int32_t i = 0; i < count; ++i)
                            for (int32_t j = 0; j < d; ++j)
                                ASSERT_EQ(t->columns[int64_t{d} * lo + int64_t{j} * count + i], m.pointers[lo + i][j])
                                    << what << " leaf " << node << " record " << i << " coordinate " << j;
                    }
                    for (int32_t node = 0; node < t->nodes_used; ++node) {
                        const auto [lo, hi] = range[node];
                        const double* low = t->box + 2 * int64_t{d} * node;
                        for (int32_t j = 0; j < d; ++j) {
                            double least = m.pointers[lo][j];
                            double most = least;
                            for (int32_t i = lo; i <= hi; ++i) {
                                least = std::min(least, m.pointers[i][j]);
                                most = std::max(most, m.pointers[i][j]);
                            }
                            EXPECT_EQ(low[j], least) << what << " node " << node << " coordinate " << j;
                            EXPECT_EQ(low[d + j], most) << what << " node " << node << " coordinate " << j;
                        }
                    }
                });
            }
        }
    }
}

// Whether two arrays hold the same bits.
template <typename T>
bool same_bits(const T* a, const T* b, int64_t count) {
    return count == 0 || std::memcmp(a, b, static_cast<size_t>(count) * sizeof(T)) == 0;
}

// Subtrees built at once on several threads, each into places of its own and numbered
// afterwards, give the tree of one thread: the same nodes in the same slots, the records in the
// same order, the same boxes and columns. Large enough for subtrees handed to other threads,
// with nodes that cannot split (the lattice) and leaves of one record.
TEST(KdTreeBuild, ABuildOnSeveralThreadsIsTheOneThreadTreeBitForBit) {
    struct {
        const char* what;
        Records records;
        int32_t bucket;
    } cases[] = {
        {"random n 30000 d 3", random_records(30000, 3, 61), 0},
        {"lattice n 20000 d 2 bucket 1", lattice_records(20000, 2, 62, 5), 1},
        {"random n 1000 d 5 bucket 7", random_records(1000, 5, 63), 7},
        {"all equal n 9000", lattice_records(9000, 4, 64, 1), 3},
        {"root leaf", random_records(5, 2, 65), 0},
        {"empty", random_records(0, 2, 66), 0},
    };
    for (auto& c : cases) {
        for (const int32_t threads : {2, 4, 7}) {
            in_step([&](zol::test::TestHost&, HostPool*) {
                const std::string what = std::string(c.what) + ", threads " + std::to_string(threads);
                MemoryTree one(c.records, c.bucket);
                MemoryTree many(c.records, c.bucket, threads);
                ASSERT_EQ(one.built, 1) << what;
                ASSERT_EQ(many.built, 1) << what;
                const KdTree* a = one.tree;
                const KdTree* b = many.tree;
                ASSERT_EQ(a->nodes_used, b->nodes_used) << what;
                const int64_t nodes = a->nodes_used;
                EXPECT_TRUE(same_bits(a->split_dimension, b->split_dimension, nodes)) << what;
                EXPECT_TRUE(same_bits(a->split_value, b->split_value, nodes)) << what;
                EXPECT_TRUE(same_bits(a->first, b->first, nodes)) << what;
                EXPECT_TRUE(same_bits(a->last, b->last, nodes)) << what;
                EXPECT_EQ(one.pointers, many.pointers) << what << ": the records in the same order";
                if (c.records.n == 0) return;
                ASSERT_NE(b->box, nullptr) << what;
                ASSERT_NE(b->columns, nullptr) << what;
                EXPECT_TRUE(same_bits(a->box, b->box, 2 * int64_t{a->d} * nodes)) << what;
                EXPECT_TRUE(same_bits(a->columns, b->columns, int64_t{a->d} * a->n)) << what;
                expect_sound_tree(b, many.pointers.data(), what);
            });
        }
    }
}

TEST(KdTreeBuild, CreateRefusesWhatItCannotIndex) {
    Records r = random_records(10, 2, 3);
    in_step([&](zol::test::TestHost&, HostPool*) {
        KdStream stream{};
        stream.record_length = r.length();
        stream.count = r.n;
        EXPECT_EQ(kdtree_create(nullptr, 2, 0), nullptr) << "no stream";
        EXPECT_EQ(kdtree_create(&stream, 0, 0), nullptr) << "no coordinates";
        stream.position = 3;
        EXPECT_EQ(kdtree_create(&stream, 2, 0), nullptr) << "a stream that does not start at record 0";
        stream.position = 0;
        stream.count = -1;
        EXPECT_EQ(kdtree_create(&stream, 2, 0), nullptr) << "a negative count";
        stream.count = r.n;
        KdTree* tree = kdtree_create(&stream, 2, 0);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->stream, &stream);
        EXPECT_EQ(kdtree_build(tree, nullptr), 0) << "no pointer array";
        kdtree_free(tree, &stream);
    });
}

// A tree whose node count does not fit 32 bits is refused as a shortage, never wrapped.
TEST(KdTreeBuild, NodeCountBeyondThirtyTwoBitsIsRefused) {
    zol::test::TestHost t;
    t.load_module();
    KdTree* tree = reinterpret_cast<KdTree*>(&t);
    const zol::StepResult r = t.run([&] { tree = kdtree_alloc(INT32_MAX, 1, 1); });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(tree, nullptr);
    EXPECT_TRUE(t.log_contains("Out of memory")) << t.log_text();
}

// Every allocation of create and build failing in turn, from the first to the last the clean
// run counts: create gives null or the build 0, the shortage is reported, and the host never
// stops the step (the store's caller ends the group with 116); the tree's own pool goes with
// the step. The last two, the boxes' and then the columns', are only a matter of speed: without
// either the build succeeds quietly and the tree lacks it.
TEST(KdTreeBuild, AnAllocationFailureIsReportedAndTheStepGoesOn) {
    Records r = random_records(300, 2, 5);
    uint64_t count = 0;
    {
        zol::test::TestHost t;
        t.load_module();
        t.run([&] {
            const uint64_t before = t.memory().allocations();
            MemoryTree m(r, 0);
            EXPECT_EQ(m.built, 1);
            count = t.memory().allocations() - before;
        });
    }
    EXPECT_GT(count, 5u) << "the tree record, its pool, arrays, the spill-file record and the layout all allocate";
    const uint64_t boxes = count - 1;
    const uint64_t columns = count;
    for (uint64_t nth = 1; nth <= count + 1; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " of " << count);
        zol::test::TestHost t;
        t.load_module();
        int32_t built = -1;
        bool has_boxes = false;
        bool has_columns = false;
        const zol::StepResult result = t.run([&] {
            t.fail_nth_allocation(nth);
            MemoryTree m(r, 0);
            built = m.built;
            has_boxes = m.tree != nullptr && m.tree->box != nullptr;
            has_columns = m.tree != nullptr && m.tree->columns != nullptr;
        });
        EXPECT_FALSE(result.stopped) << t.log_text();
        EXPECT_EQ(built, nth < boxes ? 0 : 1);
        EXPECT_EQ(t.log_contains("Out of memory"), nth < boxes) << t.log_text();
        EXPECT_EQ(t.memory().pool_count(), 0u);
        if (nth >= boxes) {
            EXPECT_EQ(has_boxes, nth != boxes);
            EXPECT_EQ(has_columns, nth != columns);
        }
    }
}

// ---- heaps ----

// Checks the leftist shape below `node` and returns its node count.
int leftist_size(const KdHeapNode* node, bool max_heap) {
    if (node == nullptr) return 0;
    const int left_rank = node->left ? node->left->rank : 0;
    const int right_rank = node->right ? node->right->rank : 0;
    EXPECT_GE(left_rank, right_rank);
    EXPECT_EQ(node->rank, right_rank + 1);
    for (const KdHeapNode* child : {node->left, node->right}) {
        if (child == nullptr) continue;
        if (max_heap) EXPECT_TRUE(child->key < node->key || (child->key == node->key && child->tie_key >= node->tie_key));
        else EXPECT_TRUE(child->key > node->key || (child->key == node->key && child->tie_key >= node->tie_key));
    }
    return 1 + leftist_size(node->left, max_heap) + leftist_size(node->right, max_heap);
}

TEST(KdHeaps, LeftistHeapsPopInKeyOrderWithTiesBrokenByTieKey) {
    for (bool max_heap : {true, false}) {
        for (int n : {0, 1, 2, 3, 10, 257}) {
            std::mt19937_64 rng(n + (max_heap ? 1000 : 0));
            std::vector<KdHeapNode> nodes(n);
            KdHeapNode* root = nullptr;
            for (int i = 0; i < n; ++i) {
                nodes[i].key = static_cast<double>(std::uniform_int_distribution<int>(0, n / 3)(rng));
                nodes[i].tie_key = std::uniform_int_distribution<int>(0, 3)(rng);
                if (max_heap) kdtree_maxheap_insert(&root, &nodes[i]);
                else kdtree_minheap_insert(&root, &nodes[i]);
                ASSERT_EQ(leftist_size(root, max_heap), i + 1);
            }
            KdHeapNode* top = nullptr;
            kdtree_heap_top(&root, &top);
            EXPECT_EQ(top, root);
            std::vector<std::pair<double, int>> popped;
            for (int i = 0; i < n; ++i) {
                KdHeapNode* node = nullptr;
                if (max_heap) kdtree_maxheap_pop(&root, &node);
                else kdtree_minheap_pop(&root, &node);
                ASSERT_NE(node, nullptr);
                popped.emplace_back(max_heap ? -node->key : node->key, node->tie_key);
                ASSERT_EQ(leftist_size(root, max_heap), n - i - 1);
            }
            EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end())) << n;
            KdHeapNode dummy{};
            KdHeapNode* none = &dummy;
            kdtree_maxheap_pop(&root, &none);
            EXPECT_EQ(none, nullptr) << "an empty heap pops nothing";
        }
    }
}

// ---- search: the worked cases ----

TEST(KdTreeSearch, WorkedCases) {
    // Ten records on a line at distinct distances from 0: 1, 2, ..., with the 4th moved to the
    // 3rd's distance on the other side for the tie case.
    auto line = [](std::vector<double> xs, std::vector<double> weights = {}) {
        std::vector<std::vector<double>> rows;
        for (double x : xs) rows.push_back({x});
        Records r = records_of(1, rows);
        for (size_t i = 0; i < weights.size(); ++i) r.record(static_cast<int32_t>(i))[1] = weights[i];
        return r;
    };
    struct {
        const char* what;
        Records records;
        double K, radius;
        std::vector<int32_t> indices;
        double weight;
    } cases[] = {
        {"K 3, distinct distances", line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 3, 0, {0, 1, 2}, 3},
        {"K 3, 3rd and 4th tie", line({1, 2, 3, -3, 5, 6, 7, 8, 9, 10}), 3, 0, {0, 1, 2, 3}, 4},
        {"K 2, minimum radius holding 5", line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 2, 5, {0, 1, 2, 3, 4}, 5},
        {"K 0 at exactly the radius", line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0, 4, {0, 1, 2, 3}, 4},
        {"K 0, radius 0: only a record on the query", line({0, 2, 0, 4}), 0, 0, {0, 2}, 2},
        {"K 2, weights 1.5 and 1.0 nearest", line({1, 2, 3, 4, 5, 6}, {1.5, 1.0, 1.0, 1, 1, 1}), 2, 0, {0, 1}, 2.5},
        {"K 20 of 10 records: all of them", line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 20, 0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
    };
    for (auto& c : cases) {
        for (int32_t bucket : {1, 2, 10}) {
            in_step([&](zol::test::TestHost&, HostPool* pool) {
                MemoryTree m(c.records, bucket);
                ASSERT_EQ(m.built, 1);
                Found f = search(m.tree, m.pointers.data(), c.records, {0.0}, c.K, c.radius, pool);
                EXPECT_EQ(f.indices(), c.indices) << c.what << ", bucket " << bucket;
                EXPECT_EQ(f.result, c.weight) << c.what << ", bucket " << bucket;
            });
        }
    }
}

// A record that a prune removes and that lies exactly at the tie slack above the new K-th
// distance is taken back, as a record arriving there after the K-th is kept: the result does
// not depend on the order of the leaf. The squared distances are subnormal, where every
// product is exact in units of 2^-1074: the K-th, A, is 1e14 units, and B lies
// 11 units = fl(1e14 units x 1000 x 2^-53) beyond it. K = 1, one leaf.
TEST(KdTreeSearch, ARecordAtTheTieSlackIsKeptInEitherOrder) {
    const double a = 2.2227587494850775e-155;
    const double b = 2.2227587494851942e-155;
    ASSERT_EQ(b * b - a * a, a * a * kKdTieSlack);
    for (const auto& rows : {std::vector<std::vector<double>>{{b}, {a}}, std::vector<std::vector<double>>{{a}, {b}}}) {
        Records r = records_of(1, rows);
        in_step([&](zol::test::TestHost&, HostPool* pool) {
            MemoryTree m(r, 0);
            ASSERT_EQ(m.tree->nodes_used, 1);
            Found f = search(m.tree, m.pointers.data(), r, {0.0}, 1, 0, pool);
            EXPECT_EQ(f.indices(), (std::vector<int32_t>{0, 1})) << "first record " << rows[0][0];
            EXPECT_EQ(f.indices(), brute_force(r, {0.0}, 1, 0).indices);
        });
    }
}

TEST(KdTreeSearch, EmptyTreeAndNullArgumentsAndARootLeaf) {
    Records none = random_records(0, 2, 1);
    Records few = random_records(7, 2, 2);
    in_step([&](zol::test::TestHost&, HostPool* pool) {
        MemoryTree empty(none, 0);
        ASSERT_EQ(empty.built, 1);
        Found f = search(empty.tree, empty.pointers.data(), none, {0.5, 0.5}, 5, 0, pool);
        EXPECT_EQ(f.result, 0.0);
        EXPECT_TRUE(f.neighbours.empty());

        MemoryTree leaf(few, 0);
        ASSERT_EQ(leaf.tree->nodes_used, 1);
        f = search(leaf.tree, leaf.pointers.data(), few, {0.5, 0.5}, 0, 10, pool);
        EXPECT_EQ(f.indices(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6})) << "every record, once";

        std::vector<double> query{0.5, 0.5};
        KdSearchRequest request = request_for(few, query, 1, 0, pool);
        EXPECT_EQ(kdtree_search(nullptr, leaf.pointers.data(), &request), -1.0);
        EXPECT_EQ(kdtree_search(leaf.tree, nullptr, &request), -1.0);
        EXPECT_EQ(kdtree_search(leaf.tree, leaf.pointers.data(), nullptr), -1.0);
        EXPECT_EQ(request.heap, nullptr);
    });
}

TEST(KdTreeSearch, AQueryOnASplitValueDescendsLeftFirst) {
    Records r = records_of(1, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
    in_step([&](zol::test::TestHost&, HostPool* pool) {
        MemoryTree m(r, 1);
        const double v = m.tree->split_value[0];
        ASSERT_EQ(v, 3.0);
        Found f = search(m.tree, m.pointers.data(), r, {v}, 1, 0, pool);
        EXPECT_EQ(f.indices(), std::vector<int32_t>{3});
        // The root's stack entry: 1 (left entered first) or 3 (then the right one); 2 or 4
        // would mean the right child came first.
        EXPECT_TRUE(m.tree->level_state[0] == 1 || m.tree->level_state[0] == 3) << m.tree->level_state[0];
    });
}

// A node allocation that fails (a pool that does not signal) ends the search with -1; the
// neighbours found so far stay in the heap for the caller, and the radius is restored.
TEST(KdTreeSearch, AFailedNodeAllocationEndsTheSearchWithTheHeapKept) {
    Records r = random_records(500, 3, 4);
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult result = t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, XM_NOSIG);
        MemoryTree m(r, 0);
        std::vector<double> query = r.point(0);
        for (uint64_t nth = 1; nth <= 4; ++nth) {
            KdSearchRequest request = request_for(r, query, 10, 0.25, pool);
            t.fail_nth_allocation(nth);
            EXPECT_EQ(kdtree_search(m.tree, m.pointers.data(), &request), -1.0) << nth;
            EXPECT_EQ(request.radius, 0.25) << nth;
            EXPECT_EQ(pop_all(request).size(), nth - 1) << nth;
        }
    });
    EXPECT_FALSE(result.stopped);
    EXPECT_TRUE(t.log_contains("Out of memory")) << t.log_text();
}

// A search within a radius with `unordered` set finds the records of the heap search, linked
// through `left` in the order found; and nodes given back to the request are reused: the same
// searches again allocate nothing.
TEST(KdTreeSearch, UnorderedRadiusSearchesAndSpareNodesFindTheSameRecords) {
    Records r = random_records(2000, 3, 9);
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult result = t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, XM_NOSIG);
        MemoryTree m(r, 0);
        ASSERT_EQ(m.built, 1);
        std::vector<double> query = r.point(17);
        KdSearchRequest request = request_for(r, query, 0, 0.0, pool);
        request.unordered = 1;
        auto search_all = [&] {
            for (double radius : {0.0, 0.05, 0.2, 0.6, 2.0}) {
                request.radius = radius;
                request.heap = nullptr;
                const double weight = kdtree_search(m.tree, m.pointers.data(), &request);
                std::vector<int32_t> found;
                for (KdHeapNode* node = request.heap; node != nullptr;) {
                    KdHeapNode* next = node->left;
                    EXPECT_EQ(node->right, nullptr);
                    double original;
                    std::memcpy(&original, kd_neighbour_payload(reinterpret_cast<KdNeighbour*>(node)), 8);
                    found.push_back(static_cast<int32_t>(original));
                    kdtree_spare_node(&request, node);
                    node = next;
                }
                std::sort(found.begin(), found.end());
                const Expected e = brute_force(r, query, 0, radius);
                EXPECT_EQ(found, e.indices) << radius;
                EXPECT_EQ(weight, e.weight) << radius;
            }
        };
        search_all();
        const uint64_t before = t.memory().allocations();
        search_all();
        EXPECT_EQ(t.memory().allocations(), before) << "the second round reuses the nodes of the first";
    });
    EXPECT_FALSE(result.stopped) << t.log_text();
}

// ---- search: against brute force ----

struct Grid {
    const char* kind;
    Records (*make)(int32_t n, int32_t d, uint64_t seed);
};

Records random_grid(int32_t n, int32_t d, uint64_t seed) { return random_records(n, d, seed); }
// Four values per coordinate; sixteen for the largest size, which still leaves groups of
// hundreds of equal distances in few dimensions.
Records lattice_grid(int32_t n, int32_t d, uint64_t seed) { return lattice_records(n, d, seed, n > 1000 ? 16 : 4); }

// Queries: records themselves (distance 0 and exact ties on the lattice) and other points.
std::vector<std::vector<double>> queries_for(const Records& r, bool lattice, uint64_t seed) {
    std::vector<std::vector<double>> queries;
    std::mt19937_64 rng(seed);
    for (int i = 0; i < 3 && r.n > 0; ++i) queries.push_back(r.point(std::uniform_int_distribution<int>(0, r.n - 1)(rng)));
    for (int i = 0; i < 3; ++i) {
        std::vector<double> q(r.d);
        for (double& x : q)
            x = lattice ? 0.5 * std::uniform_int_distribution<int>(-1, r.n > 1000 ? 32 : 8)(rng)
                        : std::uniform_real_distribution<double>(-0.2, 1.2)(rng);
        queries.push_back(q);
    }
    return queries;
}

// Every K from 1 to 20, fixed radii at the K-th distance for K 1, 5 and 20 (a record exactly
// on the radius), radius 0, a minimum radius holding about 5 records with K = 2, and K = 3
// with unequal weights.
void sweep(const Grid& grid, int32_t n, int32_t first_dimension = 1, int32_t last_dimension = 10) {
    zol::test::FirstFailures failures(std::string(grid.kind) + " n " + std::to_string(n) + " d " +
                                      std::to_string(first_dimension) + " to " + std::to_string(last_dimension));
    for (int32_t d = first_dimension; d <= last_dimension; ++d) {
        Records r = grid.make(n, d, 1000 * n + d);
        Records weighted = r;
        for (int32_t i = 0; i < weighted.n; ++i) weighted.record(i)[d] = 0.5 + (i % 4) * 0.5;
        const bool lattice = grid.make == &lattice_grid;
        const auto queries = queries_for(r, lattice, d);
        for (int32_t bucket : {1, 2, 0}) {
            in_step([&](zol::test::TestHost&, HostPool* pool) {
                MemoryTree m(r, bucket);
                MemoryTree w(weighted, bucket);
                ASSERT_EQ(m.built, 1);
                ASSERT_EQ(w.built, 1);
                const std::string tree = std::string(grid.kind) + " n " + std::to_string(n) + " d " +
                                         std::to_string(d) + " bucket " + std::to_string(bucket);
                expect_sound_tree(m.tree, m.pointers.data(), tree);
                for (size_t qi = 0; qi < queries.size(); ++qi) {
                    const std::vector<double>& q = queries[qi];
                    const Ranking ranking = rank(r, q);
                    auto check = [&](MemoryTree& t, const Records& rec, const Ranking& rk, double K, double radius) {
                        const std::string what = tree + " query " + std::to_string(qi) + " K " + std::to_string(K) +
                                                 " radius " + std::to_string(radius);
                        expect_matches(search(t.tree, t.pointers.data(), rec, q, K, radius, pool),
                                       expected(rk, rec, K, radius), rec, q, t.pointers.data(), what);
                    };
                    for (int K = 1; K <= 20; ++K) check(m, r, ranking, K, 0.0);
                    for (size_t K : {1u, 5u, 20u})
                        if (ranking.size() >= K) check(m, r, ranking, 0, std::sqrt(ranking[K - 1].first));
                    check(m, r, ranking, 0, 0.0);
                    if (ranking.size() >= 5) check(m, r, ranking, 2, std::sqrt(ranking[4].first) * (1 + 1e-9));
                    check(w, weighted, rank(weighted, q), 3, 0.0);
                }
            });
        }
    }
}

// The boxes and the columns only spare work: a tree with them finds the records of the same
// tree without them (its state when their memory is refused) in the same order, each at the
// same squared distance, so that sums over the neighbours in the order found (the kernels')
// come out the same. Searches for K (their heaps pop in the same order, ties on the lattice
// included) and unordered searches within a radius (their lists in the order found), with leaf
// sizes that are and are not whole chunks.
TEST(KdTreeSearch, TheSearchLayoutFindsWhatTheRecordsFindInTheSameOrder) {
    struct Hit {
        int32_t index;
        double key;
        bool operator==(const Hit&) const = default;
    };
    zol::test::FirstFailures failures("the search layout against the records");
    for (const bool lattice : {false, true}) {
        for (const int32_t d : {1, 2, 5, 9}) {
            Records r = lattice ? lattice_records(3000, d, 70 + d, 6) : random_records(3000, d, 70 + d);
            for (const int32_t bucket : {1, 8, 13, 0}) {
                in_step([&](zol::test::TestHost&, HostPool* pool) {
                    MemoryTree laid_out(r, bucket);
                    MemoryTree plain(r, bucket);
                    ASSERT_EQ(laid_out.built, 1);
                    ASSERT_EQ(plain.built, 1);
                    ASSERT_NE(laid_out.tree->columns, nullptr);
                    plain.tree->box = nullptr;
                    plain.tree->columns = nullptr;
                    auto hits = [&](MemoryTree& m, std::vector<double> query, double K, double radius) {
                        KdSearchRequest request = request_for(r, query, K, radius, pool);
                        request.unordered = K == 0 ? 1 : 0;
                        std::vector<Hit> found;
                        EXPECT_GE(kdtree_search(m.tree, m.pointers.data(), &request), 0.0);
                        if (K > 0) {
                            for (const Neighbour& n : pop_all(request)) found.push_back({n.record_index, n.key});
                            return found;
                        }
                        for (KdHeapNode* node = request.heap; node != nullptr; node = node->left)
                            found.push_back({reinterpret_cast<KdNeighbour*>(node)->record_index, node->key});
                        return found;
                    };
                    const auto queries = queries_for(r, lattice, 90 + d);
                    for (size_t qi = 0; qi < queries.size(); ++qi) {
                        const std::string what = std::string(lattice ? "lattice" : "random") + " d " +
                                                 std::to_string(d) + " bucket " + std::to_string(bucket) +
                                                 " query " + std::to_string(qi);
                        for (const double K : {1.0, 6.0, 40.0})
                            EXPECT_EQ(hits(laid_out, queries[qi], K, 0.0), hits(plain, queries[qi], K, 0.0))
                                << what << " K " << K;
                        for (const double radius : {0.0, 0.1, 1.0, 2.5})
                            EXPECT_EQ(hits(laid_out, queries[qi], 0.0, radius), hits(plain, queries[qi], 0.0, radius))
                                << what << " radius " << radius;
                    }
                });
            }
        }
    }
}

// A leaf's records ascend in their first coordinate, and its scan passes over the chunks of
// records that lie beyond the bound along it: records at exactly the bound on either side of
// the query, at either end of a chunk of eight, and equal first coordinates across a chunk's
// edge are still found. Records on a line (0 .. 39, two of them twice), in one leaf and in
// leaves of 20.
TEST(KdTreeSearch, RecordsAtTheBoundAlongTheFirstCoordinateAreFoundAtAChunksEdge) {
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({static_cast<double>(i), 0.0});
    rows.push_back({8.0, 0.0});
    rows.push_back({16.0, 0.0});
    Records r = records_of(2, rows);
    struct {
        double at;  // the query's first coordinate; the second is 0
        double K, radius;
    } cases[] = {
        {8.0, 0, 8.0},    // 0 and 16, the first of the leaf and of the third chunk, at the radius
        {20.5, 0, 4.5},   // 16 (twice) and 25 at the radius
        {23.0, 0, 7.0},   // 16 below, 30 above
        {-3.0, 0, 3.0},   // only the first record, below every chunk but the first
        {43.0, 0, 4.0},   // only the last record
        {7.5, 0, 0.5},    // the last of the first chunk and the first of the next
        {7.5, 1, 0.0},    // the same as a tie at the K-th distance
        {15.5, 2, 0.0},   // 15 and 16 (twice) at one distance
        {16.0, 3, 0.0},   // 16 twice, then 15 and 17 tie
        {30.0, 5, 0.0},
    };
    for (const int32_t bucket : {42, 20}) {
        in_step([&](zol::test::TestHost&, HostPool* pool) {
            MemoryTree m(r, bucket);
            ASSERT_EQ(m.built, 1);
            ASSERT_NE(m.tree->columns, nullptr);
            for (const auto& c : cases) {
                const std::vector<double> query{c.at, 0.0};
                expect_matches(search(m.tree, m.pointers.data(), r, query, c.K, c.radius, pool),
                               brute_force(r, query, c.K, c.radius), r, query, m.pointers.data(),
                               "bucket " + std::to_string(bucket) + " query " + std::to_string(c.at) + " K " +
                                   std::to_string(c.K) + " radius " + std::to_string(c.radius));
            }
        });
    }
}

const Grid kRandom{"random", &random_grid};
const Grid kLattice{"lattice", &lattice_grid};

TEST(KdTreeSearch, RandomSmallSizesAgreeWithBruteForce) {
    for (int32_t n : {0, 1, 2, 3, 25}) sweep(kRandom, n);
}
TEST(KdTreeSearch, Random1000AgreesWithBruteForce) { sweep(kRandom, 1000); }
// The largest size, split by dimension so that the parts run side by side.
TEST(KdTreeSearch, Random20000InOneToFiveDimensionsAgreesWithBruteForce) { sweep(kRandom, 20000, 1, 5); }
TEST(KdTreeSearch, Random20000InSixToTenDimensionsAgreesWithBruteForce) { sweep(kRandom, 20000, 6, 10); }
TEST(KdTreeSearch, LatticeSmallSizesAgreeWithBruteForce) {
    for (int32_t n : {0, 1, 2, 3, 25}) sweep(kLattice, n);
}
TEST(KdTreeSearch, Lattice1000AgreesWithBruteForce) { sweep(kLattice, 1000); }
TEST(KdTreeSearch, Lattice20000InOneDimensionAgreesWithBruteForce) { sweep(kLattice, 20000, 1, 1); }
TEST(KdTreeSearch, Lattice20000InTwoToFiveDimensionsAgreesWithBruteForce) { sweep(kLattice, 20000, 2, 5); }
TEST(KdTreeSearch, Lattice20000InSixToTenDimensionsAgreesWithBruteForce) { sweep(kLattice, 20000, 6, 10); }

}  // namespace
