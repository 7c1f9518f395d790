// The POSTERR tables (AvePosteriors, PosteriorErrors) of the resubstitution, cross-validation
// and test-data passes against R (tests/reference/posterr_reference.R: the stratified and
// unstratified estimates computed from the definitions and the reference posteriors): pooled
// equal and listed priors, FREQ with WEIGHT and within-class matrices, THRESHOLD=, a class with
// prior 0, test data with and without TESTCLASS, and k nearest neighbours. Then the messages:
// negative estimates (208) and missing priors of calibration input (209, 210).
#include <cmath>
#include <map>

#include "program_fixture.h"
#include "driver/phases.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace classify_program {
namespace {

constexpr double kTol = 1e-10;

struct CellRef {
    double count;
    double avepost;
};

// The reference values of one variant and pass.
struct PostErr {
    std::vector<std::string> rows;                                   // display order, "Total" last
    std::map<std::pair<std::string, std::string>, CellRef> cells;    // (row, class)
    std::map<std::pair<std::string, std::string>, double> estimates;  // (estimate, class or Total)
};

PostErr reference(const std::string& variant, const std::string& pass) {
    PostErr want;
    const Csv cells(read_text(kReferenceDir + "posterr_cells.csv"));
    for (size_t i = 0; i < cells.rows.size(); ++i) {
        if (cells.cell(i, "variant") != variant || cells.cell(i, "pass") != pass) continue;
        const std::string row = cells.cell(i, "row");
        if (want.rows.empty() || want.rows.back() != row) want.rows.push_back(row);
        want.cells[{row, cells.cell(i, "class")}] = {cells.number(i, "count"), cells.number(i, "avepost")};
    }
    const Csv estimates(read_text(kReferenceDir + "posterr_estimates.csv"));
    for (size_t i = 0; i < estimates.rows.size(); ++i) {
        if (estimates.cell(i, "variant") != variant || estimates.cell(i, "pass") != pass) continue;
        want.estimates[{estimates.cell(i, "estimate"), estimates.cell(i, "class")}] = estimates.number(i, "value");
    }
    EXPECT_FALSE(want.rows.empty()) << variant << " " << pass;
    return want;
}

void expect_value(const zol::Cell& cell, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_EQ(cell.missing(), '.') << what;
    } else {
        ASSERT_TRUE(cell.is_number()) << what;
        EXPECT_NEAR(cell.number, std::fabs(want) <= 1.110223024625157e-13 ? 0.0 : want, kTol) << what;
    }
}

// The cell of `table` in display row `row` under the column named `column` (blanks around the
// names ignored); the second value of a matrix object's cell with `second`.
const zol::Cell& cell(const zol::Table& table, size_t row, const std::string& column, bool second = false) {
    const int j = column_of(table, column);
    if (j < 0) throw std::out_of_range(table.name + ": no column " + column);
    const auto& rows = second ? table.second_rows : table.rows;
    return rows.at(row).at(static_cast<size_t>(j));
}

double number(const zol::Table& table, size_t row, const std::string& column) {
    const zol::Cell& c = cell(table, row, column);
    if (!c.is_number()) throw std::out_of_range(table.name + ": not a number under " + column);
    return c.number;
}

