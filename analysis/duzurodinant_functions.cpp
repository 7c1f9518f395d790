// Linear duzurodinant functions and quadratic calibration rows (see duzurodinant_functions.h).
//
// The pooled functions themselves are computed by proc/linear_functions.h (the TYPE=DISCAL
// reader shares them); this unit allocates them, writes their OUTSTAT= rows and table, and
// writes the quadratic rows of the class criterion.
#include "analysis/duzurodinant_functions.h"

#include <cstring>

#include "analysis/heap.h"
#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "host/sizes.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/layouts.h"
#include "proc/linear_functions.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kTextFunctionsTitle = 121, kTextConstant = 122;

// The OUTSTAT= values buffer must already hold the row. Only the name and class cells are set
// here.
void write_row(const char* name, const ClassNode* node) {
    const ClassifyState& classify = classify_settings();
    txm_outstat_name(name, static_cast<int32_t>(std::strlen(name)));
    txm_outstat_class_of(node);
    txm_write_outstat_row(classify.outstat_set, classify.outstat_layout);
}

void style_begin() {
    if (!proc_settings().opt_plain_notes) txm_style_begin("MONOSPACE");
}
void style_end() {
    if (!proc_settings().opt_plain_notes) txm_style_end();
}

// The notes and the LinearDuzFunc table; `row` holds c doubles.
void linear_table(double* row) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar;
    style_begin();
    AttrList note;
    note.lit(kAttrName, "LinDisFunNote").msg(kAttrTextBody, kTextFunctionsTitle).chr(kAttrAlignment, 'c').num(kAttrHost371, 1);
    note.num(kAttrNoteKind, p + 14);
    note.send(ps->output_object, kObjNote);
    const bool equal = settings.opt_priors_equal;
    const int32_t first = equal ? 411 : 414;
    AttrList formula;
    formula.lit(kAttrName, equal ? "Formula4Note" : "Formula5Note");
    const TextHandle text = host_text_fmt("%k%n%k%n%k", -1, txm_text(first), txm_text(first + 1), txm_text(first + 2));
    formula.handle(kAttrTextBody, text);
    formula.chr(kAttrAlignment, 'c').num(kAttrHost371, 1).int13(kAttrFormulaMark, 1).num(kAttrNoteKind, 6);
    formula.send(ps->output_object, kObjNote);
    style_end();

    AttrList create = txm_table_attrs("LinearDuzFunc", txm_text(kTextFunctionsTitle));
    txm_table_create(create);
    TextHandle variable = nullptr;
    char label[kMaxLabelLength] = {};
    // The label width is capped at the buffer size so that the copy below stays inside `label`.
    const int32_t label_width = rt_imin(settings.var_label_width, kMaxLabelLength);
    AttrList var_props;
    var_props.num(kAttrWidth, rt_imax(settings.var_name_width, txm_text_length(kTextConstant, 0)));
    var_props.dyn_num("MinNameWidth", 8).dyn_num("MaxNameWidth", rt_imax(settings.var_name_width, 8));
    txm_column(kCellHandle, "Variable", &variable, &var_props);
    if (settings.var_labels != nullptr) {
        AttrList label_props;
        label_props.dyn_num("MinimumWidth", settings.matrix_col_width);
        label_props.dyn_num("MaximumWidth", rt_imax(settings.var_label_width, settings.matrix_col_width));
        txm_column(kCellChars, "Label", label, &label_props, label_width);
    }
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        AttrList column;
        column.num(kAttrColumnKind, kCellDouble).handle(kAttrName, ps->class_name_texts[node->class_index]);
        column.handle(kAttrLabel, ps->class_value_texts[node->class_index]);
        column.pointer(kAttrCellBuffer, kAttrBuffer, &row[node->class_index]);
        column.lit(kAttrTemplate, "Level");
        column.send(ps->table_object, kObjColumn);
    }
    txm_columns_end();
    AttrList dyn;
    // Required counts the constant row plus one row per variable.
    dyn.dyn_handle("TitleText", txm_class_name_text()).dyn_num("Required", p + 1);
    txm_table_bind("Quan.Taxomap.LinearDuzFunc", &dyn);
    const int32_t c = ps->nclasses;
    variable = txm_text(kTextConstant);
    // The constant row has a blank label. Later copies overwrite only the first label_width bytes.
    std::memset(label, ' ', sizeof label);
    for (int32_t k = 0; k < c; ++k) row[k] = cs->lin_const[k];
    txm_table_row();
    for (int32_t j = 0; j < p; ++j) {
        int32_t length = 0;
        const char* name = txm_var_name(j, &length);
        variable = host_text_lit(name, length);
        if (settings.var_labels != nullptr) {
            std::memcpy(label, settings.var_labels + static_cast<ptrdiff_t>(j) * settings.var_label_width,
                        static_cast<size_t>(label_width));
        }
        // lin_coef is stored class by class (k p + j), so row j gathers coefficient j of every
        // class.
        for (int32_t k = 0; k < c; ++k) row[k] = cs->lin_coef[static_cast<ptrdiff_t>(k) * p + j];
        txm_table_row();
    }
    txm_table_finish();
}

}  // namespace

