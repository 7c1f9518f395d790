// The Classified and ErrorCounts tables of a classification pass (see classify/summary.h).
// The Classified table is a host matrix object whose cells the host asks for through the two
// cell routines while it outputs the table; the ErrorCounts table is a data table of two rows.
#include "classify/summary.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "analysis/class_tables.h"
#include "analysis/table_support.h"
#include "classify/listing.h"
#include "classify/pass_pool.h"
#include "classify/passes.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

// The host shows this missing value as a blank cell.
const double kNoTest = std::bit_cast<double>(uint64_t{0xFFFFD20000000000});

// Priors of the rows with an error rate that add up to at least this are shown as a blank.
constexpr double kPriorsComplete = 0.999999999999889;

constexpr int32_t kTextClassifiedHeading = 135, kTextErrorTitle = 136, kTextRate = 233;
constexpr int32_t kTextClassifiedLabel = 383, kTextErrorLabel = 384;
constexpr int32_t kTextTestNObsTitle = 774, kTextTestSource = 772;
constexpr int32_t kMsgRatesWithoutPriors = 232;

// A stored summary row holds c + 2 doubles: the c classes, the Other slot and the total slot, so
// row j starts at j * (c + 2) in sum_counts.
int64_t row_length() { return static_cast<int64_t>(classify_state()->sum_ncols) + 2; }

double* stored_row(int32_t row) { return classify_state()->sum_counts + row * row_length(); }

// The total sits right after the shown columns: total_offset is -1 with Other shown (index c + 1)
// and -2 without (index c, Other's slot). For c = 3 without Other, the total is at 5 - 2 = 3.
double row_total(const SummaryCellContext* ctx, int32_t row) {
    return stored_row(row)[row_length() + ctx->total_offset];
}

// The priors row: the class's prior, blank under Other and Total.
double prior_cell(int32_t column) {
    const ClassifyState* cs = classify_state();
    return column < cs->sum_ncols ? cs->class_priors[column] : kNoTest;
}

// ---- the pass's totals ----

// Each stored row's total over the classes (and Other when shown) goes into its total column;
// with a summary by actual row also the column totals and the grand total.
void row_and_column_totals(const SummaryCellContext& ctx, double* column_totals) {
    // With c = 3 and Other shown, columns is 5 and shown is 4, so the sum covers classes 0..2 and
    // Other, and it lands at index 4.
    const int32_t shown = ctx.columns - 1;  // the classes, and Other when shown
    // This also covers the row of unknown actual classes, stored after the sum_nrows known rows
    // when it was met.
    for (int32_t i = 0; i < txm_summary_stored_rows(); ++i) {
        double* row = stored_row(i);
        double total = 0.0;
        for (int32_t j = 0; j < shown; ++j) total += row[j];
        row[row_length() + ctx.total_offset] = total;
        if (column_totals == nullptr) continue;
        // The grand total goes into the last element (index shown), and each column's sum goes
        // into its own element. The array must hold ctx.columns doubles that start at zero,
        // because the code only adds to them.
        column_totals[shown] += total;
        for (int32_t j = 0; j < shown; ++j) column_totals[j] += row[j];
    }
}

// With calibration information read from a data set, a class without a prior makes the
// summary use equal priors.
void equal_priors_when_missing() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    // The flag is cleared first so that a flag from an earlier group does not carry over.
    // priors_missing_messages and the posterior-error messages read it later.
    cs->priors_missing = 0;
    // Type codes at or above kTypeRaw keep their priors as they are.
    if (settings.type_code >= kTypeRaw) return;
    for (int32_t i = 0; i < ps->nclasses; ++i) {
        if (!std::isnan(cs->class_priors[i])) continue;
        cs->priors_missing = 1;
        // The first missing (NaN) prior replaces every prior. With 4 classes, each becomes 0.25.
        for (int32_t k = 0; k < ps->nclasses; ++k) cs->class_priors[k] = 1.0 / ps->nclasses;
        return;
    }
}

void test_nobs_table() {
    const ProcState* ps = proc_state();
    const double missing = rt_host_missing();
    // The count of observations read fills both of the first two fields, and the last two fields
    // are missing.
    NObsRecord record = {static_cast<double>(ps->pass_nobs_read), static_cast<double>(ps->pass_nobs_read),
                         static_cast<double>(ps->pass_nobs_used), ps->pass_freq_read, ps->pass_freq_used,
                         missing, missing};
    txm_test_nobs_table(&record, kTextTestNObsTitle, kTextTestSource, 1);
}

