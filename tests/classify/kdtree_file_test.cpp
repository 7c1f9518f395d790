// The kd-tree over records in a utility file: a store that fits the buffer is built in memory
// and written back in tree order; a larger one is built out of core through a small buffer and
// two spill files and must give the in-memory tree when no two records share a coordinate.
// Every utility-file read, write, seek and spill-file creation of a build is made to fail in
// turn: the build ends with 0, its message, and no spill file left open.
#include <gtest/gtest.h>

#include "tests/classify/kdtree_fixture.h"

namespace {

using namespace kdtest;

constexpr uint32_t kStoreFileFlags = 0x80000008u;

// The store's own file, as the training store opens it, holding the records back to back.
HostUfile* store_file(const Records& r) {
    unsigned char parameters[196] = {};
    std::memcpy(parameters + 64, &kStoreFileFlags, 4);
    HostUfile* file = nullptr;
    EXPECT_EQ(host_ufile_open(&file, parameters), 0);
    if (r.n > 0) {
        EXPECT_EQ(host_ufile_write(file, r.values.data(), r.n * r.length()), 0);
    }
    return file;
}

// A tree over the records in a utility file; the stream's buffer holds `capacity` records.
struct FileTree {
    KdStream stream{};
    std::vector<double*> pointers;  // `capacity` entries, as a file-backed store has
    KdTree* tree = nullptr;
    int32_t built = 0;

    FileTree(const Records& r, int32_t bucket, int32_t capacity) {
        stream.file = store_file(r);
        stream.record_length = r.length();
        stream.count = r.n;
        stream.capacity = capacity;
        tree = kdtree_create(&stream, r.d, bucket);
        if (tree == nullptr) return;
        pointers.assign(std::max(stream.capacity, 1), nullptr);
    }
    int32_t build() { return built = kdtree_build(tree, pointers.data()); }
};

// The records as they lie in the file: tree order after a build.
struct FileOrder {
    Records records;
    std::vector<double*> order;
};

FileOrder read_back(const FileTree& f, const Records& like) {
    FileOrder back{like, {}};
    EXPECT_EQ(host_ufile_seek_dbl(f.stream.file, 0), 0);
    if (like.n > 0) {
        EXPECT_EQ(host_ufile_read(f.stream.file, back.records.values.data(), like.n * like.length()), 0);
    }
    for (int32_t i = 0; i < like.n; ++i) back.order.push_back(back.records.record(i));
    return back;
}

// The original indices of each leaf's records, by node.
std::vector<std::multiset<int32_t>> leaf_sets(const KdTree* tree, double* const* order, int32_t d) {
    std::vector<std::multiset<int32_t>> sets(tree->nodes_used);
    for (int32_t node = 0; node < tree->nodes_used; ++node)
        if (tree->split_dimension[node] < 0)
            for (int32_t i = tree->first[node]; i <= tree->last[node]; ++i) sets[node].insert(static_cast<int32_t>(order[i][d + 1]));
    return sets;
}

void expect_same_tree(const KdTree* a, double* const* a_order, const KdTree* b, double* const* b_order, int32_t d,
                      const std::string& what) {
    ASSERT_EQ(a->nodes_used, b->nodes_used) << what;
    for (int32_t node = 0; node < a->nodes_used; ++node) {
        ASSERT_EQ(a->split_dimension[node], b->split_dimension[node]) << what << " node " << node;
        ASSERT_EQ(a->split_value[node], b->split_value[node]) << what << " node " << node;
        ASSERT_EQ(a->first[node], b->first[node]) << what << " node " << node;
        ASSERT_EQ(a->last[node], b->last[node]) << what << " node " << node;
    }
    EXPECT_EQ(leaf_sets(a, a_order, d), leaf_sets(b, b_order, d)) << what;
}

template <typename Body>
zol::StepResult in_step(zol::test::TestHost& t, Body body) {
    return t.run([&] { body(host_pool_create(0, 1024, 0)); });
}

TEST(KdTreeFile, AStoreThatFitsIsBuiltInMemoryAndWrittenBackInTreeOrder) {
    for (int32_t n : {0, 1, 25, 1000}) {
        Records r = random_records(n, 3, 40 + n);
        zol::test::TestHost t;
        t.load_module();
        in_step(t, [&](HostPool* pool) {
            MemoryTree m(r, 0);
            FileTree f(r, 0, n + 5);
            ASSERT_NE(f.tree, nullptr);
            EXPECT_EQ(f.stream.capacity, n) << "a given capacity is capped at n";
            const uint64_t opens = t.host().ufiles().calls(zol::UfileCall::open);
            ASSERT_EQ(f.build(), 1);
            EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::open), opens) << "no spill file";
            FileOrder back = read_back(f, r);
            expect_same_tree(m.tree, m.pointers.data(), f.tree, back.order.data(), r.d, "n " + std::to_string(n));
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(back.order[i][r.d + 1], m.pointers[i][r.d + 1]) << i;
            EXPECT_EQ(f.stream.position, 0);
            EXPECT_EQ(f.stream.count, n);
            EXPECT_EQ(f.stream.pending, 0);
            if (n > 0) {
                std::vector<double> query = r.point(n / 2);
                expect_matches(search(f.tree, f.pointers.data(), r, query, 4, 0, pool), brute_force(r, query, 4, 0), r,
                               query, back.order.data(), "file search, n " + std::to_string(n));
            }
            kdtree_free(f.tree, &f.stream);
            EXPECT_EQ(f.stream.buffer, nullptr) << "the buffer sized by create goes with the tree";
        });
    }
}

