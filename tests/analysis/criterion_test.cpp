// The criterion steps of a default run on iris and on the weighted iris: log determinants,
// the homogeneity test of POOL=TEST and its decision, the squared distances with their F
// statistics and probabilities, the generalized distances, the linear functions and the QUAD
// rows, for each POOL= and PRIORS form, against R; the LogDet, LNDETERM, LINEAR and QUAD rows
// in their order; a forced pooled criterion and a singular pooled covariance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/cov_tables.h"
#include "analysis/distances.h"
#include "analysis/duzurodinant_functions.h"
#include "analysis/homogeneity.h"
#include "analysis/logdet.h"
#include "analysis/priors.h"
#include "analysis/sscp_tables.h"
#include "analysis_fixture.h"
#include "proc/procstate.h"

namespace analysis_test {
namespace {

// Relative tolerance for every comparison against the R reference values through rel_err; the
// absolute EXPECT_NEAR checks carry their own tolerances, set to the precision of the printed
// figures.
constexpr double kTol = 1e-10;

// Selects which one of the three PRIORS option flags run_steps_to_log_determinants sets; the list
// form also needs list_priors to be called before the run.
enum class Priors { equal, prop, list };

// The returned word is a segment of the Reference keys, for example "linear.prop.coef" or
// "gendist.within.list", so these keys must match the names used in the reference data.
const char* priors_name(Priors p) { return p == Priors::equal ? "equal" : p == Priors::prop ? "prop" : "list"; }

class CriterionTest : public StatsTest {
protected:
    // The steps before the homogeneity test.
    bool run_steps_to_log_determinants(Priors priors) {
        ProcState& s = ps();
        ClassifyState& c = cs();
        s.opt_priors_equal = priors == Priors::equal;
        s.opt_priors_prop = priors == Priors::prop;
        s.opt_priors_list = priors == Priors::list;
        // Each step returns a value above zero when it ends the BY group, and the chain stops
        // there; the covariance tables need the SSCP tables and the pool code, and the log
        // determinants need both.
        if (txm_prior_probabilities() > 0) return false;
        if (txm_sscp_tables(c.outstat_set, c.outstat_layout) > 0) return false;
        if (txm_cov_tables(c.outstat_set, c.outstat_layout, s.pool_code) > 0) return false;
        return txm_log_determinants() == 0;
    }
    // The statistics steps of a BY group in the main routine's order; false when one ended
    // the group.
    bool run_steps(Priors priors) {
        ProcState& s = ps();
        if (!run_steps_to_log_determinants(priors)) return false;
        // The homogeneity test runs only under pool_code 0 and only while neither pooled nor
        // not_pooled is set; a criterion already forced in the data pass skips it, so no ChiSq
        // table appears then.
        if (s.pool_code == 0 && !s.pooled && !s.not_pooled) txm_cov_homogeneity_test();
        // The short-circuit calls txm_class_distances only when DISTANCE is set or when printing
        // is neither suppressed nor short; with SHORT and no DISTANCE the distance step is skipped
        // entirely.
        if ((s.opt_distance || (!s.opt_noprint && !s.opt_short)) && txm_class_distances() > 0) return false;
        return txm_duzurodinant_functions() == 0;
    }
    // The three list priors sum to 1 and give unequal weights, so the generalized distances and
    // constants differ from the equal-priors ones.
    void list_priors() { set_priors({{"setosa", "versicolor", "virginica"}, {0.2, 0.3, 0.5}}); }

    // The rows of the given _TYPE_, in order.
    std::vector<OutstatRow> rows_of(const std::string& type) {
        // Keeps the outstat rows in the order they were written, so callers can check the row
        // sequence by index.
        std::vector<OutstatRow> rows;
        for (const OutstatRow& row : outstat_rows())
            if (row.type == type) rows.push_back(row);
        return rows;
    }