// ---- the Classified table ----

const char* table_name(char pass_code, const char* resub, const char* cross, const char* test) {
    return pass_code == kPassResubstitution ? resub : pass_code == kPassCrossvalidation ? cross : test;
}

// Labels of the Other and Total columns, after the classes' own.
void column_labels(bool other_shown) {
    const ProcState* ps = proc_state();
    const ClassifyPass* pass = classify_pass();
    // The name and value label arrays hold the classes at 0..nclasses-1, then Other when shown,
    // then Total. This matches the ctx.columns display columns.
    int32_t slot = ps->nclasses;
    if (other_shown) {
        ps->class_name_texts[slot] = txm_lit("Other");
        ps->class_value_texts[slot] = host_text_lit(pass->other_label, pass->other_label_len);
        ++slot;
    }
    ps->class_name_texts[slot] = txm_lit("Total");
    ps->class_value_texts[slot] = txm_text(kTextTotal);
}

// The variable that holds the actual classes: CLASS for calibration data, TESTCLASS for test
// data; none for test data without TESTCLASS.
struct ActualVariable {
    TextHandle name;
    int32_t length;
};

ActualVariable actual_variable(char pass_code) {
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    // Calibration passes always label rows by the CLASS variable.
    if (pass_code != kPassTest) return {txm_class_name_text(), settings.class_name_len};
    // A null name gives the plain "From" heading and turns PrintIt off in
    // txm_summary_matrix_table.
    if (!classify.test_classes_known) return {nullptr, 0};
    return {host_text_lit(classify.testclass_name, classify.testclass_name_len), classify.testclass_name_len};
}

void classified_table(char pass_code, SummaryCellContext& ctx) {
    // The counts and the percentages, with 2 decimals, both read the same context. ctx is a local
    // of txm_error_count_tables, so the cell routines can only be called while this call runs.
    SummaryMatrixTable table{"Quan.Taxomap.Classified",
                             {"ClassifiedResub", "ClassifiedCrossVal", "ClassifiedTestClass"},
                             kTextClassifiedLabel,
                             kTextClassifiedHeading,
                             ctx.columns,
                             &txm_count_cell,
                             &ctx,
                             &txm_percent_cell,
                             &ctx,
                             2};
    txm_summary_matrix_table(table, pass_code);
}

// ---- the ErrorCounts table ----

// Error rate of each summary row whose value is a class of the group; the prior-weighted total
// rate last. Returns the sum of the priors of the rows that have a rate.
double error_rates(const SummaryCellContext& ctx, double* rates) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    // Only the sum_nrows known rows get a rate. The row of unknown actual classes at index r is
    // skipped.
    const int32_t r = cs->sum_nrows;
    const double missing = rt_host_missing();
    double weight = 0.0, weighted = 0.0;
    for (int32_t i = 0; i < r; ++i) {
        rates[i] = missing;
        // k is the class whose formatted value equals the row's value. A row whose value is not a
        // class of the group gets no rate.
        const int32_t k =
            txm_class_match_index(cs->row_fmt_values, ps->class_fmt_values, i, cs->sum_ncols, settings.class_fmt_width);
        const double total = row_total(&ctx, i);
        // The negated test also skips a NaN total.
        if (k < 0 || !(total > kTxmEpsilon)) continue;
        // A row totalling 20 with 15 put in its own class gets 1 - 15/20 = 0.25.
        rates[i] = 1.0 - stored_row(i)[k] / total;
        weight += cs->row_priors[i];
        weighted += rates[i] * cs->row_priors[i];
    }
    // Rows with priors 0.5 and 0.5 and rates 0.25 and 0.1 give a total of (0.125 + 0.05) / 1.0 =
    // 0.175. With no weighted row, the total is missing.
    rates[r] = weight > kTxmEpsilon ? weighted / weight : missing;
    return weight;
}

void priors_missing_messages() {
    const ProcState& settings = proc_settings();
    // Any type code other than linear or quad is named MIXED.
    const char* type = settings.type_code == kTypeLinear ? "LINEAR  " : settings.type_code == kTypeQuad ? "QUAD    " : "MIXED   ";
    host_msg_issue(kTxmCatalogue, kMsgPriorsMissing, rt_strip_len(type, 8), type);
    host_msg_issue(kTxmCatalogue, kMsgRatesWithoutPriors);
}

