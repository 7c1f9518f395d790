// kd-tree search and the leftist neighbour heaps (see classify/kd_search.h).
//
// The search descends to the leaf whose cell holds the query, scans it, then backtracks
// through the tree's level stack: a far child is entered only when its cell (its box around
// its records, for a tree that has boxes) comes within the current ball, a leaf is scanned only
// when its box does, and the walk ends once the ball lies inside the current cell. During a
// search the request's radius field holds the squared bound b; each accepted record tightens
// it to the K-th distance as soon as the wanted weight is reached. The boxes and a tree's
// columns (classify/kdtree.h) skip only work that finds nothing: the records come in the same
// order and at the same distances with or without them.
//
// Every bound assumes that a distance is the squared Euclidean distance of the records'
// coordinates as stored: the metric (METRIC=, Metric in host/codes.h) is applied when the
// records and the query are transformed, before the tree sees them, so that a cell's nearest
// point bounds every record in it. A metric that is not Euclidean in the transformed space
// would need other cell bounds.
#include "classify/kd_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>

#include "host/bridges.h"

namespace {

// Cell bounds of an unbounded side: their squared differences cannot overflow.
constexpr double kCellEdge = 6.703903964971298e+153;

constexpr int16_t kLeftEntered = 1;
constexpr int16_t kRightEntered = 2;
constexpr int16_t kFarRightEntered = 3;
constexpr int16_t kFarLeftEntered = 4;
static_assert(kRightEntered == kLeftEntered + 1);

// Longest merge path: the right spines of two leftist heaps of addressable size.
constexpr int kMaxSpine = 128;

double with_slack(double bound, double slack) { return bound < kKdUnbounded ? bound + slack : bound; }

// ---- leftist heaps ----

bool above_in_max_heap(const KdHeapNode* a, const KdHeapNode* b) {
    return a->key > b->key || (a->key == b->key && a->tie_key < b->tie_key);
}

bool above_in_min_heap(const KdHeapNode* a, const KdHeapNode* b) {
    return a->key < b->key || (a->key == b->key && a->tie_key < b->tie_key);
}

using Above = bool (*)(const KdHeapNode*, const KdHeapNode*);

// Merges two heaps down the right spine: at each step the node that lies above stays on the
// spine (on equal standing the one already there). Then back up the spine, keeping every
// left child's rank at least that of the right child.
template <Above above>
KdHeapNode* merge(KdHeapNode* a, KdHeapNode* b) {
    KdHeapNode* spine[kMaxSpine];
    int depth = 0;
    while (a != nullptr && b != nullptr) {
        if (above(b, a)) std::swap(a, b);
        assert(depth < kMaxSpine);
        spine[depth++] = a;
        a = a->right;
    }
    KdHeapNode* merged = a != nullptr ? a : b;
    while (depth > 0) {
        KdHeapNode* node = spine[--depth];
        if (node->left == nullptr) {
            node->left = merged;
            node->right = nullptr;
            node->rank = 1;
        } else if (node->left->rank < merged->rank) {
            node->right = node->left;
            node->left = merged;
            node->rank = node->right->rank + 1;
        } else {
            node->right = merged;
            node->rank = merged->rank + 1;
        }
        merged = node;
    }
    return merged;
}

template <Above above>
void insert(KdHeapNode** root, KdHeapNode* node) {
    node->left = node->right = nullptr;
    node->rank = 1;
    *root = merge<above>(*root, node);
}

template <Above above>
void pop(KdHeapNode** root, KdHeapNode** node) {
    KdHeapNode* top = *root;
    *node = top;
    if (top == nullptr) return;
    *root = merge<above>(top->left, top->right);
    top->left = top->right = nullptr;
    top->rank = 1;
}

// ---- leaf scan ----

KdNeighbour* as_neighbour(KdHeapNode* node) { return reinterpret_cast<KdNeighbour*>(node); }

// The state of one leaf scan: the request's heap and bound, and the running weight.
struct Scan {
    KdTree* tree;
    KdSearchRequest* request;
    KdHeapNode* heap;
    double bound;   // b: the squared search bound
    double slack;   // b x 1000 x 2^-53
    double floor;   // squared minimum radius: records this close are always kept
    double weight;  // W: the weight now in the heap
    double limit;   // a record farther than this is rejected: b, or b + slack below the largest double
};

// Removes the farthest neighbours while the rest still weigh K, never those within the floor
// (nor the last one, which only a negative wanted weight would reach); takes back those
// that tie with the new farthest one; then the bound shrinks to its distance.
void prune(Scan& s) {
    const double wanted = s.request->wanted_weight;
    const KdPruned pruned = kdtree_prune_heap(&s.heap, &s.weight, wanted, s.floor);
    const double kth = pruned.kth;
    for (KdHeapNode* removed = pruned.removed; removed != nullptr;) {
        KdHeapNode* next = removed->right;
        kdtree_spare_node(s.request, removed);
        removed = next;
    }
    if (s.weight >= wanted) {
        s.bound = std::max(kth, s.floor);
        s.slack = s.bound * kKdTieSlack;
        s.limit = with_slack(s.bound, s.slack);
    }
}

// Whether a record at this distance ties with the K-th distance b of a full heap (a bound
// below the largest double and above the floor is always that distance). Pruning
// after it would pop the neighbours down to the same K-th one and take back the same ties, the
// new record among them, so it would change nothing; skipping it keeps a large group of equal
// distances from being popped and taken back once per member.
bool ties_with_bound(const Scan& s, double distance) {
    return s.bound < kKdUnbounded && distance >= s.bound && distance - s.bound <= s.bound * kKdTieSlack;
}

// The squared distance from the query to the record when it is within `limit`; the partial
// sum is checked after each group of four coordinates and at the end.
[[gnu::always_inline]] inline bool distance_within(const double* query, const double* record, int32_t d, double limit,
                                                   double* distance) {
    double sum = 0.0;
    int32_t j = 0;
    for (; j + 4 <= d; j += 4) {
        const double d0 = record[j] - query[j];
        const double d1 = record[j + 1] - query[j + 1];
        const double d2 = record[j + 2] - query[j + 2];
        const double d3 = record[j + 3] - query[j + 3];
        sum += d0 * d0;
        sum += d1 * d1;
        sum += d2 * d2;
        sum += d3 * d3;
        if (sum > limit) return false;
    }
    for (; j < d; ++j) {
        const double diff = record[j] - query[j];
        sum += diff * diff;
    }
    if (sum > limit) return false;
    *distance = sum;
    return true;
}

// A node for a new neighbour: a spare one, else one from the allocator; null after
// host_mem_shortage (0), or quietly when the request has no allocator.
KdNeighbour* take_node(KdSearchRequest* request) {
    KdHeapNode* spare = request->spare;
    if (spare != nullptr) {
        request->spare = spare->left;
        return as_neighbour(spare);
    }
    HostPool* pool = request->allocator;
    if (pool == nullptr) return nullptr;
    auto* neighbour = static_cast<KdNeighbour*>(
        pool->ops->xmalloc(pool, kd_neighbour_bytes(request->payload_length), kXmBlockZeroed));
    if (neighbour == nullptr) host_mem_shortage(0);
    return neighbour;
}

// A record within the bound becomes a neighbour. False when no node can be had. The record is
// read only for the request's weight column and payload (null when the request has neither).
bool accept(Scan& s, const double* record, int32_t index, double distance) {
    const KdSearchRequest* request = s.request;
    KdNeighbour* neighbour = take_node(s.request);
    if (neighbour == nullptr) return false;
    neighbour->node.key = distance;
    neighbour->node.tie_key = 0;
    neighbour->record_index = index;
    neighbour->weight = request->weight_column >= 0 ? record[request->weight_column] : 1.0;
    if (request->payload_length > 0)
        std::memcpy(kd_neighbour_payload(neighbour), reinterpret_cast<const char*>(record) + request->payload_offset,
                    static_cast<size_t>(request->payload_length));
    s.weight += neighbour->weight;
    if (request->unordered != 0 && request->wanted_weight == 0.0) {
        neighbour->node.left = s.heap;
        neighbour->node.right = nullptr;
        s.heap = &neighbour->node;
        return true;
    }
    kdtree_maxheap_insert(&s.heap, &neighbour->node);
    if (s.bound > s.floor && !ties_with_bound(s, distance)) prune(s);
    return true;
}

// One record of the leaf. False when it should have become a neighbour and could not.
inline bool visit(Scan& s, const double* record, int32_t index) {
    double distance;
    return !distance_within(s.request->query, record, s.tree->d, s.limit, &distance) ||
           accept(s, record, index, distance);
}

// Two records' sums side by side, in one vector register of the baseline instruction set.
using Pair = double __attribute__((vector_size(16)));
using PairMask = int64_t __attribute__((vector_size(16)));
constexpr int32_t kPairs = kKdScanChunk / 2;
static_assert(kKdScanChunk <= 32, "a chunk's records within the bound are the bits of one 32-bit word");
// Coordinates a chunk's sums take between two tests against the bound.
constexpr int32_t kSumsPerTest = 8;

Pair load_pair(const double* at) {
    Pair v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Whether every lane of the chunk's sums exceeds the limit.
bool all_beyond(const Pair* sum, Pair limit) {
    PairMask all = sum[0] > limit;
#pragma GCC unroll 4
    for (int32_t p = 1; p < kPairs; ++p) all &= sum[p] > limit;
    return (all[0] & all[1]) != 0;
}

// The records of a leaf through the tree's columns, kKdScanChunk at a time: their squared
// distances side by side, each summed in coordinate order as distance_within sums it (the same
// operations on each lane), so that the same records come within the bound with the same
// distances; then those within the bound, which each accepted one may tighten, in order. A chunk
// whose partial sums all exceed the bound is left there: the sums only grow. The last chunk
// reads beyond the leaf's records (into the next coordinate, the next leaf or the columns'
// padding) and passes over what it read there.
//
// A leaf's records ascend in their first coordinate (classify/kdtree.cpp puts them in that
// order), and a record's sum is never below the square of its first difference, which grows
// with the distance from the query along that coordinate: a chunk whose first coordinates all
// lie beyond the bound on one side holds nothing to keep, and on the upper side neither do the
// chunks after it.
bool visit_columns(Scan& s, double* const* pointers, int32_t first, int32_t last) {
    const int32_t d = s.tree->d;
    const int32_t count = last - first + 1;
    const double* leaf = s.tree->columns + int64_t{d} * first;
    const double* query = s.request->query;
    // A neighbour takes from its record only its weight and payload: without them the scan
    // leaves the pointer array alone.
    const bool reads_record = s.request->weight_column >= 0 || s.request->payload_length > 0;
    for (int32_t at = 0; at < count; at += kKdScanChunk) {
        const int32_t records = std::min(kKdScanChunk, count - at);
        const double above = leaf[at] - query[0];
        const double below = leaf[at + records - 1] - query[0];
        if (above > 0.0 && above * above > s.limit) break;
        if (below < 0.0 && below * below > s.limit) continue;
        Pair sum[kPairs] = {};
        const Pair limit = {s.limit, s.limit};
        auto add = [&](int32_t j) {
            const double* column = leaf + int64_t{j} * count + at;
            const Pair q = {query[j], query[j]};
#pragma GCC unroll 4
            for (int32_t p = 0; p < kPairs; ++p) {
                const Pair diff = load_pair(column + 2 * p) - q;
                sum[p] += diff * diff;
            }
        };
        // Tested after every kSumsPerTest coordinates and the last: each test is a branch
        // that goes either way at random, and its mispredictions cost more than the sums of a
        // few coordinates that it may spare.
        bool beyond = false;
        for (int32_t j = 0; j < d && !beyond;) {
            for (const int32_t end = std::min(d, j + kSumsPerTest); j < end; ++j) add(j);
            beyond = all_beyond(sum, limit);
        }
        if (beyond) continue;
        // The records from `from` on within the bound, a bit each: the loop below goes through
        // them in order without a branch for each record that the bound leaves out.
        auto within = [&](int32_t from) {
            uint32_t bits = 0;
            for (int32_t k = from; k < records; ++k)
                bits |= static_cast<uint32_t>(!(sum[k / 2][k % 2] > s.limit)) << k;
            return bits;
        };
        // Each against the bound as it stands: one accepted before it may have tightened it.
        // Should one have loosened it (which takes a negative weight), the bits of the records
        // after it are taken again.
        for (uint32_t bits = within(0); bits != 0;) {
            const int32_t k = std::countr_zero(bits);
            const int32_t index = first + at + k;
            const double distance = sum[k / 2][k % 2];
            const double before = s.limit;
            if (!(distance > before) && !accept(s, reads_record ? pointers[index] : nullptr, index, distance))
                return false;
            bits = s.limit > before ? within(k + 1) : bits & (bits - 1);
        }
    }
    return true;
}

// The leaf's records from the stream's file, through the tree's leaf buffer when the stream's
// own holds less than a leaf: a leaf within the bucket in one transfer.
bool visit_from_file(Scan& s, int32_t first, int32_t last) {
    KdStream reader = *s.tree->stream;
    if (s.tree->leaf_buffer != nullptr) {
        reader.buffer = s.tree->leaf_buffer;
        reader.capacity = s.tree->bucket;
    }
    reader.position = first;
    reader.count = last - first + 1;
    int32_t index = first;
    int32_t k;
    while ((k = kdtree_stream_read(&reader, nullptr)) > 0) {
        const char* records = static_cast<const char*>(reader.buffer);
        for (int32_t i = 0; i < k; ++i, ++index)
            if (!visit(s, reinterpret_cast<const double*>(records + int64_t{i} * reader.record_length), index))
                return false;
    }
    return k == 0;
}

// A held leaf's records from the tree's leaf cache.
bool visit_held(Scan& s, int32_t first, int32_t last, int32_t offset) {
    const int32_t length = s.tree->stream->record_length;
    const char* records = s.tree->cache->records + int64_t{offset} * length;
    for (int32_t index = first; index <= last; ++index, records += length)
        if (!visit(s, reinterpret_cast<const double*>(records), index)) return false;
    return true;
}

// ---- the leaf cache of a search on a thread ----

// The leaf is wanted by the search at `place`: its mark keeps the first place, whatever the
// order in which the threads come; the first mark counts its records.
void want(const KdTree* tree, int32_t leaf, int32_t place) {
    KdLeafCache* cache = tree->cache;
    std::atomic_ref<int32_t> mark(cache->wanted[leaf]);
    int32_t seen = mark.load(std::memory_order_relaxed);
    while (place < seen && !mark.compare_exchange_weak(seen, place, std::memory_order_relaxed)) {
    }
    if (seen == kKdNotWanted) {
        const int64_t records = int64_t{tree->last[leaf]} - tree->first[leaf] + 1;
        std::atomic_ref<int64_t>(cache->wanted_records).fetch_add(records, std::memory_order_relaxed);
    }
}

// Whether the leaves wanted already fill the cache: a later search would mark in vain.
bool cache_spoken_for(const KdLeafCache* cache) {
    return std::atomic_ref<const int64_t>(cache->wanted_records).load(std::memory_order_relaxed) >= cache->capacity;
}

// Whether the search may scan the leaf: always but through a caller's cursor over a tree with a
// leaf cache, which scans only held leaves; those it scans are remembered until its first miss
// and marked wanted after it.
bool may_scan(const KdTree* tree, KdCursor& c, int32_t leaf) {
    const KdLeafCache* cache = tree->cache;
    if (cache == nullptr || c.visited == nullptr) return true;
    if (cache->offset[leaf] < 0) return false;
    if (c.missed != 0) {
        want(tree, leaf, c.place);
    } else if (c.nvisited < kKdVisitedLeaves) {
        c.visited[c.nvisited++] = leaf;
    }
    return true;
}

// A leaf not held: it and the leaves scanned so far are wanted, unless the cache is spoken for
// at the first miss. Whether the walk goes on: only to mark the leaves it visits, with a bound
// (else it would visit every leaf).
bool miss(const KdTree* tree, KdCursor& c, int32_t leaf, double bound) {
    if (c.missed++ == 0) {
        if (cache_spoken_for(tree->cache)) return false;
        for (int32_t i = 0; i < c.nvisited; ++i) want(tree, c.visited[i], c.place);
    }
    want(tree, leaf, c.place);
    return bound < kKdUnbounded;
}

// ---- the walk ----

// Whether the cell [low, high] comes within `limit` of the query: the squared distance to its
// nearest point, summed in coordinate order (inline: the walk tests a cell at every step).
[[gnu::always_inline]] inline bool cell_within_reach(const double* query, const double* low, const double* high,
                                                     int32_t d, double limit) {
    // The query less its nearest point of the side (0 inside), squared, without a branch on
    // which side: the walk's tests go either way at random.
    auto term = [=](int32_t j) {
        const double raised = query[j] < low[j] ? low[j] : query[j];
        const double diff = query[j] - (raised > high[j] ? high[j] : raised);
        return diff * diff;
    };
    double sum = 0.0;
    int32_t j = 0;
    for (; j + 4 <= d; j += 4) {
        sum += term(j);
        sum += term(j + 1);
        sum += term(j + 2);
        sum += term(j + 3);
        if (sum > limit) return false;
    }
    for (; j < d; ++j) sum += term(j);
    return !(sum > limit);
}

// Whether the node's records may come within the ball: its box does, or the tree has no boxes.
// A record is never nearer than its box (every difference and every partial sum is at least
// the box's, in floating point too), so a node skipped here holds nothing the scan would keep.
bool box_within_reach(const KdTree* tree, int32_t node, const double* query, double bound, double slack) {
    if (tree->box == nullptr) return true;
    const double* low = tree->box + 2 * int64_t{tree->d} * node;
    return cell_within_reach(query, low, low + tree->d, tree->d, with_slack(bound, slack));
}

// Asks for the boxes of a node's two children (side by side: the right child follows the left
// one) to be brought into the cache: the walk tests the far child's box on its way back, and a
// leaf's box before its scan, and a box read only then waits on memory.
void prefetch_child_boxes(const KdTree* tree, int32_t left_child) {
    if (tree->box == nullptr) return;
    constexpr int64_t kLine = 64;
    const char* from = reinterpret_cast<const char*>(tree->box + 2 * int64_t{tree->d} * left_child);
    const int64_t bytes = 4 * int64_t{tree->d} * static_cast<int64_t>(sizeof(double));
    for (int64_t at = 0; at < bytes; at += kLine) __builtin_prefetch(from + at);
    __builtin_prefetch(from + bytes - 1);
}

// Descends from `node` to a leaf, pushing every internal node and narrowing the cell to the
// side that holds the query (the left one on a tie); returns the leaf. The side is chosen
// without a branch: it goes either way at random.
int32_t descend(const KdTree* tree, KdCursor& c, const double* query, int32_t node, int32_t* level) {
    while (tree->split_dimension[node] >= 0) {
        const int32_t j = tree->split_dimension[node];
        const double v = tree->split_value[node];
        const int right = v < query[j] ? 1 : 0;
        double* const sides[2] = {c.high, c.low};
        const int32_t children[2] = {tree->first[node], tree->last[node]};
        prefetch_child_boxes(tree, children[0]);
        double* side = sides[right];
        ++*level;
        c.level_node[*level] = node;
        c.level_value[*level] = side[j];
        side[j] = v;
        c.level_state[*level] = static_cast<int16_t>(kLeftEntered + right);  // or kRightEntered
        node = children[right];
    }
    return node;
}

// The top stack entry's near child is done: its side of the cell comes back (`restored`), and
// the far child's side (`narrowed`) moves to the split value. When the far child's cell comes
// within the ball it is entered (state `far_state`): the leaf the descent into it reaches;
// else the side is restored and the result is -1.
//
// The far child's records all lie at or beyond the split value, seen from the query, so none
// has a term along the split coordinate below the squared gap to it (the rounding of the
// difference and of its square keeps that order), and no sum below its largest term: a gap
// beyond the ball leaves the child out before its box (or cell) is summed, as that sum would.
int32_t enter_far_child(const KdTree* tree, KdCursor& c, const double* query, double bound, double slack,
                        int32_t* level, double* restored, double* narrowed, int16_t far_state, int32_t far_child) {
    const int32_t node = c.level_node[*level];
    const int32_t j = tree->split_dimension[node];
    const double v = tree->split_value[node];
    const double limit = with_slack(bound, slack);
    double& saved = c.level_value[*level];
    restored[j] = saved;
    const double gap = query[j] - v;
    if (gap * gap > limit) return -1;
    saved = narrowed[j];
    narrowed[j] = v;
    const bool reached = tree->box != nullptr ? box_within_reach(tree, far_child, query, bound, slack)
                                              : cell_within_reach(query, c.low, c.high, tree->d, limit);
    if (reached) {
        c.level_state[*level] = far_state;
        return descend(tree, c, query, far_child, level);
    }
    narrowed[j] = saved;
    return -1;
}

// Backtracks to the next far child whose cell comes within the ball and descends into it to
// the next leaf whose box does (most often the far child itself, whose box was the test that
// let it in): the next leaf to scan, or -1 when the search is done.
int32_t next_leaf(const KdTree* tree, KdCursor& c, const double* query, double bound, double slack, int32_t* level) {
    double* low = c.low;
    double* high = c.high;
    while (*level >= 0 && !kdtree_ball_within_bounds(query, low, high, tree->d, bound, slack)) {
        const int32_t node = c.level_node[*level];
        const int32_t j = tree->split_dimension[node];
        const double saved = c.level_value[*level];
        int32_t far_child = -1;
        int32_t leaf = -1;
        switch (c.level_state[*level]) {
            case kLeftEntered:
                far_child = tree->last[node];
                leaf = enter_far_child(tree, c, query, bound, slack, level, high, low, kFarRightEntered, far_child);
                break;
            case kRightEntered:
                far_child = tree->first[node];
                leaf = enter_far_child(tree, c, query, bound, slack, level, low, high, kFarLeftEntered, far_child);
                break;
            case kFarRightEntered:
                low[j] = saved;
                break;
            default:
                high[j] = saved;
                break;
        }
        if (leaf >= 0) {
            if (leaf == far_child || box_within_reach(tree, leaf, query, bound, slack)) return leaf;
            continue;  // on from the leaf the descent reached
        }
        --*level;
    }
    return -1;
}

}  // namespace

// ---- heaps ----

void kdtree_spare_node(KdSearchRequest* request, KdHeapNode* node) {
    node->left = request->spare;
    request->spare = node;
}

void kdtree_maxheap_insert(KdHeapNode** root, KdHeapNode* node) { insert<above_in_max_heap>(root, node); }
void kdtree_maxheap_pop(KdHeapNode** root, KdHeapNode** node) { pop<above_in_max_heap>(root, node); }

KdPruned kdtree_prune_heap(KdHeapNode** heap, double* weight, double wanted, double floor) {
    KdPruned pruned{nullptr, 0.0};  // removed: most recently removed first, linked through `right`
    if (*heap == nullptr) return pruned;
    while ((*heap)->left != nullptr && *weight - as_neighbour(*heap)->weight >= wanted && (*heap)->key > floor) {
        KdHeapNode* node;
        kdtree_maxheap_pop(heap, &node);
        *weight -= as_neighbour(node)->weight;
        node->right = pruned.removed;
        pruned.removed = node;
    }
    pruned.kth = (*heap)->key;
    while (pruned.removed != nullptr && pruned.removed->key - pruned.kth <= pruned.kth * kKdTieSlack) {
        KdHeapNode* next = pruned.removed->right;
        *weight += as_neighbour(pruned.removed)->weight;
        kdtree_maxheap_insert(heap, pruned.removed);
        pruned.removed = next;
    }
    return pruned;
}
void kdtree_minheap_insert(KdHeapNode** root, KdHeapNode* node) { insert<above_in_min_heap>(root, node); }
void kdtree_minheap_pop(KdHeapNode** root, KdHeapNode** node) { pop<above_in_min_heap>(root, node); }
void kdtree_heap_top(KdHeapNode* const* root, KdHeapNode** node) { *node = *root; }

// ---- cell tests ----

int32_t kdtree_bounds_overlap_ball(const double* query, const double* low, const double* high, int32_t d,
                                   double bound, double slack) {
    return cell_within_reach(query, low, high, d, with_slack(bound, slack)) ? 1 : 0;
}

int32_t kdtree_ball_within_bounds(const double* query, const double* low, const double* high, int32_t d,
                                  double bound, double slack) {
    const double limit = with_slack(bound, slack);
    for (int32_t j = 0; j < d; ++j) {
        const double below = query[j] - low[j];
        const double above = query[j] - high[j];
        if (below * below <= limit || above * above <= limit) return 0;
    }
    return 1;
}

// ---- search ----

double kdtree_scan_bucket(KdTree* tree, double** pointers, KdSearchRequest* request, int32_t leaf, double floor,
                          double* slack, double weight) {
    Scan s{tree, request, request->heap, request->radius, request->radius * kKdTieSlack, floor, weight, 0.0};
    s.limit = with_slack(s.bound, s.slack);
    const int32_t first = tree->first[leaf];
    const int32_t last = tree->last[leaf];
    bool ok = true;
    if (tree->resident != nullptr) pointers = tree->resident;
    if (tree->columns != nullptr) {
        ok = visit_columns(s, pointers, first, last);
    } else if (tree->stream->file == nullptr || tree->resident != nullptr) {
        for (int32_t i = first; ok && i <= last; ++i) ok = visit(s, pointers[i], i);
    } else if (tree->cache != nullptr && tree->cache->offset[leaf] >= 0) {
        ok = visit_held(s, first, last, tree->cache->offset[leaf]);
    } else {
        ok = visit_from_file(s, first, last);
    }
    request->heap = s.heap;
    request->radius = s.bound;
    *slack = s.slack;
    return ok ? s.weight : -1.0;
}

namespace {

// The tree's own working storage, for one search at a time.
KdCursor own_cursor(const KdTree* tree) {
    return {tree->low, tree->high, tree->level_value, tree->level_node, tree->level_state, nullptr, 0, 0, 0};
}

}  // namespace

int64_t kdtree_cursor_bytes(int32_t d, int32_t levels) {
    constexpr int64_t kPerLevel = sizeof(double) + sizeof(int32_t) + sizeof(int16_t);
    return 2 * int64_t{d} * static_cast<int64_t>(sizeof(double)) + int64_t{levels} * kPerLevel +
           kKdVisitedLeaves * static_cast<int64_t>(sizeof(int32_t));
}

KdCursor kdtree_cursor_at(void* block, int32_t d, int32_t levels) {
    auto* doubles = static_cast<double*>(block);
    auto* nodes = reinterpret_cast<int32_t*>(doubles + 2 * int64_t{d} + levels);
    int32_t* visited = nodes + levels;
    auto* states = reinterpret_cast<int16_t*>(visited + kKdVisitedLeaves);
    assert(reinterpret_cast<char*>(states + levels) - static_cast<char*>(block) == kdtree_cursor_bytes(d, levels));
    return {doubles, doubles + d, doubles + 2 * int64_t{d}, nodes, states, visited, 0, 0, 0};
}

int32_t kdtree_first_leaf(const KdTree* tree, const double* query) {
    int32_t node = 0;
    while (tree->split_dimension[node] >= 0)
        node = tree->split_value[node] < query[tree->split_dimension[node]] ? tree->last[node] : tree->first[node];
    return node;
}

double kdtree_search(KdTree* tree, double** pointers, KdSearchRequest* request) {
    if (tree == nullptr) return -1.0;
    KdCursor own = own_cursor(tree);
    return kdtree_search_with(tree, pointers, request, own);
}

double kdtree_search_with(KdTree* tree, double** pointers, KdSearchRequest* request, KdCursor& cursor) {
    if (tree == nullptr || pointers == nullptr || request == nullptr) return -1.0;
    const double radius = request->radius;
    const double floor = radius * radius;
    request->radius = request->wanted_weight != 0.0 ? kKdUnbounded : floor;
    double slack = request->radius * kKdTieSlack;  // as a scan takes it, for the tests before the first
    double weight = 0.0;
    int32_t leaf = 0;
    int32_t level = -1;
    if (tree->split_dimension[0] >= 0) {
        std::fill(cursor.low, cursor.low + tree->d, -kCellEdge);
        std::fill(cursor.high, cursor.high + tree->d, kCellEdge);
        leaf = descend(tree, cursor, request->query, 0, &level);
    }
    cursor.nvisited = 0;
    cursor.missed = 0;
    if (tree->cache != nullptr && tree->cache->failed != 0) {
        cursor.missed = cursor.visited != nullptr ? 1 : 0;  // a thread's search: the caller fetches in vain
        leaf = -1;
        weight = -1.0;
    }
    if (leaf >= 0 && !box_within_reach(tree, leaf, request->query, request->radius, slack))
        leaf = next_leaf(tree, cursor, request->query, request->radius, slack, &level);
    while (leaf >= 0) {
        if (may_scan(tree, cursor, leaf)) {
            weight = kdtree_scan_bucket(tree, pointers, request, leaf, floor, &slack, weight);
            if (weight < 0.0) break;
        } else if (!miss(tree, cursor, leaf, request->radius)) {
            break;
        }
        leaf = next_leaf(tree, cursor, request->query, request->radius, slack, &level);
    }
    request->radius = radius;
    return cursor.missed != 0 ? -1.0 : weight;
}
