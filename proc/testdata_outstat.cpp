// TESTDATA= and OUTSTAT= set-up, the reservations for later phases, the canonical variable
// names and the "nothing to do" end of the run. See proc/testdata_outstat.h.
#include "proc/testdata_outstat.h"

#include <cstring>
#include <initializer_list>

#include "host/bridges.h"
#include "host/rt_text.h"
#include "proc/layouts.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgTestDataUnusable = 157;   // TESTDATA= cannot be related to DATA=
constexpr int32_t kMsgNeedsTestData = 165;      // a test-data statement without TESTDATA=
constexpr int32_t kMsgTestVarNotNumeric = 166;  // an analysis variable of TESTDATA= is character
constexpr int32_t kMsgTestVarMissing = 942;     // an analysis variable is not in TESTDATA=
constexpr int32_t kMsgTestClassType = 168;      // test class and CLASS types differ
constexpr int32_t kMsgNoTestClass = 169;        // TESTLISTERR without a test class variable
constexpr int32_t kMsgTestClassWidth = 357;     // test class and CLASS formatted widths differ

constexpr uint32_t kTestReadFlags = 0x1000001;  // TESTDATA= read whole for every group

constexpr int32_t kRelationUnusable = 1;
constexpr int32_t kRelationWhole = 2;

void* main_alloc(int64_t bytes) {
    HostPool* pool = proc_state()->main_pool;
    return pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
}

int32_t fail(int32_t code) {
    txm_raise_rc(code);
    return 1;
}

bool has_test_output() {
    const ClassifyState* cs = classify_state();
    return cs->testout_set != nullptr || cs->testoutd_set != nullptr;
}

// The formatted width of an ID-like variable: its own for a character variable or one with
// a format or informat name, 6 for another numeric one (the rule of the DATA= ID variable).
int32_t id_like_width(const HostVarDesc& d) {
    const bool formatted = d.type == kVarCharacter || d.format_name_len > 0 || d.informat_name_len > 0;
    return formatted ? d.formatted_width : kUnformattedIdWidth;
}

// How TESTDATA= relates to DATA= in its BY groups; the BY value buffers that test
// output rows carry when TESTDATA= is read whole for every group.
int32_t relate_test_data() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    cs->test_by_mode = host_ds_relation(ps->data_set, cs->test_set);
    if (cs->test_by_mode == kRelationUnusable) {
        host_msg_issue(kTxmCatalogue, kMsgTestDataUnusable);
        return fail(kRcBadInput);
    }
    if (cs->test_by_mode != kRelationWhole) return 0;
    if (has_test_output() || !ps->opt_noprint) host_read_flags(cs->test_set, kTestReadFlags);
    if (!has_test_output()) return 0;
    if (host_varnum_check(ps->data_set, 'F', ps->by_numbers, ps->by_count) != 0) return fail(kRcBadInput);
    cs->by_types = static_cast<int32_t*>(main_alloc(4 * static_cast<int64_t>(ps->by_count)));
    cs->by_char_offsets = static_cast<int32_t*>(main_alloc(4 * (static_cast<int64_t>(ps->by_count) + 1)));
    cs->by_char_offsets[0] = 0;
    for (int32_t i = 0; i < ps->by_count; ++i) {
        HostVarDesc d;
        host_var_info(ps->data_set, ps->by_numbers[i], &d);
        cs->by_types[i] = d.type;
        cs->by_char_offsets[i + 1] = cs->by_char_offsets[i] + d.length;
    }
    cs->by_char_values = static_cast<char*>(main_alloc(rt_imax(cs->by_char_offsets[ps->by_count], 1)));
    cs->by_num_values = static_cast<double*>(main_alloc(8 * static_cast<int64_t>(rt_imax(ps->by_count, 1))));
    return 0;
}

// Every analysis variable must be a numeric variable of TESTDATA=.
int32_t find_test_variables() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    cs->test_var_numbers = static_cast<int32_t*>(main_alloc(4 * static_cast<int64_t>(ps->nvar)));
    for (int32_t k = 0; k < ps->nvar; ++k) {
        const char* name = ps->var_names + static_cast<int64_t>(ps->var_name_width) * k;
        const int32_t status = host_var_find(cs->test_set, name, ps->var_name_width, &cs->test_var_numbers[k], 0);
        if ((static_cast<uint32_t>(status) & kVarFindMask) == kVarNotFound) {
            host_msg_issue(kTxmCatalogue, kMsgTestVarMissing, rt_strip_len(name, ps->var_name_width), name,
                           txm_field_len(cs->test_name1, 8), cs->test_name1,
                           txm_field_len(cs->test_member, kDsMemberNameWidth), cs->test_member);
            return fail(kRcBadInput);
        }
        HostVarDesc d;
        if (status != 0 || host_var_info(cs->test_set, cs->test_var_numbers[k], &d) != 0) return fail(kRcBadInput);
        if (d.type != kVarNumeric) {
            host_msg_issue(kTxmCatalogue, kMsgTestVarNotNumeric, rt_strip_len(name, ps->var_name_width), name);
            host_varnum_check(cs->test_set, kVarCheckNumeric, &cs->test_var_numbers[k], 1);  // names the value
            return fail(kRcBadInput);
        }
    }
    return 0;
}