int32_t error_count_table(char pass_code, const SummaryCellContext& ctx) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const int32_t r = cs->sum_nrows;
    // Each buffer has one double per summary row plus one for the Total column. The shortage
    // message reports both buffers together.
    auto* rates = static_cast<double*>(txm_pass_alloc(ps->pass_pool, 8 * (static_cast<int64_t>(r) + 1)));
    auto* values = static_cast<double*>(txm_pass_alloc(ps->pass_pool, 8 * (static_cast<int64_t>(r) + 1)));
    // A positive return ends the passes of the group after the out-of-memory code is raised.
    if (rates == nullptr || values == nullptr) {
        host_mem_shortage(16 * (static_cast<int64_t>(r) + 1));
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    const double weight = error_rates(ctx, rates);

    TextHandle type = nullptr;
    AttrList create = txm_table_attrs(table_name(pass_code, "ErrorResub", "ErrorCrossVal", "ErrorTestClass"),
                                      txm_text(kTextErrorLabel));
    txm_table_create(create);
    // The column labels start at row_value_texts + 1, which skips entry 0, the label of the
    // unknown-class row.
    const RateColumns columns{"Type", &type, r, cs->row_name_texts, cs->row_value_texts + 1, values, "ErrorCounts"};
    txm_rate_table_columns(columns, "Quan.Taxomap.ErrorCounts", kTextErrorTitle);

    // type and values are the buffers bound to the columns. Each txm_table_row writes what they
    // hold at that moment, so they are refilled before each row.
    type = txm_text(kTextRate);
    // Rates within kTxmEpsilon of zero are shown as exactly 0.
    for (int32_t i = 0; i <= r; ++i) values[i] = std::fabs(rates[i]) <= kTxmEpsilon ? 0.0 : rates[i];
    txm_table_row();
    type = txm_text(kTextPriors);
    std::memcpy(values, cs->row_priors, sizeof(double) * static_cast<size_t>(r));
    // The Total cell shows the sum of the priors of the rated rows, for example 0.6. It is blank
    // when that sum reaches kPriorsComplete, which is 1 up to rounding.
    values[r] = weight < kPriorsComplete ? weight : kNoTest;
    txm_table_row();
    if (cs->priors_missing) priors_missing_messages();
    txm_table_finish();
    return 0;
}

}  // namespace

void txm_summary_matrix_table(const SummaryMatrixTable& layout, char pass_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int32_t rows = txm_summary_display_rows();

    AttrList create;
    // The third attribute returns the created matrix object. create[2] reads it after the send.
    create.text(kAttrClass, "vrn").text(kAttrKind, "matrix").object(kAttrCreated);
    create.send(ps->output_object, kObjCreate);
    void* matrix = create[2].value.p;

    AttrList first;
    // The matrix data is null because the host gets each cell from the cell routine with its
    // context.
    first.pointer(kAttrMatrixData, kAttrMatrix, nullptr);
    first.pointer(kAttrCellRoutine, kAttrCallback, reinterpret_cast<void*>(layout.first_cell));
    first.pointer(kAttrCellContext, kAttrAddress, layout.first_context).num(kAttrMatrixRows, rows);
    first.num(kAttrMatrixCols, layout.columns).text(kAttrShape, "fb");
    first.pointer(kAttrRowNames, kAttrHandleArray, txm_summary_row_labels());
    first.pointer(kAttrColNames, kAttrHandleArray, ps->class_value_texts);
    first.pointer(kAttrColHandles, kAttrHandleArray, ps->class_name_texts);
    first.send(matrix, kObjMatrixFill);

    // The second fill, named "P", goes into the same matrix with its own routine, context and
    // decimals. It uses the row names of the first fill.
    AttrList second;
    second.pointer(kAttrMatrixData, kAttrMatrix, nullptr);
    second.pointer(kAttrCellRoutine, kAttrCallback, reinterpret_cast<void*>(layout.second_cell));
    second.pointer(kAttrCellContext, kAttrAddress, layout.second_context).num(kAttrMatrixRows, rows);
    second.num(kAttrMatrixCols, layout.columns).text(kAttrFillName, "P").text(kAttrShape, "ff");
    second.num(kAttrMatrixDecimals, layout.second_decimals).pointer(kAttrColNames, kAttrHandleArray, ps->class_value_texts);
    second.send(matrix, kObjMatrixFill);

    const ActualVariable actual = actual_variable(pass_code);
    AttrList table;
    table.lit(kAttrTemplate, layout.template_path);
    table.lit(kAttrName, table_name(pass_code, layout.names[0], layout.names[1], layout.names[2]));
    table.msg(kAttrLabel, layout.label_text);
    // The heading and the title carry the CLASS variable name even on a test pass.
    table.handle(kAttrHeading, host_text_msg_arg(0, layout.heading_text, settings.class_name_len, settings.class_name));
    table.num(kAttrHost278, 7)
        .num(kAttrClassFormatted, settings.class_formatted)
        .num(kAttrHost102, 1)
        .num(kAttrHost366, 1);
    table.num(kAttrHost280, 1).num(kAttrHost419, 1);
    table.dyn_handle("FromVarName",
                     actual.name != nullptr ? host_text_fmt("From%k", -1, actual.name) : txm_lit("From"));
    table.dyn_handle("ClassVarName", actual.name);
    table.dyn_chr("ClassJust", settings.class_just);
    table.dyn_num("MinimumWidth", settings.class_row_label_width);
    // The width is the actual variable's name length capped at 12, or the label widths if they are
    // wider. With lengths 20, 8 and 10 this gives max(12, 10) = 12.
    table.dyn_num("MaximumWidth",
                  rt_imax(rt_imin(actual.length, 12), rt_imax(settings.class_row_label_width, cs->sum_label_width)));
    // The table is not printed for test data without known test classes.
    table.dyn_int13("PrintIt", pass_code == kPassTest && !classify.test_classes_known ? 0 : 1);
    table.dyn_num("Required", rows);
    table.send(matrix, kObjMatrixTable);
    // The matrix object is ended here, after the table has been output, so the cell routines are
    // not called after this point.
    host_obj_end(matrix);
}

