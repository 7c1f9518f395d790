// The Classified and ErrorCounts tables of the resubstitution, cross-validation and test-data
// passes against R (tests/reference/classify_summary_reference.R: the counts and error rates
// that R tabulates from MASS lda / qda classifications): pooled and within-class criteria,
// equal and listed priors, THRESHOLD=, FREQ with WEIGHT, and test data whose TESTCLASS holds a
// value no class has and a missing value. Then the cases R has no part in: a test class with no
// frequency, test data without TESTCLASS and a missing prior of calibration input.
#include <cmath>
#include <map>
#include <numeric>

#include "program_fixture.h"
#include "driver/phases.h"
#include "proc/procstate.h"

namespace classify_program {
namespace {

constexpr double kTol = 1e-12;

// The reference summaries of one variant and pass.
struct SummaryRow {
    std::string actual;          // "" for the missing class
    std::vector<double> counts;  // the three classes, then Other
};

struct Summary {
    std::vector<SummaryRow> rows;
    std::map<std::string, double> rates;  // by row value, and "Total"; NaN where there is none
};

Summary reference_summary(const std::string& variant, const std::string& pass) {
    Summary s;
    const Csv counts(read_text(kReferenceDir + "summary_counts.csv"));
    for (size_t i = 0; i < counts.rows.size(); ++i) {
        if (counts.cell(i, "variant") != variant || counts.cell(i, "pass") != pass) continue;
        SummaryRow row{counts.cell(i, "actual"), {}};
        for (const std::string& k : kSpecies) row.counts.push_back(counts.number(i, k));
        row.counts.push_back(counts.number(i, "Other"));
        s.rows.push_back(row);
    }
    const Csv rates(read_text(kReferenceDir + "summary_rates.csv"));
    for (size_t i = 0; i < rates.rows.size(); ++i) {
        if (rates.cell(i, "variant") == variant && rates.cell(i, "pass") == pass)
            s.rates[rates.cell(i, "class")] = rates.number(i, "rate");
    }
    EXPECT_FALSE(s.rows.empty()) << variant << " " << pass;
    return s;
}

std::vector<std::string> column_names(const zol::Table& table) {
    std::vector<std::string> names;
    for (const zol::Column& c : table.columns) names.push_back(trim(c.name));
    return names;
}

// The prior of a summary row: its class's, 0 for a value no class has.
double row_prior(const std::string& actual, const std::vector<double>& priors) {
    for (size_t k = 0; k < kSpecies.size(); ++k)
        if (kSpecies[k] == actual) return priors[k];
    return 0.0;
}

// Every cell of a Classified table: counts and percentages of the rows, the total row and the
// priors row; the Other column only when some observation went there.
void expect_classified(const zol::Table& table, const Summary& want, const std::vector<double>& priors) {
    SCOPED_TRACE(table.name);
    const size_t n = want.rows.size();
    bool other_used = false;
    for (const SummaryRow& r : want.rows) other_used = other_used || r.counts[3] > 0;
    std::vector<std::string> columns = {"Row", "setosa", "versicolor", "virginica"};
    if (other_used) columns.push_back("Other");
    columns.push_back("Total");
    EXPECT_EQ(column_names(table), columns);
    ASSERT_EQ(table.rows.size(), n + 2);
    ASSERT_EQ(table.second_rows.size(), n + 2);

    std::vector<double> column_totals(columns.size(), 0.0);
    for (size_t i = 0; i < n; ++i) {
        const SummaryRow& r = want.rows[i];
        EXPECT_EQ(trim(table.rows[i][0].text), r.actual) << "row " << i;
        const double total = std::accumulate(r.counts.begin(), r.counts.end(), 0.0);
        for (size_t j = 1; j < columns.size(); ++j) {
            const size_t k = j - 1;
            const double count = columns[j] == "Total" ? total : k < 3 ? r.counts[k] : r.counts[3];
            column_totals[j] += count;
            EXPECT_EQ(table.number(i, table.columns[j].name), count) << r.actual << " into " << columns[j];
            EXPECT_NEAR(table.second(i, table.columns[j].name).number, total > 0 ? 100.0 * count / total : 0.0, kTol)
                << r.actual << " into " << columns[j];
        }
    }
    EXPECT_EQ(trim(table.rows[n][0].text), "Total");
    EXPECT_EQ(trim(table.rows[n + 1][0].text), "Priors");
    const double grand = column_totals.back();
    for (size_t j = 1; j < columns.size(); ++j) {
        const std::string& name = table.columns[j].name;
        EXPECT_EQ(table.number(n, name), column_totals[j]) << columns[j];
        EXPECT_NEAR(table.second(n, name).number, 100.0 * column_totals[j] / grand, kTol) << columns[j];
        if (j <= 3) {
            EXPECT_NEAR(table.number(n + 1, name), priors[j - 1], kTol);
        } else {
            EXPECT_EQ(table.cell(n + 1, name).missing(), '_') << columns[j];
        }
        EXPECT_EQ(table.second(n + 1, name).missing(), '_') << columns[j];
    }
}

// The rate row and the priors row of an ErrorCounts table: one column per summary row (the
// missing class has none), then Total.
void expect_error_counts(const zol::Table& table, const Summary& want, const std::vector<double>& priors,
                         const std::string& rate_label) {
    SCOPED_TRACE(table.name);
    std::vector<std::string> columns = {"Type"};
    double rated_priors = 0.0;
    for (const SummaryRow& r : want.rows) {
        if (r.actual.empty()) continue;
        columns.push_back(r.actual);
        if (!std::isnan(want.rates.at(r.actual))) rated_priors += row_prior(r.actual, priors);
    }
    columns.push_back("Total");
    EXPECT_EQ(column_names(table), columns);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.text(0, "Type"), rate_label);
    EXPECT_EQ(table.text(1, "Type"), "Priors");
    for (size_t j = 1; j < columns.size(); ++j) {
        const std::string& name = table.columns[j].name;
        const double rate = want.rates.at(columns[j]);
        if (std::isnan(rate)) {
            EXPECT_EQ(table.cell(0, name).missing(), '.') << columns[j];
        } else {
            EXPECT_NEAR(table.number(0, name), rate, kTol) << columns[j];
        }
        if (columns[j] != "Total") {
            EXPECT_NEAR(table.number(1, name), row_prior(columns[j], priors), kTol) << columns[j];
        } else if (rated_priors >= 0.999999999999889) {
            EXPECT_EQ(table.cell(1, name).missing(), '_');
        } else {
            EXPECT_NEAR(table.number(1, name), rated_priors, kTol);
        }
    }
}

class Summaries : public ProgramFixture {
protected:
    void expect_pass(const std::string& variant, const std::string& pass, const std::string& suffix,
                     const std::vector<double>& priors) {
        SCOPED_TRACE(variant + " " + pass);
        const Summary want = reference_summary(variant, pass);
        ASSERT_NE(rec().find("Classified" + suffix), nullptr) << log();
        ASSERT_NE(rec().find("Error" + suffix), nullptr) << log();
        expect_classified(rec().table("Classified" + suffix), want, priors);
        expect_error_counts(rec().table("Error" + suffix), want, priors, catalogue_text(233));
    }
};

struct Variant {
    const char* name;
    const char* options;
    const char* statements;
    std::vector<double> priors;
};

TEST_F(Summaries, EveryPassAgreesWithR) {
    const std::vector<double> equal(3, 1.0 / 3);
    const std::vector<double> listed = {0.2, 0.3, 0.5};
    const std::string priors_list = "priors 'setosa'=0.2 'versicolor'=0.3 'virginica'=0.5;";
    const std::vector<Variant> variants = {
        {"pooled_equal", "pool=yes", "", equal},
        {"within_equal", "pool=no", "", equal},
        {"pooled_list", "pool=yes", priors_list.c_str(), listed},
        {"within_list", "pool=no", priors_list.c_str(), listed},
        {"pooled_threshold", "threshold=0.9", "", equal},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        clear_recorder();
        const zol::StepResult r = run_proc(std::string("crossvalidate testdata=iris_test ") + v.options,
                                           std::string("testclass Species; ") + v.statements);
        ASSERT_EQ(r.return_code, 0) << log();
        expect_pass(v.name, "resub", "Resub", v.priors);
        expect_pass(v.name, "cv", "CrossVal", v.priors);
        expect_pass(v.name, "test", "TestClass", v.priors);
    }
}

// Frequencies count in the tables; weights only in the criterion.
TEST_F(Summaries, FrequenciesAndWeightsAgreeWithR) {
    for (const char* pool : {"yes", "no"}) {
        SCOPED_TRACE(pool);
        clear_recorder();
        const std::string variant = std::string(pool) == "yes" ? "pooled_wf" : "within_wf";
        const zol::StepResult r =
            run_proc(std::string("crossvalidate pool=") + pool, "freq Freq; weight Weight;", "iris_wf");
        ASSERT_EQ(r.return_code, 0) << log();
        expect_pass(variant, "resub", "Resub", std::vector<double>(3, 1.0 / 3));
        expect_pass(variant, "cv", "CrossVal", std::vector<double>(3, 1.0 / 3));
    }
}

// A test class whose observations all have frequency 0 keeps its row, with percentages 0 and
// no error rate; its prior leaves the total rate and shows the smaller sum of priors.
TEST_F(Summaries, ATestClassWithoutFrequencyHasNoRateAndLeavesTheTotal) {
    std::string csv = "SepalLength,SepalWidth,PetalLength,PetalWidth,Species,F\n";
    const Csv test(read_text(ZOL_SOURCE_DIR "/examples/iris_test.csv"));
    for (const auto& row : test.rows) {
        std::string line;
        for (const std::string& cell : row) line += cell + ",";
        csv += line + (row[4] == "virginica" ? "0" : "1") + "\n";
    }
    write_data("freq_test", csv);
    const zol::StepResult r = run_proc("testdata=freq_test", "testclass Species; testfreq F;");
    ASSERT_EQ(r.return_code, 0) << log();

    const zol::Table& classified = rec().table("ClassifiedTestClass");
    EXPECT_EQ(number_at(classified, "virginica", "Total"), 0);
    for (const std::string& k : kSpecies) EXPECT_EQ(second_at(classified, "virginica", k).number, 0.0) << k;
    const zol::Table& errors = rec().table("ErrorTestClass");
    const Summary want = reference_summary("pooled_equal", "test");
    EXPECT_EQ(cell_at(errors, catalogue_text(233), "virginica").missing(), '.');
    // setosa 0 and versicolor 2/3 (R), each with prior 1/3.
    const double setosa = want.rates.at("setosa"), versicolor = want.rates.at("versicolor");
    EXPECT_NEAR(errors.number(0, "Total"), (setosa + versicolor) / 2, kTol);
    EXPECT_NEAR(errors.number(1, "Total"), 2.0 / 3, kTol);
}

// Test data without a test class variable: one count row (Total) and the priors; no error
// rates.
TEST_F(Summaries, TestDataWithoutTestClassHasOneCountRowAndNoErrorTable) {
    std::string csv = "SepalLength,SepalWidth,PetalLength,PetalWidth\n";
    const Csv test(read_text(ZOL_SOURCE_DIR "/examples/iris_test.csv"));
    for (const auto& row : test.rows) csv += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "\n";
    write_data("unlabelled", csv);
    const zol::StepResult r = run_proc("testdata=unlabelled", "");
    ASSERT_EQ(r.return_code, 0) << log();
    const zol::Table& classified = rec().table("ClassifiedTestClass");
    EXPECT_EQ(rec().find("ErrorTestClass"), nullptr);
    EXPECT_EQ(column_names(classified),
              (std::vector<std::string>{"Row", "setosa", "versicolor", "virginica", "Total"}));
    ASSERT_EQ(classified.rows.size(), 2u);
    EXPECT_EQ(trim(classified.rows[0][0].text), "Total");
    EXPECT_EQ(trim(classified.rows[1][0].text), "Priors");
    const Summary want = reference_summary("pooled_equal", "test");
    double all = 0;
    for (size_t k = 0; k < 3; ++k) {
        double into = 0;
        for (const SummaryRow& row : want.rows) into += row.counts[k];
        all += into;
        const std::string& name = classified.columns[k + 1].name;
        EXPECT_EQ(classified.number(0, name), into) << kSpecies[k];
        EXPECT_NEAR(classified.second(0, name).number, 100.0 * into / 10, kTol);
        EXPECT_NEAR(classified.number(1, name), 1.0 / 3, kTol);
    }
    EXPECT_EQ(all, 10);
    EXPECT_EQ(classified.number(0, "Total"), 10);
    ASSERT_NE(classified.property("PrintIt"), nullptr);
    EXPECT_EQ(classified.property("PrintIt")->integer(), 0);
    // The test NObs table comes before it: 11 observations read, 10 used.
    ASSERT_EQ(rec().count("NObs"), 2u);
    const zol::Table& nobs = rec().table("NObs", 1);
    EXPECT_EQ(nobs.number(0, "N"), 11);
    EXPECT_EQ(nobs.number(1, "N"), 10);
}

// The Classified table tells the host what the template needs to lay it out.
TEST_F(Summaries, TheClassifiedTemplateKnowsTheClassVariableAndItsRows) {
    const zol::StepResult r = run_proc("testdata=iris_test", "testclass Species;");
    ASSERT_EQ(r.return_code, 0) << log();
    const zol::Table& resub = rec().table("ClassifiedResub");
    EXPECT_EQ(resub.template_path, "Quan.Taxomap.Classified");
    EXPECT_EQ(resub.property("FromVarName")->value.text, "FromSpecies");
    EXPECT_EQ(resub.property("ClassVarName")->value.text, "Species");
    EXPECT_EQ(resub.property("PrintIt")->integer(), 1);
    EXPECT_EQ(resub.property("Required")->integer(), 5);  // three classes, Total, Priors
    EXPECT_EQ(resub.heading, "Number of Observations and Percent Classified into Species");
    const zol::Table& test = rec().table("ClassifiedTestClass");
    EXPECT_EQ(test.property("Required")->integer(), 7);  // missing, setosa, unknown, versicolor, virginica
    EXPECT_EQ(rec().table("ErrorResub").template_path, "Quan.Taxomap.ErrorCounts");
    EXPECT_EQ(rec().table("ErrorResub").property("TitleText")->value.text, "Error Count Estimates for Species");
}

// Calibration input whose priors are missing (the calibration readers leave the type code
// negative and the prior missing; here a pass end does so): the Classified table shows equal
// priors, the error rates keep the missing prior, and two messages say so.
int32_t end_with_a_missing_prior(HostDataSet* data_set, char pass_code) {
    const int32_t result = txm_classify_end(data_set, pass_code);
    proc_state()->type_code = -1;
    classify_state()->class_priors[1] = std::nan("");
    classify_state()->row_priors[1] = std::nan("");
    return result;
}

TEST_F(Summaries, AMissingPriorOfCalibrationInputGivesEqualPriorsAndNoTotalRate) {
    txm_routines.classify_end = end_with_a_missing_prior;
    run_proc("", "");
    EXPECT_TRUE(logged("WARNING 190-209: The DATA= data set of TYPE=LINEAR gives")) << log();
    EXPECT_TRUE(logged("NOTE 190-232:")) << log();
    const zol::Table& classified = rec().table("ClassifiedResub");
    for (const std::string& k : kSpecies) EXPECT_NEAR(number_at(classified, "Priors", k), 1.0 / 3, kTol) << k;
    const zol::Table& errors = rec().table("ErrorResub");
    EXPECT_TRUE(std::isnan(number_at(errors, "Priors", "versicolor")));
    EXPECT_EQ(errors.cell(0, "Total").missing(), '.');
    EXPECT_NEAR(number_at(errors, catalogue_text(233), "versicolor"), 0.04, kTol);  // the rate itself stands
    EXPECT_NE(errors.cell(1, "Total").missing(), 0);
}

}  // namespace
}  // namespace classify_program
