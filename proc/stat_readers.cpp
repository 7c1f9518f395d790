// Readers of DATA= of TYPE=SSCP, CSSCP, COV and CORR (proc/stat_readers.h), and the pieces
// that the readers of calibration data sets (proc/calib_readers.h) share with them.
//
// Reading keeps every row as it stands (class vectors and matrices start full of missing
// values, so an incomplete one shows); finishing converts each class matrix to a corrected
// SSCP (CORR -> COV through the STD row, COV -> CSSCP through n_c - 1, SSCP corrected to the
// class mean), applies the relative-zero rules, and builds the group matrices.
#include "proc/stat_readers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma.h"
#include "proc/class_levels.h"
#include "proc/class_node.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/sscp_pass.h"
#include "proc/txm_messages.h"

namespace {

constexpr double kCorrelationLimit = 1.000000000000111;  // a larger |r| is no correlation
constexpr double kPooledDiagonalTolerance = 0.0001;      // how far a PCORR diagonal may miss 1
// What correcting an SSCP to the class mean may leave of rounding, relative to the uncorrected
// elements: a few roundings of 2^-53 each.
constexpr double kSscpCorrectionRounding = 16 * 0x1p-53;

// Messages of catalogue 190.
constexpr int32_t kMsgCountsDiffer = 186;        // (row name, class)
constexpr int32_t kMsgCountBelowOne = 187;       // ("N", class)
constexpr int32_t kMsgNegativeDiagonal = 190;    // (kind, class)
constexpr int32_t kMsgCorrelationTooLarge = 192; // (class)
constexpr int32_t kMsgCorrelationDiagonal = 193; // (class)
constexpr int32_t kMsgOptionNeedsClasses = 194;  // (statistic, TYPE, option of the TYPE, option)
constexpr int32_t kMsgPooledDiagonal = 198;
constexpr int32_t kMsgPooledOnly = 199;          // (TYPE)
constexpr int32_t kMsgUnclassedRows = 943;       // (rows, "_TYPE_ rows, ..."): rows without a class value not used

ProcState* state() { return proc_state(); }
int32_t nvar() { return proc_settings().nvar; }

void fill(double* x, double value) {
    for (int32_t i = 0; i < nvar(); ++i) x[i] = value;
}

// The name field (var_name_width characters) of analysis variable i.
const char* var_field(int32_t i) {
    int32_t length = 0;
    return txm_var_name(i, &length);
}

double& element(double* packed, int32_t i, int32_t j) { return packed[la_packed_index(i, j)]; }

// Ends the group with `number` (inserts as txm_issue_type_message) and return code 108.
bool refuse(int32_t number, const char* what, int32_t width, const ClassNode* node) {
    txm_issue_type_message(number, what, width, node);
    txm_raise_rc(kRcBadData);
    return false;
}
bool refuse_for_type(int32_t number, const ClassNode* node) { return refuse(number, state()->type_text, 8, node); }

// The elements of a matrix bolted in memory (unlock with 'u'); null, with return code 116,
// when it cannot be brought in.
double* bolted(int32_t matrix) {
    if (zmakey(matrix, 'b') == 0) return zmawrit(matrix);
    host_mem_shortage(proc_state()->packed_bytes);
    txm_raise_rc(kRcOutOfMemory);
    return nullptr;
}

// ---- reading ----

// The rows of a group without a class value, by upper-cased _TYPE_ in the order first seen:
// how many were read, and how many of them the group's pooled rows took (they count only when
// the group turns out to have no class matrices).
struct UnclassedRows {
    static constexpr int32_t kTypes = 32;  // _TYPE_ values counted one by one; the rest together
    char types[kTypes][8] = {};
    int64_t read[kTypes + 1] = {};  // the last entry: every other _TYPE_ value
    int64_t pooled[kTypes + 1] = {};
    int32_t count = 0;

