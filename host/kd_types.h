// The records of a kd-tree neighbour search: the search request that an estimator fills
// before calling the search, and the heap nodes in which the neighbours come back (farthest
// first). The request is embedded in the procedure's NparState and the search routines live
// in classify/kd_search.h, so the records sit here, below both: their fields need nothing but
// the host's pool interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/zol_abi.h"

struct KdHeapNode;

// One neighbour search. The caller fills it; the search updates `heap` and restores `radius`.
struct KdSearchRequest {
    double* query;           // the query point: d doubles, the same coordinates as the records
    HostPool* allocator;     // neighbour nodes: slot 0 allocates, slot 1 frees
    KdHeapNode* heap;        // root of the max-heap of neighbours; null before the first search
    int32_t weight_column;   // index of the record's weight among its doubles; < 0: weight 1
    double wanted_weight;    // K, total weight of neighbours wanted; 0: fixed-radius search
    double radius;           // K = 0: the search radius; K > 0: minimum radius, 0 for none
    int32_t payload_offset;  // byte offset in a record of the bytes copied into a neighbour
    int32_t payload_length;  // number of those bytes; 0 for none
    KdHeapNode* spare;       // neighbour nodes given back for reuse (kdtree_spare_node), linked
                             // through `left`; taken before the allocator is asked; null at first
    int32_t unordered;       // K = 0 only: 1 links the neighbours through `left` in the order
                             // found, with no heap (for callers that sum over them)
};

// A node of the leftist heaps, keyed by squared distance.
struct KdHeapNode {
    KdHeapNode* left;   // left child (rank at least that of the right child)
    KdHeapNode* right;  // right child
    double key;         // squared Euclidean distance to the query
    int32_t tie_key;    // orders equal keys: the smaller lies above in the max-heap
    int32_t rank;       // leftist rank: 1 for a node without children
};

// A neighbour: a heap node, its weight and record index, then `payload_length` payload bytes
// (at kd_neighbour_payload).
struct KdNeighbour {
    KdHeapNode node;       // must stay first: neighbours are handled as heap nodes
    double weight;         // the record's weight, or 1
    int32_t record_index;  // position of the record in tree order, 0-based
};

// The payload bytes that follow a neighbour's fixed part.
inline unsigned char* kd_neighbour_payload(KdNeighbour* neighbour) {
    return reinterpret_cast<unsigned char*>(neighbour + 1);
}

// Bytes of one neighbour node with `payload_length` payload bytes: what the search allocates
// and what the caller hands back to the allocator's free slot.
inline size_t kd_neighbour_bytes(int32_t payload_length) {
    return sizeof(KdNeighbour) + static_cast<size_t>(payload_length > 0 ? payload_length : 0);
}
