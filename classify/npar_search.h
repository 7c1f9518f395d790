// One neighbour search of a training store (classify/npar_store.h) and the walk over what it
// found, shared by the k-nearest-neighbour and kernel estimators:
//
//     NparSearch s;
//     const double n = npar_search(s, store, radius);           // < 0: failed (reported)
//     NparNeighbour nb;
//     while (npar_next_neighbour(s, &nb)) { ... nb.d2, nb.weight, nb.class_index ... }
//     npar_search_end(s);                                       // on every way out
//
// The k-nearest search hands its neighbours out farthest first, each given back when the next
// is taken. One search can stand for two of different wanted weights (npar_mark_nearest): those
// the search for the smaller one would keep come out marked, after the others. A kernel's search within a radius keeps them in the order found (its sums need no
// order) and may walk them again (npar_walk_again); they are given back at the end. Their
// nodes come from the store's request, which keeps those of earlier searches for reuse (they
// belong to the store pool and go with it): a search allocates only when it holds more
// neighbours than any before it. A neighbour carries its weight and its record's index, which
// gives its class (NparState::record_classes for the pooled store), so no record is read back.
// The query is NparWork::query, already in the store's metric.
//
// NparWork is where one observation's estimate is formed: the pass's own vectors, the stores'
// requests and the trees' cursors for an observation scored in its turn, or one thread's for a
// block of observations scored on several threads. A thread's requests have spare nodes and
// no allocator: a search that needs more fails quietly and the observation is deferred (left
// to the pass, in its turn), as is one whose estimate would issue a message.
#pragma once

#include <cstdint>

#include "classify/kd_search.h"
#include "classify/npar_store.h"
#include "host/parallel.h"

// Line-aligned: the threads' works side by side in one block write their own lines only.
struct alignas(kCacheLine) NparWork {
    double* query;       // p: the query, in the metric of the store searched
    double* centred;     // p: the centred values that the per-class queries start from
    double* scratch;     // p: the METRIC=FULL product's scratch
    double* densities;   // c: class sums, then densities
    double* posteriors;  // c
    double* work;        // c: terms (and the normal kernel's nearest exponents)
    double* work2;       // c: the normal kernel's relative sums
    int32_t self;        // the observation's class, or -1 (cross-validation holds it out)
    double weight;       // its frequency x weight
    uint8_t tie;         // the tie flag of its posteriors
    KdSearchRequest* requests;      // null: the stores' own; else by class index ([0] pooled)
    KdCursor* cursor;               // null: the trees' own
    const double* const* factors;   // METRIC=FULL elements by class index ([0] pooled); null:
                                    // through the matrix package
    double growth;       // the normal kernel's radius growth (ClassifyState::radius_growth)
    bool in_block;       // on a block's thread: no host service, defer instead
    bool deferred;       // the observation is left to the pass
    bool used_growth;    // the estimate read `growth`
    bool short_of_nodes; // a search of this work ran out of spare nodes (kept until cleared)
    int32_t number;      // the observation's number within the pass (1, 2, ...); 0: none
};

// The cross-validation estimates that the resubstitution pass of a k-nearest-neighbour step
// forms from its own searches, for the cross-validation pass that follows it: the search for
// the held-out estimate holds the resubstitution one (npar_mark_nearest), so each observation
// is searched once. By observation number within the pass; what one pass forms, the other
// takes as it is, so the two passes' estimates are those each would form alone.
struct NparHeldOut {
    HostPool* pool;       // its own: these arrays and the record
    int32_t count;        // observations it has room for, numbers 1 to count
    double* posteriors;   // count x c
    int32_t* chosen;      // the chosen class index, or -1
    uint8_t* tie;         // the tie flags
    uint8_t* formed;      // 1: formed; 0: left to the cross-validation pass
};

// Before the observations of a pass, `formed` when it forms their estimates: the resubstitution
// pass of a k-nearest-neighbour step with cross-validation to follow keeps room for the
// held-out estimates (quietly: short of memory, the cross-validation pass searches for its
// own); any other pass but cross-validation drops what an earlier group's kept.
void txm_knn_pass_begin(char pass_code, bool formed);
// After the observations of a pass: cross-validation drops the held-out estimates.
void txm_knn_pass_end(char pass_code);

struct NparNeighbour {
    double d2;            // squared distance in the store's metric
    double weight;        // the record's frequency (1 without FREQ and WEIGHT)
    int32_t class_index;  // the record's class; -1 when its value is no class of the group
    int32_t record;       // the record's index in its store's tree (NparState::held_records)
    bool nearest;         // among those a search for the smaller weight keeps (npar_mark_nearest);
                          // true when the search was not split
};

struct NparSearch {
    KdSearchRequest* request = nullptr;
    const NparClassStore* store = nullptr;  // null: the pooled store
    KdHeapNode* taken = nullptr;       // the neighbour handed out last
    KdHeapNode* next = nullptr;        // within a radius: the next one of the list
    KdHeapNode* beyond = nullptr;      // k-nearest: those beyond the smaller weight's, handed out
                                       // first (npar_mark_nearest), farthest first through `right`
};

// Searches the pooled store (store null) or a class store within `radius` (0 for the k-nearest
// search of the pooled store, whose request holds the wanted weight) for w.query: the total
// weight found, or -1 after message 350 and return code 116 (in a block: quietly, with
// w.deferred set).
double npar_search(NparSearch& search, NparWork& w, const NparClassStore* store, double radius);
// The request that searches of the store (null: pooled) take in w.
KdSearchRequest* npar_request(const NparWork& w, const NparClassStore* store);
// A k-nearest search that found total weight `found`: the neighbours that a search for the
// smaller weight `wanted` keeps are those it would leave after pruning, the farthest taken off
// while the rest weigh `wanted`, with the ties of the new farthest one taken back (as
// kdtree_prune_heap prunes; each search keeps every record nearer than its K-th distance
// and those within the tie slack of it, so the smaller search's set is a part of the larger's).
// The others are set apart to be handed out first, unmarked.
void npar_mark_nearest(NparSearch& search, double found, double wanted);
// The next neighbour; false at the end.
bool npar_next_neighbour(NparSearch& search, NparNeighbour* neighbour);
// The neighbour handed out last loses one unit of its weight, for this walk and the next.
void npar_take_unit(NparSearch& search);
// Within a radius: the walk starts again at the first neighbour.
void npar_walk_again(NparSearch& search);
// Gives what is left of the neighbours back to the request.
void npar_search_end(NparSearch& search);

// The index of the class whose formatted value is `value`, or -1.
int32_t npar_class_of(const char* value);
// In cross-validation, the record of the observation w holds (by its number within the pass) in
// the store of its class, which the estimate leaves out; -1 when it is none of the records.
int32_t npar_held_record(const NparWork& w);
