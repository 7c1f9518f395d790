// Covariance tables and their OUTSTAT= rows (see cov_tables.h).
#include "analysis/cov_tables.h"

#include <cmath>

#include "analysis/sscp_tables.h"
#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/linear_functions.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kTextCovGroup = 362, kTextCovDfTitle = 269;
constexpr int32_t kTextCovWithin = 41, kTextCovTotal = 46, kTextCovPooled = 47, kTextCovBetween = 48;
constexpr int32_t kTextCovClassHeading = 492;
constexpr int32_t kTextTypePooled = 364, kTextTypeWithin = 365, kTextTypeBetween = 366, kTextTypeTotal = 367;

// The cells of the CovDF table, set before each of its rows.
struct CovDf {
    bool open = false;                 // the table was created (some covariance table is printed)
    TextHandle class_value = nullptr;  // ClassVar: the class value text, null for the group rows
    TextHandle type = nullptr;         // Type: the kind of matrix
    double df = 0;                     // DF: its degrees of freedom
};

// Creates the CovDF table and registers its three columns by the addresses of `t`'s fields, so a
// row is filled just by assigning those fields before txm_table_row. `open` is set last, which
// makes cov_df_row and output_cov_df do nothing when no covariance table is printed.
void open_cov_df(CovDf& t) {
    const ProcState& settings = proc_settings();
    txm_style_begin("DS");
    AttrList create = txm_table_attrs("CovDF", txm_text(kTextCovDfTitle));
    create.num(kAttrHost336, 1);
    txm_table_create(create);
    AttrList class_var;
    class_var.num(kAttrWidth, settings.class_text_width);
    txm_class_var_props(class_var, settings.class_label_width,
                        rt_imax(settings.class_label_width, settings.class_text_width));
    txm_column(kCellHandle, "ClassVar", &t.class_value, &class_var);
    txm_column(kCellHandle, "Type", &t.type);
    txm_column(kCellDouble, "DF", &t.df);
    txm_columns_end();
    txm_style_end();
    t.open = true;
}

// Skipped when the table was never opened. The ClassVar, Type and DF cells are read through the
// addresses bound in open_cov_df, so `t` must stay alive until output_cov_df has finished the
// table.
void cov_df_row(CovDf& t, TextHandle class_value, int32_t type, double df) {
    if (!t.open) return;
    txm_style_begin("DS");
    t.class_value = class_value;
    t.type = txm_text(type);
    t.df = df;
    txm_table_row();
    txm_style_end();
}

// Called once, after every class and group row, so the CovDF table follows the PCov, BCov and TCov
// tables in the output group.
void output_cov_df(CovDf& t) {
    if (!t.open) return;
    txm_style_begin("DS");
    txm_table_bind("Quan.Taxomap.CovDF", nullptr);
    txm_table_finish();
    txm_style_end();
}

// Scales a bolted packed matrix by `factor`.
void scale(double* a, double factor) {
    // Covers all packed_count elements of the packed triangle, so the caller must have bolted
    // ('b') the matrix before taking the pointer from zmawrit.
    const int32_t n = proc_state()->packed_count;
    for (int32_t k = 0; k < n; ++k) a[k] *= factor;
}

// The packed triangle is stored row by row, and row i starts at i(i+1)/2. For i = 2 the diagonal
// is at 3 + 2 = 5, the sixth element after (0,0), (1,0), (1,1), (2,0) and (2,1).
double diagonal(const double* a, int32_t i) { return a[i * (i + 1) / 2 + i]; }

// The class standard deviation from its variance v (stored units); 0 when, weight-normalised
// (`norm`), it is within the tolerance of the class mean's distance from the total mean, which
// no shift of the data moves.
double class_std(double v, double norm, double centred_mean) {
    const double s = std::sqrt(v);
    // The test is relative to |centred_mean|, so a deviation that is only rounding noise around a
    // large mean becomes 0. When the centred mean is 0, only s * norm <= 0 gives 0.
    return s * norm <= rt_fabs(centred_mean) * kTxmEpsilon ? 0.0 : s;
}

// Each class's covariance and standard deviations; its copy for the inverse.
void class_covariances(int32_t pool_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        // The class SSCP is divided in place and becomes the class covariance that later steps
        // read.
        zmakey(node->cssp_matrix, 'b');
        double* a = zmawrit(node->cssp_matrix);
        // A class with freq_df below 1 has no covariance. All its elements are set missing, and so
        // are all its standard deviations.
        if (node->freq_df >= 1) {
            scale(a, 1.0 / node->freq_df);
        } else {
            for (int32_t k = 0; k < ps->packed_count; ++k) a[k] = rt_host_missing();
        }
        const double norm = txm_weight_norm(node->freq_sum, node->weight_sum);
        for (int32_t i = 0; i < settings.nvar; ++i) {
            const double v = diagonal(a, i);
            node->stds[i] = rt_is_missing(v) ? rt_host_missing() : class_std(v, norm, txm_centred_mean(node, i));
        }
        zmakey(node->cssp_matrix, 'u');
        // The copy into inv_matrix is made only with POOL=NO or TEST (pool_code -1 or 0), after
        // the matrix is unbolted.
        if (pool_code != kPoolYes) zmacopy(node->inv_matrix, 's', node->cssp_matrix);
    }
}

