// Output data set layouts (OUT=, OUTCROSS=, TESTOUT=, OUTD=, TESTOUTD=), the OUTSTAT= row
// writers and the OUT= writer under NOCLASSIFY. See proc/layouts.h for how they are used.
#include "proc/layouts.h"

#include <cstring>
#include <iterator>

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgLevelNamesClash = 910;  // two class levels give one variable name
constexpr int32_t kMsgCopiedNameKept = 911;   // a copied input variable bears the name of one added
constexpr char kIntoName[] = "_INTO_";

// The 32-byte name of class level `level`.
const char* level_name(const ClassifyState* cs, int32_t level) {
    return cs->level_table[level].name;
}

// Length of the name of level `level` in a data set whose names have at most `limit`
// characters.
int32_t level_name_len(const ClassifyState* cs, int32_t level, int32_t limit) {
    return rt_imin(rt_strip_len(level_name(cs, level), kNameWidth), limit);
}

// The formatted value of level `level` without its leading and trailing blanks.
const char* level_value(const ProcState* ps, const ClassifyState* cs, int32_t level, int32_t* length) {
    const char* text = cs->level_texts + static_cast<int64_t>(ps->class_fmt_width) * level;
    int32_t n = rt_strip_len(text, ps->class_fmt_width);
    while (n > 0 && *text == ' ') {
        ++text;
        --n;
    }
    *length = n;
    return text;
}

// A classification output data set: its option, its set (read through the settings, which the
// option phase alone writes) and layout, and what it holds. A test pass copies TESTDATA= (and,
// read whole for every group, the BY variables of DATA=), the others DATA=; densities: a row of
// densities (txm_row_description); NOCLASSIFY leaves out the per-level variables and _INTO_ of
// a set that heeds it (OUT=, the only one written then).
struct OutputKind {
    const char* option;
    HostDataSet* (*set)(const ClassifyState& classify);
    HostDef* ClassifyState::*layout;
    char pass_code;
    bool densities;
    bool heeds_noclassify;
};
// In the order the layouts are defined.
constexpr OutputKind kOutputKinds[] = {
    {"OUT=", [](const ClassifyState& c) { return c.out_set; }, &ClassifyState::out_layout, kPassResubstitution,
     false, true},
    {"OUTCROSS=", [](const ClassifyState& c) { return c.outcross_set; }, &ClassifyState::outcross_layout,
     kPassCrossvalidation, false, false},
    {"TESTOUT=", [](const ClassifyState& c) { return c.testout_set; }, &ClassifyState::testout_layout, kPassTest,
     false, false},
    {"OUTD=", [](const ClassifyState& c) { return c.outd_set; }, &ClassifyState::outd_layout, kPassResubstitution,
     true, false},
    {"TESTOUTD=", [](const ClassifyState& c) { return c.testoutd_set; }, &ClassifyState::testoutd_layout, kPassTest,
     true, false},
};

// The option that names an output data set, for messages.
const char* output_option(const HostDataSet* output) {
    for (const OutputKind& kind : kOutputKinds) {
        if (output == kind.set(classify_settings())) return kind.option;
    }
    return kOutputKinds[std::size(kOutputKinds) - 1].option;
}

// The output data set being defined and the input whose variables it copies.
struct OutputDef {
    HostDef* layout;
    HostDataSet* input;   // DATA= or TESTDATA=
    int32_t input_nvars;  // its variables copied, from the first
    HostDataSet* output;
};

// What an added variable holds, for message 911: a kind ("posterior probability of class")
// and the level value or variable name that follows it.
struct Holds {
    const char* kind;
    const char* text;
    int32_t length;
};

// True when a copied input variable bears `name`. The copy stays as it is (no input value is
// ever lost from an output row), so the procedure's variable is left out: message 911 names
// what it would have held, and the return code rises to 4.
bool name_of_copy(const OutputDef& def, const char* name, int32_t length, const Holds& holds) {
    int32_t number = 0;
    if (host_var_find(def.input, name, length, &number, 0) != 0 || number < 1 || number > def.input_nvars) {
        return false;
    }
    const ClassifyState& classify = classify_settings();
    host_msg_issue(kTxmCatalogue, kMsgCopiedNameKept, output_option(def.output), length, name,
                   def.input == classify.test_set ? "TESTDATA=" : "DATA=", holds.kind, holds.length, holds.text);
    txm_raise_rc(kRcWarning);
    return true;
}

