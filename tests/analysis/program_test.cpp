// Whole programs through the main routine: the statistics tables of iris and of the weighted
// iris for POOL=YES and TEST and for the PRIORS forms, the OUTSTAT= data sets of POOL=YES, NO
// and TEST with their TYPE, label and row kinds in order, and a singular pooled covariance;
// every number against R.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis_fixture.h"
#include "driver/main.h"
#include "zol/output_component.h"
#include "zol/sidecar.h"

namespace analysis_test {
namespace {

// Upper bound on every relative error against R in this file.
constexpr double kTol = 1e-10;
// The same four variables in every program, so the reference matrices line up.
constexpr const char* kVarStatement = "var SepalLength SepalWidth PetalLength PetalWidth;";

// Matches a txm_routines slot, returns success and writes nothing; it is installed to keep other
// steps' rows out of OUTSTAT=.
int32_t nothing_to_write(HostDataSet*, HostDef*) { return 0; }

class ProgramTest : public ::testing::Test {
protected:
    // Each test gets a fresh host, a temporary WORK library holding the three data sets, and a
    // loaded module.
    ProgramTest() : t_(std::make_unique<zol::test::TestHost>()) {
        char name[] = "/tmp/zol-program-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and returns the same buffer.
        dir_ = ::mkdtemp(name);
        t_->host().assign_library("WORK", dir_);
        copy_data("examples/iris.csv", dir_, "iris");
        copy_data("tests/reference/statistics/iris_wf_data.csv", dir_, "iris_wf");
        copy_data("tests/reference/statistics/iris_singular_data.csv", dir_, "iris_singular");
        t_->load_module();
    }
    ~ProgramTest() override {
        // Puts back the routine table copied when the fixture was built, so a slot replaced by one
        // test does not carry into the next.
        txm_routines = saved_;
        std::filesystem::remove_all(dir_);
    }

    zol::StepResult run(const std::string& program) { return t_->run_main(program); }
    const zol::Recorder& recorder() { return t_->host().find<zol::Output>()->recorder(); }
    // For example, logged(228) looks for "190-228:" in the log.
    bool logged(int number) const { return t_->log_contains("190-" + std::to_string(number) + ":"); }
    bool any_error() const {
        // rfind at position 0 tests whether the line starts with ERROR.
        for (const std::string& line : t_->log())
            if (line.rfind("ERROR", 0) == 0) return true;
        return false;
    }
    const std::string& dir() const { return dir_; }
    zol::TableMeta sidecar(const std::string& member) {
        std::ifstream in(dir_ + "/" + member + ".csv-metadata.json");
        std::stringstream text;
        text << in.rdbuf();
        zol::Message error;
        // On a parse failure the EXPECT below fails, and an empty TableMeta is returned so that
        // the test can go on.
        std::optional<zol::TableMeta> meta = zol::parse_sidecar(text.str(), member, error);
        EXPECT_TRUE(meta.has_value());
        return meta.value_or(zol::TableMeta{});
    }

