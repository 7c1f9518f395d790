// The class-level pass over the whole of DATA=, the per-group raw-data summaries it writes to
// the raw-data utility file, and the link of each group's class nodes to the levels
// (proc/class_levels.h).
//
// Levels are collected in a host ordered set of level nodes keyed by the formatted CLASS
// value (the bytes the host formats at the variable's formatted width), so their order is
// the byte order of those texts; consecutive observations with the same value skip the set.
// The summaries are taken about the group's first used observation so that a large common
// offset costs no precision; counts of observations are kept in 64 bits and saturate where
// they go into a 32-bit field.
#include "proc/class_levels.h"

#include <cmath>
#include <cstring>

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/objcall.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/vector_kernels.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/obs_block.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/raw_ufile.h"

namespace {

constexpr int32_t kMsgNoObservations = 908;  // DATA= has no observation

constexpr int32_t kNameBytes = 32;                       // level names and class_fmt32
constexpr double kDoubleMax = 1.7976931348623157e308;
constexpr double kSqrtDoubleMax = 1.3407807929942596e154;
constexpr double kSqrtDoubleMin = 1.4916681462400413e-154;  // sqrt(2.2250738585072014e-308)

// Row labels of the classification tables and their lengths when a text is missing.
struct RowLabel {
    int32_t number;
    int32_t fallback_length;
};
constexpr RowLabel kRowLabels[] = {{108, 4}, {132, 5}, {134, 6}};

// A node of the level set; the formatted value (the key) follows it.
struct LevelNode {
    LevelNode* next;         // the host set's link; the list's link after host_set_to_list
    uintptr_t set_word1;     // used by the host set
    uintptr_t set_word2;     // used by the host set
    char name[kNameBytes];   // the value formatted in 32 characters: the level name
};
constexpr int32_t kLevelKeyOffset = static_cast<int32_t>(sizeof(LevelNode));

char* level_key(LevelNode* node) { return reinterpret_cast<char*>(node) + kLevelKeyOffset; }

// Levels remembered for a look-up before the set.
constexpr int32_t kRecentLevels = 8;

// The collection of one group's levels: the last node met, the last few found in the set
// and a spare for the next insert.
struct LevelCollector {
    HostSet** set;
    HostPool* pool;
    int32_t node_size;
    int32_t key_offset;
    bool count_levels;       // raw data: the running level count feeds the sorted flag
    LevelNode* last = nullptr;
    LevelNode* spare = nullptr;
    int64_t changes = 0;     // observations whose value differs from the one before
    LevelNode* recent[kRecentLevels] = {};
    int32_t recent_next = 0;
};

// A level of `c.recent` with the formatted value `value`, or null.
LevelNode* recent_level(const LevelCollector& c, const char* value, size_t width) {
    for (LevelNode* node : c.recent) {
        if (node != nullptr && std::memcmp(level_key(node), value, width) == 0) return node;
    }
    return nullptr;
}

// Puts the formatted CLASS value `value` (`name`: the same in 32 characters) into the set;
// false when no node could be had.
bool collect_level(LevelCollector& c, const char* value, const char* name) {
    ProcState* ps = proc_state();
    const size_t width = static_cast<size_t>(ps->class_fmt_width);
    if (c.last != nullptr && std::memcmp(level_key(c.last), value, width) == 0) return true;
    if (c.spare == nullptr) {
        c.spare = static_cast<LevelNode*>(c.pool->ops->xmalloc(c.pool, static_cast<size_t>(c.node_size), kXmBlock));
        if (c.spare == nullptr) {
            host_mem_shortage(c.node_size);
            txm_raise_rc(kRcOutOfMemory);
            return false;
        }
    }
    LevelNode* found = recent_level(c, value, width);
    if (found == nullptr) {
        std::memcpy(level_key(c.spare), value, width);
        found = static_cast<LevelNode*>(host_set_insert(c.set, c.spare, ps->class_fmt_width, c.key_offset));
        if (found == c.spare) {
            std::memcpy(c.spare->name, name, kNameBytes);
            if (c.count_levels) classify_state()->nlevels += 1;
            c.spare = nullptr;
        }
        c.recent[c.recent_next] = found;
        c.recent_next = (c.recent_next + 1) % kRecentLevels;
    }
    c.last = found;
    c.changes += 1;
    return true;
}

// Whether the raw CLASS value at `raw` (a double, or class_len characters) is missing: a NaN
// (an infinity is a value), or blanks only.
bool class_value_missing(const uint8_t* raw) {
    const ProcState* ps = proc_state();
    if (ps->class_type != kVarNumeric)
        return rt_all_equal_char(' ', reinterpret_cast<const char*>(raw), ps->class_len) != 0;
    double x;
    std::memcpy(&x, raw, sizeof x);
    return std::isnan(x);
}

// A frequency as a count: truncated, saturating at the largest 64-bit integer.
int64_t frequency_count(double f) {
    return f >= 9.2e18 ? INT64_C(9223372036854775807) : static_cast<int64_t>(f);
}

int64_t saturating_add(int64_t a, int64_t b) {
    return a > INT64_C(9223372036854775807) - b ? INT64_C(9223372036854775807) : a + b;
}

// The observation's weight: 1 without WEIGHT, else the value, 0 when missing or not positive.
double observation_weight() {
    ProcState* ps = proc_state();
    double w = 1.0;
    if (ps->weight_num != 0) {
        w = ps->weight_value;
        if (std::isnan(w) || w <= 0.0) w = 0.0;
    }
    ps->weight_value = w;
    return w;
}

// The group's counters while it is read.
struct GroupCounts {
    int64_t used = 0;            // observations used
    int64_t missing_values = 0;  // frequencies of observations with a missing analysis value
    int64_t missing_class = 0;   // frequencies of observations with a missing CLASS value
};

// Ends a group record as unusable after `number`'s entry; the return code rises to 108.
int32_t group_unusable(RawUfile& file, int32_t number) {
    raw_put_message(file, number);
    raw_put_unusable(file);
    txm_raise_rc(kRcBadData);
    return kGroupUnusable;
}

// 172 (a centred value or a mean is too large) or 907 (the centred values are too small) for
// variable i: the group is unusable.
int32_t value_out_of_range(RawUfile& file, int32_t number, int32_t i) {
    const ProcState* ps = proc_state();
    raw_put_name_message(file, number, ps->var_names + static_cast<int64_t>(i) * ps->var_name_width,
                         ps->var_name_width);
    raw_put_unusable(file);
    txm_raise_rc(kRcBadData);
    return kGroupUnusable;
}

// Adds the used observation's values x (centred in place about the first used one) to the
// group's sums; -1 when all is well, else the variable whose value is too large.
int32_t accumulate_totals(double* x, double w, bool first) {
    ProcState* ps = proc_state();
    const int32_t p = ps->nvar;
    if (first) std::memcpy(ps->work_vec1, x, static_cast<size_t>(ps->vec_bytes));
    for (int32_t i = 0; i < p; ++i) x[i] -= ps->work_vec1[i];
    const double bound = w > 1.0 ? kSqrtDoubleMax / std::sqrt(w) : kSqrtDoubleMax;
    for (int32_t i = 0; i < p; ++i) {
        ps->total_sums[i] += w * x[i];
        const double magnitude = std::fabs(x[i]);
        if (magnitude > ps->total_absmeans[i]) {
            ps->total_absmeans[i] = magnitude;
            if (!(magnitude < bound)) return i;
        }
        ps->total_std[i] += w * x[i] * x[i];
    }
    return -1;
}

// The end of a group record: counts, validity, the summary. kGroupSummaryWritten or
// kGroupUnusable.
int32_t finish_group(RawUfile& file, const GroupCounts& counts, const LevelCollector& levels) {
    ProcState* ps = proc_state();
    const int32_t p = ps->nvar;
    if (counts.missing_values > 0) raw_put_count_message(file, kMsgMissingValues, counts.missing_values);
    if (counts.missing_class > 0) raw_put_count_message(file, kMsgMissingClass, counts.missing_class);
    if (ps->freq_used < 2.0 || counts.used == 0) return group_unusable(file, kMsgTooFewObs);
    if (ps->weight_used <= kWeightFloor) return group_unusable(file, kMsgWeightTooSmall);
    const double n = ps->freq_used;
    const double w = ps->weight_used;
    // Values that differ, but only by less than the square root of the smallest normal double,
    // have squares that underflow: the variable would pass for constant, so the group is
    // refused (the mirror of 172). total_absmeans holds the largest centred magnitude here.
    for (int32_t i = 0; i < p; ++i) {
        const double spread = ps->total_absmeans[i];
        if (spread > 0.0 && spread < kSqrtDoubleMin) return value_out_of_range(file, kMsgValuesTooClose, i);
    }
    for (int32_t i = 0; i < p; ++i) {
        const double mean = ps->total_sums[i] / w;
        double css = ps->total_std[i] - ps->total_sums[i] * mean;
        if (css < 0.0) css = 0.0;  // rounding of a constant variable; its deviation is 0
        ps->total_means[i] = mean;
        ps->total_std[i] = std::sqrt(css / (n - 1.0));
    }
    la_axpy(ps->total_means, ps->total_means, ps->work_vec1, p, 1.0);
    const double bound = w > 1.0 ? kDoubleMax / w : kDoubleMax;
    for (int32_t i = 0; i < p; ++i) {
        ps->total_absmeans[i] = rt_fabs(ps->total_means[i]);
        if (ps->total_absmeans[i] > bound) return value_out_of_range(file, kMsgValueTooLarge, i);
    }
    // (changes - levels)(p^2 + p) < used * p, divided by p.
    const int64_t excess = levels.changes - classify_state()->nlevels;
    const int32_t sorted = excess * (static_cast<int64_t>(p) + 1) < counts.used ? 1 : 0;
    raw_put_summary(file, n, w, ps->total_means, ps->total_absmeans, ps->total_std, p, sorted);
    return kGroupSummaryWritten;
}

// Adds observation r of the block to the group's counts, sums and levels (its WEIGHT and FREQ
// values through the bound buffers, which the rules for them read): -1 to go on, else the
// result of the group (kGroupUnusable or kGroupPassStopped).
int32_t summarize_observation(RawUfile& file, GroupCounts& counts, LevelCollector& levels, const ObsBlock& block,
                              int32_t r) {
    ProcState* ps = proc_state();
    if (block.weight != nullptr) ps->weight_value = block.weight[r];
    if (block.freq != nullptr) ps->freq_value = block.freq[r];
    double* x = block.values + static_cast<int64_t>(r) * ps->nvar;
    double w = observation_weight();
    if (w == 0.0) {
        ps->freq_value = 0.0;
        return -1;
    }
    double f = 1.0;
    if (ps->freq_num != 0) {
        f = ps->freq_value;
        if (std::isnan(f) || f < 1.0) return -1;
        if (f < kFreqIntegerLimit) f = static_cast<double>(static_cast<int64_t>(f));
        ps->freq_value = f;
        if (kDoubleMax / f < w) return group_unusable(file, kMsgWeightFreqOverflow);
        w *= f;
        ps->weight_value = w;
    }
    if (rt_has_missing(x, ps->nvar)) {
        counts.missing_values = saturating_add(counts.missing_values, frequency_count(f));
        return -1;
    }
    if (class_value_missing(block.class_raw + r * block.class_raw_stride)) {
        counts.missing_class = saturating_add(counts.missing_class, frequency_count(f));
        return -1;
    }
    ps->freq_used += f;
    ps->weight_used += w;
    counts.used += 1;
    const int32_t too_large = accumulate_totals(x, w, counts.used == 1);
    if (too_large >= 0) return value_out_of_range(file, kMsgValueTooLarge, too_large);
    const char* value = block.class_fmt + r * block.class_fmt_stride;
    const char* name = block.level_names + static_cast<int64_t>(r) * kNameBytes;
    return collect_level(levels, value, name) ? -1 : kGroupPassStopped;
}

// DATA= without a single observation: as a group with no usable observation, return code
// 108 (the run goes on, so the output data sets are defined; they get no row).
void no_observations() {
    const ProcState* ps = proc_state();
    host_msg_issue(kTxmCatalogue, kMsgNoObservations, rt_strip_len(ps->data_name1, 8), ps->data_name1,
                   rt_strip_len(ps->data_member, kDsMemberNameWidth), ps->data_member);
    txm_raise_rc(kRcBadData);
}

// Switches the host output's data-pass attribute on (1) or off (0); nothing under NOPRINT.
void signal_data_pass(int32_t value) {
    const ProcState* ps = proc_state();
    if (ps->opt_noprint || ps->output_object == nullptr) return;
    ObjAttr attr = {};
    attr.id = kAttrDataPass;
    attr.type = kAttrInt;
    attr.value.i = value;
    host_obj_call(ps->output_object, nullptr, kObjOutputState, 1, &attr);
}

// Allocates the level table from the main pool; false after reporting out of memory.
bool allocate_level_table(int32_t nlevels) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    HostPool* pool = ps->main_pool;
    const int64_t n = nlevels;
    int64_t missing = 0;
    auto block = [&](int64_t bytes) -> void* {
        void* b = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
        if (b == nullptr && bytes > 0) missing += bytes;
        return b;
    };
    cs->level_texts = static_cast<char*>(block(n * ps->class_fmt_width));
    cs->level_table = static_cast<ClassLevelEntry*>(block(n * static_cast<int64_t>(sizeof(ClassLevelEntry))));
    cs->level_density = static_cast<double*>(block(n * 8));
    cs->level_posterior = static_cast<double*>(block(n * 8));
    cs->class_level_map = static_cast<int32_t*>(block(n * 4));
    if (missing == 0) return true;
    host_mem_shortage(missing);
    txm_raise_rc(kRcOutOfMemory);
    return false;
}

