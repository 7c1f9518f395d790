// The multivariate-test and canonical-correlation tables (see mvt_tables.h).
#include "prob/mvt_tables.h"

#include <cmath>
#include <cstring>

#include "host/attr_list.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "prob/results.h"

namespace {

constexpr int32_t kMsgOneStatistic = 1, kMsgStatistics = 2, kMsgExactStatistics = 19;
constexpr int32_t kMsgFirstLabel = 5;  // 5 to 8: Wilks, Pillai, Hotelling-Lawley, Roy
constexpr int32_t kMsgDimensions = 15, kMsgMultStatTitle = 18;
constexpr int32_t kMsgOneCorrelation = 19, kMsgCanonTitle = 20;
// Catalogue 190: under the exact table, that Pillai's cell is an F approximation.
constexpr int32_t kTextPillaiApproximate = 954;
constexpr uint32_t kInstanceRecordFlags = kXmInstanceRecord | XM_NOSIG;
constexpr int32_t kLabelColumnWidth = 25;

// The adjusted canonical correlation is not formed below this squared correlation, nor when
// two squared correlations are closer than kCloseEigenvalues.
constexpr double kSmallestAdjusted = 0.0001;
constexpr double kCloseEigenvalues = 0.02;


// Allocates from the instance pool and reports a failure through host_mem_shortage itself, so
// callers only check for null and return without starting a table.
void* take(int64_t bytes) {
    HostPool* pool = host_context->instance_pool;
    void* block = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kInstanceRecordFlags);
    if (block == nullptr) host_mem_shortage(bytes);
    return block;
}

// Null is accepted, so the drivers can free their result unconditionally, even after a failed or
// empty computation.
void give_back(void* block) {
    if (block == nullptr) return;
    HostPool* pool = host_context->instance_pool;
    pool->ops->xfree(pool, block, 0, kXmFreeFlags);
}

// A p-value below 0 is a status of a failed distribution call, shown as missing.
double shown_p_value(double p) { return !std::isnan(p) && p < 0 ? rt_module_missing() : p; }

// Decimals of a column whose largest value is `largest`, at most `most`.
int32_t decimals(double largest, int32_t width, int32_t most) {
    const int32_t d = host_fit_decimals(largest, width);
    return d < most ? d : most;
}

// Creates a data table (method 147) named `name` with the title `title`; the table object.
void* create_table(HostObject* output, const char* name, TextHandle title) {
    // The table is read back from the third attribute, the kAttrCreated object slot added without
    // a value, so reordering these attribute calls would change which entry holds it.
    AttrList a;
    a.text(kAttrClass, "vrn").text(kAttrKind, "data").object(kAttrCreated).num(kAttrTitleMode, -1);
    a.lit(kAttrName, name).handle(kAttrLabel, title);
    a.send(output, kObjCreate);
    return a[2].value.p;
}

// The column is bound to the address of `cell`, not to a value: add_row passes nothing, so each
// row takes whatever the cell holds at that moment, and the cell must outlive the rows.
void double_column(void* table, const char* name, const double* cell) {
    AttrList a;
    a.num(kAttrColumnKind, kCellDouble).lit(kAttrName, name).pointer(kAttrCellBuffer, kAttrBuffer, cell);
    a.send(table, kObjColumn);
}

// A double column with an output width and decimals (Value, FValue).
void formatted_column(void* table, const char* name, const double* cell, int32_t width, int32_t places) {
    AttrList a;
    a.num(kAttrColumnKind, kCellDouble).lit(kAttrName, name).num(kAttrWidth, width).num(kAttrDecimals, places);
    a.pointer(kAttrCellBuffer, kAttrBuffer, cell);
    a.send(table, kObjColumn);
}

// Tables are built in this order: all columns, end_columns, one add_row per row, then end_rows.
void end_columns(void* table) { host_obj_call(table, nullptr, kObjColumnsEnd, 0, nullptr); }
void add_row(void* table) { host_obj_call(table, nullptr, kObjRow, 0, nullptr); }
void end_rows(void* table) { host_obj_call(table, nullptr, kObjRowsEnd, 0, nullptr); }

