// The univariate ANOVA and average R-square tables (see univariate.h).
//
// A variable that is constant within every class but not between them has an R-square of 1:
// its ratio and F have no finite value and its ProbF cell is -1.0, which the host shows as
// missing. A variable with no spread at all has a missing R-square; its row keeps missing
// ratio, F and ProbF and it counts in neither average.
#include "analysis/univariate.h"

#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "prob/beta.h"
#include "prob/mvt_stats.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kTextAnova = 62, kTextAnovaTitle = 63, kTextAverages = 64;
constexpr int32_t kTextAverage = 73, kTextWeightedAverage = 74;
constexpr double kRSquareOne = 1 - kTxmEpsilon;

// The cells of one ANOVA row, set before it is added.
struct AnovaRow {
    TxmVariableCells variable;
    double total_std, pooled_std, between_std, rsquare, ratio, f, prob_f;
};

// The sums of the two averages.
struct Averages {
    double rsquares = 0;   // sum of the R-squares
    double count = 0;      // R-squares summed
    double variances = 0;  // sum of the total variances
    double weighted = 0;   // sum of R-square x total variance
};

void anova_columns(AnovaRow& row) {
    const ProcState* ps = proc_state();
    txm_variable_columns(row.variable);
    txm_column(kCellDouble, "TotalStdDev", &row.total_std);
    txm_column(kCellDouble, "PooledStdDev", &row.pooled_std);
    txm_column(kCellDouble, "BetweenStdDev", &row.between_std);
    txm_column(kCellDouble, "RSquare", &row.rsquare);
    txm_column(kCellDouble, "RSquareRatio", &row.ratio);
    txm_column(kCellDouble, "FValue", &row.f);
    txm_column(kCellDouble, "ProbF", &row.prob_f);
    txm_column(kCellDouble, "DF", &ps->between_df);
    txm_column(kCellDouble, "ErrorDF", &ps->pooled_df);
    txm_columns_end();
}

// Row i of the ANOVA table, with its share of the averages.
void anova_row(AnovaRow& row, int32_t i, Averages& sums) {
    const ProcState* ps = proc_state();
    txm_set_variable(row.variable, i);
    const double s = ps->total_std[i];
    const double unit = ps->std_scaled[i] == 1 ? s : 1.0;
    const double r = ps->rsquare[i];
    row.total_std = s;
    row.pooled_std = ps->pooled_std[i] * unit;
    row.between_std = ps->between_std[i] * unit;
    row.rsquare = r;
    if (rt_is_missing(r)) {
        row.ratio = row.f = row.prob_f = rt_host_missing();
    } else if (r >= kRSquareOne) {
        row.ratio = row.f = mvt_missing_infinite();
        row.prob_f = kPrbTailBadArgument;  // the code prb_f_tail gives for an F it cannot take
    } else {
        row.ratio = r / (1 - r);
        row.f = row.ratio * ps->pooled_df / ps->between_df;
        row.prob_f = prb_f_tail(row.f, ps->between_df, ps->pooled_df);
    }
    txm_table_row();
    if (rt_is_missing(r)) return;
    sums.count += 1;
    sums.rsquares += r;
    sums.variances += s * s;
    sums.weighted += r * s * s;
}

// `count` is a number of variables or a sum of variances (in the data's units): any positive
// one divides.
double average(double sum, double count) { return count > 0.0 ? sum / count : mvt_missing_infinite(); }

void averages_table(const Averages& sums) {
    AttrList create = txm_table_attrs("AveRSquare", txm_text(kTextAverages));
    txm_table_create(create);
    TextHandle type = nullptr;
    double value = 0;
    txm_column(kCellHandle, "StatisticType", &type);
    txm_column(kCellDouble, "Average", &value);
    txm_columns_end();
    AttrList dyn;
    dyn.dyn_handle("TitleText", txm_text(kTextAverages));
    txm_table_bind("Quan.Taxomap.AveRSquare", &dyn);
    type = txm_text(kTextAverage);
    value = average(sums.rsquares, sums.count);
    txm_table_row();
    type = txm_text(kTextWeightedAverage);
    value = average(sums.weighted, sums.variances);
    txm_table_row();
    txm_table_finish();
}

}  // namespace

int32_t txm_anova_table() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    txm_end_heading();
    AttrList create = txm_table_attrs("ANOVA", txm_text(kTextAnova));
    txm_table_create(create);
    AnovaRow row{};
    txm_clear_variable(row.variable);
    anova_columns(row);
    AttrList dyn;
    dyn.dyn_handle("TitleText", host_text_msg_arg(0, kTextAnovaTitle, ps->between_df))
        .dyn_num("Required", settings.nvar);
    txm_table_bind("Quan.Taxomap.ANOVA", &dyn);
    Averages sums;
    for (int32_t i = 0; i < settings.nvar; ++i) anova_row(row, i, sums);
    txm_table_finish();
    averages_table(sums);
    return 0;
}