// Adds a variable; a refusal raises the return code to 4 and the definition goes on.
// Returns the host's result.
int32_t add_var(HostDef* layout, HostVarDesc* descriptor, void* buffer, int32_t length) {
    const int32_t status = host_def_add_var(layout, descriptor, 0, buffer, length, 0, 0);
    if (status != 0) txm_raise_rc(kRcWarning);
    return status;
}

// Adds a numeric variable of length 8 named by `length` characters of `name`.
int32_t add_numeric(HostDef* layout, const char* name, int32_t length, double* buffer) {
    HostVarDesc d;
    host_var_init(&d);
    d.name = name;
    d.name_len = static_cast<uint16_t>(length);
    d.type = kVarNumeric;
    d.length = 8;
    return add_var(layout, &d, buffer, 8);
}

// True when an earlier level gives level `level` the same variable name after cleaning and
// cutting: says which two levels clash, and the return code rises to 4. The level then has no
// variable, and the host is never asked for one it would refuse.
bool level_names_clash(HostDataSet* output, int32_t level, int32_t limit) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const char* name = level_name(cs, level);
    const int32_t name_len = level_name_len(cs, level, limit);
    for (int32_t earlier = 0; earlier < level; ++earlier) {
        if (level_name_len(cs, earlier, limit) != name_len ||
            rt_name_compare(level_name(cs, earlier), name_len, name, name_len, 0) != 0) {
            continue;
        }
        int32_t first_len = 0;
        int32_t second_len = 0;
        const char* first = level_value(ps, cs, earlier, &first_len);
        const char* second = level_value(ps, cs, level, &second_len);
        host_msg_issue(kTxmCatalogue, kMsgLevelNamesClash, first_len, first, second_len, second, name_len, name,
                       output_option(output));
        txm_raise_rc(kRcWarning);
        return true;
    }
    return false;
}

// One numeric variable per class level, named by the level, bound to values[level]; `kind`
// says what they hold.
void add_level_variables(const OutputDef& def, int32_t limit, const RowRun& run, const char* kind) {
    double* values = reinterpret_cast<double*>(run.buffer);
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    for (int32_t level = 0; level < classify.nlevels; ++level) {
        const char* name = level_name(cs, level);
        const int32_t length = level_name_len(cs, level, limit);
        Holds holds = {kind, nullptr, 0};
        holds.text = level_value(ps, cs, level, &holds.length);
        if (name_of_copy(def, name, length, holds) || level_names_clash(def.output, level, limit)) continue;
        add_numeric(def.layout, name, length, values + level);
    }
}

// _INTO_: the CLASS variable's descriptor (label, format) under the new name, bound to the
// value the classification pass writes.
void add_into(const OutputDef& def, const RowRun& run) {
    constexpr int32_t kIntoLength = sizeof kIntoName - 1;
    if (name_of_copy(def, kIntoName, kIntoLength, {"classification variable", kIntoName, kIntoLength})) return;
    const ProcState& settings = proc_settings();
    HostVarDesc d;
    host_var_init(&d);
    if (host_var_info(settings.data_set, settings.class_num, &d) != 0) {
        txm_raise_rc(kRcWarning);
        return;
    }
    d.name = kIntoName;
    d.name_len = kIntoLength;
    d.type = static_cast<uint8_t>(settings.class_type);
    d.length = run.width;
    if (settings.class_type == kVarNumeric) d.record_offset = 0;
    add_var(def.layout, &d, run.buffer, run.width);
}

// The BY variables of DATA= at the head of a test-data output read whole for every group,
// bound to the stored BY values of the current DATA= group.
void add_test_by_variables(HostDef* layout) {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    for (int32_t i = 0; i < settings.by_count; ++i) {
        HostVarDesc d;
        if (host_var_info(settings.data_set, settings.by_numbers[i], &d) != 0) {
            txm_raise_rc(kRcWarning);
            continue;
        }
        if (d.type == kVarNumeric) {
            add_var(layout, &d, &cs->by_num_values[i], 8);
        } else {
            const int32_t offset = cs->by_char_offsets[i];
            add_var(layout, &d, cs->by_char_values + offset, cs->by_char_offsets[i + 1] - offset);
        }
    }
}

