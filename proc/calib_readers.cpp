// Readers of the calibration data sets LINEAR, QUAD, MIXED and DISCAL (proc/calib_readers.h).
#include "proc/calib_readers.h"

#include <cmath>
#include <cstring>

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "host/sizes.h"
#include "matrix/zma.h"
#include "proc/class_levels.h"
#include "proc/class_node.h"
#include "proc/linear_functions.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/sscp_pass.h"
#include "proc/stat_readers.h"
#include "proc/txm_messages.h"

namespace {

// Messages of catalogue 190.
constexpr int32_t kMsgQuadAsymmetric = 167;   // (class)
constexpr int32_t kMsgUnknownQuadName = 188;  // (_NAME_)
constexpr int32_t kMsgReservedName = 200;     // (variable, TYPE)
constexpr int32_t kMsgQuadInLinear = 201;
constexpr int32_t kMsgFunctionMissing = 203;  // ("_CONST_" or "_LINEAR_", class)
constexpr int32_t kMsgQuadIncomplete = 310;   // (class)
constexpr int32_t kMsgBadHeader = 318;
constexpr int32_t kMsgNegativePrior = 319;    // (class)
constexpr int32_t kMsgPriorAboveOne = 320;    // (class)
constexpr int32_t kMsgZeroStd = 321;          // (variable, class)
constexpr int32_t kMsgZeroPooledStd = 322;    // (variable)
constexpr int32_t kMsgNoPrior = 340;

constexpr const char* kRinv = "RINV";

ProcState* state() { return proc_state(); }
int32_t nvar() { return proc_settings().nvar; }

void fill(double* x, double value) {
    for (int32_t i = 0; i < nvar(); ++i) x[i] = value;
}

// Ends the group with `number` (inserts as txm_issue_type_message) and return code 108.
int32_t refuse(int32_t number, const char* what, int32_t width, const ClassNode* node) {
    txm_issue_type_message(number, what, width, node);
    txm_raise_rc(kRcBadData);
    return 1;
}

// Ends the group for memory that could not be had (reported by the caller or here).
int32_t out_of_memory(int64_t bytes) {
    if (bytes > 0) host_mem_shortage(bytes);
    txm_raise_rc(kRcOutOfMemory);
    return 1;
}

const char* var_field(int32_t i) {
    int32_t length = 0;
    return txm_var_name(i, &length);
}

bool name_is(const char* word) {
    return rt_name_compare(state()->namevar_value, kNameWidth, word, static_cast<int32_t>(std::strlen(word)), 0) == 0;
}

// Divides element (i, j) of the packed symmetric `matrix` by s_i s_j: an inverse correlation
// matrix becomes the inverse covariance matrix. False when it cannot be brought into memory.
bool divide_by_stds(int32_t matrix, const double* s) {
    if (zmakey(matrix, 'b') != 0) return false;
    double* a = zmawrit(matrix);
    for (int32_t i = 0, k = 0; i < nvar(); ++i) {
        for (int32_t j = 0; j <= i; ++j, ++k) a[k] /= s[i] * s[j];
    }
    zmakey(matrix, 'u');
    return true;
}

// ---- LINEAR, QUAD and MIXED ----

void prepare_function_node(ClassNode* node) {
    const ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const double missing = rt_host_missing();
    node->linear_const = node->prior = missing;
    node->cov_rank = 0;
    fill(node->linear_coef, missing);
    if (settings.pool_code != kPoolYes) zmascop(node->inv_matrix, missing, 'c', ps->tsscp_matrix);
}

// An analysis variable that bears a row name of the functions (compared byte for byte).
bool reserved_variable_name() {
    const ProcState& settings = proc_settings();
    for (int32_t k = 0; k < settings.nvar; ++k) {
        const char* name = var_field(k);
        const int32_t length = rt_strip_len(name, settings.var_name_width);
        const bool reserved = (length == 8 && std::memcmp(name, "_LINEAR_", 8) == 0) ||
                              (length == 7 && std::memcmp(name, "_CONST_", 7) == 0);
        if (!reserved) continue;
        host_msg_issue(kTxmCatalogue, kMsgReservedName, length, name, rt_strip_len(settings.type_text, 8),
                       settings.type_text);
        txm_raise_rc(kRcBadData);
        return true;
    }
    return false;
}

// One PRIOR, LINEAR or QUAD row of a class; 1 when the group ends.
int32_t read_function_row(ClassNode* node) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    // Under POOL=TEST a row typed QUAD, the functions' own rows too, asks for the within-class
    // criterion, which then needs every class's matrix (message 310 for one without it).
    if (settings.pool_code == kPoolTest && txm_type_is("QUAD    ")) txm_set_pooling(TxmPooling::kWithinClass);
    if (txm_type_is("PRIOR   ")) {
        node->prior = ps->obs_values[0];
    } else if (name_is("_CONST_")) {
        node->linear_const = ps->obs_values[0];
    } else if (name_is("_LINEAR_")) {
        txm_copy_row(node->linear_coef);
    } else if (txm_type_is("QUAD    ")) {
        if (settings.type_code == kTypeLinear) return refuse(kMsgQuadInLinear, nullptr, 0, nullptr);
        const int32_t r = txm_find_name_row();
        if (r == settings.nvar) return refuse(kMsgUnknownQuadName, ps->namevar_value, kNameWidth, nullptr);
        if (settings.pool_code != kPoolYes) node->cov_rank = txm_store_matrix_row(r, node->cov_rank, node->inv_matrix);
    }
    return 0;
}