int32_t leading_blanks(const char* text, int32_t n) {
    int32_t k = 0;
    while (k < n && text[k] == ' ') ++k;
    return k;
}

// The widths of the class values in tables, from the level list; fills level_texts.
// Returns the smallest number of leading blanks of the level names.
int32_t measure_levels(LevelNode* list) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const int32_t width = ps->class_fmt_width;
    int32_t name_blanks = kNameBytes;
    ps->class_lead_blanks = list != nullptr ? width : 0;
    ps->class_text_width = 0;
    int64_t row = 0;
    for (LevelNode* node = list; node != nullptr; node = node->next, ++row) {
        const char* value = level_key(node);
        name_blanks = rt_imin(name_blanks, leading_blanks(node->name, kNameBytes));
        ps->class_text_width = rt_imax(ps->class_text_width, rt_strip_len(value, width));
        ps->class_lead_blanks = rt_imin(ps->class_lead_blanks, leading_blanks(value, width));
        std::memcpy(cs->level_texts + row * width, value, static_cast<size_t>(width));
    }
    ps->class_text_width -= ps->class_lead_blanks;
    return name_blanks;
}

void set_label_widths() {
    ProcState* ps = proc_state();
    const int32_t s = ps->class_text_width;
    int32_t w = rt_imax((s + 2) / 3, 8);
    w = rt_imin(w, 20);
    w = rt_imin(w, s);
    w = rt_imax(w, rt_imin(ps->class_name_len, 8));
    if (ps->class_formatted == 0) w = rt_imax(w, 6);
    if (s <= 12) w = rt_imax(w, s);
    ps->class_label_width = w;
    ps->class_row_label_width = w;
    for (const RowLabel& label : kRowLabels) {
        const char* text = nullptr;
        int32_t length = 0;
        if (host_xkread(kTxmCatalogue, label.number, &text, &length) != 0) length = label.fallback_length;
        ps->class_row_label_width = rt_imax(ps->class_row_label_width, length);
    }
}

