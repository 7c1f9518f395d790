// SSCP tables, their OUTSTAT= rows and the labelled-matrix tables (see sscp_tables.h).
#include "analysis/sscp_tables.h"

#include <cstring>

#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kTextSscpGroup = 361;
constexpr int32_t kTextSscpWithin = 40, kTextSscpTotal = 42, kTextSscpPooled = 44, kTextSscpBetween = 45;
constexpr int32_t kTextSscpClassHeading = 493;
constexpr int32_t kTextCorrClassLabel = 51;
// A total sum of squares below this bound counts as zero: r_squares then writes the host missing
// value instead of dividing by it.
constexpr double kSmallestSquares = 2.2250738585072014e-302;

}  // namespace

void txm_matrix_dynamic(AttrList& a, int32_t required) {
    const ProcState& settings = proc_settings();
    a.dyn_num("Required", required);
    a.dyn_num("MinLabWidth", settings.matrix_col_width);
    // MaxLabWidth never falls below MinLabWidth. For example, a column width of 10 and a label
    // width of 40 give 40, and with no labels (width 0) it equals MinLabWidth.
    a.dyn_num("MaxLabWidth", rt_imax(settings.matrix_col_width, settings.var_label_width));
    // Name columns are at least 8 wide, and MaxNameWidth likewise never drops below 8.
    a.dyn_num("MinNameWidth", 8);
    a.dyn_num("MaxNameWidth", rt_imax(settings.var_name_width, 8));
}

namespace {

// The class variable's name (473) and the class value as a counted text (474).
void class_texts(AttrList& a, const ClassNode* node) {
    const ProcState& settings = proc_settings();
    a.handle(kAttrClassHeadingName, txm_class_name_text());
    // The value starts class_lead_blanks characters into the class key and runs for
    // class_text_width characters.
    a.text(kAttrClassHeadingValue, txm_class_key(node) + settings.class_lead_blanks, settings.class_text_width);
}

// One block of OUTSTAT= rows from work matrix 1.
void write_matrix_rows(HostDataSet* set, HostDef* layout) { txm_write_outstat_matrix(set, layout, kTxmScratchMatrix); }

// A pooled, between or total matrix: its table and its OUTSTAT= rows.
void group_matrix(int32_t matrix, bool table, const char* name, int32_t title, const char* type, HostDataSet* set,
                  HostDef* layout) {
    // When neither the table nor OUTSTAT= rows are wanted, this returns before the copy into work
    // matrix 1 is made.
    if (!table && set == nullptr) return;
    // The table and the OUTSTAT= rows both read this one unscaled copy, so it is made once before
    // either.
    txm_unscale_copy(matrix);
    if (table) {
        // txm_matrix_table reads matrix 1 through zmawrit and expects it bolted, so the 'b' and
        // 'u' keys bracket only the table call.
        zmakey(kTxmScratchMatrix, 'b');
        txm_matrix_table(name, 296, txm_text(title), nullptr, nullptr);
        zmakey(kTxmScratchMatrix, 'u');
    }
    if (set != nullptr) {
        // These rows carry `type` as _TYPE_ and a missing CLASS value, because they belong to no
        // single class.
        txm_outstat_type(type);
        txm_outstat_class_missing();
        write_matrix_rows(set, layout);
    }
}

void within_class_matrices(HostDataSet* set, HostDef* layout) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool table = settings.opt_wsscp && txm_printing();
    // _TYPE_ is set once for all classes; only the class value changes from one block of rows to
    // the next.
    txm_outstat_type("CSSCP");
    if (table) txm_set_title2(txm_text(kTextSscpWithin));
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        // Each class's matrix overwrites work matrix 1 in turn. The table and the OUTSTAT= rows of
        // that class must therefore both be produced before the next iteration.
        txm_unscale_copy(node->cssp_matrix);
        if (table) {
            zmakey(kTxmScratchMatrix, 'b');
            const TextHandle heading = txm_class_heading(node);
            const int32_t status = txm_matrix_table("WSSCP", 296, txm_text(kTextSscpWithin), node, heading);
            // The table call's status goes to the host's status message, and the loop continues
            // with the next class either way.
            host_status_msg(0, status);
            zmakey(kTxmScratchMatrix, 'u');
            // The line note follows each class table, separating one class from the next.
            txm_line_note();
        }
        if (set != nullptr) {
            // Each class's rows get that class's value, unlike the pooled, between and total rows,
            // which get a missing value.
            txm_outstat_class_of(node);
            write_matrix_rows(set, layout);
        }
    }
    if (table) txm_clear_titles2();
}

