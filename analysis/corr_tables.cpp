// Correlation tables and their OUTSTAT= rows (see corr_tables.h).
#include "analysis/corr_tables.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "analysis/sscp_tables.h"
#include "analysis/table_support.h"
#include "host/rt_math.h"
#include "matrix/zma.h"
#include "prob/beta.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/procstate.h"
#include "proc/sscp_pass.h"

namespace {

constexpr int32_t kTextCorrGroup = 363;
constexpr int32_t kTextCorrTotal = 50, kTextCorrWithin = 51, kTextCorrPooled = 52, kTextCorrBetween = 53;
// Above this product of two variances (about the square of the smallest normal number's
// square root) and below the largest double, r_ij = c_ij / sqrt(c_ii c_jj) takes one square
// root; beyond, the product would underflow or overflow and each variance takes its own.
constexpr double kSmallestVariance = 1.491668147e-154;
// Degrees of freedom at or below 1 (within the tolerance) leave no freedom for the test.
constexpr double kSmallestDf = 1.000000000000111;
constexpr int32_t kLargestNu = INT32_MAX - 1;

double packed_diagonal(const double* a, int32_t i) { return a[i * (i + 1) / 2 + i]; }

// c_ij / sqrt(c_ii c_jj), or missing when either variance is not positive.
double correlation(double cij, double cii, double cjj) {
    const double d = cii * cjj;
    if (d > kSmallestVariance && d <= DBL_MAX) return cij / std::sqrt(d);
    if (cii > 0.0 && cjj > 0.0) return cij / (std::sqrt(cii) * std::sqrt(cjj));
    return rt_host_missing();
}

// r_ij = c_ij / sqrt(c_ii c_jj); the diagonal 1, or missing for a variance of zero, in
// whatever units the matrix is held.
void correlations(double* a, int32_t p) {
    for (int32_t i = 1; i < p; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            double& r = a[i * (i + 1) / 2 + j];
            r = correlation(r, packed_diagonal(a, i), packed_diagonal(a, j));
        }
    }
    for (int32_t i = 0; i < p; ++i) {
        double& c = a[i * (i + 1) / 2 + i];
        c = c <= 0.0 ? rt_host_missing() : 1.0;
    }
}

// The p-value of one correlation: the upper tail of F(1, nu) at r^2 (df - 1) / (1 - r^2).
double p_value(double r, bool diagonal, double df) {
    if (rt_is_missing(r)) return txm_no_test_value();
    if (df <= kSmallestDf) return rt_host_missing();
    if (r * r >= 1) return diagonal ? txm_no_test_value() : 0.0;
    const int32_t nu = df >= INT32_MAX ? kLargestNu : static_cast<int32_t>(df - 1);
    const double prob = prb_f1_tail(r * r * (df - 1) / (1 - r * r), nu);
    // A failed tail (a negative code) is no probability: the cell is missing instead.
    return prob < 0 ? rt_host_missing() : prob;
}

void p_values(int32_t p, double df) {
    const int32_t pv = proc_state()->corr_pvalue_matrix;
    zmacopy(pv, 's', kTxmScratchMatrix);
    zmakey(pv, 'b');
    double* a = zmawrit(pv);
    for (int32_t i = 0, k = 0; i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j, ++k) a[k] = p_value(a[k], i == j, df);
    }
    zmakey(pv, 'u');
}

// A pooled, between or total correlation matrix, its table and its rows.
void group_corr(int32_t matrix, bool table, double df, int32_t title, const char* template_path, const char* type,
                HostDataSet* set, HostDef* layout) {
    if (!table && set == nullptr) return;
    txm_cov_to_corr(matrix, table, df);
    if (table) txm_corr_matrix_table(nullptr, txm_text(title), template_path, 0);
    if (set != nullptr) {
        txm_outstat_type(type);
        txm_outstat_class_missing();
        txm_write_outstat_matrix(set, layout, kTxmScratchMatrix);
    }
}

// The class correlations, their tables and CORR rows.
void class_corr(bool table, HostDataSet* set, HostDef* layout) {
    ProcState* ps = proc_state();
    txm_outstat_type("CORR");
    if (table) txm_set_title2(txm_text(kTextCorrWithin));
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        txm_cov_to_corr(node->cssp_matrix, table, node->freq_df);
        if (table) {
            const TextHandle heading = txm_class_heading(node);
            ps->class_cursor = node;
            txm_corr_matrix_table(heading, heading, "Quan.Taxomap.WCorr", 1);
            txm_line_note();
        }
        if (set != nullptr) {
            txm_outstat_class_of(node);
            txm_write_outstat_matrix(set, layout, kTxmScratchMatrix);
        }
    }
    if (table) txm_clear_titles2();
}

}  // namespace

double txm_no_test_value() { return std::bit_cast<double>(uint64_t{0xFFFFD20000000000}); }

void txm_cov_to_corr(int32_t matrix, int32_t print, double df) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    if (txm_matrix_has_missing(matrix)) {
        zmareps(kTxmScratchMatrix, rt_host_missing(), 0, p, 0, p, 's');
        if (print) zmareps(ps->corr_pvalue_matrix, txm_no_test_value(), 0, p, 0, p, 's');
        return;
    }
    zmacopy(kTxmScratchMatrix, 's', matrix);
    zmakey(kTxmScratchMatrix, 'b');
    correlations(zmawrit(kTxmScratchMatrix), p);
    zmakey(kTxmScratchMatrix, 'u');
    if (print) p_values(p, df);
}

int32_t txm_corr_tables(HostDataSet* outstat_set, HostDef* outstat_layout) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool printing = txm_printing();
    const bool wcorr = printing && settings.opt_wcorr;
    const bool pcorr = printing && settings.opt_pcorr, bcorr = printing && settings.opt_bcorr,
               tcorr = printing && settings.opt_tcorr;
    void* group = nullptr;
    if (wcorr || pcorr || bcorr || tcorr) group = txm_open_group("Correlations", kTextCorrGroup);
    if (!ps->pooled_only && (wcorr || outstat_set != nullptr)) class_corr(wcorr, outstat_set, outstat_layout);
    if (pcorr || bcorr || tcorr) txm_end_heading();
    group_corr(ps->psscp_matrix, pcorr, ps->pooled_df, kTextCorrPooled, "Quan.Taxomap.PCorr", "PCORR", outstat_set,
               outstat_layout);
    group_corr(ps->bsscp_matrix, bcorr, ps->between_df, kTextCorrBetween, "Quan.Taxomap.BCorr", "BCORR", outstat_set,
               outstat_layout);
    // The total rows carry the _TYPE_ of the class rows; their missing CLASS value tells them apart.
    group_corr(ps->tsscp_matrix, tcorr, ps->total_df, kTextCorrTotal, "Quan.Taxomap.TCorr", "CORR", outstat_set,
               outstat_layout);
    zmakey(kTxmScratchMatrix, 'r');
    txm_close_group(group);
    return 0;
}