// VALIDVARNAME=ANY allows names that start with a blank.
bool names_may_start_blank() {
    char value[8];
    int32_t length = static_cast<int32_t>(sizeof value);
    if (host_option_get("VALIDVARNAME", 12, 0, 0, 0, value, &length, 0, host_context->step->session) != 0)
        return false;
    if (length != 3) length = rt_strip_len(value, length);
    return length == 3 && rt_name_compare(value, 3, "ANY", 3, 0) == 0;
}

// The level names: shifted left by the common leading blanks, leading blanks of character
// values made '_' unless VALIDVARNAME=ANY, then made valid names.
void name_levels(LevelNode* list, int32_t name_blanks) {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const bool underscore = ps->class_type == kVarCharacter && !names_may_start_blank();
    int64_t row = 0;
    for (LevelNode* node = list; node != nullptr; node = node->next, ++row) {
        char* name = node->name;
        if (name_blanks != 0) {
            std::memmove(name, name + name_blanks, static_cast<size_t>(kNameBytes - name_blanks));
            std::memset(name + kNameBytes - name_blanks, ' ', static_cast<size_t>(name_blanks));
        }
        for (int32_t k = 0; underscore && k < kNameBytes && name[k] == ' '; ++k) name[k] = '_';
        host_valid_varname(0, name, kNameBytes);
        std::memcpy(cs->level_table[row].name, name, kNameBytes);
    }
}