int32_t read_function_group(TypeRowClasses& classes) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    while (ds_read_next(settings.data_set) != nullptr) {
        ds_bind_fetch(settings.data_reader);
        txm_upcase_type_value();
        if (txm_class_missing() || rt_has_missing(ps->obs_values, settings.nvar)) continue;
        if (!txm_type_is("LINEAR  ") && !txm_type_is("QUAD    ") && !txm_type_is("PRIOR   ")) continue;
        ClassNode* node = txm_type_row_node(classes);
        if (node == nullptr) return out_of_memory(0);
        if (read_function_row(node) != 0) return 1;
    }
    return 0;
}

// 1 after message 312 when the priors of the classes do not add up to a positive number:
// no observation could be classified.
int32_t refuse_unusable_priors() {
    double sum = 0.0;
    for (const ClassNode* node = state()->class_list; node != nullptr; node = node->next) sum += node->prior;
    return sum > kTxmEpsilon ? 0 : refuse(kMsgPriorsUnusable, nullptr, 0, nullptr);
}

// Each class complete; 1 when the group ends. A class whose prior is not above the tolerance
// is never scored, so its constant (left missing by the writer) may be missing or absent; a
// negative prior, or priors that are all 0, classify nothing and end the group.
int32_t check_functions() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (std::isnan(node->prior)) return refuse(kMsgNoPrior, nullptr, 0, nullptr);
        if (node->prior < 0.0) return refuse(kMsgNegativePrior, nullptr, 0, node);
        if (std::isnan(node->linear_const) && node->prior > kTxmEpsilon)
            return refuse(kMsgFunctionMissing, "_CONST_ ", 8, node);
        if (rt_has_missing(node->linear_coef, settings.nvar)) return refuse(kMsgFunctionMissing, "_LINEAR_", 8, node);
        if (ps->not_pooled) {
            if (txm_matrix_has_missing(node->inv_matrix)) return refuse(kMsgQuadIncomplete, nullptr, 0, node);
            if (node->cov_rank == -1) {
                txm_issue_type_message(kMsgQuadAsymmetric, nullptr, 0, node);
                node->cov_rank = 0;
            }
        }
        node->class_index = ps->nclasses++;
    }
    if (ps->nclasses < 2) return refuse(kMsgTooFewClasses, nullptr, 0, nullptr);
    return refuse_unusable_priors();
}

// The pooled functions by class index, as the classifier reads them.
int32_t copy_pooled_functions() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar, c = ps->nclasses;
    HostPool* pool = ps->group_pool;
    const int64_t coef_bytes = size_product(sizeof(double), p, c), const_bytes = size_of_array<double>(c);
    cs->lin_coef = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(coef_bytes), kXmBlock));
    cs->lin_const = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(const_bytes), kXmBlock));
    if (cs->lin_coef == nullptr || cs->lin_const == nullptr) return out_of_memory(size_sum(coef_bytes, const_bytes));
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t k = node->class_index;
        cs->lin_const[k] = node->linear_const;
        std::memcpy(cs->lin_coef + static_cast<int64_t>(k) * p, node->linear_coef, static_cast<size_t>(ps->vec_bytes));
    }
    return 0;
}

// ---- DISCAL ----

struct DiscalRows {
    TypeRowClasses classes;
    int32_t k = 0;  // the next RINV row: 0 after a class's MEAN row or the pooled STD row
};

void prepare_discal_node(ClassNode* node) {
    txm_clear_node_statistics(node);
    zmareps(node->inv_matrix, rt_host_missing(), 0, nvar(), 0, nvar(), 's');
}

