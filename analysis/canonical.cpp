// Canonical duzurodinant analysis (see canonical.h).
//
// The eigenproblem is solved on the covariance pencil B' x = lambda' T' x (B' = B c/(N dfB),
// T' = T/dfT), whose eigenvectors come out with x'T'x = 1; lambda' (dfB/dfT) N/c is the squared
// canonical correlation. The k kept vectors are then scaled by sqrt((dfE/dfT)/(1 - lambda)),
// which gives each canonical variable unit pooled within-class variance.
//
// Matrices of the tables are k columns of p values each (canonical variable i at i p), as the
// coefficients are stored; the class means are c rows of k values.
#include "analysis/canonical.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/sscp_tables.h"
#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "host/sizes.h"
#include "matrix/eigen_array.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma.h"
#include "prob/mvt_tables.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/layouts.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgEigenFailed = 356;
constexpr int32_t kTextCanonicalTitle = 309, kTextCanonicalGroup = 369, kTextStructureGroup = 374, kTextCoefGroup = 375;
constexpr int32_t kTextTStruc = 84, kTextBStruc = 85, kTextPStruc = 86;
constexpr int32_t kTextTCoef = 87, kTextPCoef = 328, kTextRCoef = 88, kTextMeans = 89;
// The canonical pool and its blocks: every allocation is checked, so none signals.
constexpr uint32_t kPoolFlags = kPoolCreateWork | XM_NOSIG;
constexpr uint32_t kBlockFlags = kXmBlock | XM_NOSIG;
constexpr int32_t kMatrixB = 1, kMatrixT = 2, kMatrixSolverWork = 3;
constexpr int32_t kSolverWorkColumns = 9;
constexpr double kLargestRoot = 1 - kTxmEpsilon;  // a squared correlation above it counts as 1
constexpr int32_t kStructureDecimals = 6;

// A number that is 0 but for rounding becomes 0; a missing value stays.
double zero_small(double x) { return rt_fabs(x) <= kTxmEpsilon ? 0.0 : x; }

// The work arrays of the tables, carved from one block of the canonical pool.
struct Work {
    double* d = nullptr;          // p: 1 / standard deviation of each variable
    double* w = nullptr;          // p: work vector of the quadratic forms
    double* result = nullptr;     // k x p: the matrix of the current table
    double* total_mean = nullptr; // k: the correlations and scale factors, then the total-sample
                                  //    canonical means (input of statistics only)
    double* class_means = nullptr;  // c x k: class canonical means, row ClassNode::class_index
};

int64_t work_bytes(int32_t p, int32_t k, int32_t c) {
    return size_product(sizeof(double), size_sum(size_product(int64_t{k} + 2, p), k, size_product(k, c)));
}

bool take_work(int32_t k, Work* work) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    HostPool* pool = classify_state()->canon_pool;
    auto* block = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(work_bytes(p, k, ps->nclasses)),
                                                          kBlockFlags));
    if (block == nullptr) return false;
    work->d = block;
    work->w = work->d + p;
    work->result = work->w + p;
    work->total_mean = work->result + static_cast<ptrdiff_t>(k) * p;
    work->class_means = work->total_mean + k;
    return true;
}

double* coefficient(int32_t i) {
    return classify_state()->canon_raw_coef + static_cast<ptrdiff_t>(i) * proc_settings().nvar;
}

bool matrix_tables() {
    const ProcState& settings = proc_settings();
    return txm_printing() && !settings.opt_short;
}

// ---- tables ----

