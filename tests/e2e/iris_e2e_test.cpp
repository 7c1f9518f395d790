// Whole programs on iris run through the zol command, against the posteriors, classes and
// densities that tests/reference/classify_reference.R computed with R and the summary tables
// of tests/reference/classify_summary_reference.R:
//   - the example program examples/iris.zol (resubstitution, cross-validation and test data,
//     printed): its OUT= and TESTOUT= data sets and the cells of its Classified and
//     ErrorCounts tables;
//   - the output data sets (OUT=, OUTD=, OUTCROSS=, TESTOUT=, TESTOUTD=) of POOL=YES and
//     POOL=NO, with FREQ and WEIGHT, with a numeric CLASS variable and with THRESHOLD=;
//   - the canonical example examples/iris_canonical.zol: its canonical scores against those of
//     tests/reference/canonical_reference.R.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"

namespace {

const std::string kSource = ZOL_SOURCE_DIR;
const std::string kReference = kSource + "/tests/reference/classify/";
const std::vector<std::string> kClasses = {"setosa", "versicolor", "virginica"};

// A reference file; R's "NA" becomes an empty (missing) cell.
e2e::Csv reference(const std::string& name) {
    e2e::Csv csv = e2e::Csv::parse(e2e::read_text(kReference + name + ".csv"));
    for (auto& row : csv.rows)
        for (std::string& cell : row)
            if (cell == "NA") cell.clear();
    return csv;
}

// Posteriors (absolute 1e-10) and _INTO_ of a written data set against a reference file.
void expect_posteriors(const e2e::Csv& got, const std::string& name) {
    SCOPED_TRACE(name);
    const e2e::Csv want = reference(name);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        for (const std::string& c : kClasses) {
            const double w = want.number(i, "post." + c);
            if (std::isnan(w)) {
                EXPECT_TRUE(std::isnan(got.number(i, c))) << i + 1 << " " << c;
            } else {
                EXPECT_NEAR(got.number(i, c), w, 1e-10) << i + 1 << " " << c;
            }
        }
        EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "into")) << i + 1;
    }
}

// Densities (relative 1e-10) of a written data set against a reference file.
void expect_densities(const e2e::Csv& got, const std::string& name) {
    SCOPED_TRACE(name);
    const e2e::Csv want = reference(name);
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        for (const std::string& c : kClasses) {
            const double w = want.number(i, "dens." + c);
            if (std::isnan(w)) {
                EXPECT_TRUE(std::isnan(got.number(i, c))) << i + 1 << " " << c;
            } else {
                EXPECT_NEAR(got.number(i, c), w, 1e-10 * w) << i + 1 << " " << c;
            }
        }
    }
}

// One printed row of a summary table: its label and its numbers ("." is a missing one).
struct PrintedRow {
    std::string label;
    std::vector<double> values;
};

