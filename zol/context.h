// The host context: the HostContext record the module is given, with everything it points
// to: the service tables and their used bytes, the step -> link -> invocation chain, the
// upper-case and character-class tables, the numeric missing value, the start record and the
// runtime object. One Context belongs to one zol::Host (zol/host.h); the host components fill
// the tables, and tests may replace any single slot.
#pragma once

#include <cstdint>
#include <memory>

#include "host/zol_abi.h"

namespace zol {

// The service tables of one context. Table t is an array of `kSlots` slots. A table none of
// whose slots was set is the shared table of fill values (null, or what fill gave), so a
// context touches the memory of the few tables the components fill, not of all of them: a
// run that does no more than start pays for a few pages, not for every table.
class ServiceTables {
public:
    static constexpr int kSlots = 512;  // above the highest slot of every table
    ServiceTables();
    ServiceTables(const ServiceTables&) = delete;
    ServiceTables& operator=(const ServiceTables&) = delete;

    // Every slot of every table holds `routine`, until a set.
    void fill(void* routine);
    void set(int table, int slot, void* routine);
    // A service routine of any type, stored by its address.
    template <typename F>
    void set(int table, int slot, F* routine) {
        set(table, slot, reinterpret_cast<void*>(routine));
    }
    void* get(int table, int slot) const;
    HostSlot** vector() { return vector_; }

private:
    HostSlot fill_[kSlots];                                // the slots of every table not set
    std::unique_ptr<HostSlot[]> own_[kHostTableCount];     // the tables a set gave slots of their own
    HostSlot* vector_[kHostTableCount];                    // own_[t], or fill_ when it has none
};

// Missing values. A missing value is a NaN whose byte at bits 40..47 is the complement of its
// kind character; the module ranks them by that character: 0x2d (rank 1) below '.' (rank 2)
// below 'A'..'Z' (ranks 3..28). The special missing value ._ is stored with the kind character
// 0x2d so that it ranks lowest, as users expect.
double missing_value(char kind = '.');  // kind: '.', 'A'..'Z' (either case) or '_'
bool is_missing(double value);          // any NaN
char missing_kind(double value);        // '.', 'A'..'Z' or '_'; 0 when not missing

// The records of one context. Addresses stay fixed for the Context's lifetime (not copyable).
class Context {
public:
    Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    HostContext* record() { return &context_; }
    ServiceTables& tables() { return tables_; }
    const uint8_t* service_used() const { return service_used_; }
    HostStep* step() { return &step_; }
    HostInvocation* invocation() { return &invocation_; }
    HostRuntime* runtime() { return &runtime_; }
    void* session() { return &session_; }

    // Clears the invocation's slots (work area, parse globals, title lines) for a new step.
    void reset_invocation();

private:
    ServiceTables tables_;
    uint8_t service_used_[kHostTableCount] = {};
    HostContext context_{};
    HostStep step_{};
    HostStepLink link_{};
    HostInvocation invocation_{};
    uint8_t upcase_[256] = {};
    uint8_t char_class_[256] = {};
    HostValues values_{};
    HostStartRecord start_record_{};
    uint32_t start_word_ = 0x5a4f4c01;  // copied by the module at load; carries no meaning
    HostRuntime runtime_{};
    HostFpServices fp_{};
    uint64_t session_ = 0;  // the session handle's target; its address is the handle
};

}  // namespace zol