// A variable-by-canonical-variable table of the k columns in `data`.
void variable_table(const char* name, int32_t title, const double* data, int32_t k, bool structure) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    char path[48] = "Quan.Taxomap.";
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);
    AttrList a;
    a.lit(kAttrTemplate, path).lit(kAttrName, name).msg(kAttrLabel, title);
    a.pointer(kAttrMatrixData, 11, data).num(kAttrMatrixRows, settings.nvar).num(kAttrMatrixCols, k);
    a.text(kAttrShape, "ca", 2).num(kAttrHost278, 0);
    if (structure) {
        a.num(kAttrMatrixDecimals, kStructureDecimals);
    } else {
        a.pointer(kAttrMatrixDecimals, 9, nullptr);
    }
    a.pointer(kAttrRowNames, 6, settings.var_names).num(kAttrRowNameWidth, settings.var_name_width);
    a.pointer(kAttrRowLabels, 6, settings.var_labels).num(kAttrRowLabelWidth, settings.var_label_width);
    a.pointer(kAttrColNames, 6, classify.canon_names).num(kAttrColNameStride, kNameWidth);
    a.num(kAttrColNameWidth, classify.canon_name_len);
    a.num(kAttrHost102, 1).num(kAttrHost366, 1);
    if (structure) a.num(kAttrHost419, 1);
    a.num(kAttrHost280, 1);
    txm_matrix_dynamic(a, settings.nvar);
    a.send(ps->output_object, kObjMatrixTable);
}

void class_means_table(const double* means, int32_t k) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    AttrList a;
    a.lit(kAttrTemplate, "Quan.Taxomap.CanonicalMeans").lit(kAttrName, "CanonicalMeans").msg(kAttrLabel, kTextMeans);
    a.pointer(kAttrMatrixData, 11, means).num(kAttrMatrixRows, ps->nclasses).num(kAttrMatrixCols, k);
    a.text(kAttrShape, "ra", 2).num(kAttrHost278, 0);
    a.pointer(kAttrMatrixDecimals, 9, nullptr).pointer(kAttrRowNames, 67, ps->class_value_texts);
    a.pointer(kAttrColNames, 6, classify.canon_names).num(kAttrColNameStride, kNameWidth);
    a.num(kAttrColNameWidth, classify.canon_name_len);
    a.num(kAttrHost102, 1).num(kAttrHost366, 1).num(kAttrHost280, 1).num(kAttrMatrixLd, k);
    a.dyn_num("Required", ps->nclasses);
    const int32_t widest =
        rt_imax(rt_imax(rt_imin(settings.class_name_len, 12), settings.class_label_width), settings.class_text_width);
    txm_class_var_props(a, settings.class_label_width, widest);
    a.dyn_int13("PrintIt", 1);
    a.send(ps->output_object, kObjMatrixTable);
}

// ---- OUTSTAT= rows ----

void name_row(int32_t i) {
    txm_outstat_name(classify_settings().canon_names + static_cast<ptrdiff_t>(kNameWidth) * i, kNameWidth);
}

// Rows of `type`: row i holds column i of `data` (p values).
void vector_rows(const char* type, const double* data, int32_t k) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    if (classify.outstat_set == nullptr) return;
    txm_outstat_type(type);
    txm_outstat_class_missing();
    for (int32_t i = 0; i < k; ++i) {
        name_row(i);
        std::memcpy(txm_outstat_values(), data + static_cast<ptrdiff_t>(i) * settings.nvar,
                    static_cast<size_t>(ps->vec_bytes));
        txm_write_outstat_row(classify.outstat_set, classify.outstat_layout);
    }
}

// Rows whose p values all repeat values[i]; the CLASS value is the caller's.
void repeated_rows(const double* values, int32_t k) {
    const ClassifyState& classify = classify_settings();
    for (int32_t i = 0; i < k; ++i) {
        name_row(i);
        txm_outstat_fill(values[i]);
        txm_write_outstat_row(classify.outstat_set, classify.outstat_layout);
    }
}

// A squared correlation above kLargestRoot counts as exactly 1.
double counted_root(double lambda) { return lambda >= kLargestRoot ? 1.0 : lambda; }

