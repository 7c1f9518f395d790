// Whole programs on iris run through the zol command: the output data sets of the
// classification passes (OUT=, OUTD=, OUTCROSS=, TESTOUT=, TESTOUTD=) with POOL=YES and
// POOL=NO, with FREQ and WEIGHT, with a numeric CLASS variable and with THRESHOLD=, against the
// posteriors, classes and densities that tests/reference/classify_reference.R computed with R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kSource = ZOL_SOURCE_DIR;
const std::string kReference = kSource + "/tests/reference/classify/";
const std::vector<std::string> kClasses = {"setosa", "versicolor", "virginica"};

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A CSV file as a header and rows of text cells.
struct Csv {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;

    explicit Csv(const std::string& path) {
        std::istringstream in(read_text(path));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::vector<std::string> cells;
            std::string cell;
            for (char ch : line) {
                if (ch == ',') {
                    cells.push_back(cell);
                    cell.clear();
                } else if (ch != '"' && ch != '\r') {
                    cell += ch;
                }
            }
            cells.push_back(cell);
            if (names.empty()) {
                names = cells;
            } else {
                cells.resize(names.size());
                rows.push_back(cells);
            }
        }
    }
    const std::string& cell(size_t row, const std::string& name) const {
        for (size_t j = 0; j < names.size(); ++j)
            if (names[j] == name) return rows.at(row).at(j);
        ADD_FAILURE() << "no column " << name;
        static const std::string none;
        return none;
    }
    double number(size_t row, const std::string& name) const {
        const std::string& text = cell(row, name);
        if (text.empty() || text == "." || text == "NA") return std::nan("");
        return std::strtod(text.c_str(), nullptr);
    }
};

// A program run by the zol command in a fresh WORK directory, with library EX = examples/ and
// REF = the reference data.
class IrisProgram : public ::testing::Test {
protected:
    IrisProgram() {
        char name[] = "/tmp/zol-iris-XXXXXX";
        work_ = ::mkdtemp(name);
    }
    ~IrisProgram() override { std::filesystem::remove_all(work_); }

    // Runs the program; the log stays in log_.
    void run(const std::string& program) {
        const std::string file = work_ + "/program.zol";
        std::ofstream(file) << program;
        const std::string command = std::string(ZOL_BINARY_DIR) + "/zol --work " + work_ + " --lib ex=" + kSource +
                                    "/examples --lib ref=" + kSource + "/tests/reference/statistics --log " + work_ +
                                    "/log.txt --listing " + work_ + "/listing.txt " + file;
        std::system(command.c_str());
        log_ = read_text(work_ + "/log.txt");
    }

