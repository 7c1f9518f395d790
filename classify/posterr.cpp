// The AvePosteriors and PosteriorErrors tables of a classification pass (see
// classify/posterr.h). Summary rows have c + 2 doubles (the classes, Other, the row total);
// only the class columns enter the estimates.
#include "classify/posterr.h"

#include <cmath>

#include "analysis/corr_tables.h"
#include "analysis/table_support.h"
#include "classify/listing.h"
#include "classify/pass_pool.h"
#include "classify/passes.h"
#include "classify/summary.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

constexpr int32_t kTextPosteriorTitle = 137;            // with the CLASS variable name
constexpr int32_t kTextStratified = 139;
constexpr int32_t kTextUnstratified = 140;
constexpr int32_t kTextAvePostHeading = 141;   // with the CLASS variable name
constexpr int32_t kTextAvePostLabel = 385;
constexpr int32_t kTextPostErrLabel = 386;
constexpr int32_t kMsgNegativeEstimate = 208;  // (data set option)
constexpr int32_t kMsgEqualPriorsUsed = 210;

int64_t row_length() { return static_cast<int64_t>(classify_state()->sum_ncols) + 2; }

// n(j,i): the frequency of the observations of stored row j put in class i.
double count_at(int32_t row, int32_t column) { return classify_state()->sum_counts[row * row_length() + column]; }

// s(j,i): their sum of frequency x posterior; after the estimates, their average posterior.
double& post_at(int32_t row, int32_t column) { return classify_state()->sum_post[row * row_length() + column]; }

bool missing(double x) { return std::isnan(x); }

// The average posterior of a cell with frequency n and posterior sum s: s / n, or missing
// when the cell has no frequency.
double average_or_missing(double n, double s) { return n > kTxmEpsilon ? s / n : rt_host_missing(); }

// The stratified estimate of class i from its column of the summary by actual row; the
// column's cells become average posteriors.
double stratified_estimate(int32_t i) {
    ClassifyState* cs = classify_state();
    const double nan = rt_host_missing();
    double counted = 0.0, p = 0.0, q = 0.0;
    for (int32_t j = 0; j < txm_summary_stored_rows(); ++j) {
        const double n = count_at(j, i);
        double& s = post_at(j, i);
        const double prior = cs->row_priors[j];
        counted += n;
        if (std::fabs(cs->row_totals[j]) > kTxmEpsilon) {
            p += prior * s / cs->row_totals[j];
        } else if (std::fabs(prior * s) > kTxmEpsilon) {
            p = nan;
        }
        q += prior;
        if (n > kTxmEpsilon) s /= n;
    }
    cs->posterr_counts[i] = counted;
    p = !missing(p) && q > kTxmEpsilon ? p / q : nan;
    const double pi = cs->class_priors[i];
    if (missing(p)) return nan;
    if (std::fabs(pi) > kTxmEpsilon) return 1.0 - p / pi;
    return std::fabs(p) > kTxmEpsilon ? nan : 1.0;
}

// Per-class estimates and their totals; S, the sum of the class priors, averages the totals.
void estimates() {
    ClassifyState* cs = classify_state();
    const int32_t c = cs->sum_ncols;
    const double nan = rt_host_missing();
    cs->posterr_strat[c] = 0.0;
    cs->posterr_unstrat[c] = 0.0;
    for (int32_t i = 0; i < c; ++i) {
        if (cs->sum_by_row) {
            cs->posterr_strat[i] = stratified_estimate(i);
            cs->posterr_strat[c] += cs->class_priors[i] * cs->posterr_strat[i];  // a missing one stays
        } else {
            cs->posterr_counts[i] = count_at(0, i);
            cs->posterr_strat[i] = nan;
            cs->posterr_strat[c] = nan;
        }
    }
    const double total = cs->pass_freq_total;
    double priors = 0.0;
    for (int32_t i = 0; i < c; ++i) {
        const double pi = cs->class_priors[i];
        const double into = cs->post_by_into[i];
        cs->posterr_avepost[i] = average_or_missing(cs->posterr_counts[i], into);
        const double u = total * pi > kTxmEpsilon ? 1.0 - into / (total * pi) : nan;
        cs->posterr_unstrat[i] = u;
        if (!missing(u)) cs->posterr_unstrat[c] += pi * u;
        priors += pi;
    }
    if (priors > kTxmEpsilon) {
        cs->posterr_unstrat[c] /= priors;
        cs->posterr_strat[c] /= priors;
    } else {
        cs->posterr_unstrat[c] = nan;
        cs->posterr_strat[c] = nan;
    }
}

// The row kind of a display row of the AvePosteriors table: laid out as the Classified table;
// without a summary by actual row, the count row and the priors row.
SummaryRowKind display_row(int32_t row, int32_t* stored) {
    if (classify_state()->sum_by_row) return txm_summary_display_row(row, stored);
    *stored = 0;
    return row == 0 ? SummaryRowKind::kTotal : SummaryRowKind::kPriors;
}