// Builds the level table from the collected set. False after reporting out of memory.
bool build_level_table(HostSet** set) {
    ClassifyState* cs = classify_state();
    host_set_to_list(set);
    auto* list = reinterpret_cast<LevelNode*>(*set);
    int32_t nlevels = 0;
    for (LevelNode* node = list; node != nullptr; node = node->next) ++nlevels;
    cs->nlevels = nlevels;
    if (!allocate_level_table(nlevels)) return false;
    const int32_t name_blanks = measure_levels(list);
    set_label_widths();
    name_levels(list, name_blanks);
    return true;
}

// Whether a row of a TYPE= data set names class levels.
bool type_row_gives_levels() {
    const ProcState* ps = proc_state();
    auto is = [ps](const char* word) { return std::memcmp(ps->typevar_value, word, 8) == 0; };
    if (ps->type_code >= 1)
        return is("N       ") || is("MEAN    ") || is("STD     ") || is("SUMWGT  ") || is(ps->type_text);
    if (ps->type_code >= -3) return is("LINEAR  ") || is("QUAD    ");
    return is("MEAN    ") || is("STD     ") || is("RINV    ");
}

}  // namespace

void txm_upcase_type_value() {
    ProcState* ps = proc_state();
    char* type = ps->typevar_value;
    if (host_context->nls != nullptr && host_context->nls->record != nullptr) {
        host_upcase(type, 8);
        return;
    }
    for (int32_t k = 0; k < 8; ++k) type[k] = static_cast<char>(host_context->upcase[static_cast<uint8_t>(type[k])]);
}