// ---- multivariate test table ----

// The cells of one row of the multivariate test table.
struct MultStatCells {
    // Its fields' addresses are bound to the columns once, so a print loop refills this one object
    // before each add_row.
    double value, f, num_df, den_df, prob_f, p_value;
};

// The longest of the four statistic labels.
int32_t label_width() {
    // Only labels that read successfully count, so the result is 0 when none can be read; the
    // caller still allocates at least one byte.
    int32_t w = 0;
    for (int32_t k = 0; k < kMvtStatistics; ++k) {
        const char* text = nullptr;
        int32_t length = 0;
        if (host_xkread(kMultivariateCatalogue, kMsgFirstLabel + k, &text, &length) == 0 && length > w) w = length;
    }
    return w;
}

void multstat_columns(void* table, const MultStatResult* r, char* label, int32_t width, const MultStatCells& c) {
    // The F scale starts at 100, so F values below 100 never change the decimals; NaN cells,
    // including the special missing values, are skipped.
    double largest_value = 0.0, largest_f = 100.0;
    for (const MvtStatBlock& b : r->stat) {
        if (!std::isnan(b.value) && b.value > largest_value) largest_value = b.value;
        if (!std::isnan(b.f) && b.f > largest_f) largest_f = b.f;
    }
    AttrList a;
    a.num(kAttrColumnKind, kCellChars).lit(kAttrName, "Statistic");
    // The Statistic field is capped at 25 characters even when a longer label sets the buffer
    // width.
    a.num(kAttrFieldWidth, width < kLabelColumnWidth ? width : kLabelColumnWidth);
    a.pointer(kAttrCellBuffer, kAttrBuffer, label);
    a.send(table, kObjColumn);
    formatted_column(table, "Value", &c.value, 12, decimals(largest_value, 13, 8));
    formatted_column(table, "FValue", &c.f, 8, decimals(largest_f, 9, 4));
    double_column(table, "NumDF", &c.num_df);
    double_column(table, "DenDF", &c.den_df);
    double_column(table, "ProbF", &c.prob_f);
    double_column(table, "PValue", &c.p_value);
    end_columns(table);
}

// Method 422 with the template's dynamic variables; the binding handle.
void* multstat_bind(HostObject* output, void* table, TextHandle template_path, const MultStatResult* r,
                    int32_t heading, int32_t exact) {
    const int32_t s = static_cast<int32_t>(r->s);
    // The exact heading takes precedence; otherwise s = 1 selects the single-statistic message.
    const int32_t kind = exact ? kMsgExactStatistics : s == 1 ? kMsgOneStatistic : kMsgStatistics;
    AttrList a;
    a.object(kAttrSlot).object(kAttrBoundTable, table).handle(kAttrTemplate, template_path);
    a.dyn_handle("dyn_head1", heading ? host_text_msg(kMultivariateCatalogue, kind) : nullptr);
    a.dyn_handle("dyn_head2", host_text_msg_arg(kMultivariateCatalogue, kMsgDimensions, r->s, r->m, r->n));
    // Template flags: for s = 3 without exact, p1flag is 1, p2flag 0 and Required 5; for s = 1,
    // both flags are 0 and Required is 3.
    a.dyn_num("p1flag", s >= 2 && !exact ? 1 : 0);
    a.dyn_num("p2flag", s == 2 && !exact ? 1 : 0);
    a.dyn_num("Required", s < 2 ? 3 : s == 2 ? 6 : 5);
    a.dyn_num("exact", exact);
    a.dyn_num("approx", exact ? 0 : 1);
    a.send(output, kObjBind);
    // The binding handle comes back in the first attribute, the kAttrSlot object slot.
    return a[0].value.p;
}

void output_table(HostObject* output, void* binding, TextHandle note) {
    AttrList a;
    a.object(kAttrSlot, binding);
    if (note != nullptr) a.handle(kAttrAfterTable, note);
    a.send(output, kObjOutput);
}

// ---- canonical-correlation rows ----

