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
// is taken. A kernel's search within a radius keeps them in the order found (its sums need no
// order) and may walk them again (npar_walk_again); they are given back at the end. Their
// nodes come from the store's request, which keeps those of earlier searches for reuse (they
// belong to the store pool and go with it): a search allocates only when it holds more
// neighbours than any before it. A neighbour carries its weight and, for the pooled store,
// its formatted class value, so no record is read back. The query is ProcState::obs_values,
// already in the store's metric.
#pragma once

#include <cstdint>

#include "classify/npar_store.h"

struct NparNeighbour {
    double d2;            // squared distance in the store's metric
    double weight;        // the record's frequency (1 without FREQ and WEIGHT)
    int32_t class_index;  // the record's class; -1 when its value is no class of the group
};

struct NparSearch {
    KdSearchRequest* request = nullptr;
    const NparClassStore* store = nullptr;  // null: the pooled store
    KdHeapNode* taken = nullptr;       // the neighbour handed out last
    KdHeapNode* next = nullptr;        // within a radius: the next one of the list
};

// Searches the pooled store (store null) or a class store within `radius` (0 for the k-nearest
// search of the pooled store, whose request holds the wanted weight): the total weight found,
// or -1 after message 350 and return code 116.
double npar_search(NparSearch& search, const NparClassStore* store, double radius);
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
