// The data set services of tables 30, 39 and 203 and the fast routines of the data set
// objects. Each service has exactly the signature of its bridge (host/bridges_data.h); it
// checks what it is given, reports a refusal with a numbered message and a failing status,
// and never lets bad input crash the host.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "zol/datasets.h"
#include "zol/datasets_internal.h"
#include "zol/datasets_names.h"
#include "zol/host.h"
#include "zol/settings.h"
#include "zol/messages.h"

namespace zol {

namespace {

DataSets& ds() { return DataSets::active(); }

std::string_view counted(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return {};
    return strip_trailing_blanks(std::string_view(text, static_cast<size_t>(length)));
}

void put_padded(void* out, std::string_view text, size_t width) {
    char* o = static_cast<char*>(out);
    const size_t n = std::min(text.size(), width);
    std::memcpy(o, text.data(), n);
    std::memset(o + n, ' ', width - n);
}

const std::vector<Variable>* variables_of(HostDataSet* data_set) {
    if (data_set == nullptr) return nullptr;
    if (data_set->role == kRoleInput) return &static_cast<InputSet*>(data_set->host)->store->vars;
    if (data_set->role == kRoleOutput) return &static_cast<OutputSet*>(data_set->host)->vars;
    return nullptr;
}

// The variable `number` (1-based) of a data set, or null after a message.
const Variable* variable(HostDataSet* data_set, int32_t number) {
    const std::vector<Variable>* vars = variables_of(data_set);
    if (vars == nullptr) {
        ds().issue(kMsgNotInput, {ds().full_name(data_set)});
        return nullptr;
    }
    if (number < 1 || number > static_cast<int32_t>(vars->size())) {
        ds().issue(kMsgVarNumber, {std::to_string(number), ds().full_name(data_set), std::to_string(vars->size())});
        return nullptr;
    }
    return &(*vars)[static_cast<size_t>(number - 1)];
}

// The format a descriptor names, or nothing when the name is not one of ours.
std::optional<Format> format_of(const char* name, uint16_t name_len, uint16_t width, uint16_t decimals) {
    const std::string_view n = counted(name, name_len);
    Format f;
    if (width == 0 && n.empty()) return f;
    f.width = width;
    f.decimals = decimals;
    if (n.empty()) {
        f.kind = Format::Fixed;
    } else if (same_name(n, "BEST")) {
        f.kind = Format::Best;
    } else if (same_name(n, "$")) {
        f.kind = Format::Char;
    } else {
        return std::nullopt;
    }
    if (f.width < 1 || (f.kind != Format::Char && f.width > 32) || f.decimals >= std::max(f.width, 1) ||
        (f.kind != Format::Fixed && f.decimals != 0)) {
        return std::nullopt;
    }
    return f;
}

void put_format(const Format& f, char* name, uint16_t& name_len, uint16_t& width, uint16_t& decimals) {
    const std::string_view n = format_name(f);
    put_padded(name, n, 8);
    name_len = static_cast<uint16_t>(n.size());
    width = static_cast<uint16_t>(f.width);
    decimals = static_cast<uint16_t>(f.decimals);
}

// ---- table 30 ----

// Mode 'F' checks that the variables exist; mode 'N' also that they are numeric, and names
// the value that made a character variable typed by its values character.
int32_t svc_varnum_check(HostDataSet* data_set, int32_t mode, int32_t* numbers, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const Variable* v = numbers != nullptr ? variable(data_set, numbers[i]) : nullptr;
        if (v == nullptr) return kStatusFailed;
        if (mode != kVarCheckNumeric || v->numeric) continue;
        if (v->not_number_line > 0 && data_set->role == kRoleInput) {
            const InputSet& in = *static_cast<const InputSet*>(data_set->host);
            ds().issue(kMsgNotANumber, {v->name, in.name, "'" + v->not_number + "'", std::to_string(v->not_number_line), in.path});
        }
        return kStatusFailed;
    }
    return 0;
}

void svc_status_msg(int32_t, int32_t status) {
    if ((static_cast<uint32_t>(status) & kVarFindMask) == kVarNotFound && ds().not_found().number != 0) {
        ds().issue(ds().not_found());
        return;
    }
    Host::active().messages().status_message(status);
}

int32_t svc_prefix_number(int32_t width, const char* prefix, int32_t prefix_length, int32_t number, int32_t flag,
                          char* out, int32_t out_length) {
    if (out == nullptr || out_length <= 0) return 0;
    std::string digits = std::to_string(number);
    if (width > static_cast<int32_t>(digits.size())) digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
    std::string_view head;
    if (prefix != nullptr) head = prefix_length < 0 ? std::string_view(prefix) : std::string_view(prefix, static_cast<size_t>(prefix_length));
    const size_t room = static_cast<size_t>(out_length);
    if (flag != 0 && head.size() + digits.size() > room) head = head.substr(0, room > digits.size() ? room - digits.size() : 0);
    const std::string text = std::string(head) + digits;
    put_padded(out, text, room);
    return static_cast<int32_t>(std::min(text.size(), room));
}

int32_t svc_valid_varname(int32_t, char* name, int32_t length) {
    if (name == nullptr) return kStatusFailed;
    make_valid_name(name, length, ds().any_names());
    return 0;
}

// ---- variables ----

int32_t svc_var_info(HostDataSet* data_set, int32_t number, HostVarDesc* d) {
    const Variable* v = variable(data_set, number);
    if (v == nullptr || d == nullptr) return kStatusFailed;
    std::memset(d, 0, sizeof *d);
    d->number = static_cast<uint32_t>(number);
    put_format(v->format, d->format_name, d->format_name_len, d->format_width, d->format_decimals);
    put_format(v->informat, d->informat_name, d->informat_name_len, d->informat_width, d->informat_decimals);
    d->length = v->length;
    d->record_offset = v->offset;
    d->name_len = static_cast<uint16_t>(v->name.size());
    d->label_len = static_cast<uint16_t>(v->label.size());
    d->type = v->numeric ? kVarNumeric : kVarCharacter;
    d->right_just = v->numeric ? 1 : 0;
    d->formatted_width = static_cast<uint16_t>(v->width());
    d->name = v->name.data();
    d->label = v->label.data();
    return 0;
}

int32_t svc_var_find(HostDataSet* data_set, const char* name, int32_t length, int32_t* number, int32_t) {
    const std::vector<Variable>* vars = variables_of(data_set);
    const std::string_view wanted = counted(name, length);
    if (vars != nullptr) {
        for (size_t i = 0; i < vars->size(); ++i) {
            if (same_name((*vars)[i].name, wanted)) {
                if (number != nullptr) *number = static_cast<int32_t>(i + 1);
                return 0;
            }
        }
    }
    ds().remember_not_found(std::string(wanted), data_set);
    return kVarNotFoundStatus;
}

bool listed(const HostVarList* list, int32_t number) {
    if (list == nullptr || list->numbers == nullptr) return false;
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->numbers[i] == number) return true;
    }
    return false;
}

