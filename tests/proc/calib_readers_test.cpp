// The readers of calibration data sets, on what they leave for the test-data pass: the
// linear functions of pooled DISCAL sets against R (m'S^-1 and log prior (PLPR only) -
// m'S^-1 m / 2, tests/reference/type_data_reference.R), whichever side of the classes the
// pooled block stands, the relative zero of a mean, and the criterion that QUAD rows decide
// for MIXED data.
#include <fstream>
#include <map>
#include <sstream>

#include "data_pass_fixture.h"

namespace data_pass_test {
namespace {

// Registered as library R in the constructor and read directly by r_functions, so the R reference
// data sets and the CSV of R's functions must both live in this one directory.
const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/type_data";

// What the data pass of one group left for classification.
struct Criterion {
    // pooled and not_pooled are copied as the procedure state holds them, so a test can check both
    // flags at once; priors_equal mirrors the equal-priors option.
    int pooled = 0, not_pooled = 0, nclasses = 0, priors_equal = 0;
    // Indexed by each node's class_index, not by the order of the class list, so priors,
    // log_priors and linear_const line up with the names here.
    std::vector<std::string> classes;  // by class index
    // lin_const has one entry per class and lin_coef nclasses × nvar entries, row k being class k.
    // Both stay empty unless the pass pooled, so for a non-pooled group they compare equal to any
    // other empty vector.
    std::vector<double> lin_const, lin_coef, priors, log_priors, linear_const;
};

// Each successful data pass appends one Criterion, so a step with BY groups yields one entry per
// group, in pass order.
class CalibReaders : public DataPassFixture {
protected:
    CalibReaders() {
        t_.host().assign_library("R", kReference);
        t_.host().assign_library("EX", ZOL_SOURCE_DIR "/examples");
        // Data set t is the small test-data set that the single-group tests name as testdata=t.
        data("t", "c,x,y\nA,2,3\nB,6,2\n");
        // The snapshot is taken right after the pass returns, while proc_state and classify_state
        // still describe that group; a failed pass adds nothing.
        around_data_pass = [this](const std::function<int32_t()>& pass) {
            const int32_t result = pass();
            if (result == 0) criteria_.push_back(criterion());
            return result;
        };
    }
    // Reads the live procedure and classification state, so it is only meaningful from inside the
    // around_data_pass hook.
    static Criterion criterion() {
        const ProcState* ps = proc_state();
        const ClassifyState* cs = classify_state();
        Criterion c;
        c.pooled = ps->pooled;
        c.not_pooled = ps->not_pooled;
        c.nclasses = ps->nclasses;
        c.priors_equal = ps->opt_priors_equal;
        c.classes.resize(static_cast<size_t>(ps->nclasses));
        c.priors.resize(c.classes.size());
        c.log_priors.resize(c.classes.size());
        c.linear_const.resize(c.classes.size());
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            const auto k = static_cast<size_t>(node->class_index);
            // The class key is stored at the fixed format width; it is cut to that width and
            // stripped so it matches the unpadded class names of the R reference.
            c.classes[k] = stripped(std::string(class_node_key(node), static_cast<size_t>(ps->class_fmt_width)));
            c.priors[k] = node->prior;
            c.log_priors[k] = node->log_prior;
            c.linear_const[k] = node->linear_const;
        }
        if (ps->pooled) {
            c.lin_const.assign(cs->lin_const, cs->lin_const + ps->nclasses);
            c.lin_coef.assign(cs->lin_coef, cs->lin_coef + ps->nclasses * ps->nvar);
        }
        return c;
    }
    // Clearing criteria_ and the log first keeps results and failure messages from an earlier step
    // in the same test out of this one.
    std::vector<Criterion> run_criteria(const std::string& program) {
        criteria_.clear();
        t_.clear_log();
        const zol::StepResult r = run(program);
        EXPECT_EQ(r.return_code, 0) << t_.log_text();
        return criteria_;
    }
    std::vector<Criterion> criteria_;
};

// R's pooled DISCAL functions: (kind, group, class) -> const, then the coefficients.
std::map<std::tuple<std::string, int, std::string>, std::vector<double>> r_functions(const std::string& data) {
    // Each row is kind, group, class, then the constant followed by one coefficient per variable.
    // For example, "pleq,1,setosa,c,b1,...,b4" gives key (pleq, 1, setosa) → {c, b1, ..., b4}.
    std::map<std::tuple<std::string, int, std::string>, std::vector<double>> m;
    std::ifstream f(kReference + "/" + data + "_discal_functions.csv");
    std::string line;
    // Skips the header row.
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::stringstream s(line);
        std::string kind, g, cls, value;
        std::getline(s, kind, ',');
        std::getline(s, g, ',');
        std::getline(s, cls, ',');
        std::vector<double> values;
        while (std::getline(s, value, ',')) values.push_back(std::stod(value));
        // A repeated key keeps the values of its last row.
        m[{kind, std::stoi(g), cls}] = values;
    }
    return m;
}

