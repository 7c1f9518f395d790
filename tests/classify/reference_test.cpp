// Posteriors, classes and densities of the normal-theory passes on iris against R (MASS lda /
// qda, CV=TRUE for cross-validation, and the normal density formula; see
// tests/reference/classify_reference.R): pooled and within-class criteria, equal and listed
// priors, resubstitution (OUT=, OUTD=), cross-validation (OUTCROSS=) and test data (TESTOUT=,
// TESTOUTD=), and FREQ with WEIGHT, whose cross-validation R checks by rebuilding the model
// without one unit of the observation.
#include "classify_fixture.h"

namespace classify_test {
namespace {

const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/classify/";
const std::vector<std::string> kClasses = {"setosa", "versicolor", "virginica"};

class Reference : public ClassifyFixture {
protected:
    void SetUp() override {
        use_file("iris", ZOL_SOURCE_DIR "/examples/iris.csv");
        use_file("iristest", ZOL_SOURCE_DIR "/examples/iris_test.csv");
        use_file("iriswf", ZOL_SOURCE_DIR "/tests/reference/statistics/iris_wf_data.csv");
    }

    // Compares a written data set with the reference file: posteriors (absolute 1e-10),
    // _INTO_, and with densities their values (relative 1e-10).
    void expect_posteriors(const std::string& member, const std::string& reference) {
        SCOPED_TRACE(member + " against " + reference);
        const Table got = table(member);
        const Table want = parse_csv(read_text(kReference + reference + ".csv"));
        ASSERT_EQ(got.rows.size(), want.rows.size());
        for (size_t i = 0; i < want.rows.size(); ++i) {
            SCOPED_TRACE("observation " + std::to_string(i + 1));
            for (const std::string& c : kClasses) {
                const double w = want.number(i, "post." + c);
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(got.number(i, c)));
                } else {
                    EXPECT_NEAR(got.number(i, c), w, 1e-10) << c;
                }
            }
            EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "into"));
        }
    }
    void expect_densities(const std::string& member, const std::string& reference) {
        SCOPED_TRACE(member + " against " + reference);
        const Table got = table(member);
        const Table want = parse_csv(read_text(kReference + reference + ".csv"));
        ASSERT_EQ(got.rows.size(), want.rows.size());
        for (size_t i = 0; i < want.rows.size(); ++i) {
            for (const std::string& c : kClasses) {
                const double w = want.number(i, "dens." + c);
                const double g = got.number(i, c);
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(g)) << i + 1 << " " << c;
                } else {
                    EXPECT_NEAR(g, w, 1e-10 * w) << i + 1 << " " << c;
                }
            }
        }
    }
};

struct Variant {
    const char* name;  // reference file prefix
    bool pooled;
    std::vector<double> priors;
};

TEST_F(Reference, ResubstitutionCrossValidationAndTestDataAgreeWithR) {
    const std::vector<Variant> variants = {
        {"pooled_equal", true, {}},
        {"within_equal", false, {}},
        {"pooled_list", true, {0.2, 0.3, 0.5}},
        {"within_list", false, {0.2, 0.3, 0.5}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        int32_t rc = -1;
        const zol::StepResult r = run([&] {
            Setup s;
            s.pooled = v.pooled;
            s.priors = v.priors;
            s.crossvalidate = true;
            s.outputs = {"out", "outd", "outcross", "testout", "testoutd"};
            s.test = "iristest";
            prepare(s);
            ASSERT_EQ(run_pass('R'), 0) << t_.log_text();
            ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
            ASSERT_EQ(run_pass('T'), 0) << t_.log_text();
            rc = ps().return_code;
        });
        ASSERT_FALSE(r.stopped) << t_.log_text();
        EXPECT_EQ(rc, 0) << t_.log_text();
        const std::string prefix = v.name;
        expect_posteriors("out", prefix + "_resub");
        expect_densities("outd", prefix + "_resub");
        expect_posteriors("outcross", prefix + "_cv");
        expect_posteriors("testout", prefix + "_test");
        expect_densities("testoutd", prefix + "_test");
    }
}

TEST_F(Reference, FrequenciesAndWeightsAgreeWithR) {
    for (bool pooled : {true, false}) {
        SCOPED_TRACE(pooled ? "pooled" : "within");
        run([&] {
            Setup s;
            s.data = "iriswf";
            s.freq = "Freq";
            s.weight = "Weight";
            s.pooled = pooled;
            s.crossvalidate = true;
            s.outputs = {"out", "outd", "outcross"};
            prepare(s);
            ASSERT_EQ(run_pass('R'), 0) << t_.log_text();
            // Every observation counts with its frequency.
            double total = 0;
            for (int32_t i = 0; i < 3; ++i)
                for (int32_t j = 0; j <= 3; ++j) total += count(i, j);
            EXPECT_EQ(total, ps().freq_used);
            EXPECT_EQ(ps().pass_freq_used, ps().freq_used);
            ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
        });
        const std::string prefix = pooled ? "pooled_wf" : "within_wf";
        expect_posteriors("out", prefix + "_resub");
        expect_densities("outd", prefix + "_resub");
        expect_posteriors("outcross", prefix + "_cv");
    }
}

// The refactoring path (taken for a rank-deficient covariance matrix or an unsafe downdate)
// gives the same cross-validation posteriors as the downdate when the matrices have full
// rank: the ranks are marked deficient so that every held-out inverse is refactored.
TEST_F(Reference, RefactoredHeldOutInversesAgreeWithR) {
    for (bool pooled : {true, false}) {
        SCOPED_TRACE(pooled ? "pooled" : "within");
        run([&] {
            Setup s;
            s.pooled = pooled;
            s.crossvalidate = true;
            s.outputs = {"outcross"};
            prepare(s);
            cs().pooled_rank -= 1;
            for (ClassNode* node = ps().class_list; node != nullptr; node = node->next) node->cov_rank -= 1;
            ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
        });
        expect_posteriors("outcross", pooled ? "pooled_equal_cv" : "within_equal_cv");
    }
}

// Pooled resubstitution: 3 of 150 misclassified, observations 71, 84 and 134.
TEST_F(Reference, PooledResubstitutionMisclassifiesThreeObservations) {
    std::vector<double> counts;
    run([&] {
        Setup s;
        s.outputs = {"out"};
        prepare(s);
        ASSERT_EQ(run_pass('R'), 0) << t_.log_text();
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 5; ++j) counts.push_back(count(i, j));
    });
    EXPECT_EQ(counts, (std::vector<double>{50, 0, 0, 0, 0, 0, 48, 2, 0, 0, 0, 1, 49, 0, 0}));
    const Table out = table("out");
    std::vector<size_t> wrong;
    for (size_t i = 0; i < out.rows.size(); ++i)
        if (out.cell(i, "_INTO_") != out.cell(i, "Species")) wrong.push_back(i + 1);
    EXPECT_EQ(wrong, (std::vector<size_t>{71, 84, 134}));
}

}  // namespace
}  // namespace classify_test