std::vector<double> numbers_of(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    for (std::string token; in >> token;) values.push_back(token == "." ? std::nan("") : std::stod(token));
    return values;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The count rows of every Classified table of the listing, in order: the first of each pair of
// lines (counts, then percentages) between the column header and the closing rule.
std::vector<std::vector<PrintedRow>> classified_tables(const std::string& listing) {
    std::vector<std::vector<PrintedRow>> tables;
    bool inside = false, counts_next = true;
    for (const std::string& line : lines_of(listing)) {
        if (line.find("FromSpecies |") != std::string::npos) {
            tables.emplace_back();
            inside = true;
            counts_next = true;
            continue;
        }
        if (!inside) continue;
        const size_t bar = line.find('|');
        if (bar == std::string::npos) {
            if (line.find("-+-") == std::string::npos && !tables.back().empty()) inside = false;
            continue;
        }
        const std::vector<double> values = numbers_of(line.substr(bar + 1));
        if (values.empty()) {
            counts_next = true;
        } else if (counts_next) {
            tables.back().push_back({trim(line.substr(0, bar)), values});
            counts_next = false;
        }
    }
    return tables;
}

// The error rates of every ErrorCounts table of the listing, in order.
std::vector<std::vector<double>> error_rates(const std::string& listing) {
    std::vector<std::vector<double>> rates;
    for (const std::string& line : lines_of(listing)) {
        const std::string t = trim(line);
        if (t.rfind("Rate ", 0) == 0) rates.push_back(numbers_of(t.substr(5)));
    }
    return rates;
}

class IrisProgram : public ::testing::Test {
protected:
    IrisProgram() {
        w_.library("ex", kSource + "/examples");
        w_.library("ref", kSource + "/tests/reference/statistics");
    }
    e2e::Workspace w_;
};

// The example program: the printed summary of each pass holds R's counts and error rates, and
// its output data sets R's posteriors and classes.
TEST_F(IrisProgram, TheExampleProgramPrintsAndWritesTheResultsOfR) {
    std::string program = e2e::read_text(kSource + "/examples/iris.zol");
    const std::string libname = "libname ex 'examples';";
    ASSERT_NE(program.find(libname), std::string::npos);
    program.replace(program.find(libname), libname.size(), "libname ex '" + kSource + "/examples';");
    const e2e::Run r = w_.run(program);
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    EXPECT_EQ(r.messages(190), std::vector<int>{}) << r.log;
    expect_posteriors(w_.data_set("irisout"), "pooled_equal_resub");
    expect_posteriors(w_.data_set("iristestout"), "pooled_equal_test");

    const e2e::Csv counts = reference("summary_counts");
    const e2e::Csv rates = reference("summary_rates");
    const std::vector<std::vector<PrintedRow>> tables = classified_tables(r.listing);
    const std::vector<std::vector<double>> printed_rates = error_rates(r.listing);
    const std::vector<std::string> passes = {"resub", "cv", "test"};
    ASSERT_EQ(tables.size(), passes.size()) << r.listing;
    ASSERT_EQ(printed_rates.size(), passes.size()) << r.listing;
    for (size_t p = 0; p < passes.size(); ++p) {
        SCOPED_TRACE(passes[p]);
        std::vector<PrintedRow> want;
        for (size_t i = 0; i < counts.rows.size(); ++i) {
            if (counts.cell(i, "variant") != "pooled_equal" || counts.cell(i, "pass") != passes[p]) continue;
            EXPECT_EQ(counts.number(i, "Other"), 0) << "no Other column is printed";
            PrintedRow row{counts.cell(i, "actual"), {}};
            for (const std::string& c : kClasses) row.values.push_back(counts.number(i, c));
            want.push_back(row);
        }
        const std::vector<PrintedRow>& got = tables[p];
        ASSERT_EQ(got.size(), want.size() + 2) << "the class rows, Total and Priors";
        std::vector<double> column_totals(kClasses.size() + 1, 0.0);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].label, want[i].label);
            ASSERT_EQ(got[i].values.size(), kClasses.size() + 1) << got[i].label;
            double total = 0;
            for (size_t k = 0; k < kClasses.size(); ++k) {
                EXPECT_EQ(got[i].values[k], want[i].values[k]) << want[i].label << " into " << kClasses[k];
                total += want[i].values[k];
                column_totals[k] += want[i].values[k];
            }
            EXPECT_EQ(got[i].values.back(), total) << want[i].label;
            column_totals.back() += total;
        }
        EXPECT_EQ(got[want.size()].label, "Total");
        EXPECT_EQ(got[want.size()].values, column_totals);
        EXPECT_EQ(got[want.size() + 1].label, "Priors");
        for (double prior : got[want.size() + 1].values) EXPECT_NEAR(prior, 1.0 / 3, 5e-5);

        std::vector<double> want_rates;
        for (size_t i = 0; i < rates.rows.size(); ++i) {
            if (rates.cell(i, "variant") != "pooled_equal" || rates.cell(i, "pass") != passes[p]) continue;
            if (rates.cell(i, "class").empty()) continue;  // the missing test class has no rate column
            want_rates.push_back(rates.number(i, "rate"));
        }
        ASSERT_EQ(printed_rates[p].size(), want_rates.size());
        for (size_t k = 0; k < want_rates.size(); ++k) {
            if (std::isnan(want_rates[k])) {
                EXPECT_TRUE(std::isnan(printed_rates[p][k])) << k;
            } else {
                EXPECT_NEAR(printed_rates[p][k], want_rates[k], 5e-5) << k;
            }
        }
    }
}

