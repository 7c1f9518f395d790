// Pooled scores formed a chunk of observations at a time (one matrix product of the chunk's
// values and the class coefficients, then each observation's held-out downdate, and the
// posteriors' exponentials of the whole chunk side by side) against the same observations
// scored one at a time, which a step takes when it writes densities (OUTD=, TESTOUTD=) or lists
// the cross-validation pass (CROSSLISTERR): OUT=, OUTCROSS= and TESTOUT= must be the same bytes,
// and the same whatever the number of threads.
//
// The data: BY groups of 700 observations (chunks of 256 and a part of one), 300 and 4, three
// variables, FREQ and WEIGHT, PRIORS with a class of prior 0. In the first group class t is a
// copy of class a (the same means: every observation that a or t wins is a tie, and goes to
// Other: its _INTO_ is missing), class u has one observation (held out, its class has no degree of freedom left),
// some observations have a weight of 0 (scored with the whole data in cross-validation) and
// some a missing value. In the second x3 = x1 + x2: the pooled matrix is of lower rank, and
// every held-out inverse is refactored in its turn; in the third one pooled degree of freedom
// is left, and the held-out observations are not scored (note 920).
#include <sstream>

#include "program_fixture.h"

namespace classify_program {
namespace {

class BlockScores : public ProgramFixture {
protected:
    BlockScores() { write_data("bs", data()); }

    static std::string data() {
        std::ostringstream csv;
        csv.precision(17);
        csv << "grp,cls,f,w,x1,x2,x3\n";
        Uniform uniform{777u};
        const char* classes[] = {"a", "b", "c"};
        std::ostringstream copies;  // class t: the observations of class a again
        for (int i = 0; i < 700; ++i) {
            const int k = i % 3;
            const double x1 = k + 2 * uniform(), x2 = 0.5 * k - uniform() + uniform(), x3 = uniform() * (1 + k);
            const int f = 1 + i % 3;
            const double w = i % 97 == 5 ? 0.0 : 0.5 + uniform();
            std::ostringstream row;
            row.precision(17);
            row << f << "," << w << "," << x1 << "," << x2 << ",";
            if (i % 211 != 7) row << x3;  // a missing value
            csv << "1," << classes[k] << "," << row.str() << "\n";
            if (k == 0) copies << "1,t," << row.str() << "\n";
        }
        csv << copies.str() << "1,u,1,1,0.5,0.25,1.5\n";
        for (int i = 0; i < 300; ++i) {
            const int k = i % 3;
            const double x1 = k + 2 * uniform(), x2 = 0.5 * k - uniform() + uniform();
            csv << "2," << classes[k] << ",1," << 0.5 + uniform() << "," << x1 << "," << x2 << "," << x1 + x2 << "\n";
        }
        csv << "3,a,1,1,1,2,3\n3,a,1,1,2,1,5\n3,b,1,1,7,3,1\n3,c,1,1,4,8,2\n";
        return csv.str();
    }

    // OUT=, OUTCROSS= and TESTOUT= of a step on `threads` threads with `options`.
    std::string outputs(int threads, const std::string& options) {
        t_->set("THREADS", std::to_string(threads));
        run("proc taxomap data=bs crossvalidate out=o outcross=x testdata=bs testout=t " + options +
            "; by grp; class cls; freq f; weight w; var x1-x3; priors 'a'=0.25 'b'=0.3 'c'=0 't'=0.25 'u'=0.2; run;");
        return read_text(dir_ + "/o.csv") + read_text(dir_ + "/x.csv") + read_text(dir_ + "/t.csv");
    }
};

TEST_F(BlockScores, AreThoseOfOneObservationAtATime) {
    const std::string blocks = outputs(1, "");
    EXPECT_TRUE(outputs(4, "") == blocks);
    EXPECT_TRUE(outputs(3, "outd=d testoutd=td crosslisterr") == blocks);

    // What the data are meant to exercise, in the rows of the first group.
    const Csv out(read_text(dir_ + "/o.csv")), cross(read_text(dir_ + "/x.csv"));
    ASSERT_EQ(cross.rows.size(), out.rows.size());
    int ties[2] = {0, 0}, zero_weights = 0, missing = 0, scored = 0;
    for (size_t r = 0; r < out.rows.size(); ++r) {
        if (out.cell(r, "grp") != "1") continue;
        if (out.cell(r, "a").empty()) {  // a missing value: not scored
            ++missing;
            continue;
        }
        ++scored;
        for (const Csv* rows : {&out, &cross}) {
            EXPECT_EQ(rows->cell(r, "c"), "0") << "prior 0, row " << r;
            if (rows->cell(r, "_INTO_").empty()) ++ties[rows == &out ? 0 : 1];  // Other
        }
        if (out.cell(r, "w") == "0") {
            ++zero_weights;
            // Scored with the whole data in both passes.
            EXPECT_EQ(cross.cell(r, "a"), out.cell(r, "a")) << r;
        }
    }
    EXPECT_GT(scored, 900);
    EXPECT_GT(missing, 2);
    EXPECT_GT(zero_weights, 5);
    EXPECT_GT(ties[0], 100);
    EXPECT_GT(ties[1], 10);
    // Held out, the observation of class u leaves its class nothing to score it with.
    size_t u = 0;
    while (u < cross.rows.size() && cross.cell(u, "cls") != "u") ++u;
    ASSERT_LT(u, cross.rows.size());
    EXPECT_EQ(cross.cell(u, "u"), "0");
    EXPECT_NE(out.cell(u, "u"), "0");
}

}  // namespace
}  // namespace classify_program