void cancorr_rows(Work& work, int32_t k) {
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    if (classify.outstat_set == nullptr) return;
    for (int32_t i = 0; i < k; ++i) {
        const double lambda = counted_root(cs->canon_eigenvalues[i]);
        work.total_mean[i] = lambda > 0 ? std::sqrt(lambda) : 0.0;
    }
    txm_outstat_type("CANCORR ");
    txm_outstat_class_missing();
    repeated_rows(work.total_mean, k);
}

// ---- structures ----

// The correlations of the variables with the k canonical variables under the bolted packed
// matrix S in work matrix 1: (S x_i)_j / sqrt(S_jj x_i'S x_i).
void structure(Work& work, int32_t k) {
    const int32_t p = proc_settings().nvar;
    const double* s = zmaread(kTxmScratchMatrix);
    for (int32_t j = 0; j < p; ++j) {
        const double sjj = s[la_packed_index(j, j)];
        work.d[j] = sjj > 0 ? 1 / std::sqrt(sjj) : 0.0;
    }
    txm_packed_product(kTxmScratchMatrix, classify_state()->canon_raw_coef, work.result, p, k, 's');
    for (int32_t i = 0; i < k; ++i) {
        double q = 0;
        la_quad_form(s, p, coefficient(i), 1, &q, work.w, 0);
        const double f = q > 0 ? 1 / std::sqrt(q) : 0.0;
        double* column = work.result + static_cast<ptrdiff_t>(i) * p;
        for (int32_t j = 0; j < p; ++j) column[j] = zero_small(f * work.d[j] * column[j]);
    }
}

void total_structure(Work& work, int32_t k) {
    const ProcState* ps = proc_state();
    zmacopy(kTxmScratchMatrix, 's', ps->tsscp_matrix);
    zmakey(kTxmScratchMatrix, 'b');
    structure(work, k);
    if (matrix_tables()) variable_table("TStruc", kTextTStruc, work.result, k, true);
    vector_rows("STRUCTUR", work.result, k);
}

void between_structure(Work& work, int32_t k) {
    const ProcState* ps = proc_state();
    zmakey(kTxmScratchMatrix, 'u');
    zmacopy(kTxmScratchMatrix, 's', ps->bsscp_matrix);
    zmakey(kTxmScratchMatrix, 'b');
    // B c/(N dfB) times dfB N/(c dfT): B/dfT, in the metric of the total covariance.
    const double factor = ps->between_df * ps->freq_used / (ps->nclasses * ps->total_df);
    double* b = zmawrit(kTxmScratchMatrix);
    for (int64_t e = 0; e < ps->packed_count; ++e) b[e] *= factor;
    structure(work, k);
    zmakey(kTxmScratchMatrix, 'r');
    if (matrix_tables()) variable_table("BStruc", kTextBStruc, work.result, k, true);
    vector_rows("BSTRUCT ", work.result, k);
}

// The scaled coefficients under the pooled covariance: (W x_i)_j / pooled_std_j, x_i having
// unit pooled variance.
void pooled_structure(Work& work, int32_t k, void* group) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    txm_packed_product(ps->psscp_matrix, classify_state()->canon_raw_coef, work.result, p, k, 's');
    for (int32_t i = 0; i < k; ++i) {
        double* column = work.result + static_cast<ptrdiff_t>(i) * p;
        for (int32_t j = 0; j < p; ++j) {
            column[j] = ps->pooled_std[j] > 0 ? zero_small(column[j] / ps->pooled_std[j]) : 0.0;
        }
    }
    if (matrix_tables()) variable_table("PStruc", kTextPStruc, work.result, k, true);
    txm_close_group(group);
    vector_rows("PSTRUCT ", work.result, k);
}

// ---- coefficients ----