    std::unique_ptr<zol::test::TestHost> t_;
    std::string dir_;
    TxmRoutines saved_ = txm_routines;
};

TEST_F(ProgramTest, TheTablesOfADefaultRunOnIrisWithEveryMatrixAndTheDistances) {
    Reference ref("iris");
    run(std::string("proc taxomap data=iris wsscp psscp bsscp tsscp wcov pcov bcov tcov distance; class Species; ") +
        kVarStatement + " run;");
    const zol::Recorder& rec = recorder();
    const zol::Table& counts = rec.table("Counts");
    EXPECT_EQ(counts.number(0, "Value1"), ref.at("N"));
    EXPECT_EQ(counts.number(1, "Value2"), ref.at("pooled_df"));
    EXPECT_EQ(rec.table("NObs").number(1, "N"), 150);
    const zol::Table& levels = rec.table("Levels");
    for (int k = 0; k < kClasses; ++k) {
        // Trimmed because the class value read back may carry padding.
        EXPECT_EQ(trimmed(levels.text(k, "ClassVar")), kSpecies[k]);
        EXPECT_EQ(levels.number(k, "Frequency"), ref.at("freq", 0, k));
        EXPECT_LT(rel_err(levels.number(k, "PriorProb"), ref.at("prior.equal", 0, k)), kTol);
        expect_matrix_table(rec.table("WSSCP", static_cast<size_t>(k)), ref, "sscp." + std::to_string(k));
        expect_matrix_table(rec.table("WCov", static_cast<size_t>(k)), ref, "cov." + std::to_string(k));
    }
    expect_pooled_between_total_tables(rec, ref);
    EXPECT_EQ(rec.table("CovDF").rows.size(), 6u);
    EXPECT_LT(rel_err(rec.table("LogDet").number(0, "LogDet"), ref.at("logdet.pooled")), kTol);
    expect_distance_table(rec.table("Dist"), ref, "dist.pooled");
    expect_distance_table(rec.table("DistFValues"), ref, "fvalue.pooled");
    expect_distance_table(rec.table("DistProb"), ref, "prob.pooled");
    expect_distance_table(rec.table("DistGeneralized"), ref, "gendist.pooled.equal");
    const zol::Table& linear = rec.table("LinearDuzFunc");
    for (int k = 0; k < kClasses; ++k) {
        // Row 0 of the linear function table is the constant; rows 1 to kVars are the
        // coefficients.
        EXPECT_LT(rel_err(number_at(linear, 0, kSpecies[k]), ref.at("linear.equal.const", 0, k)), kTol);
        for (int j = 0; j < kVars; ++j)
            EXPECT_LT(rel_err(number_at(linear, j + 1, kSpecies[k]), ref.at("linear.equal.coef", k, j)), kTol);
    }
}

TEST_F(ProgramTest, PoolTestOnTheWeightedIrisWithProportionalPriors) {
    Reference ref("iris_wf");
    run(std::string("proc taxomap data=iris_wf pool=test distance; class Species; ") + kVarStatement +
        " freq Freq; weight Weight; priors proportional; run;");
    const zol::Recorder& rec = recorder();
    EXPECT_EQ(rec.table("NObs").rows.size(), 6u);
    const zol::Table& levels = rec.table("Levels");
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(levels.number(k, "Weight"), ref.at("weight", 0, k)), kTol);
        EXPECT_LT(rel_err(levels.number(k, "PriorProb"), ref.at("prior.prop", 0, k)), kTol);
    }
    const zol::Table& logdet = rec.table("LogDet");
    // One row per class, followed by the pooled matrix in row 3.
    ASSERT_EQ(logdet.rows.size(), 4u);
    for (int k = 0; k < kClasses; ++k)
        EXPECT_LT(rel_err(logdet.number(k, "LogDet"), ref.at("logdet", 0, k)), kTol);
    EXPECT_LT(rel_err(logdet.number(3, "LogDet"), ref.at("logdet.pooled")), kTol);
    const zol::Table& chisq = rec.table("ChiSq");
    EXPECT_LT(rel_err(chisq.number(0, "ChiSq"), ref.at("chisq")), kTol);
    EXPECT_LT(rel_err(chisq.number(0, "ProbChiSq"), ref.at("chisq.prob")), kTol);
    expect_distance_table(rec.table("Dist"), ref, "dist.within");
    expect_distance_table(rec.table("DistGeneralized"), ref, "gendist.within.prop");
    // This run records neither the F-value table nor the linear function table.
    EXPECT_EQ(rec.find("DistFValues"), nullptr);
    EXPECT_EQ(rec.find("LinearDuzFunc"), nullptr);
}

TEST_F(ProgramTest, APriorsListThatNeedsRescalingAndNamesAnUnknownLevel) {
    Reference ref("iris");
    run(std::string("proc taxomap data=iris; class Species; ") + kVarStatement +
        " priors 'setosa'=2 'versicolor'=3 'virginica'=5 'daisy'=1; run;");
    EXPECT_TRUE(logged(228));
    EXPECT_TRUE(logged(204));
    const zol::Recorder& rec = recorder();
    const zol::Table& levels = rec.table("Levels");
    for (int k = 0; k < kClasses; ++k)
        EXPECT_LT(rel_err(levels.number(k, "PriorProb"), ref.at("prior.list", 0, k)), kTol);
    expect_distance_table(rec.table("DistGeneralized"), ref, "gendist.pooled.list");
    const zol::Table& linear = rec.table("LinearDuzFunc");
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(number_at(linear, 0, kSpecies[k]), ref.at("linear.list.const", 0, k)), kTol);
        for (int j = 0; j < kVars; ++j)
            EXPECT_LT(rel_err(number_at(linear, j + 1, kSpecies[k]), ref.at("linear.list.coef", k, j)), kTol);
    }
}

// The OUTSTAT= rows of the steps of this suite; the correlation and standardized-mean rows of
// other steps are left out here (those steps write nothing in these runs).
struct OutstatCase {
    // The POOL= value put into the program.
    const char* pool;
    // The TYPE expected in the data set's metadata.
    const char* type;
    // 1 for POOL=YES, 3 for NO, and 4 for TEST.
    int lndeterm_rows;
    const char* function_type;
    // LINEAR with 6 rows for POOL=YES, QUAD with 18 rows otherwise.
    int function_rows;
};