    void expect_linear_rows(const Reference& ref, const std::string& priors) {
        const std::vector<OutstatRow> rows = rows_of("LINEAR");
        // Each class contributes a _LINEAR_ coefficient row followed by a _CONST_ row; with 3
        // classes that makes 6 rows, paired by the index 2k and 2k+1.
        ASSERT_EQ(rows.size(), 2u * kClasses);
        for (int k = 0; k < kClasses; ++k) {
            const OutstatRow& coef = rows[static_cast<size_t>(2 * k)];
            const OutstatRow& constant = rows[static_cast<size_t>(2 * k + 1)];
            EXPECT_EQ(coef.cls, kSpecies[k]);
            EXPECT_EQ(coef.name, "_LINEAR_");
            EXPECT_EQ(constant.name, "_CONST_");
            for (int j = 0; j < kVars; ++j) {
                EXPECT_LT(rel_err(coef.values[j], ref.at("linear." + priors + ".coef", k, j)), kTol) << k << j;
                // The _CONST_ row repeats the class constant in every variable column, so each
                // column is compared with the same scalar, entry k of "linear.<priors>.const".
                EXPECT_LT(rel_err(constant.values[j], ref.at("linear." + priors + ".const", 0, k)), kTol) << k;
            }
        }
    }

    void expect_quad_rows(const Reference& ref, const std::string& priors) {
        const std::vector<OutstatRow> rows = rows_of("QUAD");
        // Each class has one row per variable for the quadratic matrix, then _LINEAR_, then
        // _CONST_: with 4 variables that is 6 rows per class and 18 in all, and r walks through
        // them in that order.
        ASSERT_EQ(rows.size(), static_cast<size_t>((kVars + 2) * kClasses));
        size_t r = 0;
        for (int k = 0; k < kClasses; ++k) {
            const std::string base = "quad." + priors + "." + std::to_string(k);
            for (int i = 0; i < kVars; ++i, ++r) {
                EXPECT_EQ(rows[r].cls, kSpecies[k]);
                EXPECT_EQ(rows[r].name, kVarNames[i]);
                for (int j = 0; j < kVars; ++j) {
                    const std::string matrix = base + ".matrix";
                    // The error of entry (i, j) is scaled by sqrt(|a_ii·a_jj|), so an off-diagonal
                    // entry close to zero is judged against the size of its diagonal entries
                    // rather than against itself.
                    const double scale = std::sqrt(std::fabs(ref.at(matrix, i, i) * ref.at(matrix, j, j)));
                    EXPECT_LT(rel_err(rows[r].values[j], ref.at(matrix, i, j), scale), kTol) << base << i << j;
                }
            }
            EXPECT_EQ(rows[r].name, "_LINEAR_");
            for (int j = 0; j < kVars; ++j) EXPECT_LT(rel_err(rows[r].values[j], ref.at(base + ".linear", 0, j)), kTol);
            ++r;
            EXPECT_EQ(rows[r].name, "_CONST_");
            // The constant is a scalar reference entry with no indices, repeated across the
            // variable columns.
            for (int j = 0; j < kVars; ++j) EXPECT_LT(rel_err(rows[r].values[j], ref.at(base + ".const")), kTol);
            ++r;
        }
    }
};

TEST_F(CriterionTest, PoolTestOnIrisChoosesTheClassMatrices) {
    Reference ref("iris");
    Group g;
    // Pool code 0 is the POOL=TEST path: run_steps runs the homogeneity test, and on iris the test
    // is significant, so the class matrices are chosen.
    g.pool_code = 0;
    g.outstat = true;
    run(g, [&] {
        ps().opt_distance = 1;
        EXPECT_TRUE(run_steps(Priors::equal));
    });
    EXPECT_EQ(ps().return_code, 0);
    EXPECT_EQ(ps().not_pooled, 1);
    EXPECT_EQ(ps().pooled, 0);

    const zol::Table& logdet = recorder().table("LogDet");
    // The table has three class rows in species order, followed by the pooled row at index 3.
    ASSERT_EQ(logdet.rows.size(), 4u);
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_EQ(logdet.text(k, "ClassVar"), kSpecies[k]);
        EXPECT_EQ(logdet.number(k, "CovMatrixRank"), 4);
        EXPECT_LT(rel_err(logdet.number(k, "LogDet"), ref.at("logdet", 0, k)), kTol);
    }
    EXPECT_EQ(logdet.text(3, "ClassVar"), "Pooled");
    EXPECT_LT(rel_err(logdet.number(3, "LogDet"), ref.at("logdet.pooled")), kTol);
    // These absolute figures check the printed values independently of the reference file.
    EXPECT_NEAR(logdet.number(0, "LogDet"), -13.06736, 5e-6);
    EXPECT_NEAR(logdet.number(3, "LogDet"), -9.958539, 5e-7);
    ASSERT_NE(logdet.property("TitleText"), nullptr);
    EXPECT_EQ(logdet.property("TitleText")->value.text, "Within Covariance Matrix Information");