// No two records share a coordinate, so the out-of-core tree is the in-memory one node for
// node, each leaf holding its records in the same order (leaf order), and every search gives
// the same neighbours.
TEST(KdTreeFile, AnOutOfCoreBuildGivesTheInMemoryTree) {
    const struct {
        int32_t n, d, bucket, capacity;
    } cases[] = {
        {25, 2, 0, 4},    {25, 1, 1, 1},      {300, 3, 2, 7},     {1000, 1, 0, 16},
        {1000, 6, 1, 64}, {5000, 3, 0, 1000}, {5000, 10, 2, 333}, {2000, 4, 10, 1999},
    };
    for (const auto& c : cases) {
        Records r = random_records(c.n, c.d, 7 * c.n + c.d, 100.0);
        const std::string what = "n " + std::to_string(c.n) + " d " + std::to_string(c.d) + " bucket " +
                                 std::to_string(c.bucket) + " capacity " + std::to_string(c.capacity);
        zol::test::TestHost t;
        t.load_module();
        const zol::StepResult result = in_step(t, [&](HostPool* pool) {
            MemoryTree m(r, c.bucket);
            FileTree f(r, c.bucket, c.capacity);
            ASSERT_NE(f.tree, nullptr) << what;
            ASSERT_EQ(f.build(), 1) << what;
            EXPECT_GT(t.host().ufiles().calls(zol::UfileCall::open), 1u) << what << ": spill files were made";
            EXPECT_EQ(t.host().ufiles().open_count(), 1u) << what << ": and closed";
            EXPECT_EQ(f.stream.position, 0) << what;
            EXPECT_EQ(f.stream.count, c.n) << what;
            FileOrder back = read_back(f, r);
            expect_sound_tree(f.tree, back.order.data(), what);
            expect_same_tree(m.tree, m.pointers.data(), f.tree, back.order.data(), r.d, what);
            for (int32_t i = 0; i < c.n; ++i)
                ASSERT_EQ(back.order[i][r.d + 1], m.pointers[i][r.d + 1]) << what << ": record " << i << " in leaf order";
            for (int32_t q : {0, c.n / 3, c.n - 1}) {
                std::vector<double> query = r.point(q);
                query[0] += 0.01;
                for (double K : {1.0, 5.0, 12.0}) {
                    Found on_file = search(f.tree, f.pointers.data(), r, query, K, 0, pool);
                    Found in_memory = search(m.tree, m.pointers.data(), r, query, K, 0, pool);
                    EXPECT_EQ(on_file.indices(), in_memory.indices()) << what;
                    EXPECT_EQ(on_file.result, in_memory.result) << what;
                    expect_matches(on_file, brute_force(r, query, K, 0), r, query, back.order.data(), what);
                }
            }
        });
        EXPECT_FALSE(result.stopped) << t.log_text();
    }
}

