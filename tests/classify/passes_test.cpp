// The classification passes beyond the posteriors themselves: observations that cannot be
// scored, the pooled cross-validation with one degree of freedom, THRESHOLD= and ties sending
// observations to Other, the summary rows of test data with and without TESTCLASS (an unknown
// and a missing test class among them), calibration observations of no class, the
// cross-validation precondition of within-class matrices, the density overflow guard and the
// listing modes.
#include <limits>

#include "classify_fixture.h"

namespace classify_test {
namespace {

const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/classify/";

class Passes : public ClassifyFixture {
protected:
    void SetUp() override {
        use_file("iris", ZOL_SOURCE_DIR "/examples/iris.csv");
        use_file("iristest", ZOL_SOURCE_DIR "/examples/iris_test.csv");
    }
    // The test data with one more observation appended.
    void test_data_with(const std::string& row) {
        write_file("iristest.csv", read_text(ZOL_SOURCE_DIR "/examples/iris_test.csv") + row + "\n");
    }
    Setup test_setup() {
        Setup s;
        s.outputs = {"testout"};
        s.test = "iristest";
        return s;
    }
};

// A value of 1e300 makes every linear score huge: the observation gets missing posteriors, no
// class and a note; the observations after it are still classified and written, and the
// return code stays 0.
TEST_F(Passes, AnObservationThatCannotBeScoredGoesToOtherAndThePassGoesOn) {
    test_data_with("1e300,3,5,2,virginica");
    int32_t rc = -1;
    double other = -1;
    run([&] {
        prepare(test_setup());
        ASSERT_EQ(run_pass('T'), 0) << t_.log_text();
        rc = ps().return_code;
        other = count(3, 3);  // row virginica, column Other
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(
        t_.log_contains("NOTE 190-920: Observation 12 of the test data pass is not classified because a score is "
                        "too large or not a number"))
        << t_.log_text();
    const Table out = table("testout");
    ASSERT_EQ(out.rows.size(), 12u);
    EXPECT_TRUE(std::isnan(out.number(11, "setosa")));
    EXPECT_TRUE(std::isnan(out.number(11, "virginica")));
    EXPECT_EQ(out.cell(11, "_INTO_"), "");
    EXPECT_EQ(out.cell(10, "_INTO_"), "virginica");
}

// N - c = 1: holding out an observation of the two-observation class leaves the pooled matrix
// no degrees of freedom. Its posteriors are missing (not the priors) and a note says why; the
// single observation of the other class is scored against the first class alone.
TEST_F(Passes, PooledCrossValidationWithOneDegreeOfFreedomIsNotTakenForThePriors) {
    write_file("tiny.csv", "c,x\na,0\na,1\nb,5\n");
    run([&] {
        Setup s;
        s.data = "tiny";
        s.cls = "c";
        s.vars = {"x"};
        s.crossvalidate = true;
        s.outputs = {"outcross"};
        prepare(s);
        ASSERT_EQ(ps().pooled_df, 1);
        ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
    });
    const Table out = table("outcross");
    ASSERT_EQ(out.rows.size(), 3u);
    for (size_t i : {0u, 1u}) {
        EXPECT_TRUE(std::isnan(out.number(i, "a"))) << i;
        EXPECT_TRUE(std::isnan(out.number(i, "b"))) << i;
        EXPECT_EQ(out.cell(i, "_INTO_"), "");
    }
    EXPECT_TRUE(
        t_.log_contains("Observation 1 of the cross-validation pass is not classified because the pooled "
                        "covariance matrix has no degrees of freedom left without it"))
        << t_.log_text();
    EXPECT_TRUE(t_.log_contains("Observation 2 of the cross-validation pass"));
    EXPECT_EQ(out.number(2, "a"), 1.0);
    EXPECT_EQ(out.number(2, "b"), 0.0);
    EXPECT_EQ(out.cell(2, "_INTO_"), "a");
}

// THRESHOLD=0.9 sends the test observations whose largest posterior is 0.58 and 0.73 to
// Other; a threshold equal to an observation's largest posterior sends it there too, one just
// below it does not.
TEST_F(Passes, ThresholdSendsObservationsNotAboveItToOther) {
    run([&] {
        Setup s = test_setup();
        s.threshold = 0.9;
        prepare(s);
        ASSERT_EQ(run_pass('T'), 0);
        double other = 0;
        for (int32_t row = 0; row <= cs().sum_nrows; ++row) other += count(row, 3);
        EXPECT_EQ(other, 4);
    });
    // The largest posteriors of observations 3, 4, 5 and 10 are 0.58, 0.73, 0.896 and 0.75.
    const Table out = table("testout");
    std::vector<std::string> into;
    for (size_t i = 0; i < out.rows.size(); ++i) into.push_back(out.cell(i, "_INTO_"));
    EXPECT_EQ(into, (std::vector<std::string>{"setosa", "versicolor", "", "", "", "versicolor", "versicolor", "",
                                              "setosa", "", "virginica"}));
    EXPECT_NEAR(out.number(2, "virginica"), 0.57966544218491511, 1e-10) << "posteriors are written for Other too";

    double best = 0;
    run([&] {
        prepare(test_setup());
        HostDataSet* test = cs().test_set;
        ASSERT_EQ(txm_classify_begin(test, 'T'), 0);
        ASSERT_EQ(txm_classify_observations(test, 'T'), 0);
        best = cs().class_posteriors[2];  // the last observation's, virginica
        ASSERT_EQ(txm_classify_end(test, 'T'), 0);
    });
    for (bool at : {true, false}) {
        run([&] {
            Setup s = test_setup();
            s.threshold = at ? best : std::nextafter(best, 0.0);
            prepare(s);
            ASSERT_EQ(run_pass('T'), 0);
        });
        EXPECT_EQ(table("testout").cell(10, "_INTO_"), at ? "" : "virginica") << "threshold " << best;
    }
}

// Two classes whose means lie 2 on either side of a test observation, with equal priors: the
// posteriors tie at one half and the observation goes to Other by a tie.
TEST_F(Passes, TiedPosteriorsSendTheObservationToOther) {
    write_file("pair.csv", "c,x\na,0\na,2\nb,4\nb,6\n");
    write_file("pairtest.csv", "c,x\na,3\na,1\n");
    run([&] {
        Setup s;
        s.data = "pair";
        s.cls = "c";
        s.vars = {"x"};
        s.outputs = {"testout"};
        s.test = "pairtest";
        s.noprint = false;
        prepare(s);
        ASSERT_EQ(run_pass('T'), 0) << t_.log_text();
        EXPECT_EQ(cs().note_tie, 1);
        EXPECT_EQ(cs().note_other, 0);
        EXPECT_EQ(cs().sum_counts[0], 1);  // the second observation, into a
        EXPECT_EQ(cs().sum_counts[2], 1);  // the first, Other
    });
    const Table out = table("testout");
    EXPECT_NEAR(out.number(0, "a"), 0.5, 1e-13);
    EXPECT_NEAR(out.number(0, "b"), 0.5, 1e-13);
    EXPECT_EQ(out.cell(0, "_INTO_"), "");
    EXPECT_EQ(out.cell(1, "_INTO_"), "a");
}

// A tie is within the tolerance of the largest posterior, not only an exact one: a: 0.1, 0.3 and
// b: 0.5, 0.7 put 0.4 midway in exact arithmetic, but rounding leaves its posteriors a few units
// in the last place either side of one half (0.4999999999999997 and 0.5000000000000002 as the
// scores are formed here). The observation still goes to Other by a tie.
TEST_F(Passes, PosteriorsThatTieWithinTheToleranceButNotExactlySendTheObservationToOther) {
    write_file("pair.csv", "c,x\na,0.1\na,0.3\nb,0.5\nb,0.7\n");
    write_file("pairtest.csv", "c,x\na,0.4\n");
    run([&] {
        Setup s;
        s.data = "pair";
        s.cls = "c";
        s.vars = {"x"};
        s.outputs = {"testout"};
        s.test = "pairtest";
        prepare(s);
        ASSERT_EQ(run_pass('T'), 0) << t_.log_text();
        EXPECT_EQ(cs().note_tie, 1);
    });
    const Table out = table("testout");
    const double a = out.number(0, "a"), b = out.number(0, "b");
    ASSERT_NE(a, b) << "the premise: the posteriors differ in their last digits";
    EXPECT_NEAR(a, 0.5, 1e-15);
    EXPECT_NEAR(b, 0.5, 1e-15);
    EXPECT_EQ(out.cell(0, "_INTO_"), "");
}

// TESTCLASS with the values setosa, versicolor, virginica, "unknown" and one missing: the rows
// are the values met in key order with the prior of their class (0 for "unknown"), then the
// row of the missing test class. Test data without a test class variable have one row.
TEST_F(Passes, TestDataSummaryRowsFollowTheTestClassValues) {
    // Classes of the pooled criterion (tests/reference/classify/pooled_equal_test.csv):
    // setosa {1, 9}; versicolor {2, 4, 6, 7}; virginica {3, 5, 10, 11}; 8 has a missing value.
    run([&] {
        Setup s = test_setup();
        s.testclass = "Species";
        prepare(s);
        ASSERT_TRUE(cs().test_classes_known);
        ASSERT_EQ(run_pass('T'), 0) << t_.log_text();
        ASSERT_EQ(cs().sum_nrows, 4);
        EXPECT_EQ(cs().unknown_row_seen, 1);
        const int32_t w = ps().class_fmt_width;
        std::vector<std::string> rows;
        for (int32_t i = 0; i < 4; ++i) rows.push_back(std::string(cs().row_fmt_values + i * w, w));
        EXPECT_EQ(rows, (std::vector<std::string>{class_value(0), "unknown   ", class_value(1), class_value(2)}));
        EXPECT_EQ(std::vector<double>(cs().row_priors, cs().row_priors + 4),
                  (std::vector<double>{1.0 / 3, 0, 1.0 / 3, 1.0 / 3}));
        const std::vector<std::vector<double>> counts = {
            {2, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 0, 0}};
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(count(i, j), counts[i][j]) << i << "," << j;
        EXPECT_EQ(ps().pass_nobs_read, 11);
        EXPECT_EQ(ps().pass_nobs_used, 10);
        EXPECT_EQ(cs().sum_label_width, ps().class_text_width);
    });
    std::string no_class = "SepalLength,SepalWidth,PetalLength,PetalWidth\n";
    const Table test = table("iristest");
    for (const auto& row : test.rows) no_class += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "\n";
    write_file("noclass.csv", no_class);
    run([&] {
        Setup s = test_setup();
        s.test = "noclass";
        prepare(s);
        ASSERT_FALSE(cs().test_classes_known);
        ASSERT_EQ(run_pass('T'), 0);
        EXPECT_EQ(cs().sum_by_row, 0);
        EXPECT_EQ(cs().sum_nrows, 1);
        EXPECT_EQ(std::vector<double>(cs().sum_counts, cs().sum_counts + 4), (std::vector<double>{2, 4, 4, 0}));
    });
}

// A calibration observation whose class value is no class of the group counts in the extra
// row; the summary of the next pass starts without it.
TEST_F(Passes, CalibrationObservationsOfNoClassCountInTheExtraRow) {
    write_file("iris.csv", read_text(ZOL_SOURCE_DIR "/examples/iris.csv") + "5.0,3.4,1.5,0.2,\n");
    run([&] {
        Setup s;
        s.outputs = {"out"};
        s.crossvalidate = true;
        prepare(s);
        ASSERT_EQ(run_pass('R'), 0);
        EXPECT_EQ(cs().unknown_row_seen, 1);
        EXPECT_EQ(count(3, 0), 1) << "into setosa";
        ASSERT_EQ(run_pass('X'), 0);
        EXPECT_EQ(count(3, 0), 1) << "scored with the full classes";
    });
    EXPECT_EQ(table("out").cell(150, "_INTO_"), "setosa");
}

// Cross-validation with within-class matrices needs every class above a frequency of 2; the
// pooled criterion does not.
TEST_F(Passes, WithinClassCrossValidationRefusesAClassOfTwo) {
    write_file("small.csv", "c,x\na,0\na,1\na,3\nbee,5\nbee,7\n");
    for (bool pooled : {false, true}) {
        int32_t result = -1, rc = -1;
        run([&] {
            Setup s;
            s.data = "small";
            s.cls = "c";
            s.vars = {"x"};
            s.pooled = pooled;
            s.crossvalidate = true;
            s.outputs = {"outcross"};
            prepare(s);
            result = run_pass('X');
            rc = ps().return_code;
        });
        EXPECT_EQ(result, pooled ? 0 : 1);
        EXPECT_EQ(rc, pooled ? 0 : 108);
        EXPECT_EQ(t_.log_contains("ERROR 190-207: Class bee has a frequency sum of 2 or less"), !pooled)
            << t_.log_text();
        t_.clear_log();
    }
}

// A log normalising constant of 800 would overflow the densities: they are written divided by
// 10^45 and a note says so; the posteriors do not change.
TEST_F(Passes, LargeDensitiesAreWrittenDividedByAPowerOfTen) {
    double constant = 0;
    run([&] {
        Setup s;
        s.outputs = {"out", "outd"};
        prepare(s);
        constant = cs().log_norm_const;
        cs().log_norm_const = 800;
        ASSERT_EQ(run_pass('R'), 0);
    });
    EXPECT_TRUE(t_.log_contains("NOTE 190-329: The densities written to OUTD= are divided by 10 to the power 45"))
        << t_.log_text();
    const Table want = parse_csv(read_text(kReference + "pooled_equal_resub.csv"));
    const Table outd = table("outd");
    const Table out = table("out");
    const double factor = std::exp(800 - constant - 45 * std::log(10.0));
    for (size_t i : {0u, 70u, 149u}) {
        for (const char* c : {"setosa", "versicolor", "virginica"}) {
            const double expected = want.number(i, std::string("dens.") + c) * factor;
            EXPECT_NEAR(outd.number(i, c), expected, 1e-9 * expected) << i << c;
            EXPECT_NEAR(out.number(i, c), want.number(i, std::string("post.") + c), 1e-10);
        }
    }
}

// Frequencies: 2.7 counts as 2, 0.5 and a missing one as 0, 3e9 as it is; a weight of 0 (or a
// missing one) gives the observation frequency 0 in the sums of the pass, but it is classified
// and counted in the summary with its frequency. In cross-validation an observation of weight
// 0 is scored with the full classes.
TEST_F(Passes, FrequencyAndWeightRules) {
    write_file("fw.csv",
               "c,x,f,w\n"
               "a,0,1,1\na,1,2.7,1\na,2,0.5,1\na,1.5,.,1\nb,5,3e9,1\nb,6,1,1\nb,7,1,1\n"
               "b,5.5,2,0\nb,6.5,1,.\n");
    run([&] {
        Setup s;
        s.data = "fw";
        s.cls = "c";
        s.vars = {"x"};
        s.freq = "f";
        s.weight = "w";
        s.crossvalidate = true;
        s.outputs = {"out", "outcross"};
        prepare(s);
        ASSERT_EQ(run_pass('R'), 0) << t_.log_text();
        EXPECT_EQ(ps().pass_nobs_read, 9);
        EXPECT_EQ(ps().pass_nobs_used, 5);
        EXPECT_EQ(ps().pass_freq_read, 1 + 2 + 3e9 + 1 + 1);
        EXPECT_EQ(ps().pass_freq_used, 1 + 2 + 3e9 + 1 + 1);
        EXPECT_EQ(count(0, 0), 3) << "1 + 2 (2.7), nothing for 0.5 and the missing frequency";
        EXPECT_EQ(count(1, 1), 3e9 + 1 + 1 + 2 + 1) << "weight 0 and a missing weight keep their frequency";
        ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
    });
    const Table out = table("out");
    const Table cross = table("outcross");
    for (size_t i : {7u, 8u}) {
        EXPECT_EQ(cross.number(i, "a"), out.number(i, "a")) << i;
        EXPECT_EQ(cross.number(i, "b"), out.number(i, "b")) << i;
    }
}

// POSTERR: the sums of frequency x posterior by actual and chosen class and by chosen class,
// and the row totals of every summary row with their sum last.
TEST_F(Passes, PosteriorSumsAndRowTotalsForThePosteriorErrorTables) {
    const Table want = parse_csv(read_text(kReference + "pooled_equal_resub.csv"));
    std::vector<double> by_into(3, 0.0);
    std::vector<double> by_cell(9, 0.0);
    const std::vector<std::string> classes = {"setosa", "versicolor", "virginica"};
    for (size_t i = 0; i < want.rows.size(); ++i) {
        const size_t k = std::find(classes.begin(), classes.end(), want.cell(i, "into")) - classes.begin();
        const double post = want.number(i, "post." + classes[k]);
        by_into[k] += post;
        by_cell[(i / 50) * 3 + k] += post;
    }
    run([&] {
        Setup s = test_setup();
        s.testclass = "Species";
        prepare(s);
        ps().opt_posterr = 1;
        ASSERT_EQ(run_pass('R'), 0);
        EXPECT_EQ(std::vector<double>(cs().row_totals, cs().row_totals + 5), (std::vector<double>{50, 50, 50, 0, 150}));
        EXPECT_EQ(cs().pass_freq_total, 150);
        for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(cs().post_by_into[k], by_into[k], 1e-9) << k;
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(cs().sum_post[i * 5 + k], by_cell[i * 3 + k], 1e-9);
        ASSERT_EQ(run_pass('T'), 0);
        // Rows setosa, unknown, versicolor, virginica as in TestDataSummaryRowsFollowTheTestClassValues.
        EXPECT_EQ(std::vector<double>(cs().row_totals, cs().row_totals + 6), (std::vector<double>{2, 1, 3, 3, 0, 9}));
        EXPECT_NEAR(cs().sum_post[1 * 5 + 1], 0.99850201836846963, 1e-10) << "the unknown row, into versicolor";
        EXPECT_NEAR(cs().miss_post[1], 0.99938558003636868, 1e-10) << "the missing test class, into versicolor";
        EXPECT_EQ(cs().miss_counts[1], 1);
    });
}

// The listing mode of each pass from its options; under NOPRINT none is set.
TEST_F(Passes, ListingModeFollowsThePassOptions) {
    struct Case {
        char pass;
        uint8_t ProcState::*all;
        uint8_t ProcState::*errors;
    };
    const Case cases[] = {{'R', &ProcState::opt_list, &ProcState::opt_listerr},
                          {'X', &ProcState::opt_crosslist, &ProcState::opt_crosslisterr},
                          {'T', &ProcState::opt_testlist, &ProcState::opt_testlisterr}};
    run([&] {
        Setup s = test_setup();
        s.noprint = false;
        prepare(s);
        for (const Case& c : cases) {
            for (int all = 0; all < 2; ++all) {
                for (int errors = 0; errors < 2; ++errors) {
                    ps().*c.all = all;
                    ps().*c.errors = errors;
                    HostDataSet* input = c.pass == 'T' ? cs().test_set : ps().data_set;
                    ASSERT_EQ(txm_classify_begin(input, c.pass), 0);
                    EXPECT_EQ(classify_pass()->list_mode, all ? 2 : errors ? 1 : 0) << c.pass << all << errors;
                    ASSERT_EQ(txm_classify_end(input, c.pass), 0);
                }
            }
            ps().*c.all = 0;
            ps().*c.errors = 0;
        }
        ps().opt_noprint = 1;
        ps().opt_list = 1;
        classify_pass()->list_mode = 7;
        ASSERT_EQ(txm_classify_begin(ps().data_set, 'R'), 0);
        EXPECT_EQ(classify_pass()->list_mode, 7);
    });
}

}  // namespace
}  // namespace classify_test
