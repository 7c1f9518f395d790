// One neighbour search of a training store (see classify/npar_search.h).
#include "classify/npar_search.h"

#include <cstring>

#include "classify/kd_search.h"
#include "host/bridges.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgSearchFailed = 350;

bool has_frequency_column() {
    const ProcState* ps = proc_state();
    return ps->freq_num != 0 || ps->weight_num != 0;
}

void free_node(NparSearch& search, KdHeapNode* node) {
    search.pool->ops->xfree(search.pool, node, static_cast<int32_t>(kd_neighbour_bytes(0)),
                            static_cast<int32_t>(kXmBlockZeroed));
}

void free_taken(NparSearch& search) {
    if (search.taken == nullptr) return;
    free_node(search, search.taken);
    search.taken = nullptr;
}

// The next node of the walk: the head of the nearest-first list once it is made, else the
// farthest left in the heap.
KdHeapNode* take_next(NparSearch& search) {
    KdHeapNode* node = nullptr;
    if (search.nearest_first) {
        node = search.list;
        if (node != nullptr) search.list = node->left;
    } else if (search.request != nullptr && search.request->heap != nullptr) {
        kdtree_maxheap_pop(&search.request->heap, &node);
    }
    return node;
}

}  // namespace

int32_t npar_class_of(const char* value) {
    const ProcState* ps = proc_state();
    const size_t w = static_cast<size_t>(ps->class_fmt_width);
    for (int32_t i = 0; i < ps->nclasses; ++i) {
        if (std::memcmp(ps->class_fmt_values + i * w, value, w) == 0) return i;
    }
    return -1;
}

bool npar_search_begin(NparSearch& search, uint32_t pool_flags) {
    search.pool = host_pool_create(0, 1024, pool_flags | XM_NOSIG);
    if (search.pool != nullptr) return true;
    host_mem_shortage(0);
    txm_raise_rc(kRcOutOfMemory);
    return false;
}

double npar_search(NparSearch& search, const NparClassStore* store, double radius) {
    NparState* np = npar_state();
    KdSearchRequest* request = store == nullptr ? &np->search : const_cast<KdSearchRequest*>(&store->search);
    KdTree* tree = store == nullptr ? np->pooled_tree : store->tree;
    search.store = store;
    search.request = request;
    search.records.pointers = store == nullptr ? np->record_ptrs : store->record_ptrs;
    search.records.file = store == nullptr ? np->store_ufile : store->ufile;
    request->query = proc_state()->obs_values;
    request->allocator = search.pool;
    request->heap = nullptr;
    request->radius = radius;
    const double found = kdtree_search(tree, search.records.pointers, request);
    if (found >= 0) return found;
    host_msg_issue(kTxmCatalogue, kMsgSearchFailed);
    txm_raise_rc(kRcOutOfMemory);
    return -1;
}

bool npar_next_neighbour(NparSearch& search, NparNeighbour* neighbour) {
    ProcState* ps = proc_state();
    free_taken(search);
    search.taken = take_next(search);
    if (search.taken == nullptr) return false;
    auto* node = reinterpret_cast<KdNeighbour*>(search.taken);
    const double* record = txm_npar_record(search.records, node->record_index, ps->obs_values2);
    if (record == nullptr) {
        search.failed = true;
        return false;
    }
    neighbour->d2 = node->node.key;
    neighbour->weight = has_frequency_column() ? record[ps->nvar] : 1.0;
    if (search.store != nullptr) {
        neighbour->class_index = search.store->class_index;
    } else {
        const int32_t at = 8 * (ps->nvar + (has_frequency_column() ? 1 : 0));
        std::memcpy(ps->class_fmt_buf2, reinterpret_cast<const char*>(record) + at,
                    static_cast<size_t>(ps->class_fmt_width));
        neighbour->class_index = npar_class_of(ps->class_fmt_buf2);
    }
    return true;
}

void npar_nearest_first(NparSearch& search) {
    search.list = nullptr;
    KdHeapNode* node = nullptr;
    while (search.request->heap != nullptr) {
        kdtree_maxheap_pop(&search.request->heap, &node);
        node->left = search.list;
        search.list = node;
    }
    search.nearest_first = true;
}

void npar_search_end(NparSearch& search) {
    if (search.pool == nullptr) return;
    free_taken(search);
    for (KdHeapNode* node = take_next(search); node != nullptr; node = take_next(search)) free_node(search, node);
    host_pool_delete(search.pool);
    search.pool = nullptr;
}
