// Bridges to the host's data-set services: attributes, BY groups, variables and variable
// lists, binding sets and readers, output definitions and writers, and ordered sets.
#pragma once

#include "host/bridge.h"

// ---- variables (tables 30, 39, 203) ----
// Checks variable numbers of the parsed statement against a data set; 0 when they are good.
inline int32_t host_varnum_check(HostDataSet* ds, int32_t mode, int32_t* numbers, int32_t count) {
    return host_service<30, 3, int32_t(HostDataSet*, int32_t, int32_t*, int32_t)>()(ds, mode, numbers, count);
}
inline int32_t host_var_info(HostDataSet* ds, int32_t number, HostVarDesc* descriptor) {
    return host_service<39, 42, int32_t(HostDataSet*, int32_t, HostVarDesc*)>()(ds, number, descriptor);
}
// Finds a variable by name: 0 found; (status & 0x803fffff) == 0x8001f82d not found.
inline int32_t host_var_find(HostDataSet* ds, const char* name, int32_t length, int32_t* number, int32_t zero) {
    return host_service<203, 60, int32_t(HostDataSet*, const char*, int32_t, int32_t*, int32_t)>()(ds, name, length,
                                                                                                 number, zero);
}

// Resolves a variable list of the parsed statement against the data set, given n other lists
// (each a HostVarList*): an empty list becomes the numeric variables in none of the others.
template <typename... Lists>
inline int32_t host_varlist_resolve(HostDataSet* ds, int32_t one, void* list, int32_t n, Lists... others) {
    return host_service<203, 65, int32_t(HostDataSet*, int32_t, void*, int32_t, ...)>()(ds, one, list, n,
                                                                                        others...);
}
// Prefix followed by a number, blank padded to the out length.
inline int32_t host_prefix_number(int32_t width, const char* prefix, int32_t prefix_length, int32_t number,
                                  int32_t flag, char* out, int32_t out_length) {
    return host_service<30, 191, int32_t(int32_t, const char*, int32_t, int32_t, int32_t, char*, int32_t)>()(
        width, prefix, prefix_length, number, flag, out, out_length);
}
// Makes a blank-padded name a valid variable name in place.
inline int32_t host_valid_varname(int32_t zero, char* name, int32_t length) {
    return host_service<30, 193, int32_t(int32_t, char*, int32_t)>()(zero, name, length);
}

// ---- data set attributes and BY groups (table 203) ----
// Gets (out) or sets (in) attribute `code` (kDsAttr* in host/abi_data.h); 0 when done.
inline int32_t host_ds_attr(HostDataSet* ds, int32_t code, void* value) {
    return host_service<203, 50, int32_t(HostDataSet*, int32_t, void*)>()(ds, code, value);
}
// Starts the next BY group: 1 when one starts, 0 when there is none.
inline int32_t host_by_next(HostDataSet* ds) { return host_service<203, 4, int32_t(HostDataSet*)>()(ds); }
// 'B': back to the start of the current BY group; 'F': back before the first observation.
inline int32_t host_ds_reposition(HostDataSet* ds, int32_t where) {
    return host_service<203, 5, int32_t(HostDataSet*, int32_t)>()(ds, where);
}
// 0: the test data set now stands on the group matching DATA='s current one; 1: it has no
// such group; 2: it holds a group that DATA= lacks.
inline int32_t host_by_compare(HostDataSet* ds, HostDataSet* test) {
    return host_service<203, 6, int32_t(HostDataSet*, HostDataSet*)>()(ds, test);
}
// 0: compare BY groups; 1: unusable; 2: read the whole test data for every group.
inline int32_t host_ds_relation(HostDataSet* ds, HostDataSet* test) {
    return host_service<203, 47, int32_t(HostDataSet*, HostDataSet*)>()(ds, test);
}
inline int32_t host_read_flags(HostDataSet* ds, uint32_t flags) {
    return host_service<203, 45, int32_t(HostDataSet*, uint32_t)>()(ds, flags);
}
inline int32_t host_read_begin_copy(HostDataSet* ds, void** scratch) {
    return host_service<203, 59, int32_t(HostDataSet*, void**)>()(ds, scratch);
}
inline int32_t host_read_begin(HostDataSet* ds) { return host_service<203, 72, int32_t(HostDataSet*)>()(ds); }

// ---- reading (tables 203, 39) ----
inline int32_t host_bind_alloc(HostDataSet* ds, int32_t n, HostBindSet** set) {
    return host_service<203, 63, int32_t(HostDataSet*, int32_t, HostBindSet**)>()(ds, n, set);
}
// Binds a variable to a buffer: kind 0 raw value, 4 formatted value, 8 raw character value.
inline int32_t host_var_bind(HostBindSet* set, int32_t number, int32_t a3, void* buffer, int32_t length,
                             int32_t kind, int32_t a7, int32_t a8) {
    return host_service<203, 61, int32_t(HostBindSet*, int32_t, int32_t, void*, int32_t, int32_t, int32_t,
                                         int32_t)>()(set, number, a3, buffer, length, kind, a7, a8);
}
inline int32_t host_bind_end(HostBindSet* set) { return host_service<203, 62, int32_t(HostBindSet*)>()(set); }
inline int32_t host_bind_fetch(HostBindSet* set, int32_t zero) {
    return host_service<203, 27, int32_t(HostBindSet*, int32_t)>()(set, zero);
}
inline int32_t host_reader_next(HostIoRequest* request) {
    return host_service<203, 26, int32_t(HostIoRequest*)>()(request);
}
inline int32_t host_io_status(HostIoRequest* request, int32_t status, int32_t kind) {
    return host_service<39, 39, int32_t(HostIoRequest*, int32_t, int32_t)>()(request, status, kind);
}
inline int32_t host_obs_get_char(HostDataSet* ds, int32_t number, int32_t length, char* buffer) {
    return host_service<203, 20, int32_t(HostDataSet*, int32_t, int32_t, char*)>()(ds, number, length, buffer);
}
inline int32_t host_obs_get_num(HostDataSet* ds, int32_t number, double* value) {
    return host_service<203, 21, int32_t(HostDataSet*, int32_t, double*)>()(ds, number, value);
}