    const zol::Table& chisq = recorder().table("ChiSq");
    ASSERT_EQ(chisq.rows.size(), 1u);
    EXPECT_LT(rel_err(chisq.number(0, "ChiSq"), ref.at("chisq")), kTol);
    EXPECT_NEAR(chisq.number(0, "ChiSq"), 140.943, 5e-4);
    // The degrees of freedom are (c − 1)·p(p + 1)/2, which is 2·4·5/2 = 20 for 3 classes and 4
    // variables.
    EXPECT_EQ(chisq.number(0, "DF"), 20);
    EXPECT_LT(rel_err(chisq.number(0, "ProbChiSq"), ref.at("chisq.prob")), kTol);
    ASSERT_EQ(chisq.notes.size(), 1u);
    EXPECT_NE(chisq.notes[0].text.find("is significant at the 0.1 level, the within covariance"), std::string::npos);

    // Within-class matrices: the class's own inverse, and the log determinant in the
    // generalized distance; no F tables.
    expect_distance_table(recorder().table("Dist"), ref, "dist.within");
    expect_distance_table(recorder().table("DistGeneralized"), ref, "gendist.within.equal");
    // With class matrices there are no F statistics and no linear functions; the QUAD rows take
    // the place of the linear functions.
    EXPECT_EQ(recorder().find("DistFValues"), nullptr);
    EXPECT_EQ(recorder().find("LinearDuzFunc"), nullptr);
    for (int k = 0; k < kClasses; ++k)
        EXPECT_LT(rel_err(node(k)->log_norm_const, -(4 * 0.9189385332046728 + 0.5 * ref.at("logdet", 0, k))), kTol);

    // LNDETERM: the pooled row first, then one per class; then the QUAD rows.
    const std::vector<OutstatRow> lndet = rows_of("LNDETERM");
    ASSERT_EQ(lndet.size(), 4u);
    EXPECT_EQ(lndet[0].cls, "");
    EXPECT_LT(rel_err(lndet[0].values[2], ref.at("logdet.pooled")), kTol);
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_EQ(lndet[static_cast<size_t>(k + 1)].cls, kSpecies[k]);
        EXPECT_LT(rel_err(lndet[static_cast<size_t>(k + 1)].values[0], ref.at("logdet", 0, k)), kTol);
    }
    expect_quad_rows(ref, "equal");
    EXPECT_TRUE(rows_of("LINEAR").empty());
}