TEST_F(IrisProgram, PooledAndWithinClassPassesWriteThePosteriorsOfR) {
    for (const std::string pool : {"yes", "no"}) {
        SCOPED_TRACE("POOL=" + pool);
        const e2e::Run r = w_.run("proc taxomap data=ex.iris pool=" + pool +
                                  " noprint crossvalidate out=out outd=outd outcross=outcross\n"
                                  "     testdata=ex.iris_test testout=testout testoutd=testoutd;\n"
                                  "   class Species;\n"
                                  "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
                                  "run;\n");
        EXPECT_EQ(r.step_return_code(1), 0) << r.log;
        const std::string prefix = pool == "yes" ? "pooled_equal" : "within_equal";
        expect_posteriors(w_.data_set("out"), prefix + "_resub");
        expect_densities(w_.data_set("outd"), prefix + "_resub");
        expect_posteriors(w_.data_set("outcross"), prefix + "_cv");
        expect_posteriors(w_.data_set("testout"), prefix + "_test");
        expect_densities(w_.data_set("testoutd"), prefix + "_test");
        // The copied input variables come first.
        const e2e::Csv out = w_.data_set("out");
        ASSERT_GE(out.names.size(), 5u);
        EXPECT_EQ(out.names[4], "Species");
        EXPECT_EQ(out.cell(70, "Species"), "versicolor");
        EXPECT_EQ(out.cell(70, "_INTO_"), "virginica");
    }
}

TEST_F(IrisProgram, FrequenciesAndWeightsEnterTheCriterionAndTheHeldOutObservation) {
    for (const std::string pool : {"yes", "no"}) {
        SCOPED_TRACE("POOL=" + pool);
        const e2e::Run r = w_.run("proc taxomap data=ref.iris_wf_data pool=" + pool +
                                  " noprint crossvalidate out=out outd=outd outcross=outcross;\n"
                                  "   class Species;\n"
                                  "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
                                  "   freq Freq;\n"
                                  "   weight Weight;\n"
                                  "run;\n");
        EXPECT_EQ(r.step_return_code(1), 0) << r.log;
        const std::string prefix = pool == "yes" ? "pooled_wf" : "within_wf";
        expect_posteriors(w_.data_set("out"), prefix + "_resub");
        expect_densities(w_.data_set("outd"), prefix + "_resub");
        expect_posteriors(w_.data_set("outcross"), prefix + "_cv");
    }
}

