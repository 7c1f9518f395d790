// MANOVA with MSTAT=EXACT through whole programs (the main routine in a test host, tables
// through the recorder): the exact p-values of a small, weakly separated data set against
// tests/reference/exact_mvt_reference.py (Wilks' lambda from a product of betas, the
// Hotelling-Lawley trace from the joint density of the roots, Roy's greatest root from a
// Pfaffian of incomplete-beta integrals), the heading and flags of the exact table, and
// exact p-values that cannot be had (s above 30), reported by one message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "zol/output_component.h"

namespace analysis_test {
namespace {

// The statistics and exact p-values of tests/reference/prob/mstat_exact.csv, by table row.
std::vector<std::array<double, 2>> reference_rows() {
    std::ifstream in(std::string(ZOL_SOURCE_DIR) + "/tests/reference/prob/mstat_exact.csv");
    std::string line;
    std::getline(in, line);  // row,value,p_value
    std::vector<std::array<double, 2>> rows;
    while (std::getline(in, line)) {
        double row, value, p_value;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &row, &value, &p_value) == 3) rows.push_back({value, p_value});
    }
    EXPECT_EQ(rows.size(), 4u);
    return rows;
}

class MstatExactProgram : public ::testing::Test {
protected:
    MstatExactProgram() {
        char name[] = "/tmp/zol-mstat-exact-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_.host().assign_library("WORK", dir_);
        copy_data("tests/reference/prob/mstat_data.csv", dir_, "small");
        t_.load_module();
    }
    ~MstatExactProgram() override { std::filesystem::remove_all(dir_); }

    zol::StepResult run(const std::string& program) { return t_.run_main(program); }
    const zol::Recorder& recorder() { return t_.host().find<zol::Output>()->recorder(); }
    int messages(const std::string& id) const {
        int n = 0;
        for (const std::string& line : t_.log()) n += line.find(id) != std::string::npos;
        return n;
    }

    zol::test::TestHost t_;
    std::string dir_;
};

TEST_F(MstatExactProgram, ExactPValuesOfAWeaklySeparatedDataSet) {
    const zol::StepResult r = run("proc taxomap data=small manova mstat=exact; class Group; var x1 x2 x3; run;");
    ASSERT_EQ(r.return_code, 0) << t_.log_text();
    const zol::Table& tests = recorder().table("MultStat");
    EXPECT_EQ(tests.template_path, "Quan.Taxomap.MultStat");
    EXPECT_EQ(tests.property("dyn_head1")->value.text, "Statistics with Exact P-Values");
    EXPECT_EQ(tests.property("exact")->integer(), 1);
    EXPECT_EQ(tests.property("approx")->integer(), 0);
    EXPECT_EQ(tests.property("p1flag")->integer(), 0);
    EXPECT_EQ(tests.property("p2flag")->integer(), 0);
    EXPECT_EQ(tests.property("dyn_head2")->value.text, "S=2    M=0    N=8.5");
    const auto ref = reference_rows();
    ASSERT_EQ(ref.size(), 4u);
    ASSERT_EQ(tests.rows.size(), 4u);
    for (size_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(tests.text(row, "Statistic"));
        EXPECT_LT(rel_err(tests.number(row, "Value"), ref[row][0]), 1e-10);
        // Integration (Wilks, Hotelling-Lawley, Roy) to 1e-7 absolute; Pillai's moment-adjusted
        // F tail to the F tail's accuracy.
        EXPECT_NEAR(tests.number(row, "PValue"), ref[row][1], row == 1 ? 1e-10 : 1e-7);
    }
    EXPECT_EQ(messages("193-20:"), 0);
}

// The exact table says below it that Pillai's cell is an approximation; the F table has no note.
TEST_F(MstatExactProgram, OnlyTheExactTableNotesThatPillaisCellIsAnApproximation) {
    size_t step = 0;
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "mstat=exact" : "mstat=fapprox");
        const std::string options = exact ? "manova mstat=exact" : "manova";
        const zol::StepResult r = run("proc taxomap data=small " + options + "; class Group; var x1 x2 x3; run;");
        ASSERT_EQ(r.return_code, 0) << t_.log_text();
        const zol::Table& tests = recorder().table("MultStat", step++);  // the recorder keeps every step's
        if (!exact) {
            EXPECT_TRUE(tests.notes.empty());
            continue;
        }
        ASSERT_EQ(tests.notes.size(), 1u);
        EXPECT_NE(tests.notes[0].text.find("Exact Pr > F of Pillai's trace is an approximation"), std::string::npos)
            << tests.notes[0].text;
    }
}

TEST_F(MstatExactProgram, ExactPValuesThatCannotBeHadAreReportedOnce) {
    // 31 variables and 32 classes of two: s = 31 is beyond the exact distributions.
    std::ofstream data(dir_ + "/wide.csv");
    data << "Group";
    for (int j = 1; j <= 31; ++j) data << ",x" << j;
    data << "\n";
    uint32_t seed = 12345;
    for (int i = 0; i < 64; ++i) {
        data << "G" << i / 2;
        for (int j = 1; j <= 31; ++j) {
            seed = seed * 1664525u + 1013904223u;
            data << "," << (seed >> 8) / 16777216.0;
        }
        data << "\n";
    }
    data.close();
    const zol::StepResult r =
        run("proc taxomap data=wide manova mstat=exact noclassify; class Group; var x1-x31; run;");
    ASSERT_EQ(r.return_code, 0) << t_.log_text();
    const zol::Table& tests = recorder().table("MultStat");
    ASSERT_EQ(tests.rows.size(), 4u);
    for (size_t row : {0u, 2u, 3u}) EXPECT_EQ(tests.cell(row, "PValue").missing(), '.') << row;
    EXPECT_FALSE(std::isnan(tests.number(1, "PValue")));  // Pillai's adjusted F is not exact
    EXPECT_EQ(messages("193-20:"), 1);
}

}  // namespace
}  // namespace analysis_test