int32_t svc_varlist_resolve(HostDataSet* data_set, int32_t, void* list_word, int32_t n, ...) {
    auto* list = static_cast<HostVarList*>(list_word);
    const std::vector<Variable>* vars = variables_of(data_set);
    if (list == nullptr || vars == nullptr) return kStatusFailed;
    if (list->count > 0) return svc_varnum_check(data_set, 'F', list->numbers, list->count);
    std::vector<const HostVarList*> others;
    va_list args;
    va_start(args, n);
    for (int32_t i = 0; i < n; ++i) others.push_back(static_cast<const HostVarList*>(va_arg(args, void*)));
    va_end(args);
    std::vector<int32_t> chosen;
    for (size_t i = 0; i < vars->size(); ++i) {
        const int32_t number = static_cast<int32_t>(i + 1);
        bool in_other = false;
        for (const HostVarList* other : others) in_other = in_other || listed(other, number);
        if ((*vars)[i].numeric && !in_other) chosen.push_back(number);
    }
    list->numbers = ds().new_numbers(chosen.size());
    std::copy(chosen.begin(), chosen.end(), list->numbers);
    list->count = static_cast<int32_t>(chosen.size());
    return 0;
}

// ---- attributes ----

int32_t svc_ds_attr(HostDataSet* data_set, int32_t code, void* value) {
    if (data_set == nullptr || value == nullptr || (data_set->role != kRoleInput && data_set->role != kRoleOutput)) {
        ds().issue(kMsgBadAttribute, {std::to_string(code), ds().full_name(data_set)});
        return kStatusFailed;
    }
    const bool input = data_set->role == kRoleInput;
    InputSet* in = input ? static_cast<InputSet*>(data_set->host) : nullptr;
    OutputSet* out = input ? nullptr : static_cast<OutputSet*>(data_set->host);
    const std::string& library = input ? in->library : out->library;
    const std::string& member = input ? in->member : out->member;
    switch (code) {
        case kDsAttrObsCount: {
            const int64_t n = input ? static_cast<int64_t>(in->store->rows) : static_cast<int64_t>(out->handle.count);
            std::memcpy(value, &n, sizeof n);
            return 0;
        }
        case kDsAttrLibName: put_padded(value, upper_name(library), 8); return 0;
        case kDsAttrMemName: put_padded(value, upper_name(member), 8); return 0;
        case kDsAttrMemNameWhole: put_padded(value, upper_name(member), kDsMemberNameWidth); return 0;
        case kDsAttrTypeGet: put_padded(value, input ? in->store->type : out->type, 8); return 0;
        case kDsAttrReadable:
        case kDsAttrNameLimit:
        case kDsAttrVarCount: {
            const int32_t v = code == kDsAttrReadable    ? 1
                              : code == kDsAttrNameLimit ? kMaxNameLength
                                                         : static_cast<int32_t>(variables_of(data_set)->size());
            std::memcpy(value, &v, sizeof v);
            return 0;
        }
        case kDsAttrTypeSet:
            if (out == nullptr) break;
            out->type = std::string(strip_trailing_blanks(std::string_view(static_cast<const char*>(value), 8)));
            return 0;
        case kDsAttrLabelSet: {
            if (out == nullptr) break;
            uint16_t length;
            std::memcpy(&length, value, sizeof length);
            const uint16_t kept = std::min<uint16_t>(length, kMaxLabelLength);
            out->label = std::string(static_cast<const char*>(value) + sizeof length, kept);
            return 0;
        }
        default: break;
    }
    ds().issue(kMsgBadAttribute, {std::to_string(code), ds().full_name(data_set)});
    return kStatusFailed;
}