TEST_F(CalibReaders, PooledDiscalFunctionsAreThoseOfRWhereverThePooledBlockStands) {
    const struct {
        const char* data;
        const char* test_data;
        const char* statements;
        int p, groups;
    } sets[] = {{"iris", "ex.iris", "class Species; var SepalLength SepalWidth PetalLength PetalWidth;", 4, 1},
                {"bygroups", "r.bygroups", "class cls; var u v w; by g;", 3, 2}};
    for (const auto& d : sets) {
        const auto ref = r_functions(d.data);
        // pleq_after is the PLEQ set with the pooled block placed after the classes. It has no
        // reference of its own and is checked against pleq.
        for (const char* kind : {"pleq", "plpr", "pleq_after"}) {
            SCOPED_TRACE(std::string(d.data) + " " + kind);
            const std::vector<Criterion> got = run_criteria(std::string("proc taxomap data=r.") + d.data +
                                                            "_discal_" + kind + " noprint testout=to testdata=" +
                                                            d.test_data + "; " + d.statements + " run;");
            // One criterion per BY group: one for iris and two for bygroups, whose g has two
            // levels.
            ASSERT_EQ(static_cast<int>(got.size()), d.groups) << t_.log_text();
            const std::string ref_kind = std::string(kind) == "plpr" ? "plpr" : "pleq";
            for (int g = 0; g < d.groups; ++g) {
                const Criterion& c = got[static_cast<size_t>(g)];
                EXPECT_EQ(c.pooled, 1);
                EXPECT_EQ(c.not_pooled, 0);
                EXPECT_EQ(c.priors_equal, ref_kind == "pleq" ? 1 : 0);
                for (int k = 0; k < c.nclasses; ++k) {
                    // R numbers groups from 1 and the criteria from 0, hence g + 1. A class name
                    // missing from the reference makes at() throw, which fails the test.
                    const std::vector<double>& want = ref.at({ref_kind, g + 1, c.classes[static_cast<size_t>(k)]});
                    // The constant is held to 1e-10 of |b| + 1 and each coefficient to 1e-10 of
                    // max(|w|, 1), so near-zero values are compared absolutely.
                    const double b_scale = std::fabs(want[0]) + 1.0;
                    EXPECT_NEAR(c.lin_const[static_cast<size_t>(k)], want[0], 1e-10 * b_scale) << c.classes[k];
                    for (int j = 0; j < d.p; ++j) {
                        const double w = want[static_cast<size_t>(j) + 1];
                        const double got_coef = c.lin_coef[static_cast<size_t>(k * d.p + j)];
                        EXPECT_NEAR(got_coef, w, 1e-10 * std::max(std::fabs(w), 1.0))
                            << c.classes[k] << " coefficient " << j;
                    }
                }
            }
        }
    }
}