// The test class variable, given by TESTCLASS or found by the CLASS variable's name.
int32_t find_test_class() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const HostVarList& testclass = ps->parsed_statement->values->testclass;
    if (testclass.count > 0) {
        cs->testclass_num = testclass.numbers[0];
    } else if (host_var_find(cs->test_set, ps->class_name, ps->class_name_len, &cs->testclass_num, 0) == 0) {
        cs->test_classes_known = 1;
    } else {
        cs->testclass_num = 0;
    }
    if (!cs->test_classes_known) {
        if (ps->opt_testlisterr) {
            host_msg_issue(kTxmCatalogue, kMsgNoTestClass);
            ps->opt_testlisterr = 0;
        }
        return 0;
    }
    HostVarDesc d;
    if (host_varnum_check(cs->test_set, 'F', &cs->testclass_num, 1) != 0 ||
        host_var_info(cs->test_set, cs->testclass_num, &d) != 0) {
        return fail(kRcBadInput);
    }
    if (d.type != ps->class_type) {
        host_msg_issue(kTxmCatalogue, kMsgTestClassType);
        return fail(kRcBadInput);
    }
    if (rt_imin(d.formatted_width, kMaxClassWidth) != ps->class_fmt_width) {
        host_msg_issue(kTxmCatalogue, kMsgTestClassWidth);
        return fail(kRcBadInput);
    }
    cs->testclass_name = d.name;
    cs->testclass_name_len = d.name_len;
    return 0;
}

// The TESTID variable.
int32_t find_test_id() {
    ClassifyState* cs = classify_state();
    cs->testid_num = proc_state()->parsed_statement->values->testid.numbers[0];
    HostVarDesc d;
    if (host_varnum_check(cs->test_set, 'F', &cs->testid_num, 1) != 0 ||
        host_var_info(cs->test_set, cs->testid_num, &d) != 0) {
        return fail(kRcBadInput);
    }
    cs->testid_type = d.type;
    cs->testid_width = id_like_width(d);
    cs->testid_just = d.right_just;
    return 0;
}

// TESTDATA= checked and begun, or the test-data statements dropped without it.
int32_t check_test_data() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const StatementValues& values = *ps->parsed_statement->values;
    cs->test_classes_known = values.testclass.count > 0;
    cs->testid_count = values.testid.count;
    cs->testfreq_num = values.testfreq.count;
    if (cs->test_set == nullptr) {
        // Without TESTDATA= these statements have nothing to name; they are dropped.
        if (values.testclass.count > 0) host_msg_issue(kTxmCatalogue, kMsgNeedsTestData, "TESTCLASS");
        if (values.testid.count > 0) host_msg_issue(kTxmCatalogue, kMsgNeedsTestData, "TESTID");
        if (values.testfreq.count > 0) host_msg_issue(kTxmCatalogue, kMsgNeedsTestData, "TESTFREQ");
        cs->test_classes_known = 0;
        cs->testid_count = 0;
        cs->testfreq_num = 0;
        return 0;
    }
    if (relate_test_data() != 0 || find_test_variables() != 0 || find_test_class() != 0) return 1;
    if (values.testfreq.count > 0) cs->testfreq_num = values.testfreq.numbers[0];
    if (!ps->opt_testlist && !ps->opt_testlisterr) cs->testid_count = 0;
    if (cs->testid_count > 0 && find_test_id() != 0) return 1;
    if (has_test_output()) {
        void* scratch = nullptr;
        host_read_begin_copy(cs->test_set, &scratch);
    } else {
        host_read_begin(cs->test_set);
    }
    return 0;
}

// The ID buffer, the ID binding of DATA=, and the end of the DATA= binding set.
void bind_data_id() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const int32_t width = rt_imax(ps->id_count > 0 ? cs->id_width : 0, cs->testid_count > 0 ? cs->testid_width : 0);
    if (width > 0) cs->id_value_buf = static_cast<char*>(main_alloc(width));
    if (ps->id_count > 0) {
        host_var_bind(ps->data_reader, cs->id_num, 0, cs->id_value_buf, cs->id_width, kBindFormatted, 0, 0);
    }
    host_bind_end(ps->data_reader);
}