    // The entry of the row's _TYPE_.
    int32_t entry() {
        const char* type = state()->typevar_value;
        int32_t k = 0;
        while (k < count && std::memcmp(types[k], type, 8) != 0) ++k;
        if (k == count && count < kTypes) std::memcpy(types[count++], type, 8);
        return k;
    }
    void add(bool taken_as_pooled) {
        const int32_t k = entry();
        ++read[k];
        if (taken_as_pooled) ++pooled[k];
    }
    int64_t left_out(int32_t k) const { return read[k] - (state()->pooled_only ? pooled[k] : 0); }
};

struct SscpRows {
    TypeRowClasses classes;
    int32_t pooled_flag = 0;  // asymmetry flag of the pooled matrix
    UnclassedRows unclassed;
};

void prepare_node(ClassNode* node) {
    txm_clear_node_statistics(node);
    zmascop(node->cssp_matrix, rt_host_missing(), 'c', node->cssp_matrix);
}

void prepare_group() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const double missing = rt_host_missing();
    ps->pooled_only = 1;
    txm_set_class_list(nullptr);
    ps->class_cursor = nullptr;
    ps->weight_num = 0;  // from here on: the class weight sums differ from the frequency sums
    ps->weight_used = ps->freq_used = 0.0;
    ps->standardized = 0;
    fill(ps->total_sums, 0.0);
    std::memset(ps->std_scaled, 0, sizeof(int32_t) * static_cast<size_t>(settings.nvar));
    fill(ps->pooled_std, missing);
    fill(ps->total_std, missing);
    fill(ps->total_means, missing);
    zmascop(ps->psscp_matrix, missing, 'c', ps->tsscp_matrix);
    ps->tsscp_kind = ps->psscp_kind = settings.type_code;
}

bool is_own_type() { return std::memcmp(state()->typevar_value, state()->type_text, 8) == 0; }

bool names_intercept() {
    const char* name = state()->namevar_value;
    return rt_name_compare(name, kNameWidth, "Intercept", 9, 0) == 0 || rt_name_compare(name, kNameWidth, "INTERCEP", 8, 0) == 0;
}

// The value of an N or SUMWGT row: its first non-missing value (missing when it has none).
// Values that differ from it draw note 186 and are not used.
double count_value(const char* row_name, const ClassNode* node) {
    const ProcState* ps = state();
    const ProcState& settings = proc_settings();
    double v = rt_host_missing();
    bool differ = false;
    for (int32_t j = 0; j < settings.nvar; ++j) {
        const double x = ps->obs_values[j];
        if (std::isnan(x)) continue;
        if (std::isnan(v)) {
            v = x;
        } else if (rt_fabs(x - v) > kTxmEpsilon * std::max(rt_fabs(x), rt_fabs(v))) {
            differ = true;
        }
    }
    if (differ) txm_issue_type_message(kMsgCountsDiffer, row_name, -1, node);
    return v;
}

bool class_row_wanted() {
    return txm_type_is("N       ") || txm_type_is("SUMWGT  ") || txm_type_is("MEAN    ") || txm_type_is("STD     ") ||
           is_own_type();
}

// One row with a class value; false when the group ends.
bool read_class_row(ClassNode* node) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    if (txm_type_is("N       ")) {
        double n = count_value("N", node);
        if (n < 1.0) return refuse(kMsgCountBelowOne, "N", -1, node);
        if (n < kFreqIntegerLimit) n = std::trunc(n);
        node->freq_sum = n;
    } else if (txm_type_is("SUMWGT  ")) {
        ps->weight_num = 1;
        const double w = count_value("SUMWGT", node);
        if (w <= kWeightFloor) return refuse(kMsgClassWeightTooSmall, nullptr, 0, node);
        node->weight_sum = w;
    } else if (txm_type_is("MEAN    ")) {
        txm_copy_row(node->means);
    } else if (txm_type_is("STD     ")) {
        if (settings.type_code == kTypeCorr) txm_copy_row(node->stds);
    } else {
        ps->pooled_only = 0;
        if (settings.type_code == kTypeSscp && names_intercept()) {
            node->weight_sum = ps->intercept_value;
            txm_copy_row(node->sums);
            return true;
        }
        const int32_t r = txm_find_name_row();
        if (r < settings.nvar) node->cov_rank = txm_store_matrix_row(r, node->cov_rank, node->cssp_matrix);
    }
    return true;
}

// One row without a class value, while the group has shown no class matrix row; whether it
// is one of the group's pooled rows.
bool read_pooled_row(SscpRows& rows) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const int32_t type = settings.type_code;
    if (type == kTypeCorr && txm_type_is("PSTD    ")) {
        txm_copy_row(ps->pooled_std);
        return true;
    }
    const bool matrix_row = (type == kTypeCorr && txm_type_is("PCORR   ")) ||
                            (type == kTypeCov && txm_type_is("PCOV    ")) ||
                            (type == kTypeCsscp && txm_type_is("PSSCP   "));
    if (!matrix_row) return false;
    const int32_t r = txm_find_name_row();
    if (r >= settings.nvar) return false;
    rows.pooled_flag = txm_store_matrix_row(r, rows.pooled_flag, ps->psscp_matrix);
    return true;
}