// Scales each kept eigenvector to unit pooled within-class variance. A squared correlation of
// 1 is stored as exactly 1 and scaled as 1 - epsilon, so its coefficient stays finite.
void scale_coefficients(Work& work, int32_t k) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const double r = ps->pooled_df > 0 ? ps->pooled_df / ps->total_df : 1.0;
    double* w = work.total_mean;  // k factors, before the means need the array
    double largest = 0;
    for (int32_t i = 0; i < k; ++i) {
        cs->canon_eigenvalues[i] = counted_root(cs->canon_eigenvalues[i]);
        const double lambda = std::min(cs->canon_eigenvalues[i], kLargestRoot);
        w[i] = std::sqrt(r / (1 - lambda));
        if (w[i] > largest) largest = w[i];
    }
    for (int32_t i = 0; i < k; ++i) {
        if (rt_fabs(w[i]) <= kTxmEpsilon) w[i] = largest * std::sqrt(2.0);
        la_vscale(coefficient(i), coefficient(i), settings.nvar, w[i]);
    }
}

// The scaled coefficients into the result, variable j multiplied by factor(j).
template <typename Factor>
void coefficients_times(Work& work, int32_t k, Factor factor) {
    const int32_t p = proc_settings().nvar;
    for (int32_t i = 0; i < k; ++i) {
        const double* x = coefficient(i);
        double* column = work.result + static_cast<ptrdiff_t>(i) * p;
        for (int32_t j = 0; j < p; ++j) column[j] = x[j] * factor(j);
    }
}

// Total-sample standardized: a variable held in standardized form is in that metric already.
double total_standardizer(int32_t j) {
    const ProcState* ps = proc_state();
    return ps->std_scaled[j] == 0 && !rt_is_missing(ps->total_std[j]) ? ps->total_std[j] : 1.0;
}
double pooled_standardizer(int32_t j) {
    const ProcState* ps = proc_state();
    return ps->pooled_std_flags[j] != 0 ? ps->pooled_std[j] : 1.0;
}
// Back to the data's units.
double raw_factor(int32_t j) {
    const ProcState* ps = proc_state();
    return ps->std_scaled[j] != 0 ? 1 / ps->total_std[j] : 1.0;
}

void coefficient_tables(Work& work, int32_t k) {
    void* group = matrix_tables() ? txm_open_group("TCoef", kTextCoefGroup) : nullptr;
    coefficients_times(work, k, total_standardizer);
    if (matrix_tables()) variable_table("TCoef", kTextTCoef, work.result, k, false);
    vector_rows("SCORE   ", work.result, k);
    coefficients_times(work, k, pooled_standardizer);
    if (matrix_tables()) variable_table("PCoef", kTextPCoef, work.result, k, false);
    vector_rows("PSCORE  ", work.result, k);
    coefficients_times(work, k, raw_factor);
    if (matrix_tables()) variable_table("RCoef", kTextRCoef, work.result, k, false);
    txm_close_group(group);
    vector_rows("RAWSCORE", work.result, k);
}

// ---- class means ----

void class_means(Work& work, int32_t k) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int32_t p = settings.nvar;
    // After TYPE= input the class means are not centred: subtract the total canonical means,
    // the raw coefficients (still in the result) times the total means in the data's units.
    if (!ps->standardized) la_matmul(work.total_mean, work.result, ps->total_means, k, p, 1);
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        double* row = work.class_means + static_cast<ptrdiff_t>(node->class_index) * k;
        la_matmul(row, cs->canon_raw_coef, node->means, k, p, 1);
        if (!ps->standardized) la_axpy(row, row, work.total_mean, k, -1.0);
    }
    if (classify.outstat_set != nullptr) {
        txm_outstat_type("CANMEAN ");
        for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            txm_outstat_class_of(node);
            repeated_rows(work.class_means + static_cast<ptrdiff_t>(node->class_index) * k, k);
        }
    }
    if (matrix_tables()) class_means_table(work.class_means, k);
}