// ---- BY groups and positions ----

InputSet* in_of(HostDataSet* data_set) { return ds().input(data_set); }

int32_t svc_by_next(HostDataSet* data_set) {
    InputSet* in = in_of(data_set);
    return in ? ds().by_next(*in) : 0;
}

int32_t svc_ds_reposition(HostDataSet* data_set, int32_t where) {
    InputSet* in = in_of(data_set);
    return in ? ds().reposition(*in, where) : kStatusFailed;
}

int32_t svc_by_compare(HostDataSet* data_set, HostDataSet* test) {
    InputSet* in = in_of(data_set);
    InputSet* t = in ? in_of(test) : nullptr;
    return t ? ds().by_compare(*in, *t) : 2;
}

int32_t svc_ds_relation(HostDataSet* data_set, HostDataSet* test) {
    InputSet* in = in_of(data_set);
    InputSet* t = in ? in_of(test) : nullptr;
    return t ? ds().relation(*in, *t) : 1;
}

int32_t svc_read_flags(HostDataSet* data_set, uint32_t flags) {
    InputSet* in = in_of(data_set);
    if (in == nullptr) return kStatusFailed;
    in->read_flags = flags;
    in->groups_built = false;
    return ds().reposition(*in, 'F');
}

int32_t svc_read_begin(HostDataSet* data_set) {
    InputSet* in = in_of(data_set);
    return in ? ds().reposition(*in, 'F') : kStatusFailed;
}

int32_t svc_read_begin_copy(HostDataSet* data_set, void** scratch) {
    if (scratch != nullptr) *scratch = nullptr;  // copies read the held record: no scratch area
    return svc_read_begin(data_set);
}

// ---- reading ----

int32_t read_routine(HostIoRequest* request) {
    if (request == nullptr || request->handle == nullptr || request->handle->role != kRoleInput ||
        request->action != kIoActionRead) {
        return kStatusBadRequest;
    }
    request->record = ds().read_next(*static_cast<InputSet*>(request->handle->host));
    return request->record != nullptr ? 0 : kStatusEndOfGroup;
}

int32_t svc_reader_next(HostIoRequest* request) {
    InputSet* in = request != nullptr ? in_of(request->handle) : nullptr;
    if (in == nullptr) return kStatusBadRequest;
    request->record = ds().read_next(*in);
    in->handle.record = request->record;
    if (request->record != nullptr) in->handle.count += 1;
    return 0;
}

int32_t row_routine(HostIoRequest* request) {
    if (request == nullptr || request->handle == nullptr || request->handle->role != kRoleOutput) {
        return kStatusBadRequest;
    }
    return ds().write_row(*static_cast<OutputSet*>(request->handle->host));
}