// A note on the rows without a class value that the group does not use: their number, and how
// many of each _TYPE_ (the raw pass says as much of observations without a class).
void report_unclassed(const UnclassedRows& rows) {
    int64_t total = 0;
    std::string by_type;
    const auto add = [&](std::string_view type, int64_t n) {
        if (n <= 0) return;
        total += n;
        by_type += (by_type.empty() ? "" : ", ") + std::string(type) + " " + std::to_string(n);
    };
    for (int32_t k = 0; k < rows.count; ++k) {
        add({rows.types[k], static_cast<size_t>(rt_strip_len(rows.types[k], 8))}, rows.left_out(k));
    }
    add("other _TYPE_ values", rows.left_out(UnclassedRows::kTypes));
    if (total == 0) return;
    host_msg_issue(kTxmCatalogue, kMsgUnclassedRows, static_cast<long long>(total), static_cast<int32_t>(by_type.size()),
                   by_type.c_str());
}

// The rows of the group; false when it ends.
bool read_rows(SscpRows& rows) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    while (ds_read_next(settings.data_set) != nullptr) {
        ds_bind_fetch(settings.data_reader);
        txm_upcase_type_value();
        if (txm_class_missing()) {
            rows.unclassed.add(ps->pooled_only && read_pooled_row(rows));
            continue;
        }
        if (!class_row_wanted()) continue;
        ClassNode* node = txm_type_row_node(rows.classes);
        if (node == nullptr) {
            txm_raise_rc(kRcOutOfMemory);
            return false;
        }
        if (!read_class_row(node)) return false;
    }
    return true;
}

// An SSCP class matrix corrected to its class mean: means = sums / W_c, A -= W_c m m'. The
// correction loses about 2^-53 of the uncorrected elements (nearly all of which is W_c m_i m_j
// when the means are large against the spread): what it leaves within a small multiple of that
// rounding, sqrt(U_ii U_jj), is 0, and such a diagonal zeroes its row and column. A diagonal
// below that is a negative variance, refused later.
bool correct_sscp(ClassNode* node) {
    const int32_t p = nvar();
    if (std::isnan(node->weight_sum) || rt_has_missing(node->sums, p))
        return refuse(kMsgRowMissing, "Intercept", -1, node);
    if (txm_matrix_has_missing(node->cssp_matrix)) return refuse_for_type(kMsgClassIncomplete, node);
    const double w = node->weight_sum;
    if (w <= kWeightFloor) return refuse(kMsgClassWeightTooSmall, nullptr, 0, node);
    for (int32_t i = 0; i < p; ++i) node->means[i] = node->sums[i] / w;
    double* a = bolted(node->cssp_matrix);
    if (a == nullptr) return false;
    double* root = state()->work_vec1;  // square roots of the uncorrected diagonal
    for (int32_t i = 0; i < p; ++i) root[i] = std::sqrt(rt_fabs(element(a, i, i)));
    la_sym_rank1(node->means, p, -w, a);
    for (int32_t i = 0; i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
            if (!(rt_fabs(element(a, i, j)) <= kSscpCorrectionRounding * root[i] * root[j])) continue;
            if (j == i) {
                txm_zero_row_col(a, p, i);
            } else {
                element(a, i, j) = 0.0;
            }
        }
    }
    zmakey(node->cssp_matrix, 'u');
    node->matrix_kind = kTypeCsscp;
    return true;
}

