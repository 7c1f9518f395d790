// Prior probabilities and the class-level tables on iris and on the weighted iris: the Counts,
// NObs and Levels cells and the OUTSTAT= rows N, SUMWGT, MEAN and PRIOR against R, and the
// PRIORS list with its matching rules and failures.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/class_tables.h"
#include "analysis/priors.h"
#include "host/bridges.h"
#include "analysis_fixture.h"
#include "proc/procstate.h"

namespace analysis_test {
namespace {

// Upper bound on every relative error against R in this file.
constexpr double kTol = 1e-10;

class PriorsTest : public StatsTest {};

TEST_F(PriorsTest, EqualPriorsAndTheClassTablesOfIris) {
    Reference ref("iris");
    // Starts at -1 so that a call that never ran cannot pass as a return of 0.
    int32_t result = -1;
    Group g;
    run(g, [&] { result = txm_prior_probabilities(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ps().return_code, 0);
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(node(k)->prior, ref.at("prior.equal", 0, k)), kTol);
        // log_prior must equal the log of the prior stored beside it.
        EXPECT_LT(rel_err(node(k)->log_prior, std::log(ref.at("prior.equal", 0, k))), kTol);
    }

    // Value1 holds N, p and c; Value2 holds the total, pooled and between degrees of freedom. For
    // iris these are 150, 4, 3 and 149, 147, 2.
    const zol::Table& counts = recorder().table("Counts");
    ASSERT_EQ(counts.rows.size(), 3u);
    EXPECT_EQ(counts.text(0, "Label1"), "Total Sample Size");
    EXPECT_EQ(counts.number(0, "Value1"), ref.at("N"));
    EXPECT_EQ(counts.number(1, "Value1"), ref.at("p"));
    EXPECT_EQ(counts.number(2, "Value1"), ref.at("c"));
    EXPECT_EQ(counts.number(0, "Value2"), ref.at("total_df"));
    EXPECT_EQ(counts.number(1, "Value2"), ref.at("pooled_df"));
    EXPECT_EQ(counts.number(2, "Value2"), ref.at("between_df"));
    EXPECT_EQ(counts.template_path, "Quan.Taxomap.Counts");

    // No FREQ or WEIGHT: two rows, no DataSource column without TESTDATA=.
    const zol::Table& nobs = recorder().table("NObs");
    ASSERT_EQ(nobs.rows.size(), 2u);
    EXPECT_EQ(nobs.column_index("DataSource"), -1);
    EXPECT_EQ(nobs.text(0, "Label"), "Number of Observations Read");
    EXPECT_EQ(nobs.number(0, "N"), 150);
    // Without FREQ or WEIGHT, both the read and the used counts are 150.
    EXPECT_EQ(nobs.number(1, "N"), 150);
    // The SumWeightsUsed column exists even though no weight is given.
    EXPECT_NE(nobs.column_index("SumWeightsUsed"), -1);

    const zol::Table& levels = recorder().table("Levels");
    ASSERT_EQ(levels.rows.size(), 3u);
    for (int k = 0; k < kClasses; ++k) {
        // Each class name shows up unchanged in all three name columns.
        EXPECT_EQ(levels.text(k, "ClassVar"), kSpecies[k]);
        EXPECT_EQ(levels.text(k, "VarName"), kSpecies[k]);
        EXPECT_EQ(levels.text(k, "RawClassVar"), kSpecies[k]);
        EXPECT_EQ(levels.number(k, "Frequency"), ref.at("freq", 0, k));
        EXPECT_EQ(levels.number(k, "Weight"), ref.at("weight", 0, k));
        EXPECT_LT(rel_err(levels.number(k, "Proportion"), ref.at("prop", 0, k)), kTol);
        EXPECT_LT(rel_err(levels.number(k, "PriorProb"), ref.at("prior.equal", 0, k)), kTol);
    }
    ASSERT_NE(levels.property("Required"), nullptr);
    // Required equals the number of classes in the Levels table.
    EXPECT_EQ(levels.property("Required")->integer(), 3);
    // The Counts table precedes the NObs table, and both precede Levels.
    ASSERT_EQ(recorder().tables().size(), 3u);
    EXPECT_EQ(recorder().tables()[0].name, "Counts");
    EXPECT_EQ(recorder().tables()[1].name, "NObs");
    EXPECT_EQ(recorder().tables()[2].name, "Levels");
}

TEST_F(PriorsTest, ProportionalPriorsOfTheWeightedIrisWithTheirOutstatRows) {
    Reference ref("iris_wf");
    Group g;
    g.variant = "iris_wf";
    g.outstat = true;
    run(g, [&] {
        // Both flags are switched inside the callback so that only the proportional rule is in
        // force when the priors are computed.
        ps().opt_priors_equal = 0;
        ps().opt_priors_prop = 1;
        EXPECT_EQ(txm_prior_probabilities(), 0);
    });
    for (int k = 0; k < kClasses; ++k) EXPECT_LT(rel_err(node(k)->prior, ref.at("prior.prop", 0, k)), kTol);

    // Frequency and weight rows, with the frequencies (not the weights) in Proportion.
    const zol::Table& nobs = recorder().table("NObs");
    // With FREQ and WEIGHT the table has six rows. Row 3 is the frequency sum, row 4 is labelled
    // as weights read, and row 5 is the weight sum.
    ASSERT_EQ(nobs.rows.size(), 6u);
    EXPECT_EQ(nobs.text(4, "Label"), "Sum of Weights Read");
    EXPECT_LT(rel_err(nobs.number(3, "N"), ref.at("N")), kTol);
    EXPECT_LT(rel_err(nobs.number(5, "N"), ref.at("W")), kTol);
    const zol::Table& levels = recorder().table("Levels");
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(levels.number(k, "Weight"), ref.at("weight", 0, k)), kTol);
        EXPECT_LT(rel_err(levels.number(k, "Proportion"), ref.at("prop", 0, k)), kTol);
    }

