// Simple statistics and standardized means (see simple_stats.h).
#include "analysis/simple_stats.h"

#include <cmath>
#include <cstring>

#include "analysis/heap.h"
#include "analysis/sscp_tables.h"
#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "host/sizes.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/linear_functions.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kTextSimple = 54, kTextTotalTitle = 55, kTextTotalSample = 367;
constexpr int32_t kTextMeansGroup = 368, kTextTStdMeans = 222, kTextPStdMeans = 223;

// ---- SimpleStatistics ----

// The cells of the SimpleStatistics table, set before each of its rows.
struct SimpleRow {
    TextHandle class_value = nullptr;  // the class value text; null in the total-sample block
    TxmVariableCells variable;         // Variable and Label
    double n = 0, sum = 0, mean = 0, variance = 0, std = 0;
};

void simple_columns(SimpleRow& row) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    AttrList cls;
    cls.num(kAttrColumnKind, kCellHandle).handle(kAttrName, txm_class_name_text());
    cls.pointer(kAttrCellBuffer, kAttrBuffer, &row.class_value);
    cls.num(kAttrWidth, settings.class_text_width);
    cls.send(ps->table_object, kObjColumn);
    txm_variable_columns(row.variable);
    txm_column(kCellDouble, "N", &row.n);
    txm_column(kCellDouble, "Sum", &row.sum);
    txm_column(kCellDouble, "Mean", &row.mean);
    txm_column(kCellDouble, "Variance", &row.variance);
    txm_column(kCellDouble, "StdDev", &row.std);
    txm_columns_end();
}

// Binds the template for one block, titled `title`.
void bind_block(TextHandle label, TextHandle title) {
    const ProcState& settings = proc_settings();
    AttrList dyn;
    dyn.handle(kAttrLabel2, label).dyn_handle("TitleText", title);
    dyn.dyn_num("Required", settings.var_label_width != 0 ? 2 * settings.nvar : settings.nvar);
    txm_table_bind("Quan.Taxomap.SimpleStatistics", &dyn);
}

// Ends the rows of a block, keeping the table open for the next, and outputs the block.
void output_block() {
    const ProcState* ps = proc_state();
    AttrList keep;
    keep.num(kAttrKeepOpen, 1);
    keep.send(ps->table_object, kObjRowsEnd);
    AttrList out;
    out.object(kAttrSlot, ps->template_handle);
    out.send(ps->output_object, kObjOutput);
}

void total_block(SimpleRow& row) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    bind_block(txm_text(kTextTotalSample), txm_text(kTextTotalTitle));
    row.class_value = nullptr;
    for (int32_t i = 0; i < settings.nvar; ++i) {
        txm_set_variable(row.variable, i);
        row.n = ps->freq_used;
        row.mean = ps->total_means[i];
        row.sum = ps->weight_used * row.mean;
        row.variance = ps->total_std[i] * ps->total_std[i];
        row.std = ps->total_std[i];
        txm_table_row();
    }
    output_block();
}

void class_block(SimpleRow& row, const ClassNode* node) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    row.class_value = ps->class_value_texts[node->class_index];
    const TextHandle title = txm_class_heading(node);
    bind_block(title, title);
    zmakey(node->cssp_matrix, 'l');
    const double* cov = zmawrit(node->cssp_matrix);
    const double norm = txm_group_weight_norm();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        const double s = ps->total_std[i];
        const bool scaled = ps->std_scaled[i] != 0;
        txm_set_variable(row.variable, i);
        row.n = node->freq_sum;
        row.mean = scaled ? node->means[i] * s : node->means[i];
        row.variance = cov[i * (i + 1) / 2 + i];
        if (rt_is_missing(row.variance)) {
            row.std = row.variance;
        } else {
            if (scaled) row.variance *= s * s;
            row.std = std::sqrt(row.variance);
        }
        if (ps->standardized) row.mean += ps->total_means[i];
        // A mean that is zero but for rounding against the variable's spread (weight-normalised)
        // is shown as 0.
        if (!(rt_fabs(row.mean) > s * norm * kTxmEpsilon)) row.mean = 0.0;
        row.sum = rt_is_missing(node->weight_sum) ? rt_host_missing() : row.mean * node->weight_sum;
        txm_table_row();
    }
    zmakey(node->cssp_matrix, 'p');
    output_block();
    txm_line_note();
}

// ---- standardized means ----

// The p x c means by columns (class index k at column k) and the classes' level names.
struct StdMeans {
    double* matrix = nullptr;
    char* level_names = nullptr;  // 32 characters per class
};

// The class mean of variable i less the total mean, in stored units. For statistics read as
// DATA= (in data units) a difference within the tolerance of the variable's weight-normalised
// deviation (of its mean, when the deviation is 0) is 0, as the raw pass has it.
double centred_mean(const ClassNode* node, int32_t i) {
    const ProcState* ps = proc_state();
    const double d = txm_centred_mean(node, i);
    if (ps->standardized) return d;
    const double spread = ps->total_std[i] > 0.0 ? txm_stored_deviation(i) : rt_fabs(ps->total_means[i]);
    return rt_fabs(d) <= kTxmEpsilon * spread ? 0.0 : d;
}

