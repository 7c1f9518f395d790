// The bridge mechanism: every host service is reached through a small typed inline function
// that marks its service table as used, makes the table and slot numbers available to the
// host, and calls the slot with the caller's arguments unchanged. A bridge checks, converts
// and logs nothing; the service's result is the bridge's result.
#pragma once

#include "host/globals.h"

template <int Table, int Slot, typename Fn>
inline Fn* host_service() {
    static_assert(Table >= 0 && Table < kHostTableCount);
    HostContext* context = host_context;
    context->service_used[Table] = 1;
    context->service_table = Table;
    context->service_slot = Slot;
    return reinterpret_cast<Fn*>(context->tables[Table][Slot]);
}