    // Posteriors (absolute 1e-10) and _INTO_ of a written data set against a reference file.
    void expect_posteriors(const std::string& member, const std::string& reference) {
        SCOPED_TRACE(member + " against " + reference);
        const Csv got(work_ + "/" + member + ".csv");
        const Csv want(kReference + reference + ".csv");
        ASSERT_EQ(got.rows.size(), want.rows.size()) << log_;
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
    void expect_densities(const std::string& member, const std::string& reference) {
        SCOPED_TRACE(member + " against " + reference);
        const Csv got(work_ + "/" + member + ".csv");
        const Csv want(kReference + reference + ".csv");
        ASSERT_EQ(got.rows.size(), want.rows.size()) << log_;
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

    std::string work_;
    std::string log_;
};

TEST_F(IrisProgram, PooledAndWithinClassPassesWriteThePosteriorsOfR) {
    for (const std::string pool : {"yes", "no"}) {
        SCOPED_TRACE("POOL=" + pool);
        run("proc taxomap data=ex.iris pool=" + pool +
            " noprint crossvalidate out=out outd=outd outcross=outcross\n"
            "     testdata=ex.iris_test testout=testout testoutd=testoutd;\n"
            "   class Species;\n"
            "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
            "run;\n");
        EXPECT_EQ(log_.find("190-920"), std::string::npos) << log_;
        const std::string prefix = pool == "yes" ? "pooled_equal" : "within_equal";
        expect_posteriors("out", prefix + "_resub");
        expect_densities("outd", prefix + "_resub");
        expect_posteriors("outcross", prefix + "_cv");
        expect_posteriors("testout", prefix + "_test");
        expect_densities("testoutd", prefix + "_test");
        // The copied input variables come first.
        const Csv out(work_ + "/out.csv");
        ASSERT_GE(out.names.size(), 5u);
        EXPECT_EQ(out.names[4], "Species");
        EXPECT_EQ(out.cell(70, "Species"), "versicolor");
        EXPECT_EQ(out.cell(70, "_INTO_"), "virginica");
    }
}

TEST_F(IrisProgram, FrequenciesAndWeightsEnterTheCriterionAndTheHeldOutObservation) {
    for (const std::string pool : {"yes", "no"}) {
        SCOPED_TRACE("POOL=" + pool);
        run("proc taxomap data=ref.iris_wf_data pool=" + pool +
            " noprint crossvalidate out=out outd=outd outcross=outcross;\n"
            "   class Species;\n"
            "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
            "   freq Freq;\n"
            "   weight Weight;\n"
            "run;\n");
        const std::string prefix = pool == "yes" ? "pooled_wf" : "within_wf";
        expect_posteriors("out", prefix + "_resub");
        expect_densities("outd", prefix + "_resub");
        expect_posteriors("outcross", prefix + "_cv");
    }
}

// A numeric CLASS variable (1, 2, 3 for the three species): the same posteriors, and _INTO_
// holds the class number.
TEST_F(IrisProgram, ANumericClassVariableGivesTheSamePosteriors) {
    const Csv iris(kSource + "/examples/iris.csv");
    std::ofstream data(work_ + "/irisnum.csv");
    data << "SepalLength,SepalWidth,PetalLength,PetalWidth,Kind\n";
    for (const auto& row : iris.rows) {
        const int kind = row[4] == "setosa" ? 1 : row[4] == "versicolor" ? 2 : 3;
        data << row[0] << "," << row[1] << "," << row[2] << "," << row[3] << "," << kind << "\n";
    }
    data.close();
    run("proc taxomap data=irisnum noprint crossvalidate out=out outcross=outcross;\n"
        "   class Kind;\n"
        "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
        "run;\n");
    for (const auto& [member, reference] : {std::pair<std::string, std::string>{"out", "pooled_equal_resub"},
                                            {"outcross", "pooled_equal_cv"}}) {
        SCOPED_TRACE(member);
        const Csv got(work_ + "/" + member + ".csv");
        const Csv want(kReference + reference + ".csv");
        ASSERT_EQ(got.rows.size(), want.rows.size()) << log_;
        for (size_t i = 0; i < want.rows.size(); ++i) {
            for (size_t k = 0; k < kClasses.size(); ++k) {
                EXPECT_NEAR(got.number(i, "_" + std::to_string(k + 1)), want.number(i, "post." + kClasses[k]), 1e-10);
            }
            const std::string& into = want.cell(i, "into");
            const size_t k = std::find(kClasses.begin(), kClasses.end(), into) - kClasses.begin();
            EXPECT_EQ(got.number(i, "_INTO_"), static_cast<double>(k + 1)) << i + 1;
        }
    }
}

// THRESHOLD=0.9: the test observations whose largest posterior is not above it have a missing
// _INTO_ and keep their posteriors.
TEST_F(IrisProgram, ThresholdLeavesUncertainTestObservationsUnclassified) {
    run("proc taxomap data=ex.iris noprint threshold=0.9 testdata=ex.iris_test testout=testout;\n"
        "   class Species;\n"
        "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
        "run;\n");
    const Csv got(work_ + "/testout.csv");
    ASSERT_EQ(got.rows.size(), 11u) << log_;
    std::vector<std::string> into;
    for (size_t i = 0; i < got.rows.size(); ++i) into.push_back(got.cell(i, "_INTO_"));
    EXPECT_EQ(into, (std::vector<std::string>{"setosa", "versicolor", "", "", "", "versicolor", "versicolor", "",
                                              "setosa", "", "virginica"}));
    EXPECT_NEAR(got.number(3, "versicolor"), 0.72938812803179631, 1e-10);
}

}  // namespace
