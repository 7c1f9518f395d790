// One neighbour search of a training store (see classify/npar_search.h).
#include "classify/npar_search.h"

#include <cstring>

#include "classify/kd_search.h"
#include "host/bridges.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

// True for a kernel's search within a radius, whose neighbours stay in a list in the order found;
// the k-nearest request has `unordered` 0 and hands them out of its heap.
bool in_order_found(const NparSearch& search) { return search.request->unordered != 0; }

// The next node of the walk: the next of the list, or the next of those set apart beyond the
// nearest, or the farthest left in the heap (the one handed out before goes back to the
// request).
KdHeapNode* take_next(NparSearch& search) {
    // The list is linked through `left` and stays whole in the request's heap, because nodes are
    // given back only at npar_search_end; this lets npar_walk_again restart it.
    if (in_order_found(search)) {
        KdHeapNode* node = search.next;
        if (node != nullptr) search.next = node->left;
        return node;
    }
    // The neighbour handed out before stays live until the next take, so npar_take_unit can still
    // change it.
    if (search.taken != nullptr) kdtree_spare_node(search.request, search.taken);
    KdHeapNode* node = search.beyond;
    if (node != nullptr) {
        search.beyond = node->right;
        node->right = nullptr;
        return node;
    }
    kdtree_maxheap_pop(&search.request->heap, &node);
    return node;
}

}  // namespace

// A linear scan of the nclasses formatted values, comparing class_fmt_width bytes each.
int32_t npar_class_of(const char* value) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const size_t w = static_cast<size_t>(settings.class_fmt_width);
    for (int32_t i = 0; i < ps->nclasses; ++i) {
        if (std::memcmp(ps->class_fmt_values + i * w, value, w) == 0) return i;
    }
    return -1;
}

int32_t npar_held_record(const NparWork& w) {
    const NparState* np = npar_state();
    // Numbers start at 1, so number 1 reads entry 0; number 0, one past held_count, or no table
    // gives -1.
    if (np->held_records == nullptr || w.number < 1 || w.number > np->held_count) return -1;
    return np->held_records[w.number - 1];
}

KdSearchRequest* npar_request(const NparWork& w, const NparClassStore* store) {
    // A thread's requests are indexed by class, with slot 0 for the pooled store.
    if (w.requests != nullptr) return &w.requests[store == nullptr ? 0 : store->class_index];
    return store == nullptr ? &npar_state()->search : const_cast<KdSearchRequest*>(&store->search);
}

double npar_search(NparSearch& search, NparWork& w, const NparClassStore* store, double radius) {
    const NparState* np = npar_state();
    KdSearchRequest* request = npar_request(w, store);
    KdTree* tree = store == nullptr ? np->pooled_tree : store->tree;
    double** pointers = store == nullptr ? np->record_ptrs : store->record_ptrs;
    search.store = store;
    search.request = request;
    request->query = w.query;
    request->heap = nullptr;
    request->radius = radius;
    // With a cursor, the walk keeps its position in the work's own cursor instead of the tree's.
    const double found = w.cursor != nullptr ? kdtree_search_with(tree, pointers, request, *w.cursor)
                                             : kdtree_search(tree, pointers, request);
    // Set even when the search fails, so npar_search_end gives back whatever nodes the request
    // holds.
    search.next = request->heap;
    if (found >= 0) return found;
    if (w.in_block) {  // a thread's search fails only for want of spare nodes
        w.deferred = true;
        w.short_of_nodes = true;
        return -1;
    }
    host_msg_issue(kTxmCatalogue, kMsgSearchTreeFailed);
    txm_raise_rc(kRcOutOfMemory);
    return -1;
}

void npar_mark_nearest(NparSearch& search, double found, double wanted) {
    // Heap keys are squared distances, so the radius is squared; the pooled k-nearest search has
    // radius 0 and floor 0.
    const double floor = search.request->radius * search.request->radius;
    double weight = found;
    KdHeapNode* removed = kdtree_prune_heap(&search.request->heap, &weight, wanted, floor).removed;
    search.beyond = nullptr;  // farthest first, as the heap hands them out
    while (removed != nullptr) {
        KdHeapNode* next = removed->right;
        removed->right = search.beyond;
        search.beyond = removed;
        removed = next;
    }
}

bool npar_next_neighbour(NparSearch& search, NparNeighbour* neighbour) {
    // Read before taking: only after the last set-apart node is handed out does `beyond` become
    // null, so the nodes after it come out marked.
    neighbour->nearest = search.beyond == nullptr;
    search.taken = take_next(search);
    if (search.taken == nullptr) return false;
    // A KdNeighbour holds the heap node as `node`, whose key is the squared distance.
    auto* node = reinterpret_cast<KdNeighbour*>(search.taken);
    neighbour->d2 = node->node.key;
    neighbour->weight = node->weight;
    neighbour->record = node->record_index;
    neighbour->class_index =
        search.store != nullptr ? search.store->class_index : npar_state()->record_classes[node->record_index];
    return true;
}

// Changes the node itself, so a walk restarted by npar_walk_again sees the reduced weight; needs a
// neighbour handed out before.
void npar_take_unit(NparSearch& search) { reinterpret_cast<KdNeighbour*>(search.taken)->weight -= 1.0; }

void npar_walk_again(NparSearch& search) {
    search.next = search.request->heap;
    search.taken = nullptr;
}

void npar_search_end(NparSearch& search) {
    // A search object that never searched holds nothing to give back.
    if (search.request == nullptr) return;
    if (in_order_found(search)) {
        for (KdHeapNode* node = search.request->heap; node != nullptr;) {
            KdHeapNode* following = node->left;
            kdtree_spare_node(search.request, node);
            node = following;
        }
        search.request->heap = nullptr;
        return;
    }
    // Each take gives back the node handed out before, so repeating it until null returns every
    // node still held.
    do {
        search.taken = take_next(search);
    } while (search.taken != nullptr);
}