    // N, SUMWGT, MEAN and PRIOR, each with its total row first (PRIOR has none).
    const std::vector<OutstatRow> rows = outstat_rows();
    // Three blocks of 4 rows (total plus 3 classes) and 3 PRIOR rows: 15.
    ASSERT_EQ(rows.size(), 15u);
    const char* kinds[] = {"N", "SUMWGT", "MEAN"};
    for (int block = 0; block < 3; ++block) {
        for (int r = 0; r < 4; ++r) {
            // Row 4·block + r. For example, block 2, r = 1 is row 9, MEAN for setosa.
            const OutstatRow& row = rows[static_cast<size_t>(4 * block + r)];
            EXPECT_EQ(row.type, kinds[block]);
            EXPECT_EQ(row.name, "");
            EXPECT_EQ(row.cls, r == 0 ? "" : kSpecies[r - 1]);
            for (int j = 0; j < kVars; ++j) {
                double want = 0;
                // N and SUMWGT rows repeat the same count in every variable column.
                if (block == 0) want = r == 0 ? ref.at("N") : ref.at("freq", 0, r - 1);
                if (block == 1) want = r == 0 ? ref.at("W") : ref.at("weight", 0, r - 1);
                if (block == 2) {
                    want = r == 0 ? ref.at("mean.total", 0, j) : ref.at("mean." + std::to_string(r - 1), 0, j);
                }
                EXPECT_LT(rel_err(row.values[j], want), kTol) << row.type << " " << row.cls << " " << j;
            }
        }
    }
    for (int k = 0; k < kClasses; ++k) {
        // PRIOR rows start after the 12 block rows; only the fourth value column is checked.
        const OutstatRow& row = rows[static_cast<size_t>(12 + k)];
        EXPECT_EQ(row.type, "PRIOR");
        EXPECT_EQ(row.cls, kSpecies[k]);
        EXPECT_LT(rel_err(row.values[3], ref.at("prior.prop", 0, k)), kTol);
    }
}

// A PRIORS list case: the statement's levels and probabilities, and what they give.
struct ListCase {
    // Becomes the test name through the name generator below.
    const char* what;
    PriorsList list;
    int32_t result;                  // of txm_prior_probabilities
    // The procedure return code after the call: 0, 4 or 108 in the cases below.
    int32_t return_code;
    std::vector<int> messages;       // message numbers issued, in order, with repeats
    std::array<double, kClasses> priors;  // when result is 0
};

class PriorsListTest : public StatsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PriorsListTest, GivesThePriorsAndMessagesOfTheList) {
    const ListCase& c = GetParam();
    // The list must be in place before run, where txm_prior_probabilities reads it.
    set_priors(c.list);
    int32_t result = -1;
    run(Group{}, [&] {
        ps().opt_priors_equal = 0;
        ps().opt_priors_list = 1;
        result = txm_prior_probabilities();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ps().return_code, c.return_code);
    std::vector<int> issued;
    // The number after "190-" is read with stoi, which stops at the colon, so "190-204: ..." gives
    // 204.
    for (const std::string& line : host().log()) {
        auto at = line.find("190-");
        if (at != std::string::npos) issued.push_back(std::stoi(line.substr(at + 4)));
    }
    EXPECT_EQ(issued, c.messages);
    if (c.result != 0) {
        // A failing list ends the group, so no Levels table is written.
        EXPECT_EQ(recorder().find("Levels"), nullptr);  // the group ends before its tables
        return;
    }
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(node(k)->prior, c.priors[k]), kTol) << k;
        // A zero prior has no logarithm, so its log_prior is NaN, as in the "class left out" case.
        if (c.priors[k] > 0) {
            EXPECT_LT(rel_err(node(k)->log_prior, std::log(c.priors[k])), kTol);
        } else {
            EXPECT_TRUE(std::isnan(node(k)->log_prior));
        }
    }
    // Only the third class's PriorProb cell is read back from the table.
    EXPECT_LT(rel_err(recorder().table("Levels").number(2, "PriorProb"), c.priors[2]), kTol);
}