// A stream that may grow and whose buffer holds one record is built through a buffer of its
// own that holds the whole file (no spill file), or, when the host refuses that buffer (the
// build's second allocation, after the spill-file record), through its one record out of core:
// the in-memory tree either way.
TEST(KdTreeFile, AGrowingStreamIsBuiltThroughALargerBufferOrItsOwn) {
    Records r = random_records(2000, 3, 41, 100.0);
    for (bool refused : {false, true}) {
        const std::string what = refused ? "the larger buffer refused" : "the larger buffer given";
        zol::test::TestHost t;
        t.load_module();
        const zol::StepResult result = in_step(t, [&](HostPool* pool) {
            MemoryTree m(r, 0);
            FileTree f(r, 0, 1);
            ASSERT_NE(f.tree, nullptr) << what;
            f.stream.may_grow = 1;
            const uint64_t opened = t.host().ufiles().calls(zol::UfileCall::open);
            if (refused) t.fail_nth_allocation(2);
            ASSERT_EQ(f.build(), 1) << what;
            t.fail_nth_allocation(0);
            EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::open) > opened, refused) << what << ": spill files";
            EXPECT_EQ(f.stream.capacity, 1) << what << ": the stream keeps its own buffer";
            FileOrder back = read_back(f, r);
            expect_same_tree(m.tree, m.pointers.data(), f.tree, back.order.data(), r.d, what);
            std::vector<double> query = r.point(5);
            expect_matches(search(f.tree, f.pointers.data(), r, query, 5, 0, pool), brute_force(r, query, 5, 0), r,
                           query, back.order.data(), what);
        });
        EXPECT_FALSE(result.stopped) << t.log_text();
        EXPECT_FALSE(t.log_contains("Out of memory")) << t.log_text();
    }
}

// A tree built through a block of the caller's is the in-memory tree, with the file in leaf
// order: in memory when the block holds every record with its pointer (no spill file), out of
// core through it when it holds fewer, and through the stream's own buffer when it holds no more
// than that; the stream keeps its own buffer.
TEST(KdTreeFile, ABuildThroughTheCallersBlockGivesTheInMemoryTree) {
    Records r = random_records(1500, 3, 43, 100.0);
    const int64_t per_record = r.length() + static_cast<int64_t>(sizeof(double*));
    const struct {
        int64_t records;  // the block's room, in records with their pointers
        bool spills;
    } cases[] = {{r.n, false}, {r.n / 5, true}, {3, true}};
    for (const auto& c : cases) {
        const std::string what = "a block of " + std::to_string(c.records) + " records";
        zol::test::TestHost t;
        t.load_module();
        const zol::StepResult result = in_step(t, [&](HostPool*) {
            MemoryTree m(r, 0);
            FileTree f(r, 0, 5);
            ASSERT_NE(f.tree, nullptr) << what;
            std::vector<char> block(static_cast<size_t>(c.records * per_record) + 7);
            const uint64_t opened = t.host().ufiles().calls(zol::UfileCall::open);
            ASSERT_EQ(kdtree_build_through(f.tree, f.pointers.data(), block.data(), c.records * per_record), 1) << what;
            EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::open) > opened, c.spills) << what << ": spill files";
            EXPECT_EQ(f.stream.capacity, 5) << what;
            EXPECT_EQ(f.stream.position, 0) << what;
            EXPECT_EQ(f.stream.count, r.n) << what;
            FileOrder back = read_back(f, r);
            expect_same_tree(m.tree, m.pointers.data(), f.tree, back.order.data(), r.d, what);
            for (int32_t i = 0; i < r.n; ++i)
                ASSERT_EQ(back.order[i][r.d + 1], m.pointers[i][r.d + 1]) << what << ": record " << i;
        });
        EXPECT_FALSE(result.stopped) << t.log_text();
    }
}

// The neighbours as they come out, farthest first: original index and key.
std::vector<std::pair<int32_t, double>> popped(const Found& f) {
    std::vector<std::pair<int32_t, double>> v;
    for (const Neighbour& n : f.neighbours) v.emplace_back(n.original, n.key);
    return v;
}

// A file-backed tree whose records were read into memory once: its searches agree with brute
// force and with its searches from the file, and read the file no more (so that they may run on
// several threads). The lattice's equal distances keep ties at the K-th distance.
TEST(KdTreeFile, AResidentTreeSearchesMemoryWithTheFilesResults) {
    Records r = lattice_records(600, 3, 17);
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult result = in_step(t, [&](HostPool* pool) {
        FileTree f(r, 4, 7);
        ASSERT_NE(f.tree, nullptr);
        ASSERT_EQ(f.build(), 1);
        std::vector<std::vector<std::pair<int32_t, double>>> from_file;
        for (int32_t i = 0; i < r.n; i += 5)
            from_file.push_back(popped(search(f.tree, f.pointers.data(), r, r.point(i), 6, 0, pool)));
        std::vector<double> records(static_cast<size_t>(r.n) * r.doubles());
        std::vector<double*> resident(static_cast<size_t>(r.n));
        ASSERT_EQ(kdtree_make_resident(f.tree, records.data(), resident.data()), 1);
        const uint64_t reads = t.host().ufiles().calls(zol::UfileCall::read);
        for (int32_t i = 0, q = 0; i < r.n; i += 5, ++q) {
            const std::vector<double> query = r.point(i);
            const Found found = search(f.tree, f.pointers.data(), r, query, 6, 0, pool);
            EXPECT_EQ(popped(found), from_file[static_cast<size_t>(q)]) << "query " << i;
            EXPECT_EQ(found.indices(), brute_force(r, query, 6, 0).indices) << "query " << i;
        }
        EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::read), reads);
    });
    EXPECT_FALSE(result.stopped) << t.log_text();
}