int32_t svc_io_status(HostIoRequest* request, int32_t status, int32_t kind) {
    if (request == nullptr || request->handle == nullptr) return kStatusBadRequest;
    HostDataSet& handle = *request->handle;
    if (kind == kIoStatusRead) {
        if (status == 0) {
            handle.record = request->record;
            handle.count += 1;
            return 0;
        }
        handle.record = nullptr;
        request->record = nullptr;
        if (status == kStatusEndOfGroup) return 0;
    } else if (status == 0) {
        return 0;
    }
    if (status != kStatusWriteFailed) {  // a failed write was reported when it happened
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<uint32_t>(status));
        ds().issue(kMsgStatus, {hex, ds().full_name(&handle)});
    }
    return status;
}

const HostDataSetRoutines kInputRoutines = {&read_routine, nullptr, nullptr, nullptr};
const HostDataSetRoutines kOutputRoutines = {nullptr, nullptr, nullptr, &row_routine};

// ---- binding sets ----

int32_t bind_move(HostBindMove* move) {
    auto* set = reinterpret_cast<HostBindSet*>(reinterpret_cast<char*>(move) - offsetof(HostBindSet, move));
    fill_bindings(*static_cast<BindingSet*>(set->host), move->record);
    return 0;
}

int32_t svc_bind_alloc(HostDataSet* data_set, int32_t n, HostBindSet** out) {
    InputSet* in = in_of(data_set);
    if (in == nullptr || out == nullptr) return kStatusFailed;
    BindingSet& s = ds().new_binding_set(*in, n);
    s.set.move.routine = &bind_move;
    *out = &s.set;
    return 0;
}

int32_t svc_var_bind(HostBindSet* set, int32_t number, int32_t, void* buffer, int32_t length, int32_t kind, int32_t,
                     int32_t) {
    if (set == nullptr) return kStatusFailed;
    BindingSet& s = *static_cast<BindingSet*>(set->host);
    const Variable* v = variable(set->reader, number);
    if (v == nullptr) return kStatusFailed;
    auto reject = [&](const char* why) {
        ds().issue(kMsgBindRejected, {v->name, s.input->name, why});
        return kStatusFailed;
    };
    if (buffer == nullptr || length < 1) return reject("no buffer was given");
    if (kind != kBindRaw && kind != kBindFormatted && kind != kBindChar) return reject("the binding kind is not 0, 4 or 8");
    if (kind == kBindRaw && v->numeric && length != 8) return reject("a numeric value needs 8 bytes");
    if (s.bindings.size() >= set->capacity) return reject("the binding set is full");
    add_binding(s, {v, static_cast<uint8_t*>(buffer), length, kind});
    return 0;
}

int32_t svc_bind_end(HostBindSet* set) {
    if (set == nullptr) return kStatusFailed;
    set->flags |= kBindFastMove;
    return 0;
}

int32_t svc_bind_fetch(HostBindSet* set, int32_t) {
    if (set == nullptr || set->reader->record == nullptr) return kStatusNoObservation;
    fill_bindings(*static_cast<BindingSet*>(set->host), set->reader->record);
    return 0;
}

// Observations of a slice of a block fetch: as many as move about kSliceBytes into the copies,
// so that the slices of a block with many variables spread over the threads as evenly as those
// of one with few. A block of one slice stays on the calling thread.
int32_t slice_rows(const HostBindRegion* regions, int32_t nregions) {
    constexpr int64_t kSliceBytes = 256 << 10;
    int64_t row_bytes = sizeof(const uint8_t*);  // the record's address
    for (int32_t k = 0; k < nregions; ++k) row_bytes += std::max<int64_t>(regions[k].bytes, 1);
    return static_cast<int32_t>(std::max<int64_t>(kSliceBytes / row_bytes, 1));
}

