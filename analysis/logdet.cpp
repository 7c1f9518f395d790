// Log determinants (see logdet.h).
//
// Which matrices: POOL=YES the pooled one; POOL=NO the class ones; POOL=TEST both, unless the
// data pass already forced the pooled criterion (a class with a single observation), when
// only the pooled matrix is inverted: the class matrices of such a group are unusable, and
// the linear functions need the pooled inverse.
#include "analysis/logdet.h"

#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/layouts.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/sscp_pass.h"

namespace {

// Catalogue numbers of the log messages and table texts; the class messages also take the
// formatted class value.
constexpr int32_t kMsgPooledSingular = 144, kMsgClassSingular = 145;
constexpr int32_t kMsgPooledNotPsd = 205, kMsgClassNotPsd = 206;
constexpr int32_t kTextWithinTitle = 90, kTextPooledRow = 93, kTextPooledTitle = 94, kTextLogDetLabel = 378;

// What this group inverts.
struct Which {
    // Set when each class covariance matrix is inverted and its log determinant is stored.
    bool classes;
    bool pooled;
};

// POOL=TEST always inverts the pooled matrix and adds the classes only while ps->pooled is unset;
// for example, a TEST group already forced to pool yields {false, true}.
Which matrices_of_group() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (settings.pool_code == kPoolYes) return {false, true};
    if (settings.pool_code == kPoolNo) return {true, false};
    return {!ps->pooled, true};
}

// The LogDet table: the classes listed (when computed), then the pooled row.
void log_det_table(const Which& which) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    // One row per listed class plus the pooled row; for example, POOL=TEST with three classes and
    // no forced pooling gives 4, while POOL=YES gives 1.
    const int32_t rows = (which.classes ? ps->nclasses : 0) + (which.pooled ? 1 : 0);
    AttrList create = txm_table_attrs("LogDet", txm_text(kTextLogDetLabel));
    create.num(kAttrRowCount, rows);
    txm_table_create(create);
    // These cells are bound by address in txm_column, and each txm_table_row reads their current
    // values, so they are reassigned before every row.
    TextHandle class_text = nullptr;
    double rank = 0, log_det = 0;
    if (which.classes) {
        AttrList props;
        // The class column is at least as wide as the pooled-row label and the class label width.
        const int32_t minimum = rt_imax(txm_text_length(kTextPooledRow, 6), settings.class_label_width);
        txm_class_var_props(props, minimum,
                            rt_imax(rt_imax(rt_imin(settings.class_name_len, 12), minimum), settings.class_text_width));
        txm_column(kCellHandle, "ClassVar", &class_text, &props);
    }
    txm_column(kCellDouble, "CovMatrixRank", &rank);
    txm_column(kCellDouble, "LogDet", &log_det);
    txm_columns_end();
    AttrList dyn;
    dyn.dyn_num("Required", rows);
    dyn.dyn_handle("TitleText", txm_text(which.classes ? kTextWithinTitle : kTextPooledTitle));
    txm_table_bind("Quan.Taxomap.LogDet", &dyn);
    // A rank below 0 comes from a class whose inverse held missing values, and it prints as
    // missing.
    auto rank_cell = [](int32_t r) { return r < 0 ? rt_host_missing() : static_cast<double>(r); };
    if (which.classes) {
        for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            class_text = ps->class_value_texts[node->class_index];
            rank = rank_cell(node->cov_rank);
            log_det = node->log_det;
            txm_table_row();
        }
    }
    if (which.pooled) {
        // Only POOL=TEST has both a class column and a pooled row, so only there does the pooled
        // row need its own label.
        class_text = settings.pool_code == kPoolTest ? txm_text(kTextPooledRow) : nullptr;
        rank = rank_cell(cs->pooled_rank);
        log_det = cs->pooled_logdet;
        txm_table_row();
    }
    txm_table_finish();
}

void write_rows(const Which& which) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    // The pooled LNDETERM row, with a missing CLASS, comes before the class rows.
    txm_outstat_type("LNDETERM");
    txm_outstat_name(nullptr, 0);
    if (which.pooled) {
        txm_outstat_class_missing();
        txm_outstat_fill(cs->pooled_logdet);
        txm_write_outstat_row(classify.outstat_set, classify.outstat_layout);
    }
    if (!which.classes) return;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        txm_outstat_class_of(node);
        txm_outstat_fill(node->log_det);
        txm_write_outstat_row(classify.outstat_set, classify.outstat_layout);
    }
}

}  // namespace

// Inverts in stored units, checks the result, then converts the log determinant to data units and
// stores it, with the rank, on the node or in the classify state.
int32_t txm_log_determinant(ClassNode* node) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar;
    double d = 0;
    if (node != nullptr) {
        // Marks the class unusable (missing log determinant, rank -1) and ends the group with the
        // bad-data code before any inversion.
        if (txm_matrix_has_missing(node->inv_matrix)) {
            node->log_det = rt_host_missing();
            node->cov_rank = -1;
            txm_raise_rc(kRcBadData);
            return 1;
        }
        // The checks below read ps->cov_not_psd and ps->cov_rank_last as this inversion left them.
        if (txm_cov_inverse(p, node->cssp_matrix, node->inv_matrix, &d, 0) != 0) return 1;
    } else if (txm_cov_inverse(p, ps->psscp_matrix, ps->pooled_inverse_matrix, &d, 0) != 0) {
        return 1;
    }
    int32_t length = 0;
    const char* value = node != nullptr ? txm_class_insert(node, &length) : nullptr;
    // A matrix that is not positive semidefinite ends the group, and nothing is stored.
    if (ps->cov_not_psd) {
        if (node != nullptr) {
            host_msg_issue(kTxmCatalogue, kMsgClassNotPsd, length, value);
        } else {
            host_msg_issue(kTxmCatalogue, kMsgPooledNotPsd);
        }
        txm_raise_rc(kRcBadData);
        return 1;
    }
    // A rank below p only warns; the log determinant is still stored.
    if (ps->cov_rank_last < p) {
        if (node != nullptr) {
            host_msg_issue(kTxmCatalogue, kMsgClassSingular, length, value);
        } else {
            host_msg_issue(kTxmCatalogue, kMsgPooledSingular);
        }
    }
    // Dividing variable j by total_std[j] scales the determinant by the product of the squared
    // deviations, so twice the log sum is added back; with deviations 2 and 3, d grows by ln 36.
    double log_scale_sum = 0;
    for (int32_t j = 0; j < p; ++j) {
        if (ps->std_scaled[j]) log_scale_sum += rt_safe_log(ps->total_std[j]);
    }
    cs->log_scale_sum = log_scale_sum;
    const double log_det = d + 2.0 * log_scale_sum;
    if (node != nullptr) {
        node->log_det = log_det;
        node->cov_rank = ps->cov_rank_last;
    } else {
        cs->pooled_logdet = log_det;
        cs->pooled_rank = ps->cov_rank_last;
    }
    return 0;
}

// Classes are inverted before the pooled matrix; the first failure returns at once, so neither the
// table nor the OUTSTAT= rows are written.
int32_t txm_log_determinants() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    const Which which = matrices_of_group();
    if (which.classes) {
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            if (txm_log_determinant(node) != 0) return 1;
        }
    }
    if (which.pooled && txm_log_determinant(nullptr) != 0) return 1;
    if (classify.method == Method::normal && txm_printing() && !settings.opt_short) log_det_table(which);
    // The LNDETERM rows are written whenever OUTSTAT= is given, whatever the method or printing
    // settings.
    if (classify.outstat_set != nullptr) write_rows(which);
    return 0;
}