// A leaf cache over a built file tree, and a thread's cursor, in blocks of the test's.
struct CachedTree {
    std::vector<double> cache_block;
    std::vector<double> cursor_block;
    KdCursor cursor{};

    CachedTree(KdTree* tree, int64_t records)
        : cache_block(static_cast<size_t>(kdtree_cache_bytes(tree, records) / 8 + 1)),
          cursor_block(static_cast<size_t>(kdtree_cursor_bytes(tree->d, tree->levels) / 8 + 1)) {
        kdtree_attach_cache(tree, cache_block.data(), records);
        cursor = kdtree_cursor_at(cursor_block.data(), tree->d, tree->levels);
    }
};

// A search through a thread's cursor: the cache is fetched after every round that missed a
// leaf, until the search is whole or the fetch brings nothing new (found.result -1 then).
// *rounds gets the searches made; no round reads the file.
Found search_through_cache(zol::test::TestHost& t, FileTree& f, CachedTree& c, const Records& r,
                           std::vector<double> query, double K, double radius, HostPool* pool, int32_t* rounds) {
    constexpr int32_t kMostRounds = 50;
    Found found;
    for (*rounds = 1; *rounds <= kMostRounds; ++*rounds) {
        KdSearchRequest request = request_for(r, query, K, radius, pool);
        const uint64_t reads = t.host().ufiles().calls(zol::UfileCall::read);
        found.result = kdtree_search_with(f.tree, f.pointers.data(), &request, c.cursor);
        EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::read), reads) << "a thread's search reads no file";
        found.neighbours = pop_all(request);
        if (c.cursor.missed == 0) {
            EXPECT_GE(found.result, 0.0);
            return found;
        }
        EXPECT_EQ(found.result, -1.0);
        if (kdtree_cache_fetch(f.tree) <= 0) return found;
    }
    ADD_FAILURE() << "the fetches went on bringing leaves in";
    return found;
}

// A filled cache holds the leaves of tree order from the first, as many whole ones as fit, read
// in one transfer, each with the file's records.
TEST(KdTreeFile, AFilledLeafCacheHoldsTheFirstLeavesInOneRead) {
    Records r = lattice_records(600, 3, 17);
    for (const int64_t records : {int64_t{12}, int64_t{250}, int64_t{600}}) {
        zol::test::TestHost t;
        t.load_module();
        const zol::StepResult result = in_step(t, [&](HostPool*) {
            FileTree f(r, 4, 7);
            ASSERT_EQ(f.build(), 1);
            FileOrder back = read_back(f, r);
            CachedTree c(f.tree, records);
            const uint64_t reads = t.host().ufiles().calls(zol::UfileCall::read);
            const int32_t held = kdtree_cache_fill(f.tree);
            EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::read), reads + 1) << records;
            // The leaves in tree order are those whose first record follows the last one's.
            int32_t next = 0;
            int32_t counted = 0;
            for (int32_t record = 0; record < r.n;) {
                int32_t leaf = 0;
                for (int32_t node = 0; node < f.tree->nodes_used; ++node)
                    if (f.tree->split_dimension[node] < 0 && f.tree->first[node] == record) leaf = node;
                const int32_t count = f.tree->last[leaf] - f.tree->first[leaf] + 1;
                const bool fits = next + count <= records;
                EXPECT_EQ(f.tree->cache->offset[leaf] >= 0, fits && next == record) << records << " leaf " << leaf;
                if (fits && next == record) {
                    EXPECT_EQ(f.tree->cache->offset[leaf], record);
                    const auto* cached =
                        reinterpret_cast<const double*>(f.tree->cache->records) + int64_t{record} * r.doubles();
                    for (int32_t i = 0; i < count; ++i)
                        EXPECT_EQ(cached[int64_t{i} * r.doubles() + r.d + 1], back.order[record + i][r.d + 1]);
                    next += count;
                    ++counted;
                }
                record += count;
            }
            EXPECT_EQ(held, counted) << records;
            EXPECT_GT(held, 0) << records;
        });
        EXPECT_FALSE(result.stopped) << t.log_text();
    }
}

