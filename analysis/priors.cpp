// Prior probabilities (see priors.h).
//
// A PRIORS value is matched against the formatted class values in two ways: a value longer
// than the formatted width is compared with the whole formatted value; otherwise both sides are
// left-justified and compared at equal length, then, when nothing matched, upper-cased and
// compared again. Every match counts; so does a class that already took an earlier value, so
// a class named twice is refused like a value matching two classes.
#include "analysis/priors.h"

#include <cstring>

#include "analysis/class_tables.h"
#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

constexpr int32_t kMsgPriorMatchesMany = 160;  // value matches several classes, or a class twice
constexpr int32_t kMsgPriorNotPositive = 202;  // a prior not above the tolerance, or missing
constexpr int32_t kMsgPriorsRescaled = 204;    // the priors do not sum to 1
constexpr int32_t kMsgPriorNoClass = 228;      // value matches no class

void upcase(char* text, int32_t n) {
    if (host_context->nls != nullptr) {
        host_upcase(text, n);
        return;
    }
    for (int32_t i = 0; i < n; ++i) text[i] = static_cast<char>(host_context->upcase[static_cast<uint8_t>(text[i])]);
}

void* pool_block(HostPool* pool, int32_t bytes) {
    return pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
}

// The class nodes, in list order, and one "prior taken" byte per class index.
struct ListMatch {
    char* buffer;    // the value being matched, `width` characters
    int32_t width;   // max(class_fmt_width, the longest value)
    uint8_t* taken;  // per class index: the class took a value
};

void take(ClassNode* node, ListMatch& m, double probability, int32_t& count) {
    count += m.taken[node->class_index] ? 2 : 1;
    if (!m.taken[node->class_index]) node->prior = probability;
    m.taken[node->class_index] = 1;
}

// A value longer than the formatted width, against whole formatted values; the search
// ends at the first match. True when a class matched.
bool match_whole(ListMatch& m, double probability, int32_t& count) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (std::memcmp(m.buffer, txm_class_key(node), static_cast<size_t>(settings.class_fmt_width)) == 0) {
            take(node, m, probability, count);
            return true;
        }
    }
    return false;
}

// Left-justified values of equal length, then upper-cased when nothing matched.
void match_justified(ListMatch& m, double probability, int32_t& count) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t length = rt_justify(m.buffer, m.width, 'L');
    for (int pass = 0; pass < 2 && count == 0; ++pass) {
        if (pass == 1) upcase(m.buffer, length);
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            char* work = ps->level_work;
            std::memcpy(work, txm_class_key(node), static_cast<size_t>(settings.class_fmt_width));
            const int32_t n = rt_justify(work, settings.class_fmt_width, 'L');
            if (pass == 1) upcase(work, n);
            if (n == length && std::memcmp(work, m.buffer, static_cast<size_t>(n)) == 0) {
                take(node, m, probability, count);
            }
        }
    }
}

// Checks the list priors; false ends the group (unusable priors).
bool check_list_priors() {
    const ProcState* ps = proc_state();
    double sum = 0;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (!(node->prior > kTxmEpsilon)) {
            int32_t length = 0;
            const char* value = txm_class_insert(node, &length);
            host_msg_issue(kTxmCatalogue, kMsgPriorNotPositive, length, value);
            txm_raise_rc(kRcWarning);
        }
        sum += node->prior;
    }
    // A missing prior makes the sum missing: such priors are as unusable as a sum of 0.
    if (!(sum > kTxmEpsilon)) {
        host_msg_issue(kTxmCatalogue, kMsgPriorsUnusable);
        txm_raise_rc(kRcBadData);
        return false;
    }
    if (rt_fabs(sum - 1.0) > kTxmEpsilon) {
        host_msg_issue(kTxmCatalogue, kMsgPriorsRescaled);
        txm_raise_rc(kRcWarning);
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) node->prior /= sum;
    }
    return true;
}

// The CLASS value of a class row, or of a total row when node is null.
void class_value(const ClassNode* node) {
    if (node != nullptr) {
        txm_outstat_class_of(node);
    } else {
        txm_outstat_class_missing();
    }
}