// The bias-corrected canonical correlation of row i; `bound` is the last adjusted value of an
// earlier row (1 before the first), which a later one may not exceed.
double adjusted(const CanonRow* rows, int32_t n, int32_t i, double L, double hypothesis, double* bound) {
    const double lambda = rows[i].squ_can_corr, r = rows[i].can_corr;
    // L below 2 would make L - 1 zero or negative in the correction; tiny squared correlations get
    // no adjusted value.
    if (L < 2 || lambda < kSmallestAdjusted) return rt_module_missing();
    double sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const double gap = lambda - rows[j].squ_can_corr;
        // One close pair blanks both rows: with squared correlations 0.50 and 0.49, the gap 0.01
        // is below 0.02, so neither row gets an adjusted value.
        if (std::fabs(gap) < kCloseEigenvalues) return rt_module_missing();
        sum += rows[j].squ_can_corr / gap;
    }
    const double c = ((1 - lambda) / r) / (L - 1) * 0.5 * (hypothesis - lambda - 2 + 2 * (1 - lambda) * sum);
    // A negative correction would raise the correlation above its raw value, so it gives missing
    // instead.
    if (c < 0) return rt_module_missing();
    const double value = r - c;
    // Adjusted values must not increase down the rows. A rejected value leaves the bound
    // unchanged, so if row 0 gives 0.80 and row 1 gives 0.82, row 1 is missing and row 2 is still
    // compared with 0.80.
    if (value > *bound) return rt_module_missing();
    *bound = value;
    return value;
}

// Product of (1 - lambda_j) over rows i to n - 1; 0 once a factor is not above epsilon.
double likelihood_ratio(const CanonRow* rows, int32_t n, int32_t i) {
    double product = 1;
    for (int32_t j = i; j < n; ++j) {
        const double complement = 1 - rows[j].squ_can_corr;
        // A squared correlation cleaned to 1 makes the whole product 0; Wilks then gives the
        // infinite F marker and a p-value of 0.
        if (complement <= kMvtEpsilon) return 0.0;
        product *= complement;
    }
    return product;
}

// The cleaned squared correlations into the rows; the sum of the finite eigenvalues (1 when 0).
double clean_eigenvalues(const double* eigenvalues, CanonRow* rows, int32_t n) {
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Negative and near-zero eigenvalues become 0; values within epsilon of 1 become exactly 1
        // and are left out of the total.
        double lambda = eigenvalues[i] < kMvtEpsilon ? 0.0 : eigenvalues[i];
        if (1 - lambda >= kMvtEpsilon) {
            total += lambda / (1 - lambda);
        } else {
            lambda = 1.0;
        }
        rows[i].squ_can_corr = lambda;
    }
    // Example: 0.5 and 0.2 give ratios 1 and 0.25, a total of 1.25. When all are 0, the total of 1
    // keeps the proportions at 0 rather than NaN.
    return total == 0 ? 1.0 : total;
}

// Eigenvalue, Difference, Proportion and Cumulative of row i; *running sums the eigenvalues.
void eigenvalue_columns(CanonRow* rows, int32_t n, int32_t i, double total, double* running) {
    CanonRow& row = rows[i];
    const double lambda = row.squ_can_corr;
    // The difference stays infinite when the next row's lambda is 1; the last row's difference is
    // replaced after the loop.
    row.difference = mvt_missing_infinite();
    if (1 - lambda <= kMvtEpsilon) {
        row.eigenvalue = mvt_missing_infinite();
        // The previous row computed no difference against an infinite eigenvalue, so its cell
        // becomes plain missing here.
        if (i > 0) rows[i - 1].difference = rt_module_missing();
        row.proportion = row.cumulative = rt_module_missing();
        return;
    }
    // With 0.5 and 0.2: eigenvalues 1 and 0.25, difference 0.75, proportions 0.8 and 0.2,
    // cumulative 0.8 and 1.0.
    row.eigenvalue = lambda / (1 - lambda);
    if (i + 1 < n && 1 - rows[i + 1].squ_can_corr > kMvtEpsilon) {
        const double next = rows[i + 1].squ_can_corr;
        row.difference = row.eigenvalue - next / (1 - next);
    }
    *running += row.eigenvalue;
    row.proportion = row.eigenvalue / total;
    row.cumulative = *running / total;
}

}  // namespace