int32_t txm_class_missing() {
    const ProcState* ps = proc_state();
    const void* raw =
        ps->class_type == kVarNumeric ? static_cast<const void*>(&ps->class_num_value) : ps->class_raw_buf;
    return class_value_missing(static_cast<const uint8_t*>(raw)) ? 1 : 0;
}

int32_t txm_raw_group_summary(HostSet** set, HostPool* node_pool, int32_t node_size, int32_t key_offset,
                              ObsBlock& block) {
    ProcState* ps = proc_state();
    const int32_t p = ps->nvar;
    RawUfile file{ps->raw_ufile, 0};
    LevelCollector levels{set, node_pool, node_size, key_offset, true};
    GroupCounts counts;
    ps->freq_used = 0.0;
    ps->weight_used = 0.0;
    std::memset(ps->total_sums, 0, static_cast<size_t>(ps->vec_bytes));
    std::memset(ps->total_std, 0, static_cast<size_t>(ps->vec_bytes));
    std::memset(ps->total_absmeans, 0, static_cast<size_t>(ps->vec_bytes));
    for (int32_t i = 0; i < p; ++i) ps->obs_values[i] = rt_host_missing();

    int32_t result = -1;
    while (result < 0 && txm_obs_block_read(block, ps->data_reader) > 0) {
        for (int32_t r = 0; r < block.count && result < 0; ++r)
            result = summarize_observation(file, counts, levels, block, r);
    }
    if (result < 0) result = finish_group(file, counts, levels);
    if (file.status != 0) {
        raw_report_file_failure();
        return kGroupPassStopped;
    }
    return result;
}