// The pooled covariance and standard deviations; its copy for the inverse.
void pooled_covariance(int32_t pool_code) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    zmakey(ps->psscp_matrix, 'b');
    double* a = zmawrit(ps->psscp_matrix);
    // The pooled SSCP becomes the pooled covariance in place. pooled_df is used as the divisor
    // without a check.
    scale(a, 1.0 / ps->pooled_df);
    // The pooled deviation, weight-normalised and in the data's units, against the total mean.
    const double norm = txm_group_weight_norm();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        const double s = std::sqrt(diagonal(a, i));
        // s is brought to the data's units and weight-normalised, then compared with the group's
        // mean absolute value of variable i. A deviation within the tolerance counts as zero.
        const bool zero = s * txm_data_scale(i) * norm <= ps->total_absmeans[i] * kTxmEpsilon;
        ps->pooled_std[i] = zero ? 0.0 : s;
        // A flag of 0 marks a variable that diagonal_distance in distances.cpp leaves out of
        // pooled diagonal distances.
        ps->pooled_std_flags[i] = zero ? 0 : 1;
    }
    zmakey(ps->psscp_matrix, 'u');
    // The pooled copy for the inverse is skipped only with POOL=NO.
    if (pool_code != kPoolNo) zmacopy(ps->pooled_inverse_matrix, 's', ps->psscp_matrix);
}

void scale_matrix(int32_t matrix, double factor) {
    zmakey(matrix, 'b');
    scale(zmawrit(matrix), factor);
    zmakey(matrix, 'u');
}

// The class tables and COV rows.
void class_tables(CovDf& df, bool table, HostDataSet* set, HostDef* layout) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    // One TYPE value serves every class row. group_table and std_rows set their own TYPE later.
    txm_outstat_type("COV");
    if (table) txm_set_title2(txm_text(kTextCovWithin));
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        // Each class is unscaled into work matrix 1 (kTxmScratchMatrix). The table and the
        // OUTSTAT= rows both read that copy, never the class matrix itself.
        txm_unscale_copy_keep_missing(node->cssp_matrix);
        if (table) {
            int32_t length = 0;
            const char* value = txm_class_text(node, &length);
            // The heading carries the class variable's name, this class's value text and its
            // freq_df.
            const TextHandle heading = host_text_msg_arg(0, kTextCovClassHeading, settings.class_name_len,
                                                         settings.class_name, length, value, node->freq_df);
            // The work matrix is bolted only while txm_matrix_table reads it, then unbolted again.
            zmakey(kTxmScratchMatrix, 'b');
            const int32_t status = txm_matrix_table("WCov", 296, txm_text(kTextCovWithin), node, heading);
            host_status_msg(0, status);
            zmakey(kTxmScratchMatrix, 'u');
            txm_line_note();
            cov_df_row(df, ps->class_value_texts[node->class_index], kTextTypeWithin, node->freq_df);
        }
        // The class rows are written from the unscaled copy, so the OUTSTAT= values are in the
        // data's units.
        if (set != nullptr) {
            txm_outstat_class_of(node);
            txm_write_outstat_matrix(set, layout, kTxmScratchMatrix);
        }
    }
    if (table) txm_clear_titles2();
}

// A pooled, between or total covariance with its table, CovDF row and rows.
void group_table(CovDf& df, int32_t matrix, bool table, const char* name, int32_t title, double dof, int32_t type,
                 const char* outstat_type, HostDataSet* set, HostDef* layout) {
    // When neither the table nor the OUTSTAT= rows are wanted, the unscaled copy is not made at
    // all.
    if (!table && set == nullptr) return;
    txm_unscale_copy_keep_missing(matrix);
    if (table) {
        zmakey(kTxmScratchMatrix, 'b');
        txm_matrix_table(name, 267, host_text_msg_arg(0, title, dof), nullptr, nullptr);
        zmakey(kTxmScratchMatrix, 'u');
        // A null class value leaves the ClassVar cell empty for pooled, between and total rows.
        cov_df_row(df, nullptr, type, dof);
    }
    if (set != nullptr) {
        // The total matrix passes "COV", the same TYPE as the class rows. Its class is set
        // missing, which tells it apart from them.
        txm_outstat_type(outstat_type);
        txm_outstat_class_missing();
        txm_write_outstat_matrix(set, layout, kTxmScratchMatrix);
    }
}

// Standard deviations in stored units back to the data's units, into the OUTSTAT= row.
void unscale_row(const double* stds) {
    const ProcState& settings = proc_settings();
    double* row = txm_outstat_values();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        // Missing standard deviations are passed through unchanged. The others are multiplied by
        // the variable's data scale.
        row[i] = rt_is_missing(stds[i]) ? stds[i] : stds[i] * txm_data_scale(i);
    }
}