void prepare_discal_group() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const double missing = rt_host_missing();
    txm_set_class_list(nullptr);
    ps->class_cursor = nullptr;
    ps->weight_num = 0;
    ps->weight_used = ps->freq_used = missing;
    ps->standardized = 0;
    std::memset(ps->std_scaled, 0, sizeof(int32_t) * static_cast<size_t>(settings.nvar));
    fill(ps->total_sums, 0.0);
    fill(ps->total_std, missing);
    fill(ps->pooled_std, missing);
    fill(ps->total_means, missing);
    zmareps(ps->pooled_inverse_matrix, missing, 0, settings.nvar, 0, settings.nvar, 's');
    ps->cov_rank_last = 0;  // the pooled asymmetry flag starts clear in every group
}

// The class count of the header's _LNDET_, rounded; 0 when it is missing or out of range
// (txm_check_discal counts the classes anyway).
int32_t header_class_count(double v) {
    if (!(rt_fabs(v) < INT32_MAX)) return 0;
    return static_cast<int32_t>(std::lround(v));
}

// The header row: pooled or not, equal or proportional priors. False (318) when the first
// row is no header.
bool read_discal_header() {
    struct Header {
        const char* type;
        uint8_t pooled, priors_equal;
    };
    static constexpr Header kHeaders[] = {
        {"PLEQ    ", 1, 1}, {"PLPR    ", 1, 0}, {"NOEQ    ", 0, 1}, {"NOPR    ", 0, 0}};
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    if (ds_read_next(settings.data_set) == nullptr) return false;
    ds_bind_fetch(settings.data_reader);
    txm_upcase_type_value();
    for (const Header& h : kHeaders) {
        if (!txm_type_is(h.type)) continue;
        txm_set_pooling(h.pooled ? TxmPooling::kPooled : TxmPooling::kWithinClass);
        ps->opt_priors_equal = h.priors_equal;
        ps->nclasses = header_class_count(ps->lndet_value);
        return true;
    }
    return false;
}

// One MEAN, STD or RINV row of a class (`node`) or of the pooled block (null). RINV rows are
// placed by position: the counter restarts at a class's MEAN row and at the pooled STD row.
void read_discal_row(ClassNode* node, DiscalRows& rows) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    if (txm_type_is("RINV    ")) {
        if (rows.k < settings.nvar && node != nullptr) {
            node->cov_rank = txm_store_matrix_row(rows.k, node->cov_rank, node->inv_matrix);
        } else if (rows.k < settings.nvar) {
            ps->cov_rank_last = txm_store_matrix_row(rows.k, ps->cov_rank_last, ps->pooled_inverse_matrix);
        }
        ++rows.k;
    } else if (txm_type_is("STD     ")) {
        txm_copy_row(node != nullptr ? node->stds : ps->pooled_std);
        if (node == nullptr) rows.k = 0;
    } else if (node != nullptr) {  // MEAN
        txm_copy_row(node->means);
        node->prior = ps->prior_value;
        node->log_det = ps->lndet_value;
        rows.k = 0;
    }
}

// The standard deviations of the criterion: 0 gives `zero`, negative `negative`.
int32_t check_stds(const double* s, int32_t zero, int32_t negative, const ClassNode* node) {
    const ProcState& settings = proc_settings();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        if (s[i] == 0.0) return refuse(zero, var_field(i), settings.var_name_width, node);
        if (s[i] < 0.0) return refuse(negative, var_field(i), settings.var_name_width, node);
    }
    return 0;
}

// One class: means, prior, and under the class criterion its STD and RINV rows.
int32_t check_discal_class(ClassNode* node) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    if (rt_has_missing(node->means, settings.nvar)) return refuse(kMsgRowMissing, "MEAN", -1, node);
    if (std::isnan(node->prior)) return refuse(kMsgRowMissing, "_PRIOR_", -1, node);
    if (!settings.opt_priors_equal) {
        // _PRIOR_ holds 2 ln(prior).
        node->log_prior = node->prior / 2.0;
        node->prior = rt_exp(node->log_prior);
        if (node->prior > 1.0) return refuse(kMsgPriorAboveOne, nullptr, 0, node);
    } else if (node->prior < 0.0) {
        return refuse(kMsgNegativePrior, nullptr, 0, node);
    }
    if (!ps->not_pooled) return 0;
    if (rt_has_missing(node->stds, settings.nvar)) return refuse(kMsgRowMissing, "STD", -1, node);
    if (check_stds(node->stds, kMsgZeroStd, kMsgNegativeStd, node) != 0) return 1;
    if (txm_matrix_has_missing(node->inv_matrix)) return refuse(kMsgClassIncomplete, kRinv, -1, node);
    if (node->cov_rank == -1) {
        txm_issue_type_message(kMsgClassAsymmetric, kRinv, -1, node);
        node->cov_rank = 0;
    }
    return 0;
}