// Searches on a thread through a leaf cache give what the tree's own searches read from the
// file, neighbour for neighbour (the lattice's equal distances keep ties at the K-th one). A
// cache that holds every leaf serves a search whose first leaf holds its K (K = 2: a leaf of
// this bucket of 4 holds at least 2) or that has a radius by its third round: the first,
// without a bound, asks only for its first leaf; the second, with the bound of that leaf, asks
// for every leaf the search visits. A search for more (K = 6) asks for one leaf more per round
// until it has a bound. A cache of fewer leaves serves those searches that fit it and gives up
// on the others (a fetch then brings nothing new); a failed fetch empties it.
TEST(KdTreeFile, SearchesThroughALeafCacheFetchWhatTheyMissAndGiveTheFilesResults) {
    Records r = lattice_records(600, 3, 17);
    for (const int32_t leaves : {1, 40, 150}) {
        zol::test::TestHost t;
        t.load_module();
        const zol::StepResult result = in_step(t, [&](HostPool* pool) {
            FileTree f(r, 4, 7);
            ASSERT_EQ(f.build(), 1);
            CachedTree c(f.tree, std::min<int64_t>(int64_t{leaves} * f.tree->bucket, r.n));
            const bool all = leaves * f.tree->bucket >= r.n;
            int32_t served = 0;
            for (int32_t i = 0; i < r.n; i += 7) {
                for (const auto& [K, radius] : {std::pair{2.0, 0.0}, std::pair{6.0, 0.0}, std::pair{0.0, 1.0}}) {
                    const std::string what = "leaves " + std::to_string(leaves) + " query " + std::to_string(i) +
                                             " K " + std::to_string(K);
                    const Found from_file = search(f.tree, f.pointers.data(), r, r.point(i), K, radius, pool);
                    int32_t rounds = 0;
                    const Found cached = search_through_cache(t, f, c, r, r.point(i), K, radius, pool, &rounds);
                    if (all && K <= 2) {
                        EXPECT_LE(rounds, 3) << what;
                    }
                    if (cached.result < 0) {
                        EXPECT_FALSE(all) << what;
                        continue;
                    }
                    ++served;
                    EXPECT_EQ(cached.result, from_file.result) << what;
                    EXPECT_EQ(popped(cached), popped(from_file)) << what;
                }
            }
            if (leaves > 1) {
                EXPECT_GT(served, 0) << leaves << " leaves";
            }
            // A fetch with nothing wanted brings nothing. Then in an empty cache: a fetch whose
            // read fails holds nothing, says so, and every later search of the tree fails,
            // through the tree's own cursor too.
            EXPECT_EQ(kdtree_cache_fetch(f.tree), 0);
            kdtree_attach_cache(f.tree, c.cache_block.data(), f.tree->cache->capacity);
            std::vector<double> query = r.point(0);
            for (int32_t round = 0; round < 2; ++round) {
                KdSearchRequest request = request_for(r, query, 6, 0, pool);
                EXPECT_EQ(kdtree_search_with(f.tree, f.pointers.data(), &request, c.cursor), -1.0);
                EXPECT_EQ(c.cursor.missed, 1) << "without a bound the search stops at its first leaf";
                pop_all(request);
                if (round == 0) {
                    t.host().ufiles().fail_calls(zol::UfileCall::read, 1);
                    EXPECT_EQ(kdtree_cache_fetch(f.tree), -1);
                }
            }
            EXPECT_TRUE(t.log_contains("ERROR 210-8")) << t.log_text();
            EXPECT_EQ(search(f.tree, f.pointers.data(), r, query, 6, 0, pool).result, -1.0);
        });
        EXPECT_FALSE(result.stopped) << t.log_text();
    }
}

