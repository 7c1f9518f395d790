// The module's fast paths over the host's data-set objects: reading the next observation,
// moving the bound values of a binding set, filling an output record through its layout, and
// the row routine that writes it. Each helper calls the object's own routine when the object
// allows it and the slow-path bridge otherwise, exactly as the host expects, so every part of
// the procedure reads and writes data sets through these few lines.
//
// A pass over a BY group:
//     while (ds_read_next(reader)) { ds_bind_fetch(binding_set); ... }
// An output row (bound buffers filled first):
//     ds_write_row(output_set, layout);
// Rows laid out ahead, each one's values of the bound buffers in its copy of the regions:
//     ds_write_rows(output_set, layout, regions, nregions, records, count);
#pragma once

#include <cstring>

#include "host/bridges_data.h"
#include "host/globals.h"

// Reads the next observation of the current BY group. Returns its record (also left in
// reader->record), or null at the end of the group.
inline uint8_t* ds_read_next(HostDataSet* reader) {
    HostIoRequest request{};
    request.handle = reader;
    if (reader->flags & kDsSlowRead) {
        host_reader_next(&request);
        return reader->record;
    }
    request.action = kIoActionRead;
    request.flags = kIoFlagRead;
    const int32_t status = reader->routines->read(&request);
    reader->status = status;
    if (status != 0 || (reader->flags & kDsCheck)) {
        host_io_status(&request, status, kIoStatusRead);  // the host sets reader->record
    } else {
        reader->count += 1;
        reader->record = request.record;
    }
    return reader->record;
}

// Moves the current observation's values into the buffers bound to the set.
inline void ds_bind_fetch(HostBindSet* set) {
    if ((set->flags & kBindFastMove) && set->reader->record != nullptr) {
        set->move.status = 0;
        set->move.record = set->reader->record;
        set->move.routine(&set->move);
    } else {
        host_bind_fetch(set, 0);
    }
}

// Fills the output record from the bound buffers and the copied input variables.
inline void ds_layout_move(HostDef* layout) {
    uint8_t* buffer = layout->output->record;
    if ((layout->flags & kDefFastMove) && buffer != nullptr) {
        layout->move.status = 0;
        layout->move.buffer = buffer;
        layout->move.source = layout->input != nullptr ? layout->input->held : nullptr;
        layout->move.routine(&layout->move);
    } else {
        host_obs_write(layout, 0);
    }
}

// Has the output data set write the record its layout has just filled.
inline void ds_row_done(HostDataSet* set) {
    HostIoRequest request{};
    request.handle = set;
    const int32_t status = set->routines->row_done(&request);
    set->status = status;
    if (status != 0 || (set->flags & kDsCheck)) host_io_status(&request, status, kIoStatusWrite);
}

// Writes one observation of an output data set: the layout's move, then the row routine.
inline void ds_write_row(HostDataSet* set, HostDef* layout) {
    ds_layout_move(layout);
    ds_row_done(set);
}

// Writes `count` rows laid out ahead (see host_write_rows): in one call when the host offers
// it, else one row at a time, each after its record is held and its regions' copies are put
// into the bound buffers. 0, or the failing result when a record is refused.
inline int32_t ds_write_rows(HostDataSet* set, HostDef* layout, const HostBindRegion* regions, int32_t nregions,
                             const uint8_t* const* records, int32_t count) {
    if (host_context->tables[203][75] != nullptr) {
        int32_t written = 0;
        return host_write_rows(layout, regions, nregions, records, count, &written);
    }
    for (int64_t r = 0; r < count; ++r) {
        if (records != nullptr && layout->input != nullptr) {
            if (const int32_t status = host_obs_hold(layout->input, records[r])) return status;
        }
        for (int32_t k = 0; k < nregions; ++k) {
            const HostBindRegion& g = regions[k];
            std::memcpy(g.bound, g.to + r * g.stride, static_cast<size_t>(g.bytes));
        }
        ds_write_row(set, layout);
    }
    return 0;
}