TEST_F(CriterionTest, PoolYesOnIrisGivesTheLinearFunctionsAndTheFTables) {
    // The Group default pool code is taken here, and the checks expect the pooled path: a single
    // LogDet row without ClassVar and no ChiSq table.
    Reference ref("iris");
    Group g;
    g.outstat = true;
    run(g, [&] {
        ps().opt_distance = 1;
        EXPECT_TRUE(run_steps(Priors::equal));
    });
    EXPECT_EQ(ps().return_code, 0);
    const zol::Table& logdet = recorder().table("LogDet");
    ASSERT_EQ(logdet.rows.size(), 1u);
    EXPECT_EQ(logdet.column_index("ClassVar"), -1);
    EXPECT_LT(rel_err(logdet.number(0, "LogDet"), ref.at("logdet.pooled")), kTol);
    EXPECT_EQ(logdet.property("TitleText")->value.text, "Pooled Covariance Matrix Information");
    EXPECT_EQ(recorder().find("ChiSq"), nullptr);

    const zol::Table& dist = recorder().table("Dist");
    expect_distance_table(dist, ref, "dist.pooled");
    EXPECT_NEAR(dist.number(1, "setosa"), 89.86, 5e-3);
    EXPECT_NEAR(dist.number(2, "setosa"), 179.38, 5e-3);
    EXPECT_NEAR(dist.number(2, "versicolor"), 17.20, 5e-3);
    expect_distance_table(recorder().table("DistFValues"), ref, "fvalue.pooled");
    // The probabilities reach below 1e-100; their accuracy is relative down to 1e-300.
    expect_distance_table(recorder().table("DistProb"), ref, "prob.pooled");
    // A class's distance to itself is 0, so its probability is exactly 1, not merely within
    // tolerance.
    EXPECT_EQ(recorder().table("DistProb").number(0, "setosa"), 1.0);
    // Pooled matrix and equal priors: the generalized distances are the distances.
    expect_distance_table(recorder().table("DistGeneralized"), ref, "gendist.pooled.equal");
    EXPECT_EQ(recorder().table("DistFValues").label,
              "F Statistics, Num DF=4, Den DF=144 for Squared Distance to Species");
    EXPECT_EQ(recorder().table("Dist").group, "SquaredDistances");

    const zol::Table& linear = recorder().table("LinearDuzFunc");
    // Row 0 holds the constants and rows 1 to 4 hold the coefficients, one row per variable; each
    // class is a column named after the species.
    ASSERT_EQ(linear.rows.size(), 5u);
    EXPECT_EQ(linear.text(0, "Variable"), "Constant");
    EXPECT_EQ(linear.column_index("Label"), -1);
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(linear.number(0, kSpecies[k]), ref.at("linear.equal.const", 0, k)), kTol);
        for (int j = 0; j < kVars; ++j) {
            EXPECT_EQ(linear.text(j + 1, "Variable"), kVarNames[j]);
            EXPECT_LT(rel_err(linear.number(j + 1, kSpecies[k]), ref.at("linear.equal.coef", k, j)), kTol);
        }
    }
    int formula4 = 0;
    // The count must be exactly one, so the note is neither repeated nor dropped.
    for (const zol::Note& note : recorder().notes()) formula4 += note.name == "Formula4Note";
    EXPECT_EQ(formula4, 1);
    // Under the pooled matrix a single normalizing constant is kept in the classify state instead
    // of one per class node.
    EXPECT_LT(rel_err(cs().log_norm_const, -(4 * 0.9189385332046728 + 0.5 * ref.at("logdet.pooled"))), kTol);
    expect_linear_rows(ref, "equal");
    EXPECT_TRUE(rows_of("QUAD").empty());
}

// Generalized distances, linear functions and QUAD rows for each priors form.
struct PriorsCase {
    const char* variant;
    Priors priors;
    // A pool code of 1 takes the pooled branch of the test; any other value is checked as
    // within-class matrices.
    int32_t pool_code;
};

class CriterionPriorsTest : public CriterionTest, public ::testing::WithParamInterface<PriorsCase> {};

TEST_P(CriterionPriorsTest, AgreesWithR) {
    const PriorsCase& c = GetParam();
    Reference ref(c.variant);
    if (c.priors == Priors::list) list_priors();
    Group g;
    g.variant = c.variant;
    g.pool_code = c.pool_code;
    g.outstat = true;
    // The labels add a Label column to LinearDuzFunc; row 1 is the first variable, whose label is
    // checked below.
    g.labels = true;
    run(g, [&] { EXPECT_TRUE(run_steps(c.priors)); });
    const std::string priors = priors_name(c.priors);
    const bool pooled = c.pool_code == 1;
    const std::string generalized = std::string("gendist.") + (pooled ? "pooled." : "within.") + priors;
    expect_distance_table(recorder().table("DistGeneralized"), ref, generalized);
    if (pooled) {
        expect_linear_rows(ref, priors);
        const zol::Table& linear = recorder().table("LinearDuzFunc");
        EXPECT_EQ(linear.text(1, "Label"), "Sepal length in cm");
        for (int k = 0; k < kClasses; ++k)
            EXPECT_LT(rel_err(linear.number(0, kSpecies[k]), ref.at("linear." + priors + ".const", 0, k)), kTol);
        int formula5 = 0;
        for (const zol::Note& note : recorder().notes()) formula5 += note.name == "Formula5Note";
        // Formula5Note is expected only for prop or list priors, never for equal ones.
        EXPECT_EQ(formula5, c.priors == Priors::equal ? 0 : 1);
    } else {
        expect_quad_rows(ref, priors);
        EXPECT_EQ(recorder().find("LinearDuzFunc"), nullptr);
    }
}

