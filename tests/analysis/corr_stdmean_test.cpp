// Correlation tables, simple statistics and standardized class means on iris and the weighted
// iris: table cells, p-values and OUTSTAT= rows against R (tests/reference/
// corr_stdmean_reference.R); the p-value rules of the correlations at their boundaries; the
// blocks of the SimpleStatistics table; pooled-only input; standardized means of statistics
// held in data units; a failed allocation.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "analysis/corr_tables.h"
#include "analysis/cov_tables.h"
#include "analysis/simple_stats.h"
#include "analysis/sscp_tables.h"
#include "analysis_fixture.h"
#include "matrix/zma.h"
#include "proc/procstate.h"

namespace analysis_test {
namespace {

// Relative tolerance for correlations, simple statistics and standardized means against the R
// reference; the p-values get the looser kPTol because they come through distribution tails.
constexpr double kTol = 1e-10;
constexpr double kPTol = 1e-9;  // p-values: relative, against R's F and t tails

// Column c of R's simple.<name> matrix is compared with the table column kSimpleColumns[c], so
// this order must match the column order of the reference matrices.
const char* const kSimpleColumns[] = {"N", "Sum", "Mean", "Variance", "StdDev"};

// Fixture over StatsTest whose helpers run the steps the correlation and standardized-mean code
// depends on; each test body runs inside run(Group, ...), which sets up one group of the chosen
// data variant.
class CorrStdMeanTest : public StatsTest {
protected:
    // The covariance step leaves the matrices these tables read.
    void covariances() {
        const ClassifyState& c = cs();
        // SSCP before covariances, both writing through the same OUTSTAT= set and layout, so rows
        // added later by the correlation and standardized-mean steps come after theirs.
        txm_sscp_tables(c.outstat_set, c.outstat_layout);
        txm_cov_tables(c.outstat_set, c.outstat_layout, ps().pool_code);
    }
    void take_pvalue_matrix() {
        // Claims the next free matrix number for the p-values and moves next_matrix_number past
        // it, so a later zmanum(next_matrix_number), such as the covariance matrix made by hand
        // below, gets a different matrix. Call it before any step that writes p-values.
        ps().corr_pvalue_matrix = zmanum(ps().next_matrix_number);
        ps().next_matrix_number = ps().corr_pvalue_matrix + 1;
    }
    // The rows of one _TYPE_ and CLASS value, in their order.
    static std::vector<OutstatRow> rows_of(const std::vector<OutstatRow>& rows, const std::string& type,
                                           const std::string& cls) {
        // Keeps the input order; an empty cls selects the rows with no class, such as the pooled,
        // between and total ones.
        std::vector<OutstatRow> out;
        for (const OutstatRow& r : rows)
            if (r.type == type && r.cls == cls) out.push_back(r);
        return out;
    }
};

// A correlation table's values and p-values against R's `corr.<name>` and `pval.<name>`.
void expect_corr_table(const zol::Table& t, const Reference& ref, const std::string& name) {
    ASSERT_EQ(t.rows.size(), static_cast<size_t>(kVars)) << t.name;
    for (int i = 0; i < kVars; ++i) {
        EXPECT_EQ(t.text(i, "Row"), kVarNames[i]);
        for (int j = 0; j < kVars; ++j) {
            const std::string where = t.name + " " + name + " (" + std::to_string(i) + "," + std::to_string(j) + ")";
            EXPECT_LT(rel_err(t.number(i, kVarNames[j]), ref.at("corr." + name, i, j)), kTol) << where;
            // The p-value is the second value of each cell, matching the "/ Pr > |r|" part of the
            // table labels.
            const zol::Cell& pv = t.second(i, kVarNames[j]);
            if (i == j) {
                EXPECT_EQ(pv.missing(), '_') << where;  // no test on the diagonal
            } else {
                EXPECT_LT(rel_err(pv.number, ref.at("pval." + name, i, j)), kPTol) << where;
            }
        }
    }
}

// OUTSTAT= correlation rows carry only the coefficients, so only the values are compared here;
// rows[i].values[j] must match R's (i, j).
void expect_corr_rows(const std::vector<OutstatRow>& rows, const Reference& ref, const std::string& name) {
    ASSERT_EQ(rows.size(), static_cast<size_t>(kVars)) << name;
    for (int i = 0; i < kVars; ++i) {
        EXPECT_EQ(rows[i].name, kVarNames[i]);
        for (int j = 0; j < kVars; ++j)
            EXPECT_LT(rel_err(rows[i].values[j], ref.at("corr." + name, i, j)), kTol) << name << " " << i << j;
    }
}

TEST_F(CorrStdMeanTest, EveryCorrelationTableAndRowOfIrisAgreesWithR) {
    Reference ref("corr_stdmean_iris");
    Group g;
    g.outstat = true;
    run(g, [&] {
        // The p-value matrix must exist before the correlation step runs; all four correlation
        // options are then switched on so every table is printed.
        take_pvalue_matrix();
        ps().opt_wcorr = ps().opt_pcorr = ps().opt_bcorr = ps().opt_tcorr = 1;
        covariances();
        txm_corr_tables(cs().outstat_set, cs().outstat_layout);
    });
    // Exact equality: any further message in the log, warning or note, fails the test.
    EXPECT_EQ(host().log_text(), "NOTE 600-46: The data set WORK.stat has 79 observations and 7 variables.\n");
    const zol::Recorder& rec = recorder();
    for (int k = 0; k < kClasses; ++k) {
        // The WCorr tables come one per class in class order, so index k is class k.
        const zol::Table& w = rec.table("WCorr", static_cast<size_t>(k));
        expect_corr_table(w, ref, std::to_string(k));
        EXPECT_EQ(w.heading, std::string("Species = ") + kSpecies[k]);
        EXPECT_EQ(w.label2, std::string("Species = ") + kSpecies[k]);
        EXPECT_EQ(w.group, "Correlations");
    }
    expect_corr_table(rec.table("PCorr"), ref, "pooled");
    expect_corr_table(rec.table("BCorr"), ref, "between");  // nu = c - 2 = 1
    expect_corr_table(rec.table("TCorr"), ref, "total");
    EXPECT_EQ(rec.table("PCorr").label, "Pooled Within-Class Correlation Coefficients / Pr > |r|");
    EXPECT_EQ(rec.table("TCorr").template_path, "Quan.Taxomap.TCorr");
    EXPECT_EQ(rec.table("BCorr").label, "Between-Class Correlation Coefficients / Pr > |r|");

    const std::vector<OutstatRow> rows = outstat_rows();
    for (int k = 0; k < kClasses; ++k) expect_corr_rows(rows_of(rows, "CORR", kSpecies[k]), ref, std::to_string(k));
    expect_corr_rows(rows_of(rows, "PCORR", ""), ref, "pooled");
    expect_corr_rows(rows_of(rows, "BCORR", ""), ref, "between");
    expect_corr_rows(rows_of(rows, "CORR", ""), ref, "total");
    // The correlation rows follow the covariance rows: class rows, PCORR, BCORR, total CORR.
    size_t first = 0;
    while (first < rows.size() && rows[first].type != "CORR") ++first;
    // Three class blocks, then PCORR, BCORR and total CORR, each kVars rows: 6 * kVars in all
    // after the first CORR row.
    ASSERT_EQ(rows.size() - first, static_cast<size_t>(6 * kVars));
    EXPECT_EQ(rows[first + 3 * kVars].type, "PCORR");
    EXPECT_EQ(rows[first + 4 * kVars].type, "BCORR");
    // The total CORR block is told from the class CORR blocks only by its empty class value.
    EXPECT_EQ(rows[first + 5 * kVars].cls, "");
}

// No correlation option is set, so nothing is printed; the p-value matrix is filled with a
// sentinel beforehand to show that this path never writes it.
TEST_F(CorrStdMeanTest, OutstatAloneWritesTheWeightedRowsAndLeavesThePValuesAlone) {
    Reference ref("corr_stdmean_iris_wf");
    Group g;
    g.variant = "iris_wf";
    g.outstat = true;
    std::vector<double> pvalues_after;
    // Ten entries: the packed lower triangle of the 4 x 4 matrix, 4 * 5 / 2.
    const std::vector<double> sentinel(10, 0.5);
    run(g, [&] {
        take_pvalue_matrix();
        set_packed(ps().corr_pvalue_matrix, sentinel);
        covariances();
        txm_corr_tables(cs().outstat_set, cs().outstat_layout);
        pvalues_after = packed(ps().corr_pvalue_matrix);
    });
    EXPECT_TRUE(recorder().tables().empty());
    EXPECT_EQ(pvalues_after, sentinel);
    const std::vector<OutstatRow> rows = outstat_rows();
    for (int k = 0; k < kClasses; ++k) expect_corr_rows(rows_of(rows, "CORR", kSpecies[k]), ref, std::to_string(k));
    expect_corr_rows(rows_of(rows, "PCORR", ""), ref, "pooled");
    expect_corr_rows(rows_of(rows, "BCORR", ""), ref, "between");
    expect_corr_rows(rows_of(rows, "CORR", ""), ref, "total");
}

// txm_cov_to_corr on hand-made covariances of the 4 variables: correlations and p-values.
TEST_F(CorrStdMeanTest, PValueRulesAtTheirBoundaries) {
    const double nan = std::nan("");
    // Packed lower triangles: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2) (3,0) (3,1) (3,2) (3,3).
    const std::vector<double> perfect = {4, 2, 1, 0, 0, 9, 0, 0, 0, 1};    // r(1,0) = 1
    // Here r(1,0) = 1 / sqrt(4 * 1) = 0.5, and every correlation with variable 2, its own diagonal
    // included, becomes missing.
    const std::vector<double> constant = {4, 1, 1, 0, 0, 0, 0, 0, 0, 1};   // variable 2 has no variance
    // A single missing covariance, element (3,1), makes every correlation missing and every
    // p-value the no-test mark, as the last case expects.
    const std::vector<double> with_missing = {4, 1, 1, 0, 0, 9, 0, nan, 0, 1};
    struct Case {
        const char* what;
        const std::vector<double>* cov;
        double df;
        std::vector<double> corr;   // expected correlations (NaN: missing)
        std::vector<char> pkind;    // per element: '0' zero, '_' no test, '.' missing, 'p' a probability
    };
    // With r = 1 the p-value is exactly 0, not a tail probability; with df 1 every entry, the
    // diagonal too, is the ordinary missing value, because nu = df - 1 leaves no degrees of
    // freedom for a test.
    const Case cases[] = {
        {"perfect, df 10", &perfect, 10, {1, 1, 1, 0, 0, 1, 0, 0, 0, 1},
         {'_', '0', '_', 'p', 'p', '_', 'p', 'p', 'p', '_'}},
        {"perfect, df 1", &perfect, 1, {1, 1, 1, 0, 0, 1, 0, 0, 0, 1},
         {'.', '.', '.', '.', '.', '.', '.', '.', '.', '.'}},
        {"constant variable", &constant, 10, {1, 0.5, 1, nan, nan, nan, 0, 0, nan, 1},
         {'_', 'p', '_', '_', '_', '_', 'p', 'p', '_', '_'}},
        {"missing element", &with_missing, 10, std::vector<double>(10, nan), std::vector<char>(10, '_')},
    };
    for (const Case& c : cases) {
        std::vector<double> corr, pv;
        run(Group{}, [&] {
            take_pvalue_matrix();
            const int32_t cov = zmanum(ps().next_matrix_number);
            set_packed(cov, *c.cov);
            // The correlations go to matrix 1, read back by packed(1); the p-values go to the
            // matrix claimed by take_pvalue_matrix.
            txm_cov_to_corr(cov, 1, c.df);
            corr = packed(1);
            pv = packed(ps().corr_pvalue_matrix);
        });
        ASSERT_EQ(corr.size(), 10u) << c.what;
        ASSERT_EQ(pv.size(), 10u) << c.what;
        for (size_t e = 0; e < 10; ++e) {
            if (std::isnan(c.corr[e])) {
                EXPECT_TRUE(std::isnan(corr[e])) << c.what << " " << e;
            } else {
                EXPECT_EQ(corr[e], c.corr[e]) << c.what << " " << e;
            }
            // The '_' and '.' kinds are checked by exact bit pattern, so the two missing markers
            // cannot pass for each other.
            const uint64_t bits = std::bit_cast<uint64_t>(pv[e]);
            switch (c.pkind[e]) {
                case '0': EXPECT_EQ(pv[e], 0.0) << c.what << " " << e; break;
                case '_': EXPECT_EQ(bits, 0xFFFFD20000000000u) << c.what << " " << e; break;
                case '.': EXPECT_EQ(bits, std::bit_cast<uint64_t>(host_context->values->missing)) << c.what << e; break;
                // A 'p' entry is only held to [0, 1] here; one such value is checked against R
                // exactly after the loop.
                default: EXPECT_TRUE(pv[e] >= 0 && pv[e] <= 1) << c.what << " " << e << " " << pv[e];
            }
        }
    }
    // r = 0.5 with df 10 (nu 9): t = 0.5 sqrt(9 / 0.75), P(|t_9| > 1.7320508...) from R.
    std::vector<double> pv;
    // Reuses the constant covariances, where r(1,0) = 0.5, to check one probability exactly rather
    // than by range; pv[1] is element (1,0).
    run(Group{}, [&] {
        take_pvalue_matrix();
        const int32_t cov = zmanum(ps().next_matrix_number);
        set_packed(cov, constant);
        txm_cov_to_corr(cov, 1, 10);
        pv = packed(ps().corr_pvalue_matrix);
    });
    EXPECT_LT(rel_err(pv[1], 0.11730680301423845), kPTol);
}

// R's simple.<name> has one row per variable and columns in kSimpleColumns order; labels are only
// checked to be present, not for their text.
void expect_simple_block(const zol::Table& t, const Reference& ref, const std::string& name, bool labels) {
    ASSERT_EQ(t.rows.size(), static_cast<size_t>(kVars));
    for (int i = 0; i < kVars; ++i) {
        EXPECT_EQ(t.text(i, "Variable"), kVarNames[i]);
        if (labels) {
            EXPECT_FALSE(t.text(i, "Label").empty());
        }
        for (int c = 0; c < 5; ++c)
            EXPECT_LT(rel_err(t.number(i, kSimpleColumns[c]), ref.at("simple." + name, i, c)), kTol)
                << name << " " << i << " " << kSimpleColumns[c];
    }
}

TEST_F(CorrStdMeanTest, SimpleStatisticsOfTheWeightedIrisAgreeWithR) {
    Reference ref("corr_stdmean_iris_wf");
    Group g;
    g.variant = "iris_wf";
    g.labels = true;
    run(g, [&] {
        covariances();
        ps().opt_simple = 1;
        txm_simple_stats_table();
    });
    const zol::Recorder& rec = recorder();
    // One total table followed by one table per class: 1 + 3 = 4 tables, the total first at index
    // 0.
    ASSERT_EQ(rec.count("SimpleStatistics"), 1u + kClasses);
    const zol::Table& total = rec.table("SimpleStatistics");
    expect_simple_block(total, ref, "total", true);
    EXPECT_EQ(total.text(0, "Species"), "");
    EXPECT_EQ(total.property("TitleText")->value.text, "Total-Sample Statistics");
    // Required is 2 * kVars for the total table here, against kVars in the pooled-only case, where
    // the table also has no Label column.
    EXPECT_EQ(total.property("Required")->integer(), 2 * kVars);
    EXPECT_EQ(total.group, "SimpleStats");
    for (int k = 0; k < kClasses; ++k) {
        const zol::Table& t = rec.table("SimpleStatistics", static_cast<size_t>(k + 1));
        expect_simple_block(t, ref, std::to_string(k), true);
        EXPECT_EQ(t.text(0, "Species"), kSpecies[k]);
        EXPECT_EQ(t.property("TitleText")->value.text, std::string("Species = ") + kSpecies[k]);
    }
    int line_notes = 0;
    // One LineNote per SimpleStatistics table, total included.
    for (const zol::Note& note : rec.notes()) line_notes += note.name == "LineNote";
    EXPECT_EQ(line_notes, 1 + kClasses);
}

TEST_F(CorrStdMeanTest, PooledOnlyInputPrintsTheTotalsAlone) {
    run(Group{}, [&] {
        covariances();
        // Set after the covariance step and before the printing steps, so only the printing reacts
        // to it: WCorr is asked for but not printed, and SimpleStatistics keeps only the total
        // table.
        ps().pooled_only = 1;
        take_pvalue_matrix();
        ps().opt_wcorr = ps().opt_pcorr = 1;
        txm_corr_tables(nullptr, nullptr);
        ps().opt_simple = 1;
        txm_simple_stats_table();
    });
    const zol::Recorder& rec = recorder();
    EXPECT_EQ(rec.count("WCorr"), 0u);
    EXPECT_EQ(rec.count("PCorr"), 1u);
    ASSERT_EQ(rec.count("SimpleStatistics"), 1u);
    const zol::Table& t = rec.table("SimpleStatistics");
    EXPECT_EQ(t.property("Required")->integer(), kVars);
    EXPECT_EQ(t.column_index("Label"), -1);
    for (const zol::Note& note : rec.notes()) EXPECT_NE(note.name, "LineNote");
}

TEST_F(CorrStdMeanTest, AClassMeanAtRoundingDistanceFromZeroIsShownAsZero) {
    run(Group{}, [&] {
        covariances();
        ProcState& s = ps();
        // Class 0, variables 0 and 1: means of 1e-14 and 1e-12 total standard deviations.
        node(0)->means[0] = (-s.total_means[0] + 1e-14 * s.total_std[0]) / s.total_std[0];
        node(0)->means[1] = (-s.total_means[1] + 1e-12 * s.total_std[1]) / s.total_std[1];
        s.opt_simple = 1;
        txm_simple_stats_table();
    });
    const zol::Table& t = recorder().table("SimpleStatistics", 1);
    EXPECT_EQ(t.number(0, "Mean"), 0.0);
    // The sum follows the zeroed mean rather than being summed separately.
    EXPECT_EQ(t.number(0, "Sum"), 0.0);
    EXPECT_NE(t.number(1, "Mean"), 0.0);
    // Converting back through the total mean cancels most digits, hence only two-digit agreement
    // with 1e-12 * total std.
    EXPECT_LT(rel_err(t.number(1, "Mean"), 1e-12 * ps().total_std[1]), 1e-2);  // cancellation
}

TEST_F(CorrStdMeanTest, StandardizedMeansOfIrisAgreeWithR) {
    Reference ref("corr_stdmean_iris");
    Group g;
    g.outstat = true;
    int32_t result = -1;
    run(g, [&] {
        covariances();
        ps().opt_stdmean = 1;
        result = txm_std_means_tables(cs().outstat_set, cs().outstat_layout);
    });
    EXPECT_EQ(result, 0);
    const zol::Recorder& rec = recorder();
    const std::vector<OutstatRow> rows = outstat_rows();
    for (const char* kind : {"tstdmean", "pstdmean"}) {
        // The first letter tells the pooled kind ("pstdmean") from the total kind ("tstdmean"),
        // which also name the R matrices.
        const bool pooled = kind[0] == 'p';
        const zol::Table& t = rec.table(pooled ? "PStdMeans" : "TStdMeans");
        EXPECT_EQ(t.group, "Means");
        EXPECT_EQ(t.template_path, pooled ? "Quan.Taxomap.PStdMeans" : "Quan.Taxomap.TStdMeans");
        ASSERT_EQ(t.rows.size(), static_cast<size_t>(kVars));
        const std::vector<OutstatRow> kind_rows = rows_of(rows, pooled ? "PSTDMEAN" : "STDMEAN", "");
        EXPECT_TRUE(kind_rows.empty());  // every row carries its class
        for (int k = 0; k < kClasses; ++k) {
            const std::vector<OutstatRow> r = rows_of(rows, pooled ? "PSTDMEAN" : "STDMEAN", kSpecies[k]);
            ASSERT_EQ(r.size(), 1u);
            // Standardized-mean rows carry their class in CLASS and leave _NAME_ empty.
            EXPECT_EQ(r[0].name, "");
            for (int i = 0; i < kVars; ++i) {
                const double want = ref.at(kind, i, k);
                EXPECT_LT(rel_err(t.number(i, kSpecies[k]), want), kTol) << kind << " " << i << " " << k;
                EXPECT_LT(rel_err(r[0].values[i], want), kTol) << kind << " row " << i << " " << k;
            }
        }
    }
}

TEST_F(CorrStdMeanTest, OutstatWithoutStdmeanWritesRowsOnlyAndAFlaggedStdKeepsItsValue) {
    Reference ref("corr_stdmean_iris");
    Group g;
    g.outstat = true;
    double stored = 0;
    run(g, [&] {
        covariances();
        // Flag 0 on variable 2 means no pooled deviation, so its pooled row must keep the value
        // already stored, recorded here before the step runs.
        ps().pooled_std_flags[2] = 0;
        stored = node(1)->means[2];
        // opt_stdmean stays unset, so only OUTSTAT= rows are written and no table or group is
        // opened.
        txm_std_means_tables(cs().outstat_set, cs().outstat_layout);
    });
    EXPECT_EQ(recorder().tables().size(), 0u);
    for (const zol::MethodCall& call : recorder().calls()) EXPECT_NE(call.method, 300u);  // no group
    const std::vector<OutstatRow> rows = outstat_rows();
    const std::vector<OutstatRow> p = rows_of(rows, "PSTDMEAN", kSpecies[1]);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].values[2], stored);  // flag 0: the total-standardized value
    EXPECT_LT(rel_err(p[0].values[0], ref.at("pstdmean", 0, 1)), kTol);
    // The total kind is written for every class too, checked here for the last class.
    EXPECT_EQ(rows_of(rows, "STDMEAN", kSpecies[2]).size(), 1u);
}