// Counts, weights and sums of one class; false when the group ends.
bool finish_class_counts(ClassNode* node) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    if (rt_has_missing(node->means, p)) return refuse(kMsgRowMissing, "MEAN", -1, node);
    const double n = node->freq_sum;
    if (std::isnan(n)) return refuse(kMsgRowMissing, "N", -1, node);
    node->freq_df = n - 1.0;
    ps->freq_used += n;
    // An SSCP data set is weighted class by class: W_c from the Intercept row against n_c.
    if (settings.type_code == kTypeSscp && node->weight_sum > kWeightFloor)
        ps->weight_num = rt_fabs(node->weight_sum - n) <= (n > 1.0 ? n : 1.0) * kTxmEpsilon ? 0 : 1;
    if (!ps->pooled_only) {
        if (txm_matrix_has_missing(node->cssp_matrix)) return refuse_for_type(kMsgClassIncomplete, node);
        if (node->cov_rank == -1) {
            txm_issue_type_message(kMsgClassAsymmetric, settings.type_text, 8, node);
            node->cov_rank = 0;
        }
    }
    if (ps->weight_num == 0) {
        node->weight_sum = n;
    } else {
        if (std::isnan(node->weight_sum)) return refuse(kMsgRowMissing, "SUMWGT", -1, node);
        if (node->weight_sum < kWeightFloor) return refuse(kMsgClassWeightTooSmall, nullptr, 0, node);
    }
    ps->weight_used += node->weight_sum;
    for (int32_t i = 0; i < p; ++i) {
        node->sums[i] = node->weight_sum * node->means[i];
        ps->total_sums[i] += node->sums[i];
    }
    return true;
}

// Steps after the last row: SSCP corrected, counts checked, pooled rows checked, classes
// numbered. False when the group ends.
bool check_rows(const SscpRows& rows) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) node->matrix_kind = settings.type_code;
    if (settings.type_code == kTypeSscp) {
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            if (!correct_sscp(node)) return false;
        }
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (!finish_class_counts(node)) return false;
    }
    if (ps->pooled_only) {
        if (txm_matrix_has_missing(ps->psscp_matrix)) return refuse_for_type(kMsgPooledIncomplete, nullptr);
        if (rows.pooled_flag == -1) txm_issue_type_message(kMsgPooledAsymmetric, settings.type_text, 8, nullptr);
    }
    ps->nclasses = 0;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) node->class_index = ps->nclasses++;
    if (ps->nclasses < 2) return refuse(kMsgTooFewClasses, nullptr, 0, nullptr);
    return true;
}

// ---- finishing: class matrices ----

// The kind of the class matrices in message 190.
const char* kind_word() {
    switch (state()->type_code) {
        case kTypeCorr: return "CORR";
        case kTypeCov: return "COV";
        default: return "CSSCP";
    }
}

// A variance below 0 is refused whatever the data's units make of its size.
bool has_negative_diagonal(int32_t matrix) {
    zmakey(matrix, 'l');
    const double* a = zmaread(matrix);
    bool negative = false;
    for (int32_t i = 0; i < nvar(); ++i) negative = negative || a[la_packed_index(i, i)] < 0.0;
    zmakey(matrix, 'p');
    return negative;
}

// A class correlation matrix checked and turned into covariances through the STD row.
bool correlations_to_covariances(ClassNode* node) {
    const int32_t p = nvar();
    if (rt_has_missing(node->stds, p)) return refuse(kMsgRowMissing, "STD", -1, node);
    // A deviation within the tolerance of the class mean's distance from the total mean is 0
    // (no shift of the data moves that distance); weight-normalised, so that no common factor
    // of the weights moves the test either.
    const double norm = txm_weight_norm(node->freq_sum, node->weight_sum);
    for (int32_t i = 0; i < p; ++i) {
        double& s = node->stds[i];
        if (s < 0.0) return refuse(kMsgNegativeStd, var_field(i), state()->var_name_width, node);
        if (s * norm < kTxmEpsilon * rt_fabs(node->means[i] - state()->total_means[i])) s = 0.0;
    }
    double* r = bolted(node->cssp_matrix);
    if (r == nullptr) return false;
    bool too_large = false, bad_diagonal = false;
    for (int32_t i = 0; i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
            double& rij = element(r, i, j);
            too_large = too_large || rt_fabs(rij) > kCorrelationLimit;
            if (j == i) {
                bad_diagonal = bad_diagonal || rt_fabs(rij - 1.0) > kTxmEpsilon;
            } else if (rt_fabs(rij) <= kTxmEpsilon) {
                rij = 0.0;
            }
        }
    }
    if (!too_large && !bad_diagonal) {
        for (int32_t i = 0; i < p; ++i) {
            for (int32_t j = 0; j <= i; ++j) element(r, i, j) *= node->stds[i] * node->stds[j];
        }
    }
    zmakey(node->cssp_matrix, 'u');
    if (too_large) return refuse(kMsgCorrelationTooLarge, nullptr, 0, node);
    if (bad_diagonal) return refuse(kMsgCorrelationDiagonal, nullptr, 0, node);
    node->matrix_kind = kTypeCov;
    return true;
}