// The list priors run only on iris; equal and prop priors run on the weighted iris. Each form is
// run with pool codes 1 and −1, so both the LINEAR path and the QUAD path are covered.
INSTANTIATE_TEST_SUITE_P(Cases, CriterionPriorsTest,
                         ::testing::Values(PriorsCase{"iris", Priors::list, 1}, PriorsCase{"iris", Priors::list, -1},
                                           PriorsCase{"iris_wf", Priors::equal, 1},
                                           PriorsCase{"iris_wf", Priors::prop, 1},
                                           PriorsCase{"iris_wf", Priors::prop, -1},
                                           PriorsCase{"iris_wf", Priors::equal, -1}));

TEST_F(CriterionTest, AHighSignificanceLevelKeepsThePooledMatrix) {
    Group g;
    g.pool_code = 0;
    run(g, [&] {
        cs().slpool = 0.0;  // any probability above 0 is not significant
        EXPECT_TRUE(run_steps(Priors::equal));
    });
    // Keeping the pooled matrix reaches the linear functions, so LinearDuzFunc is printed.
    EXPECT_EQ(ps().pooled, 1);
    EXPECT_EQ(ps().not_pooled, 0);
    const zol::Table& chisq = recorder().table("ChiSq");
    EXPECT_NE(chisq.notes.at(0).text.find("not significant at the 0 level, the pooled covariance matrix"),
              std::string::npos);
    EXPECT_NE(recorder().find("LinearDuzFunc"), nullptr);
}

// Degrees of freedom beyond the 32 bits of the chi-square tail ((c - 1) p (p + 1) / 2 with
// 3e8 + 1 classes of four variables): the p-value is missing, the class matrices are used, and
// the listing and a WARNING say that the p-value could not be computed, not that the value is
// significant.
TEST_F(CriterionTest, AMissingPValueUsesTheClassMatricesAndSaysWhy) {
    Group g;
    g.pool_code = 0;
    run(g, [&] {
        ASSERT_TRUE(run_steps_to_log_determinants(Priors::equal));
        // The degrees of freedom become 3e8·4·5/2 = 3e9, beyond the 32-bit range of the chi-square
        // tail routine, so no p-value is computed.
        ps().between_df = 3e8;
        txm_cov_homogeneity_test();
    });
    EXPECT_EQ(ps().not_pooled, 1);
    EXPECT_EQ(ps().pooled, 0);
    const zol::Table& chisq = recorder().table("ChiSq");
    EXPECT_EQ(chisq.number(0, "DF"), 3e9);
    // The probability cell holds the '.' missing value, not a number.
    EXPECT_EQ(chisq.cell(0, "ProbChiSq").missing(), '.');
    ASSERT_EQ(chisq.notes.size(), 1u);
    const std::string& note = chisq.notes[0].text;
    EXPECT_NE(note.find("the p-value of the chi-square value could not be computed, the within covariance"),
              std::string::npos) << note;
    // The note must say the p-value could not be computed, without claiming significance either
    // way.
    EXPECT_EQ(note.find("significant"), std::string::npos) << note;
    const std::vector<std::string> warnings = messages(951);
    ASSERT_EQ(warnings.size(), 1u);
    // rfind with position 0 checks that the warning begins with this prefix.
    EXPECT_EQ(warnings[0].rfind("WARNING 190-951:", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("on 3e+09 degrees of freedom"), std::string::npos) << warnings[0];
}

// A class with a single observation under POOL=TEST forces the pooled criterion in the data
// pass: the pooled covariance must still be inverted before the linear functions use it.
TEST_F(CriterionTest, AForcedPooledCriterionInvertsThePooledCovariance) {
    Reference ref("iris_single");
    Group g;
    g.pool_code = 0;
    g.single_class = 0;
    g.outstat = true;
    // The pooled criterion is set in the data pass, so the homogeneity test is skipped. That gives
    // a single LogDet row, no ChiSq table and one LNDETERM row.
    run(g, [&] { EXPECT_TRUE(run_steps(Priors::equal)); });
    EXPECT_EQ(ps().return_code, 0);
    EXPECT_EQ(ps().pooled, 1);
    EXPECT_LT(rel_err(cs().pooled_logdet, ref.at("logdet.pooled")), kTol);
    EXPECT_EQ(cs().pooled_rank, 4);
    const zol::Table& logdet = recorder().table("LogDet");
    ASSERT_EQ(logdet.rows.size(), 1u);
    EXPECT_EQ(recorder().find("ChiSq"), nullptr);
    const zol::Table& linear = recorder().table("LinearDuzFunc");
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(linear.number(0, kSpecies[k]), ref.at("linear.equal.const", 0, k)), kTol);
        for (int j = 0; j < kVars; ++j)
            EXPECT_LT(rel_err(linear.number(j + 1, kSpecies[k]), ref.at("linear.equal.coef", k, j)), kTol) << k << j;
    }
    ASSERT_EQ(rows_of("LNDETERM").size(), 1u);
}