// The standardized class mean: (class mean - total mean) over the pooled standard deviation
// when `pooled` and the variable has one, else over the total standard deviation; only
// centred where that is 0. Raw data hold the class means divided by the total deviation
// already, and the pooled deviation in those units.
double standardized_mean(const ClassNode* node, int32_t i, bool pooled) {
    const ProcState* ps = proc_state();
    const double centred = centred_mean(node, i);
    if (pooled && ps->pooled_std_flags[i] == 1) return centred / ps->pooled_std[i];
    const double total = ps->standardized ? 1.0 : ps->total_std[i];
    return total > 0.0 ? centred / total : centred;
}

// One pass over the classes: the standardized class means (by the pooled standard deviations
// when `pooled`) into the OUTSTAT= values, an OUTSTAT= row each, and the matrix column when
// printing.
void std_mean_rows(bool pooled, StdMeans* table, HostDataSet* set, HostDef* layout) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    if (set != nullptr) {
        txm_outstat_type(pooled ? "PSTDMEAN" : "STDMEAN");
        txm_outstat_name(nullptr, 0);
    }
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        double* row = txm_outstat_values();
        for (int32_t i = 0; i < p; ++i) row[i] = standardized_mean(node, i, pooled);
        if (set != nullptr) {
            txm_outstat_class_of(node);
            txm_write_outstat_row(set, layout);
        }
        if (table != nullptr) {
            std::memcpy(table->matrix + static_cast<ptrdiff_t>(node->class_index) * p, row,
                        static_cast<size_t>(ps->vec_bytes));
            std::memcpy(table->level_names + static_cast<ptrdiff_t>(node->class_index) * kNameWidth,
                        node->level_name, kNameWidth);
        }
    }
}

void std_means_table(const StdMeans& t, const char* name, int32_t title) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    char path[32] = "Quan.Taxomap.";
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);
    AttrList a;
    a.lit(kAttrTemplate, path).lit(kAttrName, name).msg(kAttrLabel, title);
    a.pointer(kAttrMatrixData, kAttrMatrix, t.matrix).num(kAttrMatrixRows, p).num(kAttrMatrixCols, ps->nclasses);
    a.num(kAttrMatrixLd, p);
    a.text(kAttrShape, "ca", 2).num(kAttrHost278, 0).pointer(kAttrMatrixDecimals, kAttrUnset, nullptr);
    a.num(kAttrClassFormatted, settings.class_formatted);
    a.pointer(kAttrRowNames, kAttrNameArray, settings.var_names).num(kAttrRowNameWidth, settings.var_name_width);
    a.pointer(kAttrRowLabels, kAttrNameArray, settings.var_labels).num(kAttrRowLabelWidth, settings.var_label_width);
    a.pointer(kAttrColNames, kAttrHandleArray, ps->class_value_texts);
    a.pointer(kAttrColHandles, kAttrHandleArray, ps->class_name_texts);
    a.num(kAttrHost102, 1).num(kAttrHost366, 1).num(kAttrHost419, 1).num(kAttrHost280, 1);
    a.dyn_num("Required", p);
    a.dyn_num("MinLabWidth", settings.matrix_col_width);
    a.dyn_num("MaxLabWidth", rt_imax(settings.matrix_col_width, settings.var_label_width));
    a.dyn_num("MinNameWidth", 8);
    a.dyn_num("MaxNameWidth", rt_imax(settings.var_name_width, 8));
    a.send(ps->output_object, kObjMatrixTable);
}

}  // namespace

int32_t txm_simple_stats_table() {
    ProcState* ps = proc_state();
    if (!txm_printing()) return 0;
    void* group = txm_open_group("SimpleStats", kTextSimple);
    txm_set_title2(txm_text(kTextSimple));
    AttrList create = txm_table_attrs("SimpleStatistics", txm_text(kTextSimple));
    txm_table_create(create);
    SimpleRow row;
    txm_clear_variable(row.variable);
    simple_columns(row);
    total_block(row);
    if (!ps->pooled_only) {
        txm_line_note();
        for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) class_block(row, node);
    }
    host_obj_call(ps->table_object, nullptr, kObjRowsEnd, 0, nullptr);
    ps->template_handle = nullptr;
    ps->table_object = nullptr;
    txm_clear_titles2();
    txm_close_group(group);
    return 0;
}

int32_t txm_std_means_tables(HostDataSet* outstat_set, HostDef* outstat_layout) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool table = settings.opt_stdmean && txm_printing();
    StdMeans t;
    void* group = nullptr;
    if (table) {
        const int64_t p = settings.nvar, c = ps->nclasses;
        const int64_t matrix_bytes = size_product(sizeof(double), p, c), name_bytes = size_product(kNameWidth, c);
        t.matrix = static_cast<double*>(txm_heap_block(matrix_bytes));
        t.level_names = static_cast<char*>(txm_heap_block(name_bytes));
        if (t.matrix == nullptr || t.level_names == nullptr) {
            txm_heap_free(t.matrix);
            txm_heap_free(t.level_names);
            host_mem_shortage(size_sum(matrix_bytes, name_bytes));
            txm_raise_rc(kRcOutOfMemory);
            return 1;
        }
        group = txm_open_group("Means", kTextMeansGroup);
    }
    std_mean_rows(false, table ? &t : nullptr, outstat_set, outstat_layout);
    if (table) std_means_table(t, "TStdMeans", kTextTStdMeans);
    std_mean_rows(true, table ? &t : nullptr, outstat_set, outstat_layout);
    if (table) std_means_table(t, "PStdMeans", kTextPStdMeans);
    txm_heap_free(t.matrix);
    txm_heap_free(t.level_names);
    txm_close_group(group);
    return 0;
}