// Both placements of the pooled block give the same criterion bit for bit.
TEST_F(CalibReaders, PooledBlockBeforeOrAfterTheClassesGivesOneCriterion) {
    // Both steps differ only in the data set name; the test data and statements are shared.
    const std::string rest = " noprint testout=to testdata=r.bygroups; class cls; var u v w; by g; run;";
    const std::vector<Criterion> before = run_criteria("proc taxomap data=r.bygroups_discal_pleq" + rest);
    const std::vector<Criterion> after = run_criteria("proc taxomap data=r.bygroups_discal_pleq_after" + rest);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
        // Compared with EXPECT_EQ, so the two placements must agree to the last bit, not just
        // within a tolerance.
        EXPECT_EQ(before[g].lin_coef, after[g].lin_coef);
        EXPECT_EQ(before[g].lin_const, after[g].lin_const);
    }
}

// A DISCAL set of two classes whose class A mean of x is `mean_x`.
std::string discal_with_mean(const std::string& header, const std::string& mean_x) {
    // The row with an empty class is the pooled block: _TYPE_ is the header given (PLPR or NOPR),
    // followed by its STD row and the two rows of the inverse correlation. Each class then has a
    // MEAN row whose _PRIOR_ and _LNDET_ the constants use: 0.1 for A and 0.2 for B.
    return "c,_TYPE_,_PRIOR_,_LNDET_,x,y\n," + header + ",,2,,\n,STD,,,1,2\n,RINV,,,1,0.5\n,RINV,,,0.5,1\n" +
           "A,MEAN,-2.772588722239781,0.1," + mean_x + ",3\nA,STD,,,1,1\nA,RINV,,,1,0\nA,RINV,,,0,1\n" +
           "B,MEAN,-0.5753641449035618,0.2,6,2\nB,STD,,,1,1\nB,RINV,,,1,0\nB,RINV,,,0,1\n";
}

// The metadata declares the set's type as DISCAL and types the columns, so _PRIOR_ and _LNDET_ are
// read as numbers.
const char* const kDiscalMeta = R"({"zol:type": "DISCAL", "tableSchema": {"columns": [
    {"name": "c", "datatype": "string"}, {"name": "_TYPE_", "datatype": "string"},
    {"name": "_PRIOR_", "datatype": "number"}, {"name": "_LNDET_", "datatype": "number"},
    {"name": "x", "datatype": "number"}, {"name": "y", "datatype": "number"}]}})";

// A mean within eps times the pooled standard deviation of 0 counts as 0; one above it does not.
TEST_F(CalibReaders, AMeanWithinTheToleranceOfZeroGivesTheFunctionsOfZero) {
    const std::string step = "proc taxomap data=d noprint testout=to testdata=t; class c; var x y; run;";
    // Each call replaces data set d. An empty Criterion is returned when no pass succeeded, so the
    // size failure does not turn into an out-of-range index.
    auto functions = [&](const std::string& mean_x) {
        data("d", discal_with_mean("PLPR", mean_x), kDiscalMeta);
        const std::vector<Criterion> c = run_criteria(step);
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? Criterion{} : c[0];
    };
    const Criterion zero = functions("0");
    const Criterion tiny = functions("1e-13");  // below 1.11e-13 x pooled std 1
    const Criterion small = functions("1e-12");
    EXPECT_EQ(tiny.lin_coef, zero.lin_coef);
    EXPECT_EQ(tiny.lin_const, zero.lin_const);
    // 1e-12 exceeds 1.11e-13 × 1, so the x mean stays nonzero and changes the coefficients.
    EXPECT_NE(small.lin_coef, zero.lin_coef);
    // PLPR: _PRIOR_ holds 2 ln(prior): 2 ln 0.25 and 2 ln 0.75.
    EXPECT_NEAR(zero.priors[0], 0.25, 1e-15);
    EXPECT_NEAR(zero.log_priors[0], std::log(0.25), 1e-15);
    EXPECT_NEAR(zero.priors[1], 0.75, 1e-15);
    // With the pooled inverse covariance diag(1, 1/4) scaled by the inverse correlation
    // ((1, 0.5), (0.5, 1)): S^-1 = ((1, 0.25), (0.25, 0.25)); class B, m = (6, 2).
    EXPECT_NEAR(zero.lin_coef[2], 6.5, 1e-13);
    EXPECT_NEAR(zero.lin_coef[3], 2.0, 1e-13);
    // m'S^-1 m = 6·6.5 + 2·2 = 43, so the constant is log 0.75 − 21.5.
    EXPECT_NEAR(zero.lin_const[1], std::log(0.75) - 0.5 * (6 * 6.5 + 2 * 2.0), 1e-12);
}

