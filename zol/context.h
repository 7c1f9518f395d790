// The host context: builds the HostContext with its service tables, the step and invocation
// chain, the translation tables, the missing value and the runtime object. Each host
// component installs its services into the tables; tests may replace any single slot.
#pragma once

#include "host/zol_abi.h"

namespace zol {

// The service tables of one context. Table t is an array of `kSlots` slots.
class ServiceTables {
public:
    static constexpr int kSlots = 512;  // above the highest slot of every table
    ServiceTables();
    void set(int table, int slot, void* routine);
    void* get(int table, int slot) const;
    HostSlot** vector() { return vector_; }

private:
    HostSlot storage_[kHostTableCount][kSlots];
    HostSlot* vector_[kHostTableCount];
};

}  // namespace zol