// A numeric CLASS variable (1, 2, 3 for the three species): the same posteriors, and _INTO_
// holds the class number.
TEST_F(IrisProgram, ANumericClassVariableGivesTheSamePosteriors) {
    const e2e::Csv iris = e2e::Csv::parse(e2e::read_text(kSource + "/examples/iris.csv"));
    std::vector<std::string> rows;
    for (const auto& row : iris.rows) {
        const int kind = row[4] == "setosa" ? 1 : row[4] == "versicolor" ? 2 : 3;
        rows.push_back(row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "," + std::to_string(kind));
    }
    w_.data("irisnum", "SepalLength,SepalWidth,PetalLength,PetalWidth,Kind", rows);
    const e2e::Run r = w_.run(
        "proc taxomap data=irisnum noprint crossvalidate out=out outcross=outcross;\n"
        "   class Kind;\n"
        "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
        "run;\n");
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    for (const auto& [member, name] :
         {std::pair<std::string, std::string>{"out", "pooled_equal_resub"}, {"outcross", "pooled_equal_cv"}}) {
        SCOPED_TRACE(member);
        const e2e::Csv got = w_.data_set(member);
        const e2e::Csv want = reference(name);
        ASSERT_EQ(got.rows.size(), want.rows.size()) << r.log;
        for (size_t i = 0; i < want.rows.size(); ++i) {
            for (size_t k = 0; k < kClasses.size(); ++k) {
                EXPECT_NEAR(got.number(i, "_" + std::to_string(k + 1)), want.number(i, "post." + kClasses[k]), 1e-10);
            }
            const size_t k = std::find(kClasses.begin(), kClasses.end(), want.cell(i, "into")) - kClasses.begin();
            EXPECT_EQ(got.number(i, "_INTO_"), static_cast<double>(k + 1)) << i + 1;
        }
    }
}

// THRESHOLD=0.9: the test observations whose largest posterior is not above it have a missing
// _INTO_ and keep their posteriors.
TEST_F(IrisProgram, ThresholdLeavesUncertainTestObservationsUnclassified) {
    const e2e::Run r = w_.run(
        "proc taxomap data=ex.iris noprint threshold=0.9 testdata=ex.iris_test testout=testout;\n"
        "   class Species;\n"
        "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
        "run;\n");
    const e2e::Csv got = w_.data_set("testout");
    ASSERT_EQ(got.rows.size(), 11u) << r.log;
    std::vector<std::string> into;
    for (size_t i = 0; i < got.rows.size(); ++i) into.push_back(got.cell(i, "_INTO_"));
    EXPECT_EQ(into, (std::vector<std::string>{"setosa", "versicolor", "", "", "", "versicolor", "versicolor", "",
                                              "setosa", "", "virginica"}));
    EXPECT_NEAR(got.number(3, "versicolor"), 0.72938812803179631, 1e-10);
}

// The canonical example runs cleanly and scores every flower as R does (up to the sign of each
// canonical variable); the listing holds its tables.
TEST_F(IrisProgram, TheCanonicalExampleWritesTheCanonicalScoresOfR) {
    std::string program = e2e::read_text(kSource + "/examples/iris_canonical.zol");
    const std::string libname = "libname ex 'examples';";
    program.erase(program.find(libname), libname.size());
    const e2e::Run r = w_.run(program);
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    for (const char* title : {"Multivariate Statistics", "Univariate Test Statistics", "Canonical Correlations",
                              "Raw Canonical Coefficients", "Class Means on Canonical Variables"}) {
        EXPECT_NE(r.listing.find(title), std::string::npos) << title;
    }
    // Reference scores: rows "scores,i,j,value" for observation i and canonical variable j.
    const e2e::Csv ref = e2e::Csv::parse(e2e::read_text(kSource + "/tests/reference/canonical/iris.csv"));
    std::vector<std::vector<double>> scores(150, std::vector<double>(2));
    for (size_t i = 0; i < ref.rows.size(); ++i) {
        if (ref.cell(i, "name") != "scores") continue;
        scores[static_cast<size_t>(ref.number(i, "i"))][static_cast<size_t>(ref.number(i, "j"))] =
            ref.number(i, "value");
    }
    const e2e::Csv got = w_.data_set("iriscanout");
    ASSERT_EQ(got.rows.size(), 150u);
    for (size_t j = 0; j < 2; ++j) {
        const std::string name = "Can" + std::to_string(j + 1);
        const double sign = got.number(0, name) * scores[0][j] < 0 ? -1.0 : 1.0;
        for (size_t i = 0; i < 150; ++i)
            EXPECT_NEAR(got.number(i, name), sign * scores[i][j], 1e-10) << name << " " << i;
    }
}

}  // namespace