// A class matrix as a corrected SSCP with its relative zeros; the POOL= rule on a class with
// one observation.
//
// A variance is 0 when A_ii <= eps W_c (mean_i - total mean_i)^2: the raw pass's rule, which it
// applies to values centred on the total means, so that no shift of the data moves it.
bool finish_class_matrix(ClassNode* node) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    double* a = bolted(node->cssp_matrix);
    if (a == nullptr) return false;
    if (node->matrix_kind == kTypeCov) {
        for (int32_t k = 0; k < ps->packed_count; ++k) a[k] *= node->freq_df;
        node->matrix_kind = kTypeCsscp;
    }
    int32_t zeroed = 0;
    for (int32_t i = 0; i < p; ++i) {
        const double centred = node->means[i] - ps->total_means[i];
        if (element(a, i, i) <= kTxmEpsilon * node->weight_sum * centred * centred) {
            txm_zero_row_col(a, p, i);
            ++zeroed;
        }
    }
    zmakey(node->cssp_matrix, 'u');
    // A class of one observation has no variance to be constant: the notes on its degrees of
    // freedom say what becomes of it.
    const bool has_df = node->freq_df >= 1.0;
    if (zeroed == p && has_df) txm_issue_type_message(kMsgClassConstant, nullptr, 0, node);
    return has_df || txm_class_without_df(node);
}

bool class_matrices() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (has_negative_diagonal(node->cssp_matrix)) return refuse(kMsgNegativeDiagonal, kind_word(), -1, node);
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (settings.type_code == kTypeCorr && !correlations_to_covariances(node)) return false;
        if (!finish_class_matrix(node)) return false;
    }
    zmascop(ps->psscp_matrix, 0.0, 'c', ps->tsscp_matrix);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next)
        zmaelop(ps->psscp_matrix, 's', ps->psscp_matrix, '+', node->cssp_matrix);
    ps->psscp_kind = kTypeCsscp;
    return true;
}

// The bound at or below which element (i, j) of a weighted sum of crossproducts (pooled,
// between, or a total variance) is 0: the rounding of the means, eps |mean_i| eps |mean_j|,
// times W / N so that the comparison is in weight-normalised units.
double zero_bound(int32_t i, int32_t j) {
    const ProcState* ps = state();
    const double norm = txm_group_weight_norm();
    return kTxmEpsilon * ps->total_absmeans[i] / norm * (kTxmEpsilon * ps->total_absmeans[j] / norm);
}

// ---- finishing: pooled rows only ----

// Notes for the within-class options that a pooled-only data set cannot serve.
void within_option_notes() {
    const ProcState& settings = proc_settings();
    const char* fitting = settings.type_code == kTypeCorr ? "WCORR" : settings.type_code == kTypeCov ? "WCOV" : "WSSCP";
    struct Within {
        uint8_t asked;
        const char* statistic;
        const char* option;
    };
    const Within options[] = {{settings.opt_wsscp, "CSSCP", "WSSCP"},
                              {settings.opt_wcov, "COV", "WCOV"},
                              {settings.opt_wcorr, "CORR", "WCORR"}};
    for (const Within& w : options) {
        if (!w.asked) continue;
        host_msg_issue(kTxmCatalogue, kMsgOptionNeedsClasses, w.statistic, rt_strip_len(settings.type_text, 8),
                       settings.type_text, fitting, w.option);
    }
}

// The pooled correlations checked and turned into covariances through the PSTD row.
bool pooled_correlations_to_covariances(double* r) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    if (rt_has_missing(ps->pooled_std, p)) return refuse(kMsgPooledStdMissing, nullptr, 0, nullptr);
    for (int32_t i = 0; i < p; ++i) {
        if (ps->pooled_std[i] < 0.0)
            return refuse(kMsgNegativePooledStd, var_field(i), settings.var_name_width, nullptr);
    }
    for (int32_t i = 0; i < p; ++i) {
        if (rt_fabs(element(r, i, i) - 1.0) > kPooledDiagonalTolerance)
            return refuse(kMsgPooledDiagonal, nullptr, 0, nullptr);
    }
    for (int32_t i = 0; i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j) element(r, i, j) *= ps->pooled_std[i] * ps->pooled_std[j];
    }
    ps->psscp_kind = kTypeCov;
    return true;
}