// The binding set of the test-data pass.
void bind_test_data() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const int32_t count =
        ps->nvar + (cs->test_classes_known ? 3 : 0) + cs->testid_count + (cs->testfreq_num > 0 ? 1 : 0);
    host_bind_alloc(cs->test_set, count, &cs->test_reader);
    for (int32_t k = 0; k < ps->nvar; ++k) {
        host_var_bind(cs->test_reader, cs->test_var_numbers[k], 0, ps->obs_values + k, 8, kBindRaw, 0, 0);
    }
    if (cs->test_classes_known) {
        host_var_bind(cs->test_reader, cs->testclass_num, 0, ps->class_fmt_buf, ps->class_fmt_width, kBindFormatted, 0,
                      0);
        if (ps->class_type == kVarNumeric) {
            host_var_bind(cs->test_reader, cs->testclass_num, 0, &ps->class_num_value, 8, kBindRaw, 0, 0);
        } else {
            host_var_bind(cs->test_reader, cs->testclass_num, 0, ps->class_raw_buf, ps->class_len, kBindChar, 0, 0);
        }
    }
    if (cs->testid_count > 0) {
        host_var_bind(cs->test_reader, cs->testid_num, 0, cs->id_value_buf, cs->testid_width, kBindFormatted, 0, 0);
    }
    if (cs->testfreq_num > 0) host_var_bind(cs->test_reader, cs->testfreq_num, 0, &ps->freq_value, 8, kBindRaw, 0, 0);
    host_bind_end(cs->test_reader);
    if (has_test_output()) host_ds_attr(cs->test_set, kDsAttrVarCount, &cs->test_nvars);
}

// Adds one OUTSTAT= variable; a refusal raises the return code to 4 and the set-up goes on.
void add_outstat_var(HostVarDesc* d, void* buffer, int32_t length) {
    if (host_def_add_var(classify_state()->outstat_layout, d, 0, buffer, length, 0, 0) != 0) txm_raise_rc(kRcWarning);
}

void add_outstat_text_var(const char* name, int32_t name_len, char* buffer, int32_t length) {
    HostVarDesc d;
    host_var_init(&d);
    d.name = name;
    d.name_len = static_cast<uint16_t>(name_len);
    d.type = kVarCharacter;
    d.length = length;
    add_outstat_var(&d, buffer, length);
}

// The TYPE and label of OUTSTAT=: calibration information under METHOD=NORMAL (by POOL=),
// statistics under METHOD=NPAR.
void set_outstat_type_and_label() {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    static const char kNormalLabel[] = "DUZURODINANT CALIBRATION INFORMATION";
    static const char kNparLabel[] = "DUZURODINANT STATISTICS";
    const bool normal = cs->method == Method::normal;
    char type[8];
    const char* type_text = !normal                    ? "CORR    "
                            : ps->pool_code == kPoolNo   ? "QUAD    "
                            : ps->pool_code == kPoolTest ? "MIXED   "
                                                         : "LINEAR  ";
    std::memcpy(type, type_text, sizeof type);
    host_ds_attr(cs->outstat_set, kDsAttrTypeSet, type);
    const char* text = normal ? kNormalLabel : kNparLabel;
    const uint16_t length = normal ? sizeof kNormalLabel - 1 : sizeof kNparLabel - 1;
    char label[sizeof(uint16_t) + sizeof kNormalLabel];
    std::memcpy(label, &length, sizeof length);
    std::memcpy(label + sizeof length, text, length);
    host_ds_attr(cs->outstat_set, kDsAttrLabelSet, label);
}

