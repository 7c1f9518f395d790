// Ordered sets of the module's nodes (host_set_insert 10/2, host_set_to_list 10/3). The
// module collects class levels and test-class entries in them: it hands over nodes it owns
// (from its pools) with a key inside each node, and finally turns the set into a linked list.
//
// Key order: the key is `key_length` bytes at byte `key_offset` of the node, compared as
// unsigned bytes (memcmp), shorter never: every key of a set has the same length. For
// formatted class values (zol/formats.h) this is the order of their formatted text.
//
// The set lives in the host; the module's handle (HostSet*) is null for an empty set and is
// created by the first insert. host_set_to_list writes each node's first word (the link) and
// replaces the handle with the first node (null when empty); the host set is then gone. The
// host touches no other byte of a node. Sets never turned into lists are freed at the end of
// the step.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "zol/host.h"

// The host side of an ordered set.
struct HostSet {
    int32_t key_length;  // bytes of every key
    int32_t key_offset;  // byte position of the key in a node

    struct KeyLess {
        int32_t length;
        int32_t offset;
        bool operator()(const void* a, const void* b) const {
            return std::memcmp(static_cast<const char*>(a) + offset, static_cast<const char*>(b) + offset,
                               static_cast<size_t>(length)) < 0;
        }
    };
    std::set<void*, KeyLess> nodes;

    HostSet(int32_t length, int32_t offset) : key_length(length), key_offset(offset), nodes(KeyLess{length, offset}) {}
};

namespace zol {

class OrderedSets : public Component {
public:
    explicit OrderedSets(Host&) {}
    ~OrderedSets() override;
    const char* name() const override { return "ordered sets"; }
    void install(ServiceTables& tables) override;
    void end_step(const StepEnd&) override { sets_.clear(); }

    // The node that holds the candidate's key, or the candidate once it is inserted.
    void* insert(HostSet** set, void* candidate, int32_t key_length, int32_t key_offset);
    void to_list(HostSet** set);
    size_t live_sets() const { return sets_.size(); }

private:
    std::map<HostSet*, std::unique_ptr<HostSet>> sets_;  // every set not yet turned into a list
};

}  // namespace zol