// Everything of the k kept canonical variables; 0, or 1 when the work arrays cannot be had.
int32_t canonical_variables(int32_t k) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    Work work;
    if (!take_work(k, &work)) {
        host_mem_shortage(work_bytes(settings.nvar, k, ps->nclasses));
        return txm_fail(kRcOutOfMemory);
    }
    cancorr_rows(work, k);
    void* group = matrix_tables() ? txm_open_group("Structure", kTextStructureGroup) : nullptr;
    total_structure(work, k);
    between_structure(work, k);
    scale_coefficients(work, k);
    pooled_structure(work, k, group);
    coefficient_tables(work, k);
    class_means(work, k);
    return 0;
}

}  // namespace

int32_t txm_canonical_eigen() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int32_t p = settings.nvar;
    cs->canon_pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolFlags);
    HostPool* pool = cs->canon_pool;
    cs->canon_eigenvalues =
        pool != nullptr ? static_cast<double*>(pool->ops->xmalloc(pool, 8 * static_cast<size_t>(p), kBlockFlags))
                        : nullptr;
    if (cs->canon_eigenvalues == nullptr) {
        host_mem_shortage(8 * static_cast<int64_t>(p));
        return txm_fail(kRcOutOfMemory);
    }
    zmacopy(kMatrixB, 's', ps->bsscp_matrix);
    zmacopy(kMatrixT, 's', ps->tsscp_matrix);
    zmaallo(kMatrixSolverWork, p, kSolverWorkColumns, 'r');
    zmakeyl('b', 3, kMatrixB, kMatrixT, kMatrixSolverWork);
    const int32_t vectors = rt_imax(0, rt_imin(classify.ncan != 0 ? cs->ncan_kept : ps->nclasses - 1, p));
    cs->canon_deficiency = la_gen_sym_eigen(p, zmawrit(kMatrixB), zmawrit(kMatrixT), cs->canon_eigenvalues, vectors,
                                            cs->canon_raw_coef, zmawrit(kMatrixSolverWork), settings.singular);
    if (cs->canon_deficiency < 0) {
        host_msg_issue(kTxmCatalogue, kMsgEigenFailed);
        return txm_fail(kRcCanonicalFailed);
    }
    zmakeyl('r', 3, kMatrixB, kMatrixT, kMatrixSolverWork);
    // From the covariance pencil to B against T: the squared canonical correlations.
    const double factor = ps->between_df / ps->total_df * ps->freq_used / ps->nclasses;
    for (int32_t i = 0; i < p; ++i) cs->canon_eigenvalues[i] *= factor;
    // No canonical variable from the zero eigenvalues beyond the variables left.
    cs->ncan_kept = rt_imax(0, rt_imin(cs->ncan_kept, p - cs->canon_deficiency));
    return 0;
}

int32_t txm_manova_table() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    if (!settings.opt_anova) txm_end_heading();
    const int32_t failed = mvt_multstat_table(
        1, settings.nvar, cs->canon_eigenvalues, ps->pooled_df, static_cast<int32_t>(ps->between_df),
        cs->canon_deficiency, ps->output_object, txm_lit("Quan.Taxomap.MultStat"), settings.opt_mstat_exact);
    return failed ? txm_fail(kRcOutOfMemory) : 0;
}

int32_t txm_canonical_tables() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const bool printing = txm_printing();
    void* group = nullptr;
    if (printing) {
        txm_set_title2(txm_text(kTextCanonicalTitle));
        group = txm_open_group("CanonicalAnalysis", kTextCanonicalGroup);
    }
    int32_t result = 0;
    if (printing &&
        mvt_canon_table(settings.nvar, cs->canon_eigenvalues, ps->pooled_df, static_cast<int32_t>(ps->between_df),
                        cs->canon_deficiency, ps->output_object, txm_lit("Quan.Taxomap.Canon")) != 0) {
        result = txm_fail(kRcOutOfMemory);
    }
    if (result == 0 && cs->ncan_kept > 0) result = canonical_variables(cs->ncan_kept);
    txm_close_group(group);
    if (printing) {
        txm_clear_titles2();
        txm_end_heading();
    }
    return result;
}
