// Searching the kd-tree of classify/kdtree.h, and the leftist heaps the neighbours come back in.
//
// Two kinds of search, chosen by the request's wanted weight K:
// - K > 0: the nearest records up to a total weight of K. Records at the K-th distance (within
//   1000 x 2^-53 relative) are all kept, so the heap may weigh more than K; with a radius r > 0
//   every record within r is kept as well (a minimum radius).
// - K = 0: every record whose squared distance is at most r^2 (1 + 1000 x 2^-53); with the
//   request's `unordered` set they come as a list through `left` in the order found, not as
//   a heap (no search of this kind drops a neighbour, so no order is needed to find them).
//
//     request.query = point;  request.allocator = pool;  request.wanted_weight = K;  ...
//     double w = kdtree_search(tree, pointers, &request);    // -1: failed
//     while (request.heap) { kdtree_maxheap_pop(&request.heap, &node); ... free it ... }
//
// The neighbours come out farthest first. Each is a KdNeighbour of kd_neighbour_bytes
// (payload length) bytes, taken from the request's spare nodes or else from its allocator
// (flags kXmBlockZeroed); the caller gives them back to the spare nodes (kdtree_spare_node) for the
// next searches of the request, or frees them through the allocator's slot 1. Neighbours a
// search drops go to the spare nodes; they belong to the allocator and go with it (clear
// `spare` then). One search at a time per tree: the tree's cell and stack arrays are the
// search's working storage, unless the search brings its own (kdtree_search_with): searches of
// one in-memory tree on several threads at once each take a cursor and a request of their
// own, with spare nodes and no allocator, so that they call no host service (a search that
// needs more nodes than its spares fails, quietly). A file-backed tree reads each leaf from its
// file through the stream's buffer, so only one search at a time, unless its records were
// read into memory (kdtree_make_resident) or it has a leaf cache (kdtree_attach_cache). Through
// a cursor of the caller's a search of a tree with a leaf cache reads no file: at a leaf the
// cache does not hold it fails (KdCursor::missed) and marks as wanted every leaf it needs, so far
// as it can tell: it walks on with the bound it has, which is never below that of the whole
// search, so the leaves it visits include those the whole search visits; without a bound yet
// it stops at the leaf. The tree's own cursor reads a leaf not held from the file.
#pragma once

#include <cstdint>

#include "classify/kdtree.h"
#include "host/kd_types.h"
#include "host/zol_abi.h"  // kXmBlockZeroed, the flags of a neighbour node

// Relative slack on the search bound and on ties at the K-th distance: 1000 x 2^-53.
inline constexpr double kKdTieSlack = 1.110223024625157e-13;
// The bound of a search not yet limited by K neighbours: the largest double.
inline constexpr double kKdUnbounded = 1.7976931348623157e+308;

// Held leaves a search through a cursor of the caller's remembers until its first miss, to
// mark them wanted then (one scanned beyond them may be fetched late: a later search asks again).
inline constexpr int32_t kKdVisitedLeaves = 64;

// The working storage of one search: the current cell and the level stack.
struct KdCursor {
    double* low;           // [d] lower bounds of the current cell
    double* high;          // [d] upper bounds
    double* level_value;   // [levels] bound saved per level
    int32_t* level_node;   // [levels] node stack
    int16_t* level_state;  // [levels] how the level's children were entered
    int32_t* visited;      // [kKdVisitedLeaves] a caller's cursor: the held leaves scanned before the
                           // first miss; null for the tree's own (which reads the file)
    int32_t nvisited;      // entries of `visited`
    int32_t missed;        // leaves the last search met out of the leaf cache (it failed then)
    int32_t place;         // the search's place among those of its round (KdLeafCache::wanted)
};

// The total weight of the neighbours now in the request's heap, or -1 when the tree, the
// pointer array or the request is null, a leaf scan fails (memory or I/O; the neighbours
// found so far stay in the heap) or a leaf was out of the cache (see above). The request's radius is restored on every way out.
double kdtree_search(KdTree* tree, double** pointers, KdSearchRequest* request);
// The same search in a cursor of the caller's (for d and the tree's levels).
double kdtree_search_with(KdTree* tree, double** pointers, KdSearchRequest* request, KdCursor& cursor);
// Bytes of a cursor for d coordinates and `levels` levels, and the cursor over such a block
// (8-byte aligned), for searches on a thread.
int64_t kdtree_cursor_bytes(int32_t d, int32_t levels);
// The leaf a search for `query` scans first (the one whose cell holds it, the left one on a
// split value): queries taken in the order of their first leaves read the records of nearby
// leaves one after the other.
int32_t kdtree_first_leaf(const KdTree* tree, const double* query);
KdCursor kdtree_cursor_at(void* block, int32_t d, int32_t levels);
// Scans one leaf against the request's heap and bound (its radius field during a search) with
// the running weight: the new running weight, or -1. floor is the squared minimum radius;
// *slack gets the slack of the new bound.
double kdtree_scan_bucket(KdTree* tree, double** pointers, KdSearchRequest* request, int32_t leaf, double floor,
                          double* slack, double weight);
// 1 when the cell [low, high] comes within the ball of squared radius bound (+ slack below
// the largest double) around the query, else 0.
int32_t kdtree_bounds_overlap_ball(const double* query, const double* low, const double* high, int32_t d,
                                   double bound, double slack);
// 1 when that ball lies inside the cell, else 0.
int32_t kdtree_ball_within_bounds(const double* query, const double* low, const double* high, int32_t d,
                                  double bound, double slack);

// Gives a neighbour node back to the request for reuse (the payload length must not change
// while the request holds spare nodes).
void kdtree_spare_node(KdSearchRequest* request, KdHeapNode* node);

// Leftist heaps. In the max-heap a node lies above another when its key is larger, or the keys
// are equal and its tie key is smaller; the min-heap takes the smaller key. Pop hands back the
// root (null for an empty heap) with its children cleared; top hands it back in place.
void kdtree_maxheap_insert(KdHeapNode** root, KdHeapNode* node);
void kdtree_maxheap_pop(KdHeapNode** root, KdHeapNode** node);
// The pruning of a k-nearest heap of total weight *weight to the wanted weight: takes the
// farthest neighbours off while the rest still weigh `wanted`, never those within the squared
// `floor` nor the last one, then takes back those within the tie slack of the new farthest
// (kth), so that every record nearer than the K-th distance and its ties stay. *weight becomes
// what the heap now holds; `removed` are those taken off for good, nearest first, linked
// through `right`. An empty heap is left as it is.
struct KdPruned {
    KdHeapNode* removed;
    double kth;  // the squared distance of the farthest kept before the ties came back
};
KdPruned kdtree_prune_heap(KdHeapNode** heap, double* weight, double wanted, double floor);
void kdtree_minheap_insert(KdHeapNode** root, KdHeapNode* node);
void kdtree_minheap_pop(KdHeapNode** root, KdHeapNode** node);
void kdtree_heap_top(KdHeapNode* const* root, KdHeapNode** node);