// The missing probability in the "missing probability" case.
const double kNaN = std::nan("");

// Lists are matched by level name, not by position. "rescaled" gives 5, 2, 3 for virginica, setosa
// and versicolor; the total is 10, so the priors are 0.2, 0.3, 0.5 in class order. In "unknown
// level" daisy is dropped and 1, 1, 2 over a total of 4 give 0.25, 0.25, 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriorsListTest,
    ::testing::Values(
        ListCase{"exact", {{"setosa", "versicolor", "virginica"}, {0.2, 0.3, 0.5}}, 0, 0, {}, {0.2, 0.3, 0.5}},
        ListCase{"rescaled", {{"virginica", "setosa", "versicolor"}, {5, 2, 3}}, 0, 4, {204}, {0.2, 0.3, 0.5}},
        // An unknown level is ignored; upper case matches on the second comparison.
        ListCase{"unknown level",
                 {{"SETOSA", " versicolor", "daisy", "Virginica"}, {1, 1, 1, 2}},
                 0,
                 4,
                 {228, 204},
                 {0.25, 0.25, 0.5}},
        // A class left out gets 0, with a warning and no log prior.
        ListCase{"class left out", {{"setosa", "versicolor"}, {0.5, 0.5}}, 0, 4, {202}, {0.5, 0.5, 0.0}},
        ListCase{"class named twice", {{"setosa", "versicolor", "setosa"}, {0.5, 0.3, 0.2}}, 1, 108, {160}, {}},
        // A value longer than the formatted width matches on the whole formatted value.
        ListCase{"class named twice, long value",
                 {{"versicolor", "versicolor-long", "setosa"}, {0.5, 0.3, 0.2}},
                 1,
                 108,
                 {160},
                 {}},
        ListCase{"missing probability",
                 {{"setosa", "versicolor", "virginica"}, {kNaN, 0.5, 0.5}},
                 1,
                 108,
                 {202, 312},
                 {}},
        ListCase{"all zero", {{"setosa", "versicolor", "virginica"}, {0, 0, 0}}, 1, 108, {202, 202, 202, 312}, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) {
        std::string name = info.param.what;
        // gtest names allow only letters, digits and underscores, so "class left out" becomes
        // "class_left_out".
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(PriorsTest, TheTestDataNObsTableAndTheMessagesTable) {
    int dummy_set = 0;
    run(Group{}, [&] {
        cs().test_set = reinterpret_cast<HostDataSet*>(&dummy_set);  // TESTDATA= is given
        // Set alongside test_set before the NObs table is built.
        cs().testfreq_num = 3;
        // The four counts 40, 38, 44, 41 come back in that order as the table's N column.
        NObsRecord record = {0, 40, 38, 44, 41, 0, 0};
        txm_test_nobs_table(&record, 774, 772, 1);
        txm_messages_table(host_text_lit("a message", -1));
    });
    const zol::Table& nobs = recorder().table("NObs");
    EXPECT_EQ(nobs.label, "Number of Test Observations Read and Used");
    ASSERT_EQ(nobs.rows.size(), 4u);
    EXPECT_EQ(nobs.text(0, "DataSource"), "Test data (TESTDATA=)");
    // This test-data table has no SumWeightsRead column.
    EXPECT_EQ(nobs.column_index("SumWeightsRead"), -1);
    const double n[] = {40, 38, 44, 41};
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(nobs.number(r, "N"), n[r]);
    EXPECT_EQ(nobs.text(3, "Label"), "Sum of Frequencies Used");
    // The TitleText property repeats the table label.
    ASSERT_NE(nobs.property("TitleText"), nullptr);
    EXPECT_EQ(nobs.property("TitleText")->value.text, "Number of Test Observations Read and Used");
    const zol::Table& messages = recorder().table("Messages");
    ASSERT_EQ(messages.rows.size(), 1u);
    EXPECT_EQ(messages.text(0, "Message"), "a message");
}

TEST_F(PriorsTest, NoprintWritesNoTableButTheOutstatRows) {
    Group g;
    g.noprint = true;
    g.outstat = true;
    run(g, [&] { EXPECT_EQ(txm_prior_probabilities(), 0); });
    EXPECT_TRUE(recorder().tables().empty());
    // 11 rows: N and MEAN each give a total row plus three class rows, PRIOR gives three, and
    // without a weight there is no SUMWGT block.
    EXPECT_EQ(outstat_rows().size(), 4u + 4u + 3u);  // N, MEAN with totals; PRIOR
}

}  // namespace
}  // namespace analysis_test