class OutstatProgramTest : public ProgramTest, public ::testing::WithParamInterface<OutstatCase> {};

TEST_P(OutstatProgramTest, HoldsTheRowKindsInOrder) {
    const OutstatCase& c = GetParam();
    Reference ref("iris");
    // Replaced before run; the fixture destructor puts the real routines back.
    txm_routines.corr_tables = nothing_to_write;
    txm_routines.std_means_tables = nothing_to_write;
    const zol::StepResult r = run(std::string("proc taxomap data=iris noprint outstat=stat pool=") + c.pool +
                                  "; class Species; " + kVarStatement + " run;");
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.return_code, 0);
    const zol::TableMeta meta = sidecar("stat");
    EXPECT_EQ(meta.type, c.type);
    EXPECT_EQ(meta.label, "DUZURODINANT CALIBRATION INFORMATION");

    const std::vector<OutstatRow> rows = read_outstat(dir() + "/stat.csv");
    // Runs of one _TYPE_ as written: the class CSSCP rows, PSSCP, BSSCP, the total CSSCP rows...
    const std::vector<std::pair<std::string, int>> want = {
        {"N", 4},    {"MEAN", 4}, {"PRIOR", 3}, {"CSSCP", 12}, {"PSSCP", 4}, {"BSSCP", 4},
        {"CSSCP", 4}, {"RSQUARED", 1}, {"COV", 12}, {"PCOV", 4}, {"BCOV", 4}, {"COV", 4},
        {"STD", 3},  {"PSTD", 1}, {"BSTD", 1}, {"STD", 1}, {"LNDETERM", c.lndeterm_rows},
        {c.function_type, c.function_rows}};
    // Run-length encoding of _TYPE_: the class and total CSSCP rows are separated by PSSCP and
    // BSSCP, so they count as two runs of 12 and 4.
    std::vector<std::pair<std::string, int>> got;
    for (const OutstatRow& row : rows) {
        if (got.empty() || got.back().first != row.type) got.push_back({row.type, 0});
        ++got.back().second;
    }
    EXPECT_EQ(got, want);
    // A few values of each kind against R.
    for (const OutstatRow& row : rows) {
        // NaN marks a row that is not checked.
        double want = NAN;
        // Equal priors over three classes.
        if (row.type == "PRIOR" && row.cls == "virginica") want = 1.0 / 3;
        // values[0] of the PetalLength row is pooled covariance cell (2,0).
        if (row.type == "PCOV" && row.name == "PetalLength") want = ref.at("cov.pooled", 2, 0);
        if (row.type == "LNDETERM" && row.cls.empty()) want = ref.at("logdet.pooled");
        if (row.type == "LINEAR" && row.name == "_CONST_" && row.cls == "setosa") {
            want = ref.at("linear.equal.const", 0, 0);
        }
        if (row.type == "QUAD" && row.name == "_CONST_" && row.cls == "virginica") want = ref.at("quad.equal.2.const");
        if (!std::isnan(want)) {
            EXPECT_LT(rel_err(row.values[0], want), kTol) << row.type << " " << row.cls;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pools, OutstatProgramTest,
                         ::testing::Values(OutstatCase{"yes", "LINEAR", 1, "LINEAR", 6},
                                           OutstatCase{"no", "QUAD", 3, "QUAD", 18},
                                           OutstatCase{"test", "MIXED", 4, "QUAD", 18}));

// The fifth variable brings the pooled covariance rank to 4 of 5. The F-value and probability
// tables are left out, while distances, generalized distances and linear functions are still
// written.
TEST_F(ProgramTest, ASingularPooledCovarianceGivesTheNoteAndNoFTables) {
    const zol::StepResult r = run(
        "proc taxomap data=iris_singular distance; class Species; "
        "var SepalLength SepalWidth PetalLength PetalWidth Sum; run;");
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(any_error());
    EXPECT_TRUE(logged(144));
    EXPECT_TRUE(logged(80));
    const zol::Recorder& rec = recorder();
    EXPECT_EQ(rec.table("LogDet").number(0, "CovMatrixRank"), 4);
    EXPECT_NE(rec.find("Dist"), nullptr);
    EXPECT_EQ(rec.find("DistFValues"), nullptr);
    EXPECT_EQ(rec.find("DistProb"), nullptr);
    EXPECT_NE(rec.find("DistGeneralized"), nullptr);
    EXPECT_NE(rec.find("LinearDuzFunc"), nullptr);
}

}  // namespace
}  // namespace analysis_test