// The STD, PSTD, BSTD and total STD rows; the between standard deviations.
void std_rows(HostDataSet* set, HostDef* layout) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (set != nullptr) {
        txm_outstat_name(nullptr, 0);
        // With pooled_only there are no class covariances, so no per-class STD rows are written.
        if (!ps->pooled_only) {
            txm_outstat_type("STD");
            for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
                txm_outstat_class_of(node);
                unscale_row(node->stds);
                txm_write_outstat_row(set, layout);
            }
        }
        txm_outstat_type("PSTD");
        txm_outstat_class_missing();
        unscale_row(ps->pooled_std);
        txm_write_outstat_row(set, layout);
    }
    // The between deviations are needed both for ANOVA and for the BSTD row. between_std is stored
    // only with ANOVA.
    if (settings.opt_anova || set != nullptr) {
        zmakey(ps->bsscp_matrix, 'b');
        const double* b = zmawrit(ps->bsscp_matrix);
        double* row = txm_outstat_values();
        for (int32_t i = 0; i < settings.nvar; ++i) {
            // bsscp_matrix was already scaled to the between covariance by txm_cov_tables, so the
            // square root of its diagonal is the between deviation in stored units.
            const double s = std::sqrt(diagonal(b, i));
            if (settings.opt_anova) ps->between_std[i] = s;
            row[i] = s * txm_data_scale(i);
        }
        // The class cells still hold the missing value set for the PSTD row, so BSTD shares it.
        if (set != nullptr) {
            txm_outstat_type("BSTD");
            txm_write_outstat_row(set, layout);
        }
        zmakey(ps->bsscp_matrix, 'u');
    }
    if (set != nullptr) {
        txm_outstat_type("STD");
        txm_outstat_class_missing();
        double* row = txm_outstat_values();
        for (int32_t i = 0; i < settings.nvar; ++i) row[i] = ps->total_std[i];
        txm_write_outstat_row(set, layout);
    }
}

}  // namespace

// The work matrix is keyed 'l' for the in-place unscaling and 'p' afterwards. Callers bolt it
// ('b') again around their own reads.
void txm_unscale_copy_keep_missing(int32_t matrix) {
    zmacopy(kTxmScratchMatrix, 's', matrix);
    zmakey(kTxmScratchMatrix, 'l');
    txm_unscale_packed(zmawrit(kTxmScratchMatrix), true);
    zmakey(kTxmScratchMatrix, 'p');
}

int32_t txm_cov_tables(HostDataSet* outstat_set, HostDef* outstat_layout, int32_t pool_code) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool printing = txm_printing();
    const bool wcov = printing && settings.opt_wcov;
    const bool pcov = printing && settings.opt_pcov, bcov = printing && settings.opt_bcov,
               tcov = printing && settings.opt_tcov;
    void* group = nullptr;
    CovDf df;
    // The group and the CovDF table are opened only when some covariance table is printed.
    // Otherwise `group` stays null and `df.open` false.
    if (wcov || pcov || bcov || tcov) {
        group = txm_open_group("Covariances", kTextCovGroup);
        open_cov_df(df);
    }
    // Every matrix is converted before any table is made. The class and pooled steps come first
    // because they also fill the copies that are later inverted.
    if (!ps->pooled_only) class_covariances(pool_code);
    pooled_covariance(pool_code);
    scale_matrix(ps->tsscp_matrix, 1.0 / ps->total_df);
    // The between SSCP is multiplied by c / (N * between_df). For example, with 3 classes,
    // freq_used 30 and between_df 2, the factor is 3 / 60 = 0.05.
    scale_matrix(ps->bsscp_matrix, ps->nclasses / (ps->freq_used * ps->between_df));

    // Class tables run when WCOV asks for them or OUTSTAT= needs the class COV rows. Neither
    // happens with pooled_only.
    if (!ps->pooled_only && (wcov || outstat_set != nullptr)) class_tables(df, wcov, outstat_set, outstat_layout);
    if (pcov || bcov || tcov) txm_end_heading();
    group_table(df, ps->psscp_matrix, pcov, "PCov", kTextCovPooled, ps->pooled_df, kTextTypePooled, "PCOV", outstat_set,
                outstat_layout);
    group_table(df, ps->bsscp_matrix, bcov, "BCov", kTextCovBetween, ps->between_df, kTextTypeBetween, "BCOV",
                outstat_set, outstat_layout);
    group_table(df, ps->tsscp_matrix, tcov, "TCov", kTextCovTotal, ps->total_df, kTextTypeTotal, "COV", outstat_set,
                outstat_layout);
    output_cov_df(df);
    // The standard-deviation rows come after all covariance rows, and std_rows also fills
    // between_std for ANOVA.
    std_rows(outstat_set, outstat_layout);
    txm_close_group(group);
    return 0;
}