TEST_F(CriterionTest, ASingularPooledCovarianceGivesTheNoteAndNoFTables) {
    Group g;
    // The dependent data make the pooled covariance rank 3 of 4. The run still returns 0, with
    // messages 144 and 80 each once, the singular note once, and no F or probability tables.
    g.dependent = true;
    g.outstat = true;
    run(g, [&] {
        ps().opt_distance = 1;
        EXPECT_TRUE(run_steps(Priors::equal));
    });
    EXPECT_EQ(ps().return_code, 0);
    EXPECT_EQ(cs().pooled_rank, 3);
    EXPECT_EQ(messages(144).size(), 1u);
    EXPECT_EQ(messages(80).size(), 1u);
    EXPECT_EQ(recorder().find("DistFValues"), nullptr);
    EXPECT_EQ(recorder().find("DistProb"), nullptr);
    int singular = 0;
    for (const zol::Note& note : recorder().notes()) singular += note.name == "SingularNote";
    EXPECT_EQ(singular, 1);
    EXPECT_EQ(recorder().table("LogDet").number(0, "CovMatrixRank"), 3);
    // The log determinant stays finite even though the covariance is singular, and the linear
    // functions and the six LINEAR rows are still produced.
    EXPECT_TRUE(std::isfinite(recorder().table("LogDet").number(0, "LogDet")));
    EXPECT_NE(recorder().find("Dist"), nullptr);
    EXPECT_NE(recorder().find("LinearDuzFunc"), nullptr);
    EXPECT_EQ(rows_of("LINEAR").size(), 6u);
}

TEST_F(CriterionTest, AClassOfOneObservationEndsAPoolNoGroup) {
    Group g;
    g.pool_code = -1;
    g.single_class = 1;
    int32_t result = 0;
    run(g, [&] {
        // The step results are ignored until the log determinants, and the null outstat set and
        // layout mean nothing is written to an OUTSTAT data set.
        txm_prior_probabilities();
        txm_sscp_tables(nullptr, nullptr);
        txm_cov_tables(nullptr, nullptr, -1);
        result = txm_log_determinants();
    });
    // The log determinant step returns 1, which ends the group with return code 108. Class node 1
    // gets rank −1 and a NaN log determinant, and no LogDet table is printed.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ps().return_code, 108);
    EXPECT_EQ(node(1)->cov_rank, -1);
    EXPECT_TRUE(std::isnan(node(1)->log_det));
    EXPECT_EQ(recorder().find("LogDet"), nullptr);
}

TEST_F(CriterionTest, ShortPrintsNoLogDetNorGeneralizedDistances) {
    Group g;
    run(g, [&] {
        // SHORT suppresses the LogDet table, the generalized distances and the linear functions,
        // while the Levels table is still printed.
        ps().opt_short = 1;
        EXPECT_TRUE(run_steps(Priors::equal));
    });
    EXPECT_EQ(recorder().find("LogDet"), nullptr);
    EXPECT_EQ(recorder().find("DistGeneralized"), nullptr);
    EXPECT_EQ(recorder().find("LinearDuzFunc"), nullptr);
    EXPECT_NE(recorder().find("Levels"), nullptr);
}

}  // namespace
}  // namespace analysis_test