// Statistics read as DATA= hold the class means and the deviations in data units, neither
// centred nor scaled: the standardized means are still R's (class mean - total mean) over the
// total and over the pooled deviation. A variable without a pooled deviation (flag 0) keeps
// its total-standardized value, and one whose total deviation is 0 is only centred.
TEST_F(CorrStdMeanTest, StandardizedMeansOfStatisticsInDataUnitsAreThoseOfTheRawData) {
    Reference ref("corr_stdmean_iris");
    Group g;
    g.outstat = true;
    std::array<std::array<double, kVars>, kClasses> centred{};
    run(g, [&] {
        covariances();
        ProcState& s = ps();
        // The group as the statistics readers leave it: everything in data units.
        for (int i = 0; i < kVars; ++i) {
            const double sd = s.total_std[i];
            for (int k = 0; k < kClasses; ++k) {
                // centred is the class mean minus the total mean in data units: the stored
                // standardized mean times the total std.
                centred[k][i] = node(k)->means[i] * sd;
                node(k)->means[i] = s.total_means[i] + centred[k][i];
            }
            // The pooled deviations are rescaled into data units by the same total std; std_scaled
            // and standardized set to 0 then mark every statistic as not standardized.
            s.pooled_std[i] *= sd;
            s.std_scaled[i] = 0;
        }
        s.standardized = 0;
        s.pooled_std_flags[2] = 0;
        // Set after the conversion, so variable 3's class means are already in data units and its
        // pooled deviation keeps its rescaled value.
        s.total_std[3] = 0;
        s.opt_stdmean = 1;
        txm_std_means_tables(cs().outstat_set, cs().outstat_layout);
    });
    const std::vector<OutstatRow> rows = outstat_rows();
    for (const bool pooled : {false, true}) {
        const zol::Table& t = recorder().table(pooled ? "PStdMeans" : "TStdMeans");
        for (int k = 0; k < kClasses; ++k) {
            const std::vector<OutstatRow> r = rows_of(rows, pooled ? "PSTDMEAN" : "STDMEAN", kSpecies[k]);
            ASSERT_EQ(r.size(), 1u);
            for (int i = 0; i < kVars; ++i) {
                // Variable 3 has no total deviation: centred only, also over its pooled
                // deviation, which it keeps. Variable 2 has no pooled one.
                const bool by_pooled = pooled && i != 2;
                // For variable 3 the total pass expects the bare centred mean, while the pooled
                // pass still divides by its pooled deviation and so matches R's pstdmean.
                const double want = i == 3 && !by_pooled ? centred[k][i] : ref.at(by_pooled ? "pstdmean" : "tstdmean", i, k);
                EXPECT_LT(rel_err(t.number(i, kSpecies[k]), want), kTol) << pooled << " " << i << " " << k;
                EXPECT_LT(rel_err(r[0].values[i], want), kTol) << pooled << " row " << i << " " << k;
            }
        }
    }
}

// The work arrays come from the heap without XM_NOSIG, so this host stops the step itself.
TEST_F(CorrStdMeanTest, AFailedAllocationOfTheWorkArraysStopsTheStep) {
    // Stays false if the step is stopped inside txm_std_means_tables, which is what the test
    // expects.
    bool returned = false;
    const zol::StepResult r = run(Group{}, [&] {
        covariances();
        ps().opt_stdmean = 1;
        host().fail_nth_allocation(2);  // the level-name array, after the matrix
        txm_std_means_tables(nullptr, nullptr);
        returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_TRUE(r.stopped);
    // The stop is seen only through the step result: the call never returns, and no TStdMeans
    // table is left behind.
    EXPECT_EQ(r.return_code, 1016);
    EXPECT_EQ(recorder().count("TStdMeans"), 0u);
}

}  // namespace
}  // namespace analysis_test