// A class criterion: the class inverse covariance and -log|S_c| / 2 (+ log prior under NOPR).
TEST_F(CalibReaders, ClassDiscalConstantsHoldTheLogDeterminantAndThePrior) {
    data("d", discal_with_mean("NOPR", "2"), kDiscalMeta);
    const std::vector<Criterion> c =
        run_criteria("proc taxomap data=d noprint testout=to testdata=t; class c; var x y; run;");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].not_pooled, 1);
    // NOPR leaves the pooled functions unused and keeps log prior − _LNDET_/2. For A that is log
    // 0.25 − 0.1/2, and for B log 0.75 − 0.2/2.
    EXPECT_NEAR(c[0].linear_const[0], std::log(0.25) - 0.05, 1e-15);
    EXPECT_NEAR(c[0].linear_const[1], std::log(0.75) - 0.1, 1e-15);
}

// MIXED data: QUAD rows choose the class functions, their absence the pooled ones.
TEST_F(CalibReaders, QuadRowsDecideTheCriterionOfMixedData) {
    const char* meta = R"({"zol:type": "MIXED", "tableSchema": {"columns": [
        {"name": "c", "datatype": "string"}, {"name": "_TYPE_", "datatype": "string"},
        {"name": "_NAME_", "datatype": "string"}, {"name": "x", "datatype": "number"},
        {"name": "y", "datatype": "number"}]}})";
    // _LINEAR_ rows give each class's coefficients (A: 2, 3; B: 6, 2). The _CONST_ value appears
    // in both columns, and the criterion holds a single constant per class.
    const std::string linear = "A,PRIOR,,0.5,0.5\nA,LINEAR,_LINEAR_,2,3\nA,LINEAR,_CONST_,-6.5,-6.5\n"
                               "B,PRIOR,,0.5,0.5\nB,LINEAR,_LINEAR_,6,2\nB,LINEAR,_CONST_,-20,-20\n";
    // One QUAD row per variable and class forms each class's quadratic matrix; B's differs from
    // A's in the y entry.
    const std::string quad = "A,QUAD,x,-0.5,0\nA,QUAD,y,0,-0.5\nB,QUAD,x,-0.5,0\nB,QUAD,y,0,-0.25\n";
    data("m", "c,_TYPE_,_NAME_,x,y\n" + linear, meta);
    const std::string step = "proc taxomap data=m noprint testout=to testdata=t; class c; var x y; run;";
    std::vector<Criterion> c = run_criteria(step);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].pooled, 1);
    EXPECT_EQ(c[0].not_pooled, 0);
    EXPECT_EQ(c[0].lin_coef, (std::vector<double>{2, 3, 6, 2}));
    EXPECT_EQ(c[0].lin_const, (std::vector<double>{-6.5, -20}));
    // Same linear rows with the QUAD rows appended: only their presence changes between the two
    // runs.
    data("m", "c,_TYPE_,_NAME_,x,y\n" + linear + quad, meta);
    c = run_criteria(step);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].pooled, 0);
    EXPECT_EQ(c[0].not_pooled, 1);
    // The class criterion keeps the _CONST_ values as each node's linear_const; lin_const and
    // lin_coef are not read because the pass did not pool.
    EXPECT_EQ(c[0].linear_const, (std::vector<double>{-6.5, -20}));
}

}  // namespace
}  // namespace data_pass_test