// The class means in the data's units; a result within the tolerance of 0 (relative to the
// weight-normalised deviation) is written as 0.
void fill_class_means(const ClassNode* node) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const double norm = txm_group_weight_norm();
    double* row = txm_outstat_values();
    for (int32_t j = 0; j < settings.nvar; ++j) {
        double mean = node->means[j] * txm_data_scale(j);
        if (ps->standardized) mean += ps->total_means[j];
        row[j] = rt_fabs(mean) <= kTxmEpsilon * ps->total_std[j] * norm ? 0.0 : mean;
    }
}

void write_row(const ClassNode* node) {
    const ClassifyState& classify = classify_settings();
    class_value(node);
    txm_write_outstat_row(classify.outstat_set, classify.outstat_layout);
}

void write_outstat_rows() {
    const ProcState* ps = proc_state();
    txm_outstat_name(nullptr, 0);
    txm_outstat_type("N");
    txm_outstat_fill(ps->freq_used);
    write_row(nullptr);
    for (const ClassNode* node = ps->class_list; node != nullptr && !ps->pooled_only; node = node->next) {
        txm_outstat_fill(node->freq_sum);
        write_row(node);
    }
    if (ps->weight_num != 0) {
        txm_outstat_type("SUMWGT");
        txm_outstat_fill(ps->weight_used);
        write_row(nullptr);
        for (const ClassNode* node = ps->class_list; node != nullptr && !ps->pooled_only; node = node->next) {
            txm_outstat_fill(node->weight_sum);
            write_row(node);
        }
    }
    txm_outstat_type("MEAN");
    std::memcpy(txm_outstat_values(), ps->total_means, static_cast<size_t>(ps->vec_bytes));
    write_row(nullptr);
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        fill_class_means(node);
        write_row(node);
    }
    txm_outstat_type("PRIOR");
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        txm_outstat_fill(node->prior);
        write_row(node);
    }
}

}  // namespace

int32_t txm_priors_list() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const StatementValues* values = ps->parsed_statement->values;
    HostParseList* list = const_cast<HostParseList*>(&values->priors);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) node->prior = rt_host_missing();

    const int32_t n = host_parse_list_count(list);
    int32_t width = settings.class_fmt_width;
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        const char* text = host_parse_list_item(list, i, &length);
        width = rt_imax(width, rt_strip_len(text, length));
    }
    ListMatch m;
    m.width = width;
    m.buffer =
        width == settings.class_fmt_width ? ps->class_fmt_buf : static_cast<char*>(pool_block(ps->node_pool, width));
    m.taken = static_cast<uint8_t*>(pool_block(ps->node_pool, rt_imax(ps->nclasses, 1)));

    for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        const char* text = host_parse_list_item(list, i, &length);
        const int32_t stripped = rt_strip_len(text, length);
        const double probability = values->priors_probabilities[i];
        rt_copy_pad(text, stripped, m.buffer, width);
        int32_t count = 0;
        if (stripped <= settings.class_fmt_width || !match_whole(m, probability, count)) {
            match_justified(m, probability, count);
        }
        if (count == 1) continue;
        rt_copy_pad(text, stripped, m.buffer, width);
        const int32_t shown = rt_justify(m.buffer, width, 'L');
        if (count == 0) {
            host_msg_issue(kTxmCatalogue, kMsgPriorNoClass, shown, m.buffer);
            txm_raise_rc(kRcWarning);
            continue;
        }
        host_msg_issue(kTxmCatalogue, kMsgPriorMatchesMany, shown, m.buffer);
        txm_raise_rc(kRcBadData);
        return 1;
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (!m.taken[node->class_index]) node->prior = 0.0;
    }
    return 0;
}

int32_t txm_prior_probabilities() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (settings.opt_priors_list) {
        if (txm_priors_list() > 0) return 1;
        if (!check_list_priors()) return 1;
    } else {
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            node->prior = settings.opt_priors_prop ? node->freq_sum / ps->freq_used : 1.0 / ps->nclasses;
        }
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        node->log_prior = node->prior > kTxmEpsilon ? rt_safe_log(node->prior) : rt_host_missing();
    }
    if (txm_printing()) {
        txm_counts_table();
        txm_levels_table();
    }
    if (classify_settings().outstat_set != nullptr) write_outstat_rows();
    return 0;
}