void average_posteriors_table(HostDataSet* data_set, char pass_code) {
    const int32_t c = classify_state()->sum_ncols;
    const SummaryMatrixTable table{"Quan.Taxomap.AvePosteriors",
                                   {"AvePostResub", "AvePostCrossVal", "AvePostTestClass"},
                                   kTextAvePostLabel,
                                   kTextAvePostHeading,
                                   c,
                                   &txm_avepost_count_cell,
                                   nullptr,
                                   &txm_avepost_mean_cell,
                                   data_set,
                                   4};
    txm_summary_matrix_table(table, pass_code);
}

// The smallest per-class estimate among the classes that have both, starting from 1.
double smallest_estimate() {
    const ClassifyState* cs = classify_state();
    double m = 1.0;
    for (int32_t i = 0; i < cs->sum_ncols; ++i) {
        const double e = cs->posterr_strat[i], u = cs->posterr_unstrat[i];
        if (missing(e) || missing(u)) continue;
        m = std::fmin(m, std::fmin(e, u));
    }
    return m;
}

// One row of the PosteriorErrors table: a label and c + 1 values, tiny ones shown as 0.
void estimate_row(TextHandle* label_cell, int32_t label, double* values, const double* from, bool zero_tiny) {
    const int32_t c = classify_state()->sum_ncols;
    *label_cell = txm_text(label);
    for (int32_t i = 0; i <= c; ++i) values[i] = zero_tiny && std::fabs(from[i]) <= kTxmEpsilon ? 0.0 : from[i];
    txm_table_row();
}

void messages_after_rows(char pass_code, double smallest) {
    const ProcState& settings = proc_settings();
    if (smallest < -kTxmEpsilon) {
        const char* option = pass_code == kPassTest ? "TESTDATA= " : "DATA=     ";
        host_msg_issue(kTxmCatalogue, kMsgNegativeEstimate, rt_strip_len(option, 10), option);
    }
    if (!classify_state()->priors_missing) return;
    const char* type = settings.type_code == kTypeLinear  ? "LINEAR  "
                       : settings.type_code == kTypeQuad  ? "QUAD    "
                       : settings.type_code == kTypeMixed ? "MIXED   "
                                                          : nullptr;
    if (type != nullptr) host_msg_issue(kTxmCatalogue, kMsgPriorsMissing, rt_strip_len(type, 8), type);
    host_msg_issue(kTxmCatalogue, kMsgEqualPriorsUsed);
}

void posterior_errors_table(char pass_code, double* values) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const int32_t c = cs->sum_ncols;
    const double smallest = smallest_estimate();

    TextHandle label = nullptr;
    const char* name = pass_code == kPassResubstitution    ? "PostErrResub"
                       : pass_code == kPassCrossvalidation ? "PostErrCrossVal"
                                                           : "PostErrTestClass";
    AttrList create = txm_table_attrs(name, txm_text(kTextPostErrLabel));
    txm_table_create(create);
    const RateColumns columns{"Estimate", &label, c, ps->class_name_texts, ps->class_value_texts, values, "Posterior"};
    txm_rate_table_columns(columns, "Quan.Taxomap.PosteriorErrors", kTextPosteriorTitle);

    estimate_row(&label, kTextStratified, values, cs->posterr_strat, true);
    estimate_row(&label, kTextUnstratified, values, cs->posterr_unstrat, true);
    label = txm_text(kTextPriors);
    for (int32_t i = 0; i < c; ++i) values[i] = cs->class_priors[i];
    values[c] = txm_no_test_value();
    txm_table_row();
    messages_after_rows(pass_code, smallest);
    txm_table_finish();
}

}  // namespace

double txm_avepost_count_cell(void* /*context*/, int32_t row, int32_t column) {
    const ClassifyState* cs = classify_state();
    int32_t stored = 0;
    switch (display_row(row, &stored)) {
        case SummaryRowKind::kStored: return count_at(stored, column);
        case SummaryRowKind::kTotal: return cs->posterr_counts[column];
        default: return cs->class_priors[column];
    }
}

double txm_avepost_mean_cell(void* data_set, int32_t row, int32_t column) {
    const ClassifyState* cs = classify_state();
    int32_t stored = 0;
    switch (display_row(row, &stored)) {
        case SummaryRowKind::kStored:
            if (stored == cs->sum_nrows && data_set != proc_settings().data_set) {
                return average_or_missing(cs->miss_counts[column], cs->miss_post[column]);
            }
            return count_at(stored, column) > kTxmEpsilon ? post_at(stored, column) : rt_host_missing();
        case SummaryRowKind::kTotal:
            return cs->posterr_counts[column] > kTxmEpsilon ? cs->posterr_avepost[column] : rt_host_missing();
        default: return txm_no_test_value();
    }
}

int32_t txm_posterior_error_tables(HostDataSet* data_set, char pass_code) {
    const ProcState* ps = proc_state();
    const int64_t bytes = 8 * (static_cast<int64_t>(classify_state()->sum_ncols) + 1);
    auto* values = static_cast<double*>(txm_pass_alloc(ps->pass_pool, bytes));
    if (values == nullptr) {
        host_mem_shortage(bytes);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    txm_classify_heading(data_set, pass_code, 'R');
    txm_posterior_listing(data_set, pass_code, 0);
    estimates();
    average_posteriors_table(data_set, pass_code);
    posterior_errors_table(pass_code, values);
    return 0;
}