// A fetch reads only the wanted leaves not held: those held stay, moved within the cache where
// the new layout puts them, and so do the others held while room is left. Each held leaf has
// the file's records after every fetch.
TEST(KdTreeFile, AFetchReadsOnlyTheLeavesNotHeld) {
    Records r = lattice_records(600, 3, 17);
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult result = in_step(t, [&](HostPool*) {
        FileTree f(r, 4, 7);
        ASSERT_EQ(f.build(), 1);
        const FileOrder back = read_back(f, r);
        std::vector<int32_t> leaves;  // in tree order
        for (int32_t record = 0; record < r.n;) {
            for (int32_t node = 0; node < f.tree->nodes_used; ++node) {
                if (f.tree->split_dimension[node] < 0 && f.tree->first[node] == record) leaves.push_back(node);
            }
            record = f.tree->last[leaves.back()] + 1;
        }
        ASSERT_GT(leaves.size(), 20u);
        CachedTree c(f.tree, 10 * int64_t{f.tree->bucket});
        KdLeafCache* cache = f.tree->cache;
        auto held_leaves = [&] {
            std::vector<int32_t> held;
            for (const int32_t leaf : leaves) {
                if (cache->offset[leaf] < 0) continue;
                held.push_back(leaf);
                const auto* cached = reinterpret_cast<const double*>(cache->records) + int64_t{cache->offset[leaf]} * r.doubles();
                for (int32_t i = f.tree->first[leaf]; i <= f.tree->last[leaf]; ++i, cached += r.doubles())
                    EXPECT_EQ(std::vector<double>(cached, cached + r.doubles()),
                              std::vector<double>(back.order[i], back.order[i] + r.doubles()))
                        << "leaf " << leaf << " record " << i;
            }
            return held;
        };
        auto want = [&](int32_t leaf, int32_t place) {
            cache->wanted[leaf] = place;
            cache->wanted_records += f.tree->last[leaf] - f.tree->first[leaf] + 1;
        };
        ASSERT_GT(kdtree_cache_fill(f.tree), 2);
        const std::vector<int32_t> filled = held_leaves();
        const int32_t last = leaves.back();
        ASSERT_EQ(std::count(filled.begin(), filled.end(), last), 0);
        struct Step {
            std::vector<int32_t> wanted;  // positions in `leaves`; from the end when negative
            int32_t expected_reads;
        };
        const int32_t n = static_cast<int32_t>(leaves.size());
        const Step steps[] = {
            {{0, 2, -1}, 1},       // the first and third held, the last not: one read
            {{-1, 0, -3, -5}, 2},  // two not held, apart in the file
            {{1, -1}, 0},          // both held still
        };
        for (const Step& step : steps) {
            std::vector<int32_t> wanted;
            for (const int32_t k : step.wanted) wanted.push_back(leaves[static_cast<size_t>(k < 0 ? n + k : k)]);
            for (size_t k = 0; k < wanted.size(); ++k) want(wanted[k], static_cast<int32_t>(k));
            const std::vector<int32_t> before = held_leaves();
            const uint64_t reads = t.host().ufiles().calls(zol::UfileCall::read);
            int32_t fresh = 0;
            for (const int32_t leaf : wanted) fresh += cache->offset[leaf] < 0 ? 1 : 0;
            EXPECT_EQ(kdtree_cache_fetch(f.tree), fresh);
            EXPECT_EQ(t.host().ufiles().calls(zol::UfileCall::read), reads + step.expected_reads);
            const std::vector<int32_t> after = held_leaves();
            for (const int32_t leaf : wanted) EXPECT_GE(cache->offset[leaf], 0) << "wanted leaf " << leaf;
            // The cache is full: what was held and is not now made room for the leaves read.
            int64_t records = 0;
            for (const int32_t leaf : after) records += f.tree->last[leaf] - f.tree->first[leaf] + 1;
            EXPECT_GT(records + f.tree->bucket, cache->capacity);
            EXPECT_GE(after.size() + static_cast<size_t>(fresh), before.size());
        }
    });
    EXPECT_FALSE(result.stopped) << t.log_text();
}

// On a lattice the pivots meet many equal records, so the records within a node may be
// arranged otherwise than in memory; the root's split is the same and every search still
// agrees with brute force.
TEST(KdTreeFile, AnOutOfCoreBuildOnALatticeIsSoundAndSearchesAgree) {
    for (int32_t d : {1, 2, 5}) {
        Records r = lattice_records(700, d, 90 + d);
        zol::test::TestHost t;
        t.load_module();
        in_step(t, [&](HostPool* pool) {
            MemoryTree m(r, 2);
            FileTree f(r, 2, 9);
            ASSERT_EQ(f.build(), 1);
            FileOrder back = read_back(f, r);
            const std::string what = "lattice d " + std::to_string(d);
            expect_sound_tree(f.tree, back.order.data(), what);
            EXPECT_EQ(f.tree->split_dimension[0], m.tree->split_dimension[0]) << what;
            EXPECT_EQ(f.tree->split_value[0], m.tree->split_value[0]) << what;
            for (int32_t q : {0, 350}) {
                std::vector<double> query = r.point(q);
                for (double K : {1.0, 7.0}) {
                    expect_matches(search(f.tree, f.pointers.data(), r, query, K, 0, pool), brute_force(r, query, K, 0),
                                   r, query, back.order.data(), what);
                }
                expect_matches(search(f.tree, f.pointers.data(), r, query, 0, 1.0, pool), brute_force(r, query, 0, 1.0),
                               r, query, back.order.data(), what + " radius 1");
            }
        });
    }
}