void txm_rate_table_columns(const RateColumns& columns, const char* template_path, int32_t title_text) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    // The label column reads *columns.label, the text handle that the caller changes before each
    // row.
    txm_column(kCellHandle, columns.label_name, columns.label);
    for (int32_t i = 0; i < columns.n; ++i) {
        AttrList a;
        a.num(kAttrColumnKind, kCellDouble).handle(kAttrName, columns.names[i]).handle(kAttrLabel, columns.labels[i]);
        // Column i reads values[i]. The Total column reads values[n], so values must hold n + 1
        // doubles.
        a.pointer(kAttrCellBuffer, kAttrBuffer, columns.values + i).lit(kAttrTemplate, columns.column_template);
        a.send(ps->table_object, kObjColumn);
    }
    txm_column(kCellDouble, "Total", columns.values + columns.n);
    txm_columns_end();
    AttrList dyn;
    dyn.dyn_handle("TitleText", host_text_msg_arg(0, title_text, settings.class_name_len, settings.class_name));
    txm_table_bind(template_path, &dyn);
}

SummaryRowKind txm_summary_display_row(int32_t row, int32_t* stored) {
    const ClassifyState* cs = classify_state();
    const int32_t r = cs->sum_nrows;
    // When the unknown row was met, it is shown first but stored last. With r = 3, display 0 maps
    // to stored row 3, display 1..3 to stored 0..2, display 4 to Total and display 5 to Priors.
    if (cs->unknown_row_seen) row -= 1;
    *stored = row < 0 ? r : row;
    if (row < r) return SummaryRowKind::kStored;
    return row == r ? SummaryRowKind::kTotal : SummaryRowKind::kPriors;
}

int32_t txm_summary_stored_rows() {
    const ClassifyState* cs = classify_state();
    // Without a summary by actual row, only row 0 is stored.
    if (!cs->sum_by_row) return 1;
    return cs->sum_nrows + (cs->unknown_row_seen ? 1 : 0);
}

int32_t txm_summary_display_rows() {
    const ClassifyState* cs = classify_state();
    // Display rows are the stored rows plus the Total and Priors rows. Without a summary by row
    // there are only two: the count row and the priors row.
    return cs->sum_by_row ? cs->sum_nrows + 2 + (cs->unknown_row_seen ? 1 : 0) : 2;
}

TextHandle* txm_summary_row_labels() {
    const ClassifyState* cs = classify_state();
    // Entry 0 holds the unknown row's label and entries 1..r the known rows' labels. Without a
    // summary by row, the two labels after them are used.
    return cs->row_value_texts + (!cs->sum_by_row ? cs->sum_nrows + 1 : cs->unknown_row_seen ? 0 : 1);
}