int32_t txm_linear_rows() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar;
    txm_outstat_type("LINEAR");
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t k = node->class_index;
        // Each class writes two rows: its p coefficients as _LINEAR_, then its constant repeated
        // across the values as _CONST_.
        std::memcpy(txm_outstat_values(), cs->lin_coef + static_cast<ptrdiff_t>(k) * p,
                    static_cast<size_t>(ps->vec_bytes));
        write_row("_LINEAR_", node);
        txm_outstat_fill(cs->lin_const[k]);
        write_row("_CONST_", node);
    }
    return 0;
}

int32_t txm_quadratic_rows() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    double* m = static_cast<double*>(txm_heap_block(ps->vec_bytes));
    if (m == nullptr) {
        host_mem_shortage(ps->vec_bytes);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    txm_outstat_type("QUAD");
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        // The constant starts at -0.5 log|S_k|. With unequal priors it adds log prior, and it is
        // missing when the prior is within the tolerance of zero.
        double k = -0.5 * node->log_det;
        if (!settings.opt_priors_equal) k = node->prior > kTxmEpsilon ? k + node->log_prior : rt_host_missing();
        zmakey(node->inv_matrix, 'b');
        const double* inverse = zmawrit(node->inv_matrix);
        double* row = txm_outstat_values();
        for (int32_t i = 0; i < p; ++i) {
            for (int32_t j = 0; j < p; ++j) {
                // The symmetric inverse is packed as a lower triangle, so (i, j) is read from the
                // larger index's row. For i = 1 and j = 2 that is 3 + 1 = 4.
                double v = -0.5 * inverse[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
                // For raw data, each std-scaled variable divides the element by its total_std,
                // once for the row and once for the column.
                if (settings.type_code == kTypeRaw) {
                    if (ps->std_scaled[i]) v /= ps->total_std[i];
                    if (ps->std_scaled[j]) v /= ps->total_std[j];
                }
                row[j] = v;
            }
            int32_t length = 0;
            const char* name = txm_var_name(i, &length);
            txm_outstat_name(name, length);
            txm_outstat_class_of(node);
            txm_write_outstat_row(classify_settings().outstat_set, classify_settings().outstat_layout);
        }
        zmakey(node->inv_matrix, 'u');
        for (int32_t j = 0; j < p; ++j) m[j] = txm_uncentred_mean(node, j);
        double* v = row;
        // v = S_k^-1 m is written straight into the OUTSTAT= values buffer, which becomes the
        // _LINEAR_ row.
        txm_packed_product(node->inv_matrix, m, v, p, 1, 's');
        // A missing constant is left missing instead of having -0.5 m' S_k^-1 m subtracted from
        // it.
        if (!rt_is_missing(k)) {
            double sum = 0;
            for (int32_t j = 0; j < p; ++j) sum += m[j] * v[j];
            k -= 0.5 * sum;
        }
        // The constant is computed before the coefficients are converted to the data's units.
        txm_coefficients_to_data_units(v);
        write_row("_LINEAR_", node);
        txm_outstat_fill(k);
        write_row("_CONST_", node);
    }
    txm_heap_free(m);
    return 0;
}

int32_t txm_duzurodinant_functions() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int32_t p = settings.nvar, c = ps->nclasses;
    cs->sum_ncols = c;
    if (ps->pooled) {
        // With pooling, one normalising constant serves every class. Otherwise each class gets
        // -(0.5 log|S_k| + p kHalfLog2Pi).
        cs->log_norm_const = -(p * kHalfLog2Pi + 0.5 * cs->pooled_logdet);
    } else {
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            node->log_norm_const = -(0.5 * node->log_det + p * kHalfLog2Pi);
        }
    }
    // A class-specific criterion has no linear functions. Only its QUAD rows are written, and only
    // when OUTSTAT= is given.
    if (!ps->pooled) return classify.outstat_set != nullptr ? txm_quadratic_rows() : 0;

    HostPool* pool = ps->group_pool;
    const int64_t coef_bytes = size_product(sizeof(double), c, p), const_bytes = size_of_array<double>(c);
    // The coefficients and constants come from the group pool, so later steps can read them. The
    // scratch block comes from the heap and is freed as soon as txm_linear_functions returns.
    cs->lin_coef = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(coef_bytes), kXmBlock));
    cs->lin_const = static_cast<double*>(pool->ops->xmalloc(pool, static_cast<size_t>(const_bytes), kXmBlockZeroed));
    double* work = static_cast<double*>(txm_heap_block(coef_bytes, kXmBlockZeroed));
    if (cs->lin_coef == nullptr || cs->lin_const == nullptr || work == nullptr) {
        txm_heap_free(work);
        // The shortage reported counts the coefficient size twice (the coefficients and the
        // scratch) plus the constants.
        host_mem_shortage(size_sum(coef_bytes, coef_bytes, const_bytes));
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    txm_linear_functions(work);
    txm_heap_free(work);
    if (classify.outstat_set != nullptr) txm_linear_rows();
    // The rows above are written even under NOPRINT or SHORT. Only the LinearDuzFunc table depends
    // on printing.
    if (!txm_printing() || settings.opt_short) return 0;
    double* row = static_cast<double*>(txm_heap_block(const_bytes));
    if (row == nullptr) {
        host_mem_shortage(const_bytes);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    linear_table(row);
    txm_heap_free(row);
    return 0;
}
