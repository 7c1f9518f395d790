// Pooled posteriors of data far from zero, run through the zol command. Moving every
// observation by the same amount changes no posterior, so data at 1e5, 1e7 or 1e8 must be
// classified as the same data near zero are:
//   - one variable, classes A (1, 2, 3) and B (4, 5, 6) moved by 1e8, against the posteriors
//     derived by hand, with the midpoint of the class means an exact tie and values of +-1e80
//     still classified;
//   - iris with SepalLength moved by 1e5 and by 1e7 (tests/reference/pooled_offset_reference.R
//     wrote the data sets), against R's lda on iris itself, in resubstitution,
//     cross-validation and test data.
#include <cmath>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

const std::string kSource = ZOL_SOURCE_DIR;
const std::string kReference = kSource + "/tests/reference/classify/";

// The posterior of A of an observation at distance a from A's mean and b from B's, both
// classes with pooled variance v and equal priors.
double posterior_a(double a, double b, double v) { return 1.0 / (1.0 + std::exp(-(b * b - a * a) / (2.0 * v))); }

class PooledOffset : public ::testing::Test {
protected:
    e2e::Workspace w_;
};

// Pooled variance 1; observation 3 is 1 from A's mean and 2 from B's. Held out of A, A's mean
// is 1.5 and the pooled variance (0.5 + 2) / 3.
TEST_F(PooledOffset, DataAt1e8AreClassifiedAsTheSameDataNearZero) {
    w_.data("two", "c$,x", {"A,100000001", "A,100000002", "A,100000003", "B,100000004", "B,100000005", "B,100000006"});
    w_.data("probe", "x", {"100000003", "100000003.5", "1e80", "-1e80"});
    const e2e::Run r = w_.run(
        "proc taxomap data=two noprint crossvalidate out=out outcross=cross testdata=probe testout=test;\n"
        "   class c;\n"
        "   var x;\n"
        "run;\n");
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.messages(190), std::vector<int>{}) << r.log;

    const e2e::Csv out = w_.data_set("out");
    EXPECT_NEAR(out.number(2, "A"), posterior_a(1, 2, 1), 1e-9);
    EXPECT_NEAR(out.number(2, "A"), 0.817574476, 1e-9);
    EXPECT_EQ(out.cell(2, "_INTO_"), "A");
    const e2e::Csv cross = w_.data_set("cross");
    EXPECT_NEAR(cross.number(2, "A"), posterior_a(1.5, 2, 2.5 / 3), 1e-9);

    const e2e::Csv test = w_.data_set("test");
    ASSERT_EQ(test.rows.size(), 4u);
    EXPECT_NEAR(test.number(0, "A"), posterior_a(1, 2, 1), 1e-9);
    EXPECT_EQ(test.number(1, "A"), 0.5) << "the midpoint of the class means";
    EXPECT_EQ(test.number(1, "B"), 0.5);
    EXPECT_EQ(test.cell(1, "_INTO_"), "") << "a tie goes to Other";
    EXPECT_EQ(test.cell(2, "_INTO_"), "B");
    EXPECT_EQ(test.number(2, "B"), 1.0);
    EXPECT_EQ(test.cell(3, "_INTO_"), "A");
    EXPECT_EQ(test.number(3, "A"), 1.0);
}

// Posteriors (absolute tolerance) and _INTO_ of a written data set against a reference file.
void expect_posteriors(const e2e::Csv& got, const std::string& name, double tolerance) {
    SCOPED_TRACE(name);
    const e2e::Csv want = e2e::Csv::parse(e2e::read_text(kReference + name + ".csv"));
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        for (const std::string c : {"setosa", "versicolor", "virginica"}) {
            if (want.cell(i, "post." + c) == "NA") {
                EXPECT_TRUE(std::isnan(got.number(i, c))) << i + 1 << " " << c;
            } else {
                EXPECT_NEAR(got.number(i, c), want.number(i, "post." + c), tolerance) << i + 1 << " " << c;
            }
        }
        EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "into")) << i + 1;
    }
}

TEST_F(PooledOffset, IrisMovedBy1e5And1e7GivesThePosteriorsOfIris) {
    w_.library("ref", kReference);
    for (const auto& [offset, tolerance] : {std::pair<std::string, double>{"1e5", 1e-10}, {"1e7", 1e-8}}) {
        SCOPED_TRACE("moved by " + offset);
        const e2e::Run r = w_.run("proc taxomap data=ref.iris_offset_" + offset +
                                  " noprint crossvalidate out=out outcross=cross\n"
                                  "     testdata=ref.iris_test_offset_" + offset + " testout=test;\n"
                                  "   class Species;\n"
                                  "   var SepalLength SepalWidth PetalLength PetalWidth;\n"
                                  "run;\n");
        EXPECT_EQ(r.step_return_code(1), 0) << r.log;
        expect_posteriors(w_.data_set("out"), "pooled_offset_resub", tolerance);
        expect_posteriors(w_.data_set("cross"), "pooled_offset_cv", tolerance);
        expect_posteriors(w_.data_set("test"), "pooled_offset_test", tolerance);
    }
}

}  // namespace