// OUTSTAT= with the BY variables, CLASS, _TYPE_, _NAME_ and the analysis variables,
// bound to the row buffers of the OUTSTAT= writers (proc/layouts.h).
void create_outstat() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    set_outstat_type_and_label();
    ps->outstat_class_buf = static_cast<char*>(main_alloc(rt_imax(ps->class_len, 1)));
    if (host_def_begin(cs->outstat_set, ps->by_count + ps->nvar + 3, kDefThird, &cs->outstat_layout) != 0 ||
        cs->outstat_layout == nullptr) {
        txm_raise_rc(kRcWarning);
        cs->outstat_layout = nullptr;
        return;
    }
    if (ps->by_count > 0 &&
        host_def_copy_vars(cs->outstat_layout, ps->data_set, ps->by_numbers, ps->by_count, 0) != 0) {
        txm_raise_rc(kRcWarning);
    }
    HostVarDesc d;
    if (host_var_info(ps->data_set, ps->class_num, &d) != 0) {
        txm_raise_rc(kRcWarning);
    } else if (ps->class_type == kVarNumeric) {
        add_outstat_var(&d, &ps->outstat_class_num, 8);
    } else {
        add_outstat_var(&d, ps->outstat_class_buf, ps->class_len);
    }
    add_outstat_text_var("_TYPE_", 6, ps->outstat_type, sizeof ps->outstat_type);
    add_outstat_text_var("_NAME_", 6, ps->outstat_name, sizeof ps->outstat_name);
    for (int32_t k = 0; k < ps->nvar; ++k) {
        if (host_var_info(ps->data_set, ps->var_numbers[k], &d) != 0) {
            txm_raise_rc(kRcWarning);
            continue;
        }
        d.length = 8;
        std::memset(d.format_name, 0, sizeof d.format_name);
        d.format_name_len = d.format_width = d.format_decimals = 0;
        std::memset(d.informat_name, 0, sizeof d.informat_name);
        d.informat_name_len = d.informat_width = d.informat_decimals = 0;
        add_outstat_var(&d, txm_outstat_values() + k, 8);
    }
    host_def_end(cs->outstat_layout);
}

// The pooled inverse and the cross-validation work of METHOD=NORMAL.
void reserve_for_later_phases() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    if (ps->pool_code != kPoolNo) {
        ps->pooled_inverse_matrix = txm_take_matrix_number();
    }
    if (cs->method == Method::normal && ps->opt_crossvalidate) {
        cs->xval_vec1 = static_cast<double*>(main_alloc(ps->vec_bytes));
        cs->xval_vec2 = static_cast<double*>(main_alloc(ps->vec_bytes));
        cs->xval_vec3 = static_cast<double*>(main_alloc(ps->vec_bytes));
        cs->xval_vec4 = static_cast<double*>(main_alloc(ps->vec_bytes));
        cs->xval_matrix = txm_take_matrix_number();
    }
}

// The number of decimal digits of n >= 1.
int32_t digits(int32_t n) {
    int32_t d = 1;
    for (; n >= 10; n /= 10) ++d;
    return d;
}

}  // namespace

void txm_canonical_names() {
    ClassifyState* cs = classify_state();
    cs->canon_names = static_cast<char*>(main_alloc(static_cast<int64_t>(kNameWidth) * cs->ncan));
    cs->canon_scores = static_cast<double*>(main_alloc(8 * static_cast<int64_t>(cs->ncan)));
    // The shortest name-length limit of the data sets that carry the scores; only those given
    // are asked.
    int32_t limit = kNameWidth;
    for (HostDataSet* set : {cs->out_set, cs->outcross_set, cs->testout_set}) {
        int32_t set_limit = kNameWidth;
        if (set != nullptr && host_ds_attr(set, kDsAttrNameLimit, &set_limit) == 0) limit = rt_imin(limit, set_limit);
    }
    // The prefix is cut so that prefix and number fit the limit, and never read past its field.
    const int32_t d = digits(cs->ncan);
    const int32_t prefix_len = rt_imax(0, rt_imin(rt_imin(limit - d, cs->canon_prefix_len),
                                                  static_cast<int32_t>(sizeof cs->canon_prefix)));
    cs->canon_name_len = prefix_len + d;
    for (int32_t i = 1; i <= cs->ncan; ++i) {
        host_prefix_number(0, cs->canon_prefix, prefix_len, i, 1, cs->canon_names + kNameWidth * (i - 1), kNameWidth);
    }
}

int32_t txm_setup_testdata_outstat() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    if (check_test_data() != 0) return 1;
    bind_data_id();
    if (cs->out_set != nullptr || cs->outcross_set != nullptr || cs->outd_set != nullptr) {
        host_ds_attr(ps->data_set, kDsAttrVarCount, &cs->data_nvars);
    }
    if (cs->test_set != nullptr) bind_test_data();
    if (cs->outstat_set != nullptr) create_outstat();
    reserve_for_later_phases();
    if (ps->opt_canonical && cs->ncan > 0) txm_canonical_names();
    // Nothing to do: the run ends quietly with the return code it has (0 unless a warning).
    if (ps->opt_noprint && !ps->any_class_output && cs->outstat_set == nullptr) return 1;
    int32_t readable = 0;
    host_ds_attr(ps->data_set, kDsAttrReadable, &readable);
    if (readable == 1) return 0;
    txm_define_output_layouts(1);
    return 1;
}