class PosteriorErrors : public ProgramFixture {
protected:
    void expect_pass(const std::string& variant, const std::string& pass, const std::string& suffix,
                     const std::vector<double>& priors) {
        SCOPED_TRACE(variant + " " + pass);
        const PostErr want = reference(variant, pass);
        ASSERT_NE(rec().find("AvePost" + suffix), nullptr) << log();
        ASSERT_NE(rec().find("PostErr" + suffix), nullptr) << log();

        // Frequencies and average posteriors: the rows, Total, then the priors (blank means).
        const zol::Table& ave = rec().table("AvePost" + suffix);
        EXPECT_EQ(ave.template_path, "Quan.Taxomap.AvePosteriors");
        ASSERT_EQ(ave.rows.size(), want.rows.size() + 1);
        for (size_t j = 0; j < want.rows.size(); ++j) {
            const std::string& row = want.rows[j];
            EXPECT_EQ(trim(ave.rows[j][0].text), row);
            for (const std::string& k : kSpecies) {
                const CellRef& c = want.cells.at({row, k});
                EXPECT_EQ(number(ave, j, k), c.count) << row << " into " << k;
                expect_value(cell(ave, j, k, true), c.avepost, row + " into " + k);
            }
        }
        const size_t priors_row = want.rows.size();
        EXPECT_EQ(trim(ave.rows[priors_row][0].text), "Priors");
        for (size_t i = 0; i < kSpecies.size(); ++i) {
            EXPECT_NEAR(number(ave, priors_row, kSpecies[i]), priors[i], 1e-12);
            EXPECT_EQ(cell(ave, priors_row, kSpecies[i], true).missing(), '_');
        }

        // Stratified, unstratified and the priors.
        const zol::Table& est = rec().table("PostErr" + suffix);
        EXPECT_EQ(est.template_path, "Quan.Taxomap.PosteriorErrors");
        ASSERT_EQ(est.rows.size(), 3u);
        const char* kinds[] = {"Stratified", "Unstratified"};
        for (size_t r = 0; r < 2; ++r) {
            EXPECT_EQ(est.text(r, "Estimate"), kinds[r]);
            for (const std::string& k : {kSpecies[0], kSpecies[1], kSpecies[2], std::string("Total")})
                expect_value(cell(est, r, k), want.estimates.at({kinds[r], k}), std::string(kinds[r]) + " " + k);
        }
        EXPECT_EQ(est.text(2, "Estimate"), "Priors");
        for (size_t i = 0; i < kSpecies.size(); ++i) EXPECT_NEAR(number(est, 2, kSpecies[i]), priors[i], 1e-12);
        EXPECT_EQ(cell(est, 2, "Total").missing(), '_');
    }