// The pooled rows as a corrected SSCP: PCORR -> PCOV -> PSSCP, with the zero rule of the means.
bool pooled_rows_matrix() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    // The negative-variance check runs whatever WSSCP, WCOV or WCORR asks for: such a matrix
    // must never reach the inverse.
    within_option_notes();
    if (txm_check_pooled_variances() != 0) return false;
    double* a = bolted(ps->psscp_matrix);
    if (a == nullptr) return false;
    bool ok = ps->psscp_kind != kTypeCorr || pooled_correlations_to_covariances(a);
    if (ok && ps->psscp_kind == kTypeCov) {
        for (int32_t k = 0; k < ps->packed_count; ++k) a[k] *= ps->pooled_df;
        ps->psscp_kind = kTypeCsscp;
    }
    for (int32_t i = 0; ok && i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
            if (!(rt_fabs(element(a, i, j)) <= zero_bound(i, j))) continue;
            if (j == i) {
                txm_zero_row_col(a, p, i);
            } else {
                element(a, i, j) = 0.0;
            }
        }
    }
    zmakey(ps->psscp_matrix, 'u');
    return ok;
}

// ---- finishing: the group ----

void totals() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const double n = ps->freq_used;
    for (int32_t i = 0; i < settings.nvar; ++i) {
        ps->total_means[i] = ps->total_sums[i] / ps->weight_used;
        ps->total_absmeans[i] = rt_fabs(ps->total_means[i]);
    }
    ps->total_df = n - 1.0;
    ps->pooled_df = n - ps->nclasses;
    ps->between_df = ps->nclasses - 1.0;
}


// Between = sum of W_c (m_c - total means)(m_c - total means)', with its absolute zeros.
bool between_matrix() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    zmascop(ps->bsscp_matrix, 0.0, 'c', ps->tsscp_matrix);
    double* b = bolted(ps->bsscp_matrix);
    if (b == nullptr) return false;
    double* d = ps->work_vec1;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        la_axpy(d, node->means, ps->total_means, p, -1.0);
        la_sym_rank1(d, p, node->weight_sum, b);
    }
    int32_t zeroed = 0;
    for (int32_t i = 0; i < p; ++i) {
        if (element(b, i, i) <= zero_bound(i, i)) {
            txm_zero_row_col(b, p, i);
            ++zeroed;
            continue;
        }
        for (int32_t j = 0; j < p; ++j) {
            if (j != i && rt_fabs(element(b, i, j)) <= zero_bound(i, j)) element(b, i, j) = 0.0;
        }
    }
    zmakey(ps->bsscp_matrix, 'u');
    if (zeroed == p) host_msg_issue(kTxmCatalogue, kMsgBetweenZero);
    return true;
}

bool total_matrix() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    zmaelop(ps->tsscp_matrix, 's', ps->psscp_matrix, '+', ps->bsscp_matrix);
    zmakey(ps->tsscp_matrix, 'l');
    const double* t = zmaread(ps->tsscp_matrix);
    for (int32_t i = 0; i < settings.nvar; ++i) {
        const double variance = t[la_packed_index(i, i)] / ps->total_df;
        ps->total_std[i] = variance <= zero_bound(i, i) ? 0.0 : std::sqrt(variance);
    }
    zmakey(ps->tsscp_matrix, 'p');
    return true;
}

}  // namespace

// ---- shared pieces ----

int32_t txm_find_name_row() {
    const ProcState* ps = state();
    const ProcState& settings = proc_settings();
    int32_t r = 0;
    while (r < settings.nvar && rt_name_compare(ps->namevar_value, kNameWidth, var_field(r), settings.var_name_width, 0) != 0)
        ++r;
    return r;
}