int32_t txm_type_group_levels(HostSet** set, HostPool* node_pool, int32_t node_size, int32_t key_offset) {
    ProcState* ps = proc_state();
    LevelCollector levels{set, node_pool, node_size, key_offset, false};
    while (ds_read_next(ps->data_set) != nullptr) {
        ds_bind_fetch(ps->data_reader);
        txm_upcase_type_value();
        if (txm_class_missing() || !type_row_gives_levels()) continue;
        if (!collect_level(levels, ps->class_fmt_buf, ps->class_fmt32)) return 1;
    }
    return 0;
}

int32_t txm_class_level_pass() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    HostPool* pool = host_pool_create(0, 1024, kPoolCreateMain);
    if (pool == nullptr) {
        host_mem_shortage(1024);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    HostSet* set = nullptr;
    cs->nlevels = 0;
    const int32_t node_size = kLevelKeyOffset + ps->class_fmt_width;
    ObsBlock block;
    const bool raw = ps->type_code == kTypeRaw;
    if (raw && !txm_obs_block_init(block, pool, txm_obs_block_rows(), ps->data_reader, kObsLevelNames)) {
        host_pool_delete(pool);
        return 1;
    }
    signal_data_pass(1);
    bool stopped = false;
    int64_t groups = 0;
    while (!stopped && host_by_next(ps->data_set) > 0) {
        ++groups;
        if (ps->type_code != 0) {
            stopped = txm_type_group_levels(&set, pool, node_size, kLevelKeyOffset) != 0;
        } else {
            stopped = txm_raw_group_summary(&set, pool, node_size, kLevelKeyOffset, block) == kGroupPassStopped;
        }
    }
    signal_data_pass(0);
    if (groups == 0) no_observations();
    if (stopped || !build_level_table(&set)) {
        host_pool_delete(pool);
        return 1;
    }
    host_ds_reposition(ps->data_set, 'F');
    if (ps->proc_kind == 'D' && ps->any_class_output) txm_define_output_layouts(0);
    host_pool_delete(pool);
    host_ds_reposition(ps->data_set, 'F');
    if (ps->type_code == 0 && host_ufile_seek(ps->raw_ufile, 0) < 0) {
        raw_report_file_failure();
        return 1;
    }
    return 0;
}

int32_t txm_link_class_levels() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    HostPool* pool = ps->group_pool;
    const int32_t c = ps->nclasses;
    const int32_t width = ps->class_fmt_width;
    const int64_t text_bytes = (static_cast<int64_t>(c) + 2) * static_cast<int64_t>(sizeof(TextHandle));
    int64_t missing = 0;
    auto block = [&](int64_t bytes) -> void* {
        void* b = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
        if (b == nullptr) missing += bytes;
        return b;
    };
    ps->class_fmt_values = static_cast<char*>(block(static_cast<int64_t>(c) * width));
    ps->class_value_texts = static_cast<TextHandle*>(block(text_bytes));
    ps->class_name_texts = static_cast<TextHandle*>(block(text_bytes));
    if (missing != 0) {
        host_mem_shortage(missing);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    const int32_t nlevels = cs->nlevels;
    auto level_of = [&](const char* value, int32_t from) {
        for (int32_t level = from; level < nlevels; ++level) {
            if (std::memcmp(cs->level_texts + static_cast<int64_t>(level) * width, value, static_cast<size_t>(width)) == 0)
                return level;
        }
        return -1;
    };
    int32_t k = 0;
    for (ClassNode* node = ps->class_list; node != nullptr && k < c; node = node->next, ++k) {
        const char* value = class_node_key(node);
        std::memcpy(ps->class_fmt_values + static_cast<int64_t>(node->class_index) * width, value,
                    static_cast<size_t>(width));
        const int32_t level = level_of(value, k);
        if (level >= 0) std::memcpy(node->level_name, cs->level_table[level].name, kNameBytes);
        ps->class_name_texts[k] = host_text_lit(node->level_name, kNameBytes);
        ps->class_value_texts[k] = host_text_lit(value + ps->class_lead_blanks, ps->class_text_width);
    }
    for (int32_t i = 0; i < c && i < nlevels; ++i)
        cs->class_level_map[i] = level_of(ps->class_fmt_values + static_cast<int64_t>(i) * width, i);
    return 0;
}