// Makes `record`, an observation of the current BY group that the data set returned earlier,
// its held record again, so that output rows copy it and host_obs_get_* read it: a pass that
// reads a block of observations ahead writes their rows afterwards, each in its turn, after
// holding it. 0 when done; a record the data set did not return in this group is refused.
inline int32_t host_obs_hold(HostDataSet* ds, const uint8_t* record) {
    return host_service<203, 73, int32_t(HostDataSet*, const uint8_t*)>()(ds, record);
}

// Reads up to `max` next observations of the current BY group of the set's reader, as that
// many reads would, and moves each one's bound values into its copy of the regions (see
// HostBindRegion); records[r], when records is not null, gets observation r's record. *count
// gets the observations read: fewer than `max` at the end of the group, whose reader->record
// is then null (else the last record read). 0 when done; a host may not offer the service
// (null slot: read one observation at a time, host/dataio.h).
inline int32_t host_bind_fetch_block(HostBindSet* set, const HostBindRegion* regions, int32_t nregions, int32_t max,
                                     const uint8_t** records, int32_t* count) {
    return host_service<203, 74, int32_t(HostBindSet*, const HostBindRegion*, int32_t, int32_t, const uint8_t**,
                                         int32_t*)>()(set, regions, nregions, max, records, count);
}

// ---- writing (table 203) ----
inline int32_t host_def_begin(HostDataSet* ds, int32_t count, int32_t a3, HostDef** definition) {
    return host_service<203, 71, int32_t(HostDataSet*, int32_t, int32_t, HostDef**)>()(ds, count, a3, definition);
}
inline int32_t host_def_copy_vars(HostDef* definition, HostDataSet* input, int32_t* numbers, int32_t count,
                                  int32_t zero) {
    return host_service<203, 68, int32_t(HostDef*, HostDataSet*, int32_t*, int32_t, int32_t)>()(definition, input,
                                                                                              numbers, count, zero);
}
inline int32_t host_var_init(HostVarDesc* descriptor) {
    return host_service<203, 66, int32_t(HostVarDesc*)>()(descriptor);
}
inline int32_t host_def_add_var(HostDef* definition, HostVarDesc* descriptor, int32_t a3, void* buffer,
                                int32_t length, int32_t a6, int32_t a7) {
    return host_service<203, 69, int32_t(HostDef*, HostVarDesc*, int32_t, void*, int32_t, int32_t, int32_t)>()(
        definition, descriptor, a3, buffer, length, a6, a7);
}
inline int32_t host_def_end(HostDef* definition) { return host_service<203, 70, int32_t(HostDef*)>()(definition); }
// Slow path of a layout's move (host/dataio.h): fills the output record from the bound
// buffers and the copied input; the data set's row routine then writes it.
inline int32_t host_obs_write(HostDef* layout, int32_t zero) {
    return host_service<203, 28, int32_t(HostDef*, int32_t)>()(layout, zero);
}

// Writes `count` rows of the layout's output data set as that many rows written one at a time
// would be: for row r the input the layout copies from holds records[r] (as host_obs_hold;
// records may be null when the layout copies no variable), the bound buffers of each region
// get row r's copy (the regions of host_bind_fetch_block read the other way: `to` is row 0's
// copy, the source), and the layout's move and the row routine write the row, a refused row
// reported as the row routine's result always is. The bound buffers keep the last row's
// values. *written gets the rows handed to the row routine: fewer than `count` only when a
// record is refused (a failing result, as host_obs_hold's). A host may not offer the service
// (null slot: write one row at a time, host/dataio.h).
inline int32_t host_write_rows(HostDef* layout, const HostBindRegion* regions, int32_t nregions,
                               const uint8_t* const* records, int32_t count, int32_t* written) {
    return host_service<203, 75, int32_t(HostDef*, const HostBindRegion*, int32_t, const uint8_t* const*, int32_t,
                                         int32_t*)>()(layout, regions, nregions, records, count, written);
}

// ---- ordered sets (table 10) ----
// Finds or inserts a node by its key (key_length bytes at key_offset): the node that already
// holds the key, or the candidate when it was inserted.
inline void* host_set_insert(HostSet** set, void* candidate, int32_t key_length, int32_t key_offset) {
    return host_service<10, 2, void*(HostSet**, void*, int32_t, int32_t)>()(set, candidate, key_length,
                                                                          key_offset);
}
// Turns the set into a list in key order: the handle then points to the first node, and each
// node's first word to the next.
inline void host_set_to_list(HostSet** set) { host_service<10, 3, void(HostSet**)>()(set); }