// The univariate R-squares, between over total SSCP; the ratio is the same in stored units.
void r_squares(HostDataSet* set, HostDef* layout) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ZMAPROC* cb = zma_control();
    // Both matrices are keyed 'f' so that zma_get_elem can read their diagonals, and keyed 'u'
    // again once the loop is done.
    zmakey(ps->tsscp_matrix, 'f');
    zmakey(ps->bsscp_matrix, 'f');
    // The ratios go into the shared OUTSTAT= value row, which both the ANOVA copy and the RSQUARED
    // row read.
    double* row = txm_outstat_values();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        const double t = zma_get_elem(cb, ps->tsscp_matrix, i, i);
        const double b = zma_get_elem(cb, ps->bsscp_matrix, i, i);
        // For each variable, the between diagonal is divided by the total diagonal: b = 30 and t =
        // 120 give 0.25. A total below kSmallestSquares gives the host missing value instead.
        row[i] = t >= kSmallestSquares ? b / t : rt_host_missing();
    }
    zmakey(ps->tsscp_matrix, 'u');
    zmakey(ps->bsscp_matrix, 'u');
    // Under ANOVA the ratios are kept in ps->rsquare; vec_bytes is the size of one row of p
    // values.
    if (settings.opt_anova) std::memcpy(ps->rsquare, row, static_cast<size_t>(ps->vec_bytes));
    if (set != nullptr) {
        txm_outstat_name(nullptr, 0);
        txm_outstat_type("RSQUARED");
        txm_write_outstat_row(set, layout);
    }
}

}  // namespace

void txm_unscale_copy(int32_t matrix) {
    // The stored matrix is copied as symmetric into work matrix 1, so the source matrix keeps its
    // stored units.
    zmacopy(kTxmScratchMatrix, 's', matrix);
    zmakey(kTxmScratchMatrix, 'b');
    // With false, missing elements are multiplied like any other element rather than skipped.
    txm_unscale_packed(zmawrit(kTxmScratchMatrix), false);
    zmakey(kTxmScratchMatrix, 'p');
}

TextHandle txm_class_heading(const ClassNode* node) {
    const ProcState& settings = proc_settings();
    int32_t length = 0;
    const char* value = txm_class_text(node, &length);
    return host_text_msg_arg(0, kTextSscpClassHeading, settings.class_name_len, settings.class_name, length, value);
}

int32_t txm_matrix_table(const char* name, uint16_t title_id, TextHandle title, const ClassNode* node,
                         TextHandle heading) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    char path[64] = "Quan.Taxomap.";
    // path has 64 bytes and "Quan.Taxomap." takes 13, so strncat appends at most 50 characters of
    // name and cuts anything longer.
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);
    const int32_t p = settings.nvar;
    AttrList a;
    // The data pointer is read now, so matrix 1 must stay bolted until the send at the end.
    a.lit(kAttrTemplate, path).lit(kAttrName, name).pointer(kAttrMatrixData, kAttrMatrix, zmawrit(kTxmScratchMatrix));
    a.num(kAttrMatrixRows, p).num(kAttrMatrixCols, p);
    a.text(kAttrShape, "sa", 2).num(kAttrHost278, 0).pointer(kAttrMatrixDecimals, kAttrUnset, nullptr);
    a.pointer(kAttrRowNames, kAttrNameArray, settings.var_names).num(kAttrRowNameWidth, settings.var_name_width);
    a.pointer(kAttrRowLabels, kAttrNameArray, settings.var_labels).num(kAttrRowLabelWidth, settings.var_label_width);
    // Rows and columns both carry the variable names; only the rows also carry labels.
    a.pointer(kAttrColNames, kAttrNameArray, settings.var_names).num(kAttrColNameWidth, settings.var_name_width);
    a.handle(title_id, title).num(kAttrHost102, 1).num(kAttrHost366, 1).num(kAttrHost280, 1).num(kAttrHost419, 1);
    // Only a per-class table gets the heading, the class heading as second label and the class
    // texts. Pooled, between and total tables pass a null node.
    if (node != nullptr) {
        a.handle(kAttrHeading, heading).handle(kAttrLabel2, txm_class_heading(node));
        class_texts(a, node);
    }
    txm_matrix_dynamic(a, p);
    // The dynamic variables go after every fixed attribute, and the send's result is returned as
    // the status.
    return a.send(ps->output_object, kObjMatrixTable);
}

