// Service tables of the host context.
#include "zol/context.h"

#include <cassert>

namespace zol {

ServiceTables::ServiceTables() : storage_{}, vector_{} {
    for (int t = 0; t < kHostTableCount; ++t) vector_[t] = storage_[t];
}

void ServiceTables::set(int table, int slot, void* routine) {
    assert(table >= 0 && table < kHostTableCount && slot >= 0 && slot < kSlots);
    storage_[table][slot] = routine;
}

void* ServiceTables::get(int table, int slot) const {
    assert(table >= 0 && table < kHostTableCount && slot >= 0 && slot < kSlots);
    return storage_[table][slot];
}

}  // namespace zol