int32_t mvt_multstat_print(const MultStatResult* result, int32_t heading, HostObject* output,
                           TextHandle template_path, int32_t exact) {
    const int32_t width = label_width();
    // Failing here returns before any table object exists.
    char* label = static_cast<char*>(take(width > 0 ? width : 1));
    if (label == nullptr) return kPrbFailed;
    if (template_path == nullptr) template_path = host_text_lit("common.MultStat", -1);
    void* table = create_table(output, "MultStat", host_text_msg(kMultivariateCatalogue, kMsgMultStatTitle));
    MultStatCells cells{};
    multstat_columns(table, result, label, width, cells);
    void* binding = multstat_bind(output, table, template_path, result, heading, exact);
    for (int32_t k = 0; k < kMvtStatistics; ++k) {
        // The label is blank-filled and truncated to `width`, with no terminator, as a fixed-width
        // character cell; an unreadable label leaves the row blank.
        std::memset(label, ' ', static_cast<size_t>(width));
        const char* text = nullptr;
        int32_t length = 0;
        if (host_xkread(kMultivariateCatalogue, kMsgFirstLabel + k, &text, &length) == 0)
            std::memcpy(label, text, static_cast<size_t>(length < width ? length : width));
        const MvtStatBlock& b = result->stat[k];
        // Negative p-values, the status of a failed tail, are shown as missing.
        cells = {b.value, b.f, b.num_df, b.den_df, shown_p_value(b.prob_f), shown_p_value(result->second[k].p_value)};
        add_row(table);
    }
    end_rows(table);
    // Pillai's trace has no exact distribution here: its PValue is the moment-adjusted F's.
    output_table(output, binding, exact ? host_text_msg(kTxmCatalogue, kTextPillaiApproximate) : nullptr);
    give_back(label);
    return kPrbOk;
}

int32_t mvt_multstat_table(int32_t heading, int32_t p, const double* eigenvalues, double v, int32_t q,
                           int32_t deficiency, HostObject* output, TextHandle template_path, int32_t exact) {
    int32_t error = 0;
    MultStatResult* result = mvt_multstat_compute(eigenvalues, p, v, q, deficiency, &error, exact);
    // A few-df result is null with status 0, so nothing is printed and no failure is reported;
    // only a memory shortage fails.
    int32_t status = error == static_cast<int32_t>(MvtNoResult::no_memory) ? kPrbFailed : kPrbOk;
    if (result != nullptr) status = mvt_multstat_print(result, heading, output, template_path, exact);
    mvt_multstat_free(result);
    return status;
}

CanonRow* mvt_canon_compute(const double* eigenvalues, int32_t p, double v, int32_t q, int32_t deficiency,
                            int32_t* no_memory) {
    *no_memory = 0;
    // The row count uses p, not p'; rows beyond p' get missing F tests because effective - i drops
    // below 1.
    const int32_t n = q < p ? q : p;
    // Nothing to print: the rows are null while no_memory stays 0.
    if (n <= 0) return nullptr;
    auto* rows = static_cast<CanonRow*>(take(static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(CanonRow))));
    if (rows == nullptr) {
        *no_memory = 1;
        return nullptr;
    }
    // Only the first row carries the count, which mvt_canon_print reads.
    rows[0].count = n;
    // Every row must be cleaned first, because adjusted and eigenvalue_columns read later rows'
    // squared correlations.
    const double total = clean_eigenvalues(eigenvalues, rows, n);
    const int32_t effective = p - deficiency;
    const double L = v + q + 1;
    double bound = 1.0, running = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        CanonRow& row = rows[i];
        const double lambda = row.squ_can_corr;
        // can_corr must be set before adjusted reads it as r.
        row.can_corr = std::sqrt(lambda);
        row.adj_can_corr = adjusted(rows, n, i, L, static_cast<double>(q) + effective, &bound);
        // Example: lambda 0.36 and L = 26 give sqrt(0.64^2 / 25) = 0.128.
        row.std_err = L >= 2 ? std::sqrt((1 - lambda) * (1 - lambda) / (L - 1)) : rt_module_missing();
        eigenvalue_columns(rows, n, i, total, &running);
        // Dropping row i lowers n, q and p' by i each, so the v that mvt_f_approx derives (n - 1 -
        // q) stays the error degrees of freedom on every row.
        row.likelihood_ratio = likelihood_ratio(rows, n, i);
        // Rao's F of the hypothesis that this and every later canonical correlation are 0.
        row.prob_f = mvt_f_approx(kMvtCodeWilks, row.likelihood_ratio, L - i, q - i, effective - i, &row.f,
                                  &row.num_df, &row.den_df);
    }
    // Runs after the loop so it overrides whatever eigenvalue_columns wrote on the last row.
    rows[n - 1].difference = mvt_missing_low();
    return rows;
}