// The block's rows are taken at once (the read position moves as that many reads would move
// it): they follow on in the row store. Their records and values are then put in place, a
// large block on the THREADS threads in slices (each observation alone, so the copies are the
// same whatever their number).
int32_t svc_bind_fetch_block(HostBindSet* set, const HostBindRegion* regions, int32_t nregions, int32_t max,
                             const uint8_t** records, int32_t* count) {
    InputSet* in = set != nullptr ? in_of(set->reader) : nullptr;
    if (in == nullptr || count == nullptr || max < 0 || nregions < 0 || (nregions > 0 && regions == nullptr))
        return kStatusBadRequest;
    for (int32_t k = 0; k < nregions; ++k) {
        if (regions[k].bound == nullptr || regions[k].to == nullptr || regions[k].bytes < 0) return kStatusBadRequest;
    }
    BindingSet& s = *static_cast<BindingSet*>(set->host);
    plan_region_copies(s, regions, nregions);
    const DataSets::Rows rows = ds().next_rows(*in, static_cast<size_t>(max));
    const int32_t n = static_cast<int32_t>(rows.count);
    const RowStore& store = *in->store;
    const int32_t slice = slice_rows(regions, nregions);
    const int32_t slices = n / slice + (n % slice != 0 ? 1 : 0);  // n + slice - 1 could pass 31 bits
    // The team has THREADS threads even when there are fewer slices: a smaller team would end
    // the runtime's surplus threads, and the module's next loop on THREADS would start new ones.
    const int32_t threads = Host::active().settings().threads();
#pragma omp parallel for num_threads(threads) schedule(static) if (slices > 1)
    for (int32_t k = 0; k < slices; ++k) {
        const int32_t first = k * slice;
        const int32_t m = std::min(slice, n - first);
        const uint8_t* record = store.record(rows.first + static_cast<size_t>(first));
        if (records != nullptr) {
            for (int32_t i = 0; i < m; ++i) records[first + i] = record + static_cast<size_t>(i) * store.record_length;
        }
        fill_region_copies(s, record, store.record_length, first, m);
    }
    in->handle.count += static_cast<uint64_t>(n);
    if (n < max) {
        in->handle.record = nullptr;  // the group has ended
    } else if (n > 0) {
        in->handle.record = in->row(in->cursor - 1);
    }
    *count = n;
    return 0;
}

int32_t svc_obs_get_char(HostDataSet* data_set, int32_t number, int32_t length, char* buffer) {
    const Variable* v = variable(data_set, number);
    if (v == nullptr || buffer == nullptr || data_set->role != kRoleInput || v->numeric) return kStatusFailed;
    if (data_set->held == nullptr) return kStatusNoObservation;
    put_padded(buffer, record_text(data_set->held, *v), static_cast<size_t>(std::max(length, 0)));
    return 0;
}

int32_t svc_obs_get_num(HostDataSet* data_set, int32_t number, double* value) {
    const Variable* v = variable(data_set, number);
    if (v == nullptr || value == nullptr || data_set->role != kRoleInput || !v->numeric) return kStatusFailed;
    if (data_set->held == nullptr) return kStatusNoObservation;
    *value = record_number(data_set->held, *v);
    return 0;
}

// The records an input returned in its current BY group so far: first to last, `length`
// bytes apart (none when first is null).
struct ReturnedRecords {
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    size_t length = 0;

    ReturnedRecords() = default;  // none
    explicit ReturnedRecords(const InputSet& in) {
        if (!in.range_set || in.cursor <= in.start) return;
        first = in.store->record(in.start);
        last = in.store->record(in.cursor - 1);
        length = in.store->record_length;
    }
    bool include(const uint8_t* record) const {
        if (first == nullptr || record == nullptr || record < first || record > last) return false;
        return length == 0 || static_cast<size_t>(record - first) % length == 0;
    }
    // The first records of `records` up to the first one not included: how many. A record
    // that follows on from the one before needs no test but the last one.
    int64_t leading(const uint8_t* const* records, int64_t count) const {
        if (count == 0 || !include(records[0])) return 0;
        int64_t r = 1;
        while (r < count && (records[r] == records[r - 1] + length ? records[r] <= last : include(records[r]))) ++r;
        return r;
    }
};

int32_t svc_obs_hold(HostDataSet* data_set, const uint8_t* record) {
    InputSet* in = ds().input(data_set);
    if (in == nullptr || !ReturnedRecords(*in).include(record)) return kStatusFailed;
    data_set->held = record;
    return 0;
}

// ---- output definitions ----

int32_t layout_move(HostWriteMove* move) {
    auto* def = reinterpret_cast<HostDef*>(reinterpret_cast<char*>(move) - offsetof(HostDef, move));
    fill_output_record(*static_cast<Layout*>(def->host), move->buffer, move->source);
    return 0;
}

Layout* layout_of(HostDef* def) { return def != nullptr ? static_cast<Layout*>(def->host) : nullptr; }