// The canonical score variables, named by canon_names; only when the names exist.
void add_canonical_variables(const OutputDef& def, const RowRun& run) {
    const ClassifyState& classify = classify_settings();
    if (classify.canon_names == nullptr) return;
    for (int32_t j = 0; j < run.count; ++j) {
        const char* name = classify.canon_names + kNameWidth * j;
        const int32_t length = rt_strip_len(name, kNameWidth);
        if (name_of_copy(def, name, length, {"canonical variable", name, length})) continue;
        add_numeric(def.layout, name, length, reinterpret_cast<double*>(run.buffer) + j);
    }
}

// Variables one classification output data set gets beyond the copied input variables.
int32_t added_count(const OutputKind& kind, int32_t omit_levels) {
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    const RowDescription row = txm_row_description(kind.densities, !omit_levels);
    int32_t n = 0;
    for (int32_t i = 0; i < row.nruns; ++i) n += row.runs[i].count;
    if (kind.pass_code == kPassTest && classify.test_by_mode == 2) n += settings.by_count;
    return n;
}

// Gives one output data set the TYPE of its input, begins its definition and adds its
// variables.
void define_layout(HostDataSet* output, HostDef** layout, const char* type_text, int32_t count, int32_t input_nvars,
                   char pass_code, HostDataSet* input, int32_t omit_levels, int32_t densities, int32_t noclassify) {
    char type[8];
    std::memcpy(type, type_text, sizeof type);
    host_ds_attr(output, kDsAttrTypeSet, type);
    if (host_def_begin(output, count, kDefThird, layout) != 0 || *layout == nullptr) {
        txm_raise_rc(kRcWarning);
        return;
    }
    txm_add_output_variables(input_nvars, pass_code, input, *layout, omit_levels, densities, noclassify, output);
}

}  // namespace

int32_t txm_define_output_layouts(int32_t omit_levels) {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    for (const OutputKind& kind : kOutputKinds) {
        HostDataSet* output = kind.set(classify);
        if (output == nullptr) continue;
        const bool test = kind.pass_code == kPassTest;
        const int32_t noclassify = kind.heeds_noclassify ? settings.opt_noclassify : 0;
        const int32_t nvars = test ? classify.test_nvars : classify.data_nvars;
        const int32_t n = nvars + added_count(kind, omit_levels || noclassify);
        define_layout(output, &(cs->*kind.layout), test ? classify.test_type_text : settings.type_text, n, nvars,
                      kind.pass_code, test ? classify.test_set : settings.data_set, omit_levels, kind.densities,
                      noclassify);
    }
    return 0;
}

int32_t txm_add_output_variables(int32_t input_nvars, char pass_code, HostDataSet* input, HostDef* layout,
                                 int32_t omit_levels, int32_t densities, int32_t noclassify, HostDataSet* output) {
    const ClassifyState& classify = classify_settings();
    int32_t limit = kNameWidth;
    host_ds_attr(output, kDsAttrNameLimit, &limit);
    limit = rt_imin(rt_imax(limit, 1), kNameWidth);
    if (pass_code == kPassTest && classify.test_by_mode == 2) add_test_by_variables(layout);
    if (host_def_copy_vars(layout, input, nullptr, input_nvars, 0) != 0) txm_raise_rc(kRcWarning);
    const OutputDef def = {layout, input, input_nvars, output};
    const RowDescription row = txm_row_description(densities != 0, !omit_levels && !noclassify);
    for (int32_t i = 0; i < row.nruns; ++i) {
        const RowRun& run = row.runs[i];
        switch (run.part) {
        case RowPart::canonical_scores: add_canonical_variables(def, run); break;
        case RowPart::level_values:
            add_level_variables(def, limit, run, densities ? "density of class" : "posterior probability of class");
            break;
        case RowPart::into: add_into(def, run); break;
        }
    }
    host_def_end(layout);
    return 0;
}

RowDescription txm_row_description(bool densities, bool with_levels) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    RowDescription row{};
    const auto add = [&row](RowPart part, int32_t count, int32_t width, void* buffer) {
        if (count > 0) row.runs[row.nruns++] = {part, count, width, static_cast<uint8_t*>(buffer)};
    };
    if (densities) {
        if (with_levels) add(RowPart::level_values, classify.nlevels, 8, cs->level_density);
        return row;
    }
    if (settings.opt_canonical) add(RowPart::canonical_scores, classify.ncan, 8, cs->canon_scores);
    if (!with_levels) return row;
    add(RowPart::level_values, classify.nlevels, 8, cs->level_posterior);
    if (settings.class_type == kVarNumeric) {
        add(RowPart::into, 1, 8, &ps->class_num_value);
    } else {
        add(RowPart::into, 1, settings.class_len, ps->class_raw_buf);
    }
    return row;
}