    // The test data without its class variable.
    void write_unlabelled() {
        std::string csv = "SepalLength,SepalWidth,PetalLength,PetalWidth\n";
        const Csv test(read_text(ZOL_SOURCE_DIR "/examples/iris_test.csv"));
        for (const auto& row : test.rows) csv += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "\n";
        write_data("unlabelled", csv);
    }
    size_t logged_count(const std::string& text) const {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

const std::vector<double> kEqual(3, 1.0 / 3);
const std::vector<double> kListed = {0.2, 0.3, 0.5};
const char* const kPriorsList = "priors 'setosa'=0.2 'versicolor'=0.3 'virginica'=0.5;";

TEST_F(PosteriorErrors, NormalTheoryPassesAgreeWithR) {
    struct Variant {
        const char* name;
        const char* statements;
        std::vector<double> priors;
    };
    write_unlabelled();
    for (const Variant& v : {Variant{"pooled_equal", "", kEqual}, Variant{"pooled_list", kPriorsList, kListed}}) {
        SCOPED_TRACE(v.name);
        clear_recorder();
        const zol::StepResult r =
            run_proc("posterr crossvalidate testdata=iris_test", std::string("testclass Species; ") + v.statements);
        ASSERT_EQ(r.return_code, 0) << log();
        expect_pass(v.name, "resub", "Resub", v.priors);
        expect_pass(v.name, "cv", "CrossVal", v.priors);
        expect_pass(v.name, "test", "TestClass", v.priors);

        clear_recorder();
        ASSERT_EQ(run_proc("posterr testdata=unlabelled", v.statements).return_code, 0) << log();
        expect_pass(v.name, "test_unlabelled", "TestClass", v.priors);
    }
}

TEST_F(PosteriorErrors, FrequenciesWeightsThresholdAndAZeroPriorAgreeWithR) {
    ASSERT_EQ(run_proc("posterr crossvalidate pool=no", "freq Freq; weight Weight;", "iris_wf").return_code, 0)
        << log();
    expect_pass("within_wf", "resub", "Resub", kEqual);
    expect_pass("within_wf", "cv", "CrossVal", kEqual);

    clear_recorder();
    ASSERT_EQ(run_proc("posterr threshold=0.9", "").return_code, 0) << log();
    expect_pass("pooled_threshold", "resub", "Resub", kEqual);

    // The class with prior 0: stratified estimate 1, no unstratified estimate (warning 202).
    clear_recorder();
    const zol::StepResult r = run_proc("posterr testdata=iris_test",
                                       "testclass Species; priors 'setosa'=0.5 'versicolor'=0.5 'virginica'=0;");
    EXPECT_EQ(r.return_code, 4) << log();
    expect_pass("pooled_zero", "resub", "Resub", {0.5, 0.5, 0});
    expect_pass("pooled_zero", "test", "TestClass", {0.5, 0.5, 0});
}

// k nearest neighbours (K=5): the posteriors of the brute-force reference, where some
// observations go to Other by a tie.
TEST_F(PosteriorErrors, NearestNeighbourPassesAgreeWithR) {
    ASSERT_EQ(run_proc("k=5 posterr crossvalidate testdata=iris_test", "testclass Species;").return_code, 0) << log();
    expect_pass("knn_k5", "resub", "Resub", kEqual);
    expect_pass("knn_k5", "cv", "CrossVal", kEqual);
    expect_pass("knn_k5", "test", "TestClass", kEqual);
}

// Negative estimates are reported once per table: pooled listed priors give negative
// unstratified estimates for setosa and versicolor in every pass (R), equal priors none.
TEST_F(PosteriorErrors, NegativeEstimatesAreReportedAfterTheirTable) {
    ASSERT_EQ(run_proc("posterr crossvalidate testdata=iris_test", std::string("testclass Species; ") + kPriorsList)
                  .return_code,
              0);
    EXPECT_EQ(logged_count("WARNING 190-208: Some posterior probability error rate estimates for the DATA= "), 2u)
        << log();
    EXPECT_EQ(logged_count("WARNING 190-208: Some posterior probability error rate estimates for the TESTDATA= "), 1u)
        << log();
    t_->clear_log();
    ASSERT_EQ(run_proc("posterr crossvalidate", "").return_code, 0);
    EXPECT_FALSE(logged("190-208")) << log();
}

// Calibration input with a missing prior (simulated as in the summary tests: the pass end
// marks the input as calibration data and drops a prior): the estimates use the equal priors
// that the summary tables put in place, and after the table 209 names the TYPE for LINEAR,
// QUAD and MIXED input, 210 follows for every input. (The summary tables issue their own 209.)
int32_t missing_prior_type = 0;

int32_t end_with_a_missing_prior(HostDataSet* data_set, char pass_code) {
    const int32_t result = txm_classify_end(data_set, pass_code);
    proc_state()->type_code = missing_prior_type;
    classify_state()->class_priors[1] = std::nan("");
    return result;
}

TEST_F(PosteriorErrors, AMissingPriorOfCalibrationInputIsNoted) {
    txm_routines.classify_end = end_with_a_missing_prior;
    const PostErr want = reference("pooled_equal", "resub");
    struct Case {
        int32_t type_code;
        const char* type_209;  // the TYPE in 209 of the two tables
        size_t count_209;
    };
    for (const Case& c : {Case{kTypeQuad, "QUAD", 2}, Case{kTypeDiscal, "MIXED", 1}}) {
        SCOPED_TRACE(c.type_code);
        missing_prior_type = c.type_code;
        t_->clear_log();
        clear_recorder();
        run_proc("posterr", "");
        EXPECT_EQ(logged_count(std::string("WARNING 190-209: The DATA= data set of TYPE=") + c.type_209 + " "),
                  c.count_209)
            << log();
        EXPECT_EQ(logged_count("NOTE 190-210:"), 1u) << log();
        const zol::Table& est = rec().table("PostErrResub");
        for (const std::string& k : kSpecies) EXPECT_NEAR(number(est, 2, k), 1.0 / 3, 1e-12) << k;
        expect_value(cell(est, 1, "Total"), want.estimates.at({"Unstratified", "Total"}), "unstratified total");
    }
}

// A failed allocation of the value vector: the shortage is reported, 116, and no table.
TEST_F(PosteriorErrors, AFailedValueVectorStopsWith116) {
    txm_routines.posterior_error_tables = [](HostDataSet* d, char code) {
        HostPool* pool = proc_state()->pass_pool;
        proc_state()->pass_pool = nullptr;
        const int32_t result = txm_posterior_error_tables(d, code);
        proc_state()->pass_pool = pool;
        return result;
    };
    const zol::StepResult r = run_proc("posterr", "");
    EXPECT_EQ(r.return_code, 116) << log();
    EXPECT_EQ(rec().find("PostErrResub"), nullptr);
    EXPECT_EQ(rec().find("AvePostResub"), nullptr);
}

}  // namespace
}  // namespace classify_program