// ---- failure injection ----

const Records kInjected = random_records(150, 2, 77);
constexpr int32_t kInjectedCapacity = 16;

// Builds kInjected out of core with the nth call of that kind from the build's start failing
// (0: none); returns the calls of that kind the build made.
uint64_t build_failing(zol::UfileCall call, uint64_t nth) {
    zol::test::TestHost t;
    t.load_module();
    zol::Ufiles& ufiles = t.host().ufiles();
    uint64_t made = 0;
    const zol::StepResult result = t.run([&] {
        FileTree f(kInjected, 2, kInjectedCapacity);
        const uint64_t before = ufiles.calls(call);
        if (nth > 0) ufiles.fail_calls(call, nth);
        const int32_t built = f.build();
        made = ufiles.calls(call) - before;
        const std::string what = "call " + std::to_string(static_cast<int>(call)) + " nth " + std::to_string(nth);
        EXPECT_EQ(built, nth == 0 ? 1 : 0) << what;
        EXPECT_EQ(ufiles.open_count(), 1u) << what << ": only the stream's own file is open";
        EXPECT_EQ(f.stream.position, 0) << what;
        EXPECT_EQ(f.stream.count, kInjected.n) << what;
        if (nth > 0) {
            const char* message = call == zol::UfileCall::open    ? "A utility file could not be created"
                                  : call == zol::UfileCall::write ? "ERROR 210-9"
                                                                  : "ERROR 210-8";
            EXPECT_TRUE(t.log_contains(message)) << what << "\n" << t.log_text();
            // The stream's own file is still there for its owner.
            double first = 0;
            EXPECT_EQ(host_ufile_seek_dbl(f.stream.file, 0), 0) << what;
            EXPECT_EQ(host_ufile_read(f.stream.file, &first, 8), 0) << what;
        }
    });
    EXPECT_FALSE(result.stopped) << t.log_text();
    return made;
}

void sweep_failures(zol::UfileCall call) {
    const uint64_t calls = build_failing(call, 0);
    ASSERT_GT(calls, 1u);
    for (uint64_t nth = 1; nth <= calls; ++nth) build_failing(call, nth);
}

TEST(KdTreeFile, InjectedReadFailureEndsTheBuildWithNoSpillFileOpen) { sweep_failures(zol::UfileCall::read); }
TEST(KdTreeFile, InjectedWriteFailureEndsTheBuildWithNoSpillFileOpen) { sweep_failures(zol::UfileCall::write); }
TEST(KdTreeFile, InjectedSeekFailureEndsTheBuildWithNoSpillFileOpen) { sweep_failures(zol::UfileCall::seek); }
TEST(KdTreeFile, InjectedSpillFileCreationFailureEndsTheBuild) { sweep_failures(zol::UfileCall::open); }

TEST(KdTreeFile, AFailedLeafReadEndsTheSearchWithMinusOne) {
    Records r = random_records(400, 3, 5);
    zol::test::TestHost t;
    t.load_module();
    in_step(t, [&](HostPool* pool) {
        FileTree f(r, 0, 50);
        ASSERT_EQ(f.build(), 1);
        std::vector<double> query = r.point(3);
        KdSearchRequest request = request_for(r, query, 5, 0, pool);
        t.host().ufiles().fail_calls(zol::UfileCall::read, 2);
        EXPECT_EQ(kdtree_search(f.tree, f.pointers.data(), &request), -1.0);
        EXPECT_EQ(request.radius, 0.0);
        EXPECT_FALSE(pop_all(request).empty()) << "the first leaf's neighbours stay for the caller";
        EXPECT_TRUE(t.log_contains("ERROR 210-8")) << t.log_text();
    });
}

// ---- streams and buffers ----