int32_t txm_store_matrix_row(int32_t r, int32_t flag, int32_t matrix) {
    const ProcState* ps = state();
    const ProcState& settings = proc_settings();
    double* a = bolted(matrix);
    if (a == nullptr) return flag;
    for (int32_t j = 0; j < settings.nvar; ++j) {
        const double x = ps->obs_values[j];
        if (std::isnan(x)) continue;
        double& e = j < r ? element(a, r, j) : element(a, j, r);
        if (flag == 0 && !std::isnan(e)) {
            const double larger = rt_fabs(x) > rt_fabs(e) ? rt_fabs(x) : rt_fabs(e);
            if (rt_fabs(e - x) > kTxmEpsilon * larger) flag = -1;
        }
        e = x;
    }
    zmakey(matrix, 'u');
    return flag;
}

void txm_clear_node_statistics(ClassNode* node) {
    const double missing = rt_host_missing();
    node->freq_df = node->weight_sum = node->freq_sum = missing;
    node->cov_rank = 0;
    fill(node->stds, missing);
    fill(node->sums, missing);
    fill(node->means, missing);
}

void txm_copy_row(double* to) { std::memcpy(to, state()->obs_values, static_cast<size_t>(state()->vec_bytes)); }

bool txm_type_is(const char* word) { return std::memcmp(state()->typevar_value, word, 8) == 0; }

ClassNode* txm_type_row_node(TypeRowClasses& classes) {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    const auto width = static_cast<size_t>(settings.class_fmt_width);
    ClassNode* cursor = ps->class_cursor;
    if (cursor != nullptr && std::memcmp(class_node_key(cursor), ps->class_fmt_buf, width) == 0) return cursor;
    if (classes.spare == nullptr) {
        classes.spare = txm_class_node_new();
        if (classes.spare == nullptr) return nullptr;
        classes.prepare(classes.spare);
    }
    std::memcpy(class_node_key(classes.spare), ps->class_fmt_buf, width);
    auto* node = static_cast<ClassNode*>(
        host_set_insert(&classes.set, classes.spare, settings.class_fmt_width, ps->node_key_offset));
    ps->class_cursor = node;
    if (node == classes.spare) {
        if (settings.class_type == kVarNumeric) {
            node->num_value = ps->class_num_value;
        } else {
            std::memcpy(node->raw_value, ps->class_raw_buf, static_cast<size_t>(settings.class_len));
        }
        classes.spare = nullptr;
    }
    return node;
}

void txm_type_row_classes_end(TypeRowClasses& classes) {
    if (classes.spare != nullptr) txm_class_node_free(classes.spare);
    classes.spare = nullptr;
    host_set_to_list(&classes.set);
    txm_set_class_list(reinterpret_cast<ClassNode*>(classes.set));
    classes.set = nullptr;
}

void txm_issue_type_message(int32_t number, const char* what, int32_t width, const ClassNode* node) {
    const int32_t what_length =
        what == nullptr ? 0 : width < 0 ? static_cast<int32_t>(std::strlen(what)) : rt_strip_len(what, width);
    int32_t class_length = 0;
    const char* cls = node != nullptr ? txm_class_insert(node, &class_length) : nullptr;
    if (what != nullptr && cls != nullptr) {
        host_msg_issue(kTxmCatalogue, number, what_length, what, class_length, cls);
    } else if (what != nullptr) {
        host_msg_issue(kTxmCatalogue, number, what_length, what);
    } else if (cls != nullptr) {
        host_msg_issue(kTxmCatalogue, number, class_length, cls);
    } else {
        host_msg_issue(kTxmCatalogue, number);
    }
}

// ---- the two routines of the data pass ----

int32_t txm_read_sscp_rows() {
    prepare_group();
    SscpRows rows;
    rows.classes.prepare = prepare_node;
    const bool read = read_rows(rows);
    txm_type_row_classes_end(rows.classes);
    if (read) report_unclassed(rows.unclassed);
    return read && check_rows(rows) ? 0 : 1;
}

int32_t txm_finish_sscp_input() {
    ProcState* ps = state();
    const ProcState& settings = proc_settings();
    totals();
    if (ps->pooled_df < 1.0) {
        refuse(kMsgPooledDf, nullptr, 0, nullptr);
        return 1;
    }
    const bool matrices = ps->pooled_only ? pooled_rows_matrix() : class_matrices();
    if (!matrices) return 1;
    ps->tsscp_kind = kTypeCsscp;
    if (!between_matrix() || !total_matrix()) return 1;
    if (ps->pooled_only && settings.pool_code != kPoolYes && !ps->pooled) {
        refuse_for_type(kMsgPooledOnly, nullptr);
        return 1;
    }
    return 0;
}