void txm_corr_matrix_table(TextHandle heading, TextHandle title, const char* template_path, int32_t per_class) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    // Both the correlations and the p-values stay bolted until the matrix object has ended, since
    // the host holds their pointers.
    zmakey(kTxmScratchMatrix, 'b');
    zmakey(ps->corr_pvalue_matrix, 'b');
    AttrList create;
    create.text(kAttrClass, "vrn").text(kAttrKind, "matrix").object(kAttrCreated);
    create.send(ps->output_object, kObjCreate);
    // The created object's handle comes back in the third attribute, the kAttrCreated slot after
    // the two texts.
    void* matrix = create[2].value.p;

    AttrList values;
    values.pointer(kAttrMatrixData, kAttrMatrix, zmawrit(kTxmScratchMatrix)).num(kAttrMatrixRows, p);
    values.num(kAttrMatrixCols, p).text(kAttrShape, "sf", 2);
    values.pointer(kAttrRowNames, kAttrNameArray, settings.var_names).num(kAttrRowNameWidth, settings.var_name_width);
    values.pointer(kAttrColNames, kAttrNameArray, settings.var_names).num(kAttrColNameWidth, settings.var_name_width);
    values.num(kAttrMatrixDecimals, 5).pointer(kAttrRowLabels, kAttrNameArray, settings.var_labels);
    values.num(kAttrRowLabelWidth, settings.var_label_width);
    // The object is filled twice: first with the correlations at 5 decimals, then with the
    // p-values under the fill name "P" at 4 decimals. Both therefore appear in one table.
    values.send(matrix, kObjMatrixFill);
    AttrList pvalues;
    pvalues.pointer(kAttrMatrixData, kAttrMatrix, zmawrit(ps->corr_pvalue_matrix)).num(kAttrMatrixRows, p);
    pvalues.num(kAttrMatrixCols, p).text(kAttrFillName, "P", 1);
    pvalues.text(kAttrShape, "sp", 2).num(kAttrMatrixDecimals, 4);
    pvalues.send(matrix, kObjMatrixFill);

    const char* dot = std::strrchr(template_path, '.');
    // The table name is the part after the last dot, so "Quan.Taxomap.WCorr" gives "WCorr"; a path
    // without a dot is used whole.
    const char* name = dot != nullptr ? dot + 1 : template_path;
    AttrList table;
    table.lit(kAttrTemplate, template_path).lit(kAttrName, name);
    // Per class, message 51 is the label and `title` becomes the second label. Otherwise `title`
    // is the label itself.
    if (per_class) {
        table.msg(kAttrLabel, kTextCorrClassLabel).handle(kAttrLabel2, title).handle(kAttrHeading, heading);
    } else {
        table.handle(kAttrLabel, title).handle(kAttrHeading, heading);
    }
    table.num(kAttrHost278, 8).num(kAttrHost102, 1).num(kAttrHost366, 1).num(kAttrHost280, 1).num(kAttrHost419, 1);
    // The class texts come from ps->class_cursor, so the caller must set the cursor to the class
    // before calling.
    if (per_class) class_texts(table, ps->class_cursor);
    // Required here is 3p + 3, so 4 variables give 15.
    txm_matrix_dynamic(table, 3 * p + 3);
    table.send(matrix, kObjMatrixTable);
    // The table is sent to the matrix object, and the object ends before the two matrices are
    // keyed 'u'.
    host_obj_end(matrix);
    zmakey(kTxmScratchMatrix, 'u');
    zmakey(ps->corr_pvalue_matrix, 'u');
}

int32_t txm_sscp_tables(HostDataSet* outstat_set, HostDef* outstat_layout) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool printing = txm_printing();
    // pooled_tables is true when any of PSSCP, BSSCP or TSSCP prints, and it alone decides whether
    // the heading is ended.
    const bool pooled_tables = printing && (settings.opt_psscp || settings.opt_bsscp || settings.opt_tsscp);
    void* group = nullptr;
    // The SSCP group opens only when some SSCP table prints. With OUTSTAT= rows alone, group stays
    // null, which txm_close_group accepts.
    if (printing && (settings.opt_wsscp || pooled_tables)) group = txm_open_group("SSCP", kTextSscpGroup);
    // Per-class matrices are skipped under pooled_only; otherwise they run for OUTSTAT= rows, for
    // WSSCP tables, or for both.
    if (!ps->pooled_only && (outstat_set != nullptr || (printing && settings.opt_wsscp))) {
        within_class_matrices(outstat_set, outstat_layout);
    }
    if (pooled_tables) txm_end_heading();
    group_matrix(ps->psscp_matrix, printing && settings.opt_psscp, "PSSCP", kTextSscpPooled, "PSSCP", outstat_set,
                 outstat_layout);
    group_matrix(ps->bsscp_matrix, printing && settings.opt_bsscp, "BSSCP", kTextSscpBetween, "BSSCP", outstat_set,
                 outstat_layout);
    // The total rows carry the _TYPE_ of the class rows; their missing CLASS value tells them apart.
    group_matrix(ps->tsscp_matrix, printing && settings.opt_tsscp, "TSSCP", kTextSscpTotal, "CSSCP", outstat_set,
                 outstat_layout);
    // R-squares are needed for ANOVA (kept in ps->rsquare) or for the OUTSTAT= RSQUARED row;
    // r_squares writes that row only when a data set is given.
    if (settings.opt_anova || outstat_set != nullptr) r_squares(outstat_set, outstat_layout);
    txm_close_group(group);
    return 0;
}
