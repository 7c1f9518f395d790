// Ordered sets of module nodes; see zol/sets.h.
#include "zol/sets.h"

#include <cassert>

namespace zol {

namespace {

// A cache of the installed component, filled from the active host on first use.
OrderedSets* active_sets = nullptr;

OrderedSets& sets() {
    if (active_sets == nullptr) active_sets = Host::active().find<OrderedSets>();  // after a nested host
    assert(active_sets != nullptr && "no ordered sets component installed");
    return *active_sets;
}

void* svc_set_insert(HostSet** set, void* candidate, int32_t key_length, int32_t key_offset) {
    return sets().insert(set, candidate, key_length, key_offset);
}

void svc_set_to_list(HostSet** set) { sets().to_list(set); }

}  // namespace

OrderedSets::~OrderedSets() {
    // Clearing the cache when this component goes away keeps svc calls from reaching a destroyed
    // object; the next call looks the component up again.
    if (active_sets == this) active_sets = nullptr;
}

void OrderedSets::install(ServiceTables& tables) {
    active_sets = this;
    tables.set(10, 2, &svc_set_insert);
    tables.set(10, 3, &svc_set_to_list);
}

void* OrderedSets::insert(HostSet** set, void* candidate, int32_t key_length, int32_t key_offset) {
    assert(key_length >= 0 && key_offset >= 0);
    if (*set == nullptr) {
        auto created = std::make_unique<HostSet>(key_length, key_offset);
        *set = created.get();
        sets_[*set] = std::move(created);
    }
    HostSet* s = *set;
    assert(s->key_length == key_length && s->key_offset == key_offset && "one key per set");
    // std::set keeps the first node with a given key, so a duplicate key returns the node already
    // held and the candidate is not added.
    return *s->nodes.insert(candidate).first;
}

void OrderedSets::to_list(HostSet** set) {
    HostSet* s = *set;
    if (s == nullptr) return;
    void* first = nullptr;
    // Walking from the last key to the first lets each node link to the one after it in key order.
    // The last node gets null, and `first` ends at the smallest key.
    for (auto it = s->nodes.rbegin(); it != s->nodes.rend(); ++it) {
        std::memcpy(*it, &first, sizeof first);  // the node's first word links to the next node
        first = *it;
    }
    *set = static_cast<HostSet*>(first);
    // Erasing frees the HostSet. The nodes belong to the module and are left as linked.
    sets_.erase(s);
}

}  // namespace zol