int32_t svc_def_begin(HostDataSet* data_set, int32_t count, int32_t, HostDef** out) {
    OutputSet* o = ds().output(data_set);
    if (o == nullptr || out == nullptr) return kStatusFailed;
    if (o->state != OutputSet::State::Open) {
        ds().issue(kMsgDefinedTwice, {o->name});
        return kStatusFailed;
    }
    Layout& l = ds().new_layout(*o, count);
    l.def.move.routine = &layout_move;
    o->state = OutputSet::State::Defining;
    *out = &l.def;
    return 0;
}

// Positions of the variables by name, made anew.
void index_names(const std::vector<Variable>& vars, NameIndex& positions) {
    positions.clear();
    for (size_t i = 0; i < vars.size(); ++i) positions.add(vars[i].name, i);
}

// Adds one output variable. A name that is taken refuses it (false after a message), except
// that a variable copied from the input gives way to one of the procedure's own: an earlier
// output read back as DATA= brings posteriors and _INTO_ of its own, and the new ones must be
// the ones written. The copies that gave way are named in a warning when the definition ends.
bool add_output_variable(Layout& l, Variable v, const LayoutSource& source) {
    std::vector<Variable>& vars = l.output->vars;
    NameIndex& positions = l.positions;
    if (positions.size() != vars.size()) index_names(vars, positions);
    if (const size_t i = positions.find(v.name); i != NameIndex::npos) {
        if (l.sources[i].copied == source.copied) {
            ds().issue(kMsgDuplicateVar, {v.name, l.output->name});
            return false;
        }
        l.displaced.push_back(source.copied ? v.name : vars[i].name);  // the copy's name
        if (source.copied) return true;  // the procedure's variable stays
        vars.erase(vars.begin() + static_cast<ptrdiff_t>(i));
        l.sources.erase(l.sources.begin() + static_cast<ptrdiff_t>(i));
        // The variables after it moved up: as rare as the copies that give way.
        index_names(vars, positions);
    }
    positions.add(v.name, vars.size());
    vars.push_back(std::move(v));
    l.sources.push_back(source);
    return true;
}

int32_t svc_def_copy_vars(HostDef* def, HostDataSet* input, int32_t* numbers, int32_t count, int32_t) {
    Layout* l = layout_of(def);
    InputSet* in = in_of(input);
    if (l == nullptr || in == nullptr || l->ended) return kStatusFailed;
    if (l->input != nullptr && l->input != in) {
        ds().issue(kMsgCopyTwoInputs, {l->output->name, l->input->name, in->name});
        return kStatusFailed;
    }
    l->input = in;
    def->input = &in->handle;
    int32_t status = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Variable* v = variable(input, numbers != nullptr ? numbers[i] : i + 1);
        if (v == nullptr || !add_output_variable(*l, *v, {true, v->offset, v->length, nullptr})) status = kStatusFailed;
    }
    return status;
}

int32_t svc_var_init(HostVarDesc* d) {
    if (d == nullptr) return kStatusFailed;
    std::memset(d, 0, sizeof *d);
    d->type = kVarNumeric;
    d->length = 8;
    return 0;
}

int32_t svc_def_add_var(HostDef* def, HostVarDesc* d, int32_t, void* buffer, int32_t length, int32_t, int32_t) {
    Layout* l = layout_of(def);
    if (l == nullptr || d == nullptr || l->ended) return kStatusFailed;
    Variable v;
    v.name = std::string(counted(d->name, d->name_len));
    auto refuse = [&](const std::string& why) {
        ds().issue(kMsgOutputVarInvalid, {v.name, l->output->name, why});
        return kStatusFailed;
    };
    if (!valid_var_name(v.name, ds().any_names())) return refuse("the name is not a valid variable name");
    if (d->type != kVarNumeric && d->type != kVarCharacter) return refuse("its type is neither 1 nor 2");
    v.numeric = d->type == kVarNumeric;
    if (v.numeric ? (d->length < 1 || d->length > 8) : (d->length < 1 || d->length > 32767)) {
        return refuse("its length " + std::to_string(d->length) + " is out of range");
    }
    v.length = v.numeric ? 8 : d->length;
    const int32_t from_length = length > 0 ? length : v.length;
    if (buffer == nullptr || (v.numeric && from_length != 8)) return refuse("it needs a buffer of its length");
    if (d->label_len > kMaxLabelLength) {
        return refuse("its label is longer than " + std::to_string(kMaxLabelLength) + " characters");
    }
    if (d->label != nullptr) v.label.assign(d->label, d->label_len);
    const std::optional<Format> format =
        format_of(d->format_name, d->format_name_len, d->format_width, d->format_decimals);
    const std::optional<Format> informat =
        format_of(d->informat_name, d->informat_name_len, d->informat_width, d->informat_decimals);
    for (const std::optional<Format>& f : {format, informat}) {
        if (!f || (f->kind != Format::None && (f->kind == Format::Char) == v.numeric)) {
            return refuse("its format or informat is not w., w.d, BESTw. or $w. of its type");
        }
    }
    v.format = *format;
    v.informat = *informat;
    return add_output_variable(*l, std::move(v), {false, 0, from_length, static_cast<const uint8_t*>(buffer)})
               ? 0
               : kStatusFailed;
}

