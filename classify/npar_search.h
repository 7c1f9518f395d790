// One neighbour search of a training store (classify/npar_store.h) and the walk over what it
// found, shared by the k-nearest-neighbour and kernel estimators:
//
//     NparSearch s;
//     if (!npar_search_begin(s, pool_flags)) return 1;          // the search pool
//     const double n = npar_search(s, store, radius);           // < 0: failed (reported)
//     NparNeighbour nb;
//     while (npar_next_neighbour(s, &nb)) { ... nb.d2, nb.weight, nb.class_index ... }
//     if (s.failed) ...;                                        // a record could not be read
//     npar_search_end(s);                                       // on every way out
//
// The neighbours come farthest first (nearest first after npar_nearest_first); each node goes back to the search pool when the next is
// taken. The query is ProcState::obs_values, already in the store's metric.
#pragma once

#include <cstdint>

#include "classify/npar_store.h"

struct NparNeighbour {
    double d2;            // squared distance in the store's metric
    double weight;        // the record's frequency (1 without FREQ and WEIGHT)
    int32_t class_index;  // the record's class; -1 when its value is no class of the group
};

struct NparSearch {
    HostPool* pool = nullptr;          // neighbour nodes of this search
    KdSearchRequest* request = nullptr;
    NparRecords records{};
    const NparClassStore* store = nullptr;  // null: the pooled store
    KdHeapNode* taken = nullptr;       // the neighbour handed out last, to be freed
    KdHeapNode* list = nullptr;        // the neighbours nearest first (npar_nearest_first)
    bool nearest_first = false;
    bool failed = false;               // a record could not be read (reported, return code 116)
};

// Creates the search pool (pool flags of the estimator); false after host_mem_shortage (0) and
// return code 116.
bool npar_search_begin(NparSearch& search, uint32_t pool_flags);
// Searches the pooled store (store null) or a class store within `radius` (0 for the k-nearest
// search of the pooled store, whose request holds the wanted weight): the total weight found,
// or -1 after message 350 and return code 116.
double npar_search(NparSearch& search, const NparClassStore* store, double radius);
// The next neighbour, farthest first; false at the end or when its record could not be read
// (search.failed).
bool npar_next_neighbour(NparSearch& search, NparNeighbour* neighbour);
// Takes every neighbour out of the heap into a list, so that the walk goes nearest first.
void npar_nearest_first(NparSearch& search);
// Frees what is left of the neighbours and deletes the search pool.
void npar_search_end(NparSearch& search);

// The index of the class whose formatted value is `value`, or -1.
int32_t npar_class_of(const char* value);