double txm_count_cell(void* context, int32_t row, int32_t column) {
    const auto* ctx = static_cast<const SummaryCellContext*>(context);
    // Without a summary by row, display row 0 is the single stored row, and every other row is the
    // priors row.
    if (!classify_state()->sum_by_row) return row == 0 ? stored_row(0)[column] : prior_cell(column);
    int32_t i = 0;
    switch (txm_summary_display_row(row, &i)) {
        // For the Total display column (index columns - 1), this reads the row total that
        // row_and_column_totals put in that same slot.
        case SummaryRowKind::kStored: return stored_row(i)[column];
        // The Total column of this row is the grand total.
        case SummaryRowKind::kTotal: return ctx->column_totals[column];
        default: return prior_cell(column);
    }
}

double txm_percent_cell(void* context, int32_t row, int32_t column) {
    const auto* ctx = static_cast<const SummaryCellContext*>(context);
    if (!classify_state()->sum_by_row) {
        if (row != 0) return kNoTest;
        const double total = row_total(ctx, 0);
        // For example, 15 of a total of 60 gives 25. A zero total gives 0 rather than a missing
        // value.
        return total > kTxmEpsilon ? 100.0 * stored_row(0)[column] / total : 0.0;
    }
    int32_t i = 0;
    switch (txm_summary_display_row(row, &i)) {
        case SummaryRowKind::kStored: {
            const double total = row_total(ctx, i);
            // The Total column of a stored row always gives 100 when its total is positive.
            return total > 0.0 ? 100.0 * stored_row(i)[column] / total : 0.0;
        }
        case SummaryRowKind::kTotal: {
            const double grand = ctx->column_totals[ctx->columns - 1];
            // A column total of 30 out of a grand total of 120 gives 25.
            return grand > 0.0 ? 100.0 * ctx->column_totals[column] / grand : rt_host_missing();
        }
        default: return kNoTest;
    }
}

int32_t txm_class_match_index(const char* row_values, const char* class_values, int32_t row, int32_t nclasses,
                              int32_t width) {
    // Values are fixed-width and not terminated, so row 2 with width 8 starts at byte 16. Padding
    // bytes must match exactly.
    const char* value = row_values + static_cast<int64_t>(row) * width;
    for (int32_t k = 0; k < nclasses; ++k) {
        // The first matching class wins, and -1 means no class matched.
        if (std::memcmp(value, class_values + static_cast<int64_t>(k) * width, static_cast<size_t>(width)) == 0)
            return k;
    }
    return -1;
}

int32_t txm_error_count_tables(HostDataSet* data_set, char pass_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    txm_classify_heading(data_set, pass_code, 'S');
    txm_posterior_listing(data_set, pass_code, 0);
    // The NObs table for test data comes after the heading and listing, and only without NOPRINT.
    if (pass_code == kPassTest && !settings.opt_noprint) test_nobs_table();
    // Priors are settled before any table reads them, so the Priors rows and the error-rate
    // weights use the equal priors when one was missing.
    equal_priors_when_missing();

    // The Other column is shown when an observation went to Other or tied.
    const bool other_shown = cs->note_other || cs->note_tie;
    // column_totals stays null until it is allocated. The total offset and the column count follow
    // from the Other column as in row_total.
    SummaryCellContext ctx{nullptr, other_shown ? -1 : -2, cs->sum_ncols + (other_shown ? 2 : 1)};
    double* column_totals = nullptr;
    // The column totals are needed only for the Total row of a summary by actual row.
    if (cs->sum_by_row) {
        const int64_t bytes = 8 * static_cast<int64_t>(ctx.columns);
        column_totals = static_cast<double*>(txm_pass_alloc(ps->pass_pool, bytes));
        if (column_totals == nullptr) {
            host_mem_shortage(bytes);
            txm_raise_rc(kRcOutOfMemory);
            return 1;
        }
    }
    ctx.column_totals = column_totals;
    // With a null array, only each row's total is filled.
    row_and_column_totals(ctx, column_totals);
    column_labels(other_shown);
    classified_table(pass_code, ctx);
    // Error counts need a summary by actual row. Without one, the pass ends after the Classified
    // table.
    return cs->sum_by_row ? error_count_table(pass_code, ctx) : 0;
}