int32_t svc_def_end(HostDef* def) {
    Layout* l = layout_of(def);
    return l != nullptr && !l->ended ? ds().def_end(*l) : kStatusFailed;
}

int32_t svc_obs_write(HostDef* def, int32_t) {
    Layout* l = layout_of(def);
    if (l == nullptr || !l->ended || def->output->record == nullptr) return kStatusNotDefined;
    fill_output_record(*l, def->output->record, def->input != nullptr ? def->input->held : nullptr);
    return 0;
}

// The records of rows written in one call, held in turn as host_obs_hold holds them.
class HeldRecords {
public:
    // `input` is the input the layout copies from, or null; `records` may be null.
    HeldRecords(HostDataSet* input, const uint8_t* const* records)
        : input_(records != nullptr ? input : nullptr),
          records_(records),
          returned_(input_ != nullptr ? ReturnedRecords(*ds().input(input_)) : ReturnedRecords()),
          held_(input != nullptr ? input->held : nullptr) {}
    // Holds row r's record; false when it is refused.
    bool hold(int64_t r) {
        if (input_ == nullptr) return true;
        if (!returned_.include(records_[r])) return false;
        input_->held = records_[r];
        return true;
    }
    // Holds the records of rows [0, count) in turn up to the first refused one, which leaves
    // the last of them held; the rows held.
    int64_t hold_rows(int64_t count) {
        if (input_ == nullptr) return count;
        const int64_t rows = returned_.leading(records_, count);
        if (rows > 0) input_->held = records_[rows - 1];
        return rows;
    }
    // The record held for row r, or null: its own, else the one the input held before.
    const uint8_t* record(int64_t r) const { return input_ != nullptr ? records_[r] : held_; }

private:
    HostDataSet* input_;
    const uint8_t* const* records_;
    ReturnedRecords returned_;
    const uint8_t* held_;
};

const uint8_t* held_record(const HostDef* def) { return def->input != nullptr ? def->input->held : nullptr; }

// Puts row r's copies of the regions into the bound buffers.
void put_bound(const HostBindRegion* regions, int32_t nregions, int64_t r) {
    for (int32_t k = 0; k < nregions; ++k) {
        const HostBindRegion& g = regions[k];
        std::memcpy(g.bound, g.to + r * g.stride, static_cast<size_t>(g.bytes));
    }
}

// The status of a row as the row routine gives it, reported as ds_row_done reports it.
void row_status(HostDataSet& set, int32_t status) {
    set.status = status;
    if (status != 0 || (set.flags & kDsCheck)) {
        HostIoRequest request{};
        request.handle = &set;
        svc_io_status(&request, status, kIoStatusWrite);
    }
}

// Each row as the module's one-row path writes it (host/dataio.h): the record held, the copies
// into the bound buffers, the layout's move (fast, or as svc_obs_write) and the row routine.
int32_t write_row_by_row(HostDef* def, const HostBindRegion* regions, int32_t nregions, HeldRecords& held,
                         int32_t count, int32_t* written) {
    HostDataSet& set = *def->output;
    for (int64_t r = 0; r < count; ++r) {
        if (!held.hold(r)) return kStatusFailed;
        put_bound(regions, nregions, r);
        if ((def->flags & kDefFastMove) && set.record != nullptr) {
            fill_output_record(*layout_of(def), set.record, held_record(def));
        } else {
            svc_obs_write(def, 0);
        }
        HostIoRequest request{};
        request.handle = &set;
        row_status(set, set.routines->row_done(&request));
        *written += 1;
    }
    return 0;
}