// ---- OUTSTAT= rows ----

void txm_outstat_type(const char* type) {
    ProcState* ps = proc_state();
    int32_t length = 0;
    while (type != nullptr && length < static_cast<int32_t>(sizeof ps->outstat_type) && type[length] != '\0') ++length;
    rt_copy_pad(type, length, ps->outstat_type, sizeof ps->outstat_type);
}

void txm_outstat_name(const char* name, int32_t length) {
    ProcState* ps = proc_state();
    rt_copy_pad(name, name != nullptr ? length : 0, ps->outstat_name, sizeof ps->outstat_name);
}

void txm_outstat_class_missing() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ps->outstat_class_num = rt_host_missing();
    if (ps->outstat_class_buf != nullptr)
        std::memset(ps->outstat_class_buf, ' ', static_cast<size_t>(settings.class_len));
}

void txm_outstat_class_of(const ClassNode* node) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (settings.class_type == kVarNumeric) {
        ps->outstat_class_num = node->num_value;
    } else if (ps->outstat_class_buf != nullptr) {
        rt_copy_pad(node->raw_value, node->raw_value != nullptr ? settings.class_len : 0, ps->outstat_class_buf,
                    settings.class_len);
    }
}

void txm_outstat_fill(double value) {
    double* row = txm_outstat_values();
    for (int32_t j = 0; j < proc_settings().nvar; ++j) row[j] = value;
}

void txm_write_outstat_row(HostDataSet* outstat_set, HostDef* outstat_layout) {
    if (outstat_set == nullptr || outstat_layout == nullptr) return;
    ds_write_row(outstat_set, outstat_layout);
}

void txm_write_outstat_matrix(HostDataSet* outstat_set, HostDef* outstat_layout, int32_t matrix) {
    if (outstat_set == nullptr || outstat_layout == nullptr) return;
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    zmakey(matrix, 'f');
    for (int32_t i = 0; i < p; ++i) {
        rt_copy_pad(settings.var_names + static_cast<int64_t>(settings.var_name_width) * i, settings.var_name_width,
                    ps->outstat_name, sizeof ps->outstat_name);
        zmavec(matrix, 'r', i, 0, p - 1, txm_outstat_values(), 'c');
        ds_write_row(outstat_set, outstat_layout);
    }
    zmakey(matrix, 'p');
}

// ---- OUT= under NOCLASSIFY ----

// The canonical scores of the observation x (all present): the values brought to stored units
// in `work`, then the kept scores; the others are missing.
void txm_canonical_scores_of(const double* x, double* work, double* scores) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int32_t p = settings.nvar;
    const double missing = rt_host_missing();
    std::memcpy(work, x, static_cast<size_t>(ps->vec_bytes));
    if (ps->standardized) la_axpy(work, work, ps->total_means, p, -1.0);
    for (int32_t i = 0; i < p; ++i) {
        if (ps->std_scaled[i]) work[i] /= ps->total_std[i];
    }
    const int32_t kept = rt_imax(0, rt_imin(cs->ncan_kept, classify.ncan));
    if (kept > 0) la_matmul(scores, cs->canon_raw_coef, work, kept, p, 1);
    for (int32_t j = kept; j < classify.ncan; ++j) scores[j] = missing;
}

void txm_canonical_scores() {
    ProcState* ps = proc_state();
    txm_canonical_scores_of(ps->obs_values, txm_scored_observation(), classify_state()->canon_scores);
}

int32_t txm_write_out_noclassify(HostDataSet* data_set, HostDataSet* out_set, HostBindSet* data_reader,
                                 HostDef* out_layout) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    // The score buffers exist only under CANONICAL; without them the copied variables are all.
    const bool scores = settings.opt_canonical && classify.ncan > 0 && cs->canon_scores != nullptr;
    const double missing = rt_host_missing();
    while (ds_read_next(data_set) != nullptr) {
        ds_bind_fetch(data_reader);
        if (scores) {
            if (rt_has_missing(ps->obs_values, settings.nvar)) {
                for (int32_t j = 0; j < classify.ncan; ++j) cs->canon_scores[j] = missing;
            } else {
                txm_canonical_scores();
            }
        }
        ds_write_row(out_set, out_layout);
    }
    return 0;
}