TEST(KdTreeFile, BufferSizeFollowsTheMemoryLimit) {
    const struct {
        const char* memsize;
        int32_t count, record_length, capacity;
        int32_t expect;
    } cases[] = {
        {"1M", 100000, 32, 0, (1048576 - 100) / 2 / 32},  // half the limit
        {"1M", 1000, 32, 0, 1000},                        // what n records need
        {"4G", 100000, 32, 0, 100000},                    // a large limit: at most 2^31 - 1 bytes
        {"1M", 100000, 32, 500, 500},                     // a given capacity is kept
        {"1M", 10, 32, 500, 10},                          // and capped at n
        {"2M", 1, 1100000, 0, 1},                         // at least one record
    };
    for (const auto& c : cases) {
        zol::test::TestHost t;
        ASSERT_EQ(t.set("MEMSIZE", c.memsize), "");
        t.load_module();
        t.run([&] {
            KdStream stream{};
            stream.count = c.count;
            stream.record_length = c.record_length;
            stream.capacity = c.capacity;
            ASSERT_EQ(kdtree_stream_buffer(&stream), 0) << c.memsize;
            EXPECT_EQ(stream.capacity, c.expect) << c.memsize << " " << c.count;
            ASSERT_NE(stream.buffer, nullptr);
            static_cast<char*>(stream.buffer)[int64_t{c.expect} * c.record_length - 1] = 1;  // the whole buffer is there
            kdtree_free(nullptr, &stream);
            EXPECT_EQ(stream.buffer, nullptr);
        });
    }
}

TEST(KdTreeFile, StreamsWriteScatteredRecordsAndCopyInBatches) {
    Records r = random_records(10, 1, 3);
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        // Scattered writes to a stream without a file: a spill file, from position 0, stopping
        // at the null entry.
        double* scattered[5] = {r.record(4), r.record(2), r.record(9), nullptr, r.record(0)};
        KdStream spill{};
        spill.record_length = r.length();
        spill.capacity = 3;
        spill.buffer = scattered;
        spill.pending = -5;
        ASSERT_EQ(kdtree_stream_write(&spill), 0);
        ASSERT_NE(spill.file, nullptr);
        EXPECT_EQ(spill.position, 3);
        EXPECT_EQ(spill.pending, 0);

        // Copied in batches of 3 behind record 1 of another stream.
        std::vector<double> buffer(3 * static_cast<size_t>(r.doubles()));
        spill.buffer = buffer.data();
        spill.position = 0;
        spill.count = 3;
        KdStream target{};
        target.file = store_file(r);
        target.record_length = r.length();
        target.position = 1;
        ASSERT_EQ(kdtree_stream_copy(&target, &spill), 1);
        EXPECT_EQ(spill.count, 3) << "the source's count is restored";
        EXPECT_EQ(target.position, 4);

        Records back = r;
        ASSERT_EQ(host_ufile_seek_dbl(target.file, 0), 0);
        ASSERT_EQ(host_ufile_read(target.file, back.values.data(), r.n * r.length()), 0);
        const int32_t expect[10] = {0, 4, 2, 9, 4, 5, 6, 7, 8, 9};
        for (int32_t i = 0; i < r.n; ++i) EXPECT_EQ(back.record(i)[2], expect[i]) << i;

        // A read past the records it holds fails with message 8.
        spill.position = 2;
        spill.count = 3;
        EXPECT_EQ(kdtree_stream_read(&spill, nullptr), -1);
        EXPECT_TRUE(t.log_contains("ERROR 210-8"));
        host_ufile_close(spill.file, 1);
    });
}

// The spill files are created with the parameter block the host expects of a scratch file.
unsigned char g_parameters[196];
int32_t capture_open(HostUfile** file, void* parameters) {
    std::memcpy(g_parameters, parameters, sizeof g_parameters);
    *file = nullptr;
    return static_cast<int32_t>(0x8001e001u);
}

TEST(KdTreeFile, SpillFilesAskForAScratchUtilityFile) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        t.replace_slot(39, 7, reinterpret_cast<void*>(&capture_open));
        EXPECT_EQ(kdtree_temp_file_create(), nullptr) << "the host refused";
    });
    unsigned char expect[196] = {};
    std::memset(expect, ' ', 8);
    std::memset(expect + 22, ' ', 32);
    std::memcpy(expect + 54, "UTILITY ", 8);
    const uint32_t flags = 0x04000008u;
    const int32_t one = 1;
    std::memcpy(expect + 64, &flags, 4);
    std::memcpy(expect + 68, &one, 4);
    EXPECT_EQ(std::memcmp(g_parameters, expect, sizeof expect), 0);
    EXPECT_TRUE(t.log_contains("ERROR")) << "the host's status message: " << t.log_text();
}

}  // namespace