// The same rows, when the layout's move and the row routine are this host's own: the rows
// held in turn up to the first refused one, then their records filled straight into the data
// set's block from the rows' copies of the regions, a block's room at a time, on the step's
// threads (the rows do not depend on one another); the bound buffers and the output record
// get the last row's values once, at the end. Each row's status is the one ds_row_done gives
// it; the status left is the last row's, as when they are written one by one.
int32_t write_planned_rows(Layout& layout, OutputSet& out, const HostBindRegion* regions, int32_t nregions,
                           HeldRecords& held, int32_t count, int32_t* written) {
    const int64_t rows = held.hold_rows(count);
    for (int64_t r = 0; r < rows;) {
        const DataSets::RowFill fill = [&layout, &held, r](size_t i, uint8_t* record) {
            const int64_t row = r + static_cast<int64_t>(i);
            fill_row_record(layout, row, record, held.record(row));
        };
        int32_t status = 0;
        r += static_cast<int64_t>(ds().take_rows(out, static_cast<size_t>(rows - r), fill, status));
        row_status(out.handle, status);
    }
    *written = static_cast<int32_t>(rows);
    if (rows > 0) {
        put_bound(regions, nregions, rows - 1);
        fill_row_record(layout, rows - 1, out.record.data(), held.record(rows - 1));
    }
    return rows < count ? kStatusFailed : 0;
}

int32_t svc_write_rows(HostDef* def, const HostBindRegion* regions, int32_t nregions, const uint8_t* const* records,
                       int32_t count, int32_t* written) {
    if (def == nullptr || def->output == nullptr || written == nullptr || count < 0 || nregions < 0 ||
        (nregions > 0 && regions == nullptr))
        return kStatusBadRequest;
    for (int32_t k = 0; k < nregions; ++k) {
        if (regions[k].bound == nullptr || regions[k].to == nullptr || regions[k].bytes < 0) return kStatusBadRequest;
    }
    *written = 0;
    if (records != nullptr && def->input != nullptr && ds().input(def->input) == nullptr) return kStatusFailed;
    HeldRecords held(def->input, records);
    Layout* layout = layout_of(def);
    const bool own_move = layout != nullptr && layout->ended && layout->output != nullptr &&
                          (def->flags & kDefFastMove) && def->output->record == layout->output->record.data() &&
                          def->output->routines == &kOutputRoutines;
    if (own_move && plan_row_moves(*layout, regions, nregions))
        return write_planned_rows(*layout, *layout->output, regions, nregions, held, count, written);
    return write_row_by_row(def, regions, nregions, held, count, written);
}

}  // namespace

void install_input_routines(HostDataSet& handle) { handle.routines = &kInputRoutines; }
void install_output_routines(HostDataSet& handle) { handle.routines = &kOutputRoutines; }

void install_data_services(ServiceTables& t) {
    t.set(30, 3, &svc_varnum_check);
    t.set(30, 130, &svc_status_msg);
    t.set(30, 191, &svc_prefix_number);
    t.set(30, 193, &svc_valid_varname);
    t.set(39, 42, &svc_var_info);
    t.set(39, 39, &svc_io_status);
    t.set(203, 60, &svc_var_find);
    t.set(203, 65, &svc_varlist_resolve);
    t.set(203, 50, &svc_ds_attr);
    t.set(203, 4, &svc_by_next);
    t.set(203, 5, &svc_ds_reposition);
    t.set(203, 6, &svc_by_compare);
    t.set(203, 47, &svc_ds_relation);
    t.set(203, 45, &svc_read_flags);
    t.set(203, 59, &svc_read_begin_copy);
    t.set(203, 72, &svc_read_begin);
    t.set(203, 63, &svc_bind_alloc);
    t.set(203, 61, &svc_var_bind);
    t.set(203, 62, &svc_bind_end);
    t.set(203, 27, &svc_bind_fetch);
    t.set(203, 26, &svc_reader_next);
    t.set(203, 20, &svc_obs_get_char);
    t.set(203, 21, &svc_obs_get_num);
    t.set(203, 73, &svc_obs_hold);
    t.set(203, 74, &svc_bind_fetch_block);
    t.set(203, 75, &svc_write_rows);
    t.set(203, 71, &svc_def_begin);
    t.set(203, 68, &svc_def_copy_vars);
    t.set(203, 66, &svc_var_init);
    t.set(203, 69, &svc_def_add_var);
    t.set(203, 70, &svc_def_end);
    t.set(203, 28, &svc_obs_write);
}

}  // namespace zol