int32_t check_discal_pooled() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    if (rt_has_missing(ps->pooled_std, settings.nvar)) return refuse(kMsgPooledStdMissing, nullptr, 0, nullptr);
    if (check_stds(ps->pooled_std, kMsgZeroPooledStd, kMsgNegativePooledStd, nullptr) != 0) return 1;
    if (txm_matrix_has_missing(ps->pooled_inverse_matrix))
        return refuse(kMsgPooledIncomplete, kRinv, -1, nullptr);
    if (ps->cov_rank_last < 0) txm_issue_type_message(kMsgPooledAsymmetric, kRinv, -1, nullptr);
    return 0;
}

// Pooled: the inverse covariance matrix and the linear functions, from the means with their
// relative zeros (|m_i| <= eps pstd_i counts as 0).
int32_t discal_pooled_functions() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar, c = ps->nclasses;
    const int64_t coef_bytes = size_product(sizeof(double), p, c), const_bytes = size_of_array<double>(c);
    HostPool* heap = host_context->heap_pool;
    HostPool* pool = ps->group_pool;
    auto* work = static_cast<double*>(heap->ops->xmalloc(heap, static_cast<size_t>(coef_bytes), kXmBlockZeroed));
    cs->lin_coef = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(coef_bytes), kXmBlock));
    cs->lin_const = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(const_bytes), kXmBlockZeroed));
    const bool had = work != nullptr && cs->lin_coef != nullptr && cs->lin_const != nullptr &&
                     divide_by_stds(ps->pooled_inverse_matrix, ps->pooled_std);
    if (had) {
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            for (int32_t i = 0; i < p; ++i) {
                if (rt_fabs(node->means[i]) <= kTxmEpsilon * ps->pooled_std[i]) node->means[i] = 0.0;
            }
        }
        // The functions of the pooled criterion (log prior only under PLPR). With
        // standardized 0 and total_std missing they take the means just as they stand.
        txm_linear_functions(work);
    }
    if (work != nullptr) heap->ops->xfree(heap, work, 0, kXmFreeFlags);
    return had ? 0 : out_of_memory(size_sum(coef_bytes, coef_bytes, const_bytes));
}

// Class criterion: the class inverse covariance and the constant -log|S_c| / 2 (+ log prior).
int32_t discal_class_functions() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        node->linear_const = -0.5 * node->log_det;
        if (!settings.opt_priors_equal) node->linear_const += node->log_prior;
        if (!divide_by_stds(node->inv_matrix, node->stds)) return out_of_memory(ps->packed_bytes);
    }
    return 0;
}

}  // namespace

int32_t txm_read_function_rows() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    if (reserved_variable_name()) return 1;
    txm_set_class_list(nullptr);
    ps->class_cursor = nullptr;
    TypeRowClasses classes;
    classes.prepare = prepare_function_node;
    const int32_t read = read_function_group(classes);
    ps->nclasses = 0;
    txm_type_row_classes_end(classes);
    if (read != 0 || check_functions() != 0) return 1;
    if (settings.pool_code == kPoolTest && !ps->not_pooled) txm_set_pooling(TxmPooling::kPooled);
    return ps->pooled ? copy_pooled_functions() : 0;
}

int32_t txm_read_discal_rows() {
    const ProcState& settings = proc_settings();
    prepare_discal_group();
    if (!read_discal_header()) return refuse(kMsgBadHeader, nullptr, 0, nullptr);
    DiscalRows rows;
    rows.classes.prepare = prepare_discal_node;
    int32_t result = 0;
    while (result == 0 && ds_read_next(settings.data_set) != nullptr) {
        ds_bind_fetch(settings.data_reader);
        txm_upcase_type_value();
        if (!txm_type_is("MEAN    ") && !txm_type_is("STD     ") && !txm_type_is("RINV    ")) continue;
        ClassNode* node = nullptr;
        if (!txm_class_missing() && (node = txm_type_row_node(rows.classes)) == nullptr) {
            result = out_of_memory(0);
            break;
        }
        read_discal_row(node, rows);
    }
    txm_type_row_classes_end(rows.classes);
    return result;
}

int32_t txm_check_discal() {
    ProcState* ps = state();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (check_discal_class(node) != 0) return 1;
    }
    if (ps->pooled && check_discal_pooled() != 0) return 1;
    ps->nclasses = 0;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) node->class_index = ps->nclasses++;
    if (ps->nclasses < 2) return refuse(kMsgTooFewClasses, nullptr, 0, nullptr);
    if (refuse_unusable_priors() != 0) return 1;
    classify_state()->sum_ncols = ps->nclasses;
    return ps->pooled ? discal_pooled_functions() : discal_class_functions();
}