void mvt_canon_print(const CanonRow* rows, HostObject* output, TextHandle template_path) {
    const int32_t n = rows[0].count;
    double largest_f = 100.0;
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isnan(rows[i].f) && rows[i].f > largest_f) largest_f = rows[i].f;
    }
    if (template_path == nullptr) template_path = host_text_lit("common.Canon", -1);
    void* table = create_table(output, "CanCorr", host_text_msg(kCanonicalCatalogue, kMsgCanonTitle));
    int32_t number = 0;
    CanonRow cells{};
    AttrList a;
    // The Number column is bound to the local `number`, which is set before each row.
    a.num(kAttrColumnKind, 3).lit(kAttrName, "Number").pointer(kAttrCellBuffer, kAttrBuffer, &number);
    a.send(table, kObjColumn);
    const struct {
        const char* name;
        const double* cell;
    } kValues[] = {
        {"CanCorr", &cells.can_corr},       {"AdjCanCorr", &cells.adj_can_corr}, {"StdErr", &cells.std_err},
        {"SquCanCorr", &cells.squ_can_corr}, {"Eigenvalue", &cells.eigenvalue},   {"Difference", &cells.difference},
        {"Proportion", &cells.proportion},  {"Cumulative", &cells.cumulative},
        {"LikelihoodRatio", &cells.likelihood_ratio},
    };
    // Columns appear in the order of kValues, each bound to a field of `cells`.
    for (const auto& column : kValues) double_column(table, column.name, column.cell);
    formatted_column(table, "FValue", &cells.f, 8, decimals(largest_f, 9, 4));
    double_column(table, "NumDF", &cells.num_df);
    double_column(table, "DenDF", &cells.den_df);
    double_column(table, "ProbF", &cells.prob_f);
    end_columns(table);

    AttrList bind;
    bind.object(kAttrSlot).object(kAttrBoundTable, table).handle(kAttrTemplate, template_path);
    bind.send(output, kObjBind);
    for (int32_t i = 0; i < n; ++i) {
        number = i + 1;
        // Copying the whole row refreshes every bound cell at once; only prob_f is then converted
        // for display.
        cells = rows[i];
        cells.prob_f = shown_p_value(cells.prob_f);
        add_row(table);
    }
    end_rows(table);
    // The one-correlation note is attached only when there is a single row.
    output_table(output, bind[0].value.p, n == 1 ? host_text_msg(kCanonicalCatalogue, kMsgOneCorrelation) : nullptr);
}

void mvt_canon_free(CanonRow* rows) { give_back(rows); }

int32_t mvt_canon_table(int32_t p, const double* eigenvalues, double v, int32_t q, int32_t deficiency,
                        HostObject* output, TextHandle template_path) {
    int32_t no_memory = 0;
    CanonRow* rows = mvt_canon_compute(eigenvalues, p, v, q, deficiency, &no_memory);
    if (rows != nullptr) mvt_canon_print(rows, output, template_path);
    mvt_canon_free(rows);
    // The status is the no-memory flag itself: 0 for a printed table and for an empty one alike.
    return no_memory;
}
