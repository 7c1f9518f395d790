// The nonparametric classifiers on small data sets whose results follow by hand from the
// definitions (METRIC=IDENTITY, so distances are those of the data): the edge cases that decide
// classes, as one table; then the fixes: a training record beyond the store's size, an
// observation outside the store in cross-validation, densities that would overflow, a class
// variable constant within its class, the kernel slack beyond R, the held-out record and the
// k-nearest-neighbour density in small units, the normal kernel's full sums in 30 variables,
// the workspace's reserve, and the failures of the store's utility files.
//
// The edge data, classes A and B of 4 records each, and three test points:
//     A (0,0) (1,0) (0,1) (-5,-5)      B (3,0) (4,0) (3,1) (0,1)      T1 (2,0) T2 (100,100) T3 (-1,0)
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

#include "program_fixture.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "driver/phases.h"
#include "proc/procstate.h"

namespace classify_program {
namespace {

const char* const kEdge = "c,x,y\nA,0,0\nA,1,0\nA,0,1\nA,-5,-5\nB,3,0\nB,4,0\nB,3,1\nB,0,1\n";
const char* const kEdgeTest = "c,x,y\nA,2,0\nB,100,100\nA,-1,0\n";

double value_of(const std::string& text) {
    return text.empty() || text == "." ? std::nan("") : std::stod(text);
}

// The full name of the column of `table` whose name is `name` without its blanks.
std::string column_name(const zol::Table& table, const std::string& name) {
    const int j = column_of(table, name);
    return j < 0 ? name : table.columns[static_cast<size_t>(j)].name;
}

class Npar : public ProgramFixture {
protected:
    Npar() {
        write_data("edge", kEdge);
        write_data("edgetest", kEdgeTest);
    }
    zol::StepResult edge(const std::string& options) {
        return run("proc taxomap data=edge metric=identity " + options +
                   " testdata=edgetest out=o outcross=x outd=od testout=t testoutd=td noprint; class c; var x y; run;");
    }
    Csv written(const std::string& member) { return Csv(read_text(dir_ + "/" + member + ".csv")); }
};

struct EdgeCase {
    const char* what;
    const char* options;
    const char* member;  // o (OUT=), x (OUTCROSS=) or t (TESTOUT=)
    size_t row;          // 0-based observation
    const char* into;    // "" for Other
    double post_a;       // NaN: missing
    double post_b;
    const char* message;  // a message the pass issues, or null
};

TEST_F(Npar, EdgeCasesThatDecideClasses) {
    const double nan = std::nan("");
    // The normal kernel far from every record: exponents relative to the nearest, B (3,1) at
    // squared distance 19210; A's nearest two at 19801, then 20000 and 22050; B's others at
    // 19216, 19409 and 19801.
    const double a_far = 2 * std::exp(-295.5) + std::exp(-395.0) + std::exp(-1420.0);
    const double b_far = 1 + std::exp(-3.0) + std::exp(-99.5) + std::exp(-295.5);
    const EdgeCase cases[] = {
        {"ties at the K-th distance are kept: (0,0) with itself and three at distance 1", "k=2", "o", 0, "A", 0.75,
         0.25, nullptr},
        {"a class tie goes to Other: (2,0) between (1,0) and (3,0)", "k=1", "t", 0, "", 0.5, 0.5, nullptr},
        {"a duplicate of the other class at distance 0 counts in full: (0,1) of A", "k=1 crossvalidate", "x", 2,
         "B", 0.0, 1.0, nullptr},
        {"the same duplicate of B in resubstitution: itself and A's (0,1) tie", "k=1", "o", 7, "", 0.5, 0.5,
         nullptr},
        {"K=1 in cross-validation: (0,0) without itself, three at distance 1", "k=1 crossvalidate", "x", 0, "A",
         (2.0 / 3) / (2.0 / 3 + 0.25), 0.25 / (2.0 / 3 + 0.25), nullptr},
        {"uniform kernel, no record within R of (100,100)", "r=1", "t", 1, "", nan, nan, "NOTE 190-217"},
        {"uniform kernel, a record exactly at R of (-1,0) counts", "r=1", "t", 2, "A", 1.0, 0.0, nullptr},
        {"Epanechnikov kernel, the record at R weighs 0", "r=1 kernel=epa", "t", 2, "", nan, nan, "NOTE 190-217"},
        {"cross-validation leaves (-5,-5) with no record within R", "r=0.5 crossvalidate", "x", 3, "", nan, nan,
         "NOTE 190-83"},
        {"normal kernel far from every record: the search widens until it finds them", "r=1 kernel=normal", "t",
         1, "B", a_far / (a_far + b_far), b_far / (a_far + b_far), nullptr},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        t_->clear_log();
        const zol::StepResult r = edge(c.options);
        ASSERT_EQ(r.return_code, 0) << log();
        const Csv out = written(c.member);
        EXPECT_EQ(out.cell(c.row, "_INTO_"), c.into);
        const double a = value_of(out.cell(c.row, "A")), b = value_of(out.cell(c.row, "B"));
        if (std::isnan(c.post_a)) {
            EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << a << " " << b;
        } else {
            EXPECT_NEAR(a, c.post_a, 1e-12);
            EXPECT_NEAR(b, c.post_b, 1e-12);
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << log();
        }
    }
}

// PROC VICINOUS lists the posteriors of PROC TAXOMAP with the same K= and metric, with and
// without IDENTITY.
TEST_F(Npar, VicinousListsThePosteriorsOfTaxomap) {
    struct Pair {
        const char* vicinous;
        const char* taxomap;
    };
    for (const Pair& p : {Pair{"k=5", "k=5"}, Pair{"k=3 identity", "k=3 metric=identity"}}) {
        SCOPED_TRACE(p.vicinous);
        clear_recorder();
        ASSERT_EQ(run(std::string("proc vicinous data=iris list testdata=iris_test testlist ") + p.vicinous +
                      "; class Species; " + kVarStatement + " run;")
                      .return_code,
                  0)
            << log();
        const std::vector<zol::Table> vicinous = {rec().table("PostResub"), rec().table("PostTestClass")};
        clear_recorder();
        ASSERT_EQ(run_proc(std::string("list testdata=iris_test testlist ") + p.taxomap, "").return_code, 0) << log();
        const std::vector<zol::Table> taxomap = {rec().table("PostResub"), rec().table("PostTestClass")};
        for (size_t t = 0; t < 2; ++t) {
            ASSERT_EQ(vicinous[t].rows.size(), taxomap[t].rows.size());
            EXPECT_EQ(vicinous[t].rows.size(), t == 0 ? 150u : 10u);  // one test flower has a missing value
            for (size_t i = 0; i < taxomap[t].rows.size(); ++i) {
                for (const std::string& k : kSpecies) {
                    const zol::Cell& a = vicinous[t].cell(i, column_name(vicinous[t], k));
                    const zol::Cell& b = taxomap[t].cell(i, column_name(taxomap[t], k));
                    if (std::isnan(b.number)) {
                        EXPECT_TRUE(std::isnan(a.number));
                    } else {
                        EXPECT_EQ(a.number, b.number) << i << " " << k;
                    }
                }
                EXPECT_EQ(vicinous[t].text(i, "Into"), taxomap[t].text(i, "Into"));
            }
        }
    }
}

// ---- the fixes ----

// A training record beyond the number the data pass counted is reported, not dropped.
TEST_F(Npar, ARecordBeyondTheStoresSizeStopsTheGroup) {
    for (const char* pool : {"yes", "no"}) {
        SCOPED_TRACE(pool);
        t_->clear_log();
        txm_routines.npar_build_pooled = [] {
            proc_state()->nobs_used -= 1;
            return txm_npar_build_pooled();
        };
        txm_routines.npar_build_by_class = [] {
            proc_state()->class_list->obs_count -= 1;
            return txm_npar_build_by_class();
        };
        const zol::StepResult r = edge(std::string("r=1 pool=") + pool);
        EXPECT_EQ(r.return_code, 108) << log();
        EXPECT_TRUE(logged("Internal error: txm_npar_store: more training records")) << log();
    }
}

// Cross-validation of an observation that is not in the store (weight 0, or a class that is
// not one of the group) asks for K neighbours: the weight-0 record at (0,0) has the single
// nearest (1,0) of A, not also (-1.5,0) of B.
TEST_F(Npar, AnObservationOutsideTheStoreAsksForKNeighbours) {
    write_data("outside", "c,x,y,w\nA,0,0,0\nA,1,0,1\nA,5,5,1\nB,-1.5,0,1\nB,-6,-6,1\nB,-7,-7,1\n");
    const zol::StepResult r = run(
        "proc taxomap data=outside metric=identity k=1 crossvalidate outcross=x noprint; class c; var x y; "
        "weight w; run;");
    ASSERT_EQ(r.return_code, 0) << log();
    const Csv x = written("x");
    EXPECT_EQ(x.cell(0, "_INTO_"), "A");
    EXPECT_EQ(value_of(x.cell(0, "A")), 1.0);
}

// Cross-validation with the pooled store of a class whose only record is the held-out one: that
// class has no term (and no density), the others decide.
TEST_F(Npar, AClassLeftWithoutRecordsInCrossValidationHasNoTerm) {
    write_data("single", "c,x,y\nA,0,0\nA,1,0\nA,0,1\nB,0.5,0.5\n");
    for (const char* method : {"r=5", "r=1 kernel=normal", "k=2"}) {
        SCOPED_TRACE(method);
        const zol::StepResult r = run(std::string("proc taxomap data=single metric=identity crossvalidate outcross=x ") +
                                      method + " noprint; class c; var x y; run;");
        ASSERT_EQ(r.return_code, 0) << log();
        const Csv x = written("x");
        EXPECT_EQ(x.cell(3, "_INTO_"), "A");
        EXPECT_EQ(value_of(x.cell(3, "A")), 1.0);
        EXPECT_EQ(value_of(x.cell(3, "B")), 0.0);
    }
}

// An R whose square is no normal double (0 or subnormal below 1.5e-154, infinite above
// 1.3e154) is refused with its message and 2001: the kernels divide by R squared. The ends of
// the range run.
TEST_F(Npar, AnRWhoseSquareIsNoNormalDoubleIsRefused) {
    struct {
        const char* r;
        int32_t rc;
    } cases[] = {{"1e-200", 2001}, {"1.49e-154", 2001}, {"1.4e154", 2001}, {"1e300", 2001},
                 {"1.5e-154", 0},  {"1.3e154", 0}};
    for (const auto& c : cases) {
        for (const char* kernel : {"normal", "epa"}) {
            SCOPED_TRACE(testing::Message() << "R=" << c.r << " kernel=" << kernel);
            t_->clear_log();
            const zol::StepResult r = edge(std::string("r=") + c.r + " kernel=" + kernel);
            EXPECT_EQ(r.return_code, c.rc) << log();
            EXPECT_EQ(logged("ERROR 190-930: R="), c.rc != 0) << log();
        }
    }
}

// A k-nearest-neighbour density beyond the largest double is missing, never infinite: 60
// variables, the second nearest at squared distance 2e-13 makes D^(-p/2) about 1e380.
TEST_F(Npar, AnOverflowingNearestNeighbourDensityIsMissing) {
    const int p = 60;
    std::string csv = "c";
    std::string vars;
    for (int i = 1; i <= p; ++i) {
        csv += ",v" + std::to_string(i);
        vars += " v" + std::to_string(i);
    }
    csv += "\n";
    auto row = [&](const char* c, double first, double rest) {
        csv += c;
        csv += "," + std::to_string(first);
        for (int i = 2; i <= p; ++i) csv += "," + std::to_string(rest);
        csv += "\n";
    };
    char near[32];
    std::snprintf(near, sizeof near, "%.17g", std::sqrt(2e-13));
    csv += std::string("A,") + near;
    for (int i = 2; i <= p; ++i) csv += ",0";
    csv += "\n";
    row("A", 0, 0);
    row("A", 3, 1);
    row("B", 50, 50);
    row("B", 51, 50);
    row("B", 52, 49);
    write_data("wide", csv);
    const zol::StepResult r =
        run("proc taxomap data=wide metric=identity k=2 out=o outd=od noprint; class c; var" + vars + "; run;");
    ASSERT_EQ(r.return_code, 0) << log();
    const Csv od = written("od");
    EXPECT_TRUE(std::isnan(value_of(od.cell(1, "A")))) << od.cell(1, "A");
    EXPECT_EQ(value_of(od.cell(1, "B")), 0.0);
    EXPECT_EQ(written("o").cell(1, "_INTO_"), "A");
}

// Within-class METRIC=DIAGONAL with a variable constant within a class: the variable is left
// without the class's scale (only the total standard deviation divides it) and out of the
// class's constant, so the posteriors stand. y is constant (1) in A; (0.5,1) has all three of
// A's records within R=2 in x / s_x (s_x = 1), so A's density is 3 / (3 V R^2 s_x T_y), V = pi
// and T_y the total standard deviation of y.
TEST_F(Npar, AVariableConstantWithinAClassLeavesTheConstantDefined) {
    write_data("flat", "c,x,y\nA,0,1\nA,1,1\nA,2,1\nB,10,5\nB,12,7\nB,11,4\n");
    write_data("flattest", "c,x,y\nA,0.5,1\n");
    const zol::StepResult r = run(
        "proc taxomap data=flat metric=diagonal pool=no r=2 testdata=flattest testout=t testoutd=td noprint; "
        "class c; var x y; run;");
    ASSERT_EQ(r.return_code, 0) << log();
    EXPECT_EQ(written("t").cell(0, "_INTO_"), "A");
    EXPECT_EQ(value_of(written("t").cell(0, "A")), 1.0);
    const double y[] = {1, 1, 1, 5, 7, 4};
    double mean = 0, ss = 0;
    for (double v : y) mean += v / 6;
    for (double v : y) ss += (v - mean) * (v - mean);
    const double total_std_y = std::sqrt(ss / 5);
    EXPECT_NEAR(value_of(written("td").cell(0, "A")), 3.0 / (3 * M_PI * 4 * total_std_y), 1e-12);
}

// A record in the search's slack just beyond R gets Epanechnikov weight 0, never a negative
// one: (0,0) sees B's (1 + 2.5e-14, 0) and A's (0.5, 0).
TEST_F(Npar, TheEpanechnikovWeightIsNeverNegative) {
    write_data("slack", "c,x,y\nA,0.5,0\nA,9,9\nB,1.000000000000025,0\nB,-9,9\n");
    write_data("slacktest", "c,x,y\nA,0,0\n");
    ASSERT_EQ(run("proc taxomap data=slack metric=identity r=1 kernel=epa testdata=slacktest testout=t noprint; "
                  "class c; var x y; run;")
                  .return_code,
              0)
        << log();
    EXPECT_EQ(value_of(written("t").cell(0, "B")), 0.0);
    EXPECT_EQ(value_of(written("t").cell(0, "A")), 1.0);
}

// A line of records in units of `scale`: the CSV of class c and variable x.
std::string scaled_line(const std::vector<std::pair<const char*, double>>& records, double scale) {
    std::string csv = "c,x\n";
    for (const auto& [c, x] : records) {
        char line[64];
        std::snprintf(line, sizeof line, "%s,%.17g\n", c, x * scale);
        csv += line;
    }
    return csv;
}

// Cross-validation holds out the observation's own record, whatever the units: in units of 1e-7
// every record of A lies within squared distance 1e-13 of every other, and each estimator must
// give the posteriors of the same data in units of 1 (R= scaled with them). By hand, A's (2)
// under the Epanechnikov kernel with R = 3: its class's others at 1 and 0 weigh 8/9 and 5/9
// over n - 1 = 2, B's (2.5) and (4) 8.75/9 and 5/9 over 2, so B wins; had (0) lost the unit
// instead, A's own weight 1 would make A win.
TEST_F(Npar, CrossValidationHoldsOutTheObservationsOwnRecordInAnyUnits) {
    const std::vector<std::pair<const char*, double>> records = {{"A", 0}, {"A", 1}, {"A", 2}, {"B", 2.5}, {"B", 4}};
    const char* const methods[] = {"kernel=epa", "kernel=biweight", "kernel=triweight", "kernel=normal",
                                   "kernel=epa pool=no", "kernel=normal pool=no", "k=2"};
    auto cross = [&](const char* method, double scale) {
        write_data("line", scaled_line(records, scale));
        char r[32];
        std::snprintf(r, sizeof r, "%.17g", 3 * scale);
        const std::string options = std::string(method).starts_with("k=") ? method : std::string(method) + " r=" + r;
        const zol::StepResult result = run("proc taxomap data=line metric=identity crossvalidate outcross=x " +
                                           options + " noprint; class c; var x; run;");
        EXPECT_EQ(result.return_code, 0) << log();
        return written("x");
    };
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        const Csv want = cross(method, 1.0);
        const Csv got = cross(method, 1e-7);
        ASSERT_EQ(got.rows.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "_INTO_")) << i;
            for (const char* k : {"A", "B"}) EXPECT_NEAR(value_of(got.cell(i, k)), value_of(want.cell(i, k)), 1e-12) << i;
        }
        if (std::string(method) == "kernel=epa") {
            EXPECT_EQ(got.cell(2, "_INTO_"), "B");
            EXPECT_NEAR(value_of(got.cell(2, "A")), 13.0 / 26.75, 1e-12);
        }
    }
}

// A k-nearest-neighbour density is missing only where the farthest counted neighbour is a
// duplicate of the observation (distance 0), whatever the units: with K=2, A's (0) counts
// itself and (1), D = 1, so its density of A is 2 / (2 V sqrt(D)) = 0.5 (V = 2 in one
// variable), scale^-1 times that in units of `scale`; B's (6) has its duplicate at distance 0.
TEST_F(Npar, ANearestNeighbourDensityIsMissingOnlyAtADuplicate) {
    const std::vector<std::pair<const char*, double>> records = {{"A", 0}, {"A", 1}, {"B", 5}, {"B", 6}, {"B", 6}};
    for (const double scale : {1.0, 1e-7, 1e-100}) {
        SCOPED_TRACE(scale);
        write_data("line", scaled_line(records, scale));
        ASSERT_EQ(run("proc taxomap data=line metric=identity k=2 outd=od noprint; class c; var x; run;").return_code, 0)
            << log();
        const Csv od = written("od");
        EXPECT_NEAR(value_of(od.cell(0, "A")) * scale, 0.5, 1e-12);
        EXPECT_EQ(value_of(od.cell(0, "B")), 0.0);
        EXPECT_TRUE(std::isnan(value_of(od.cell(3, "B")))) << od.cell(3, "B");
    }
}

// The normal kernel's densities and posteriors are the full kernel sums in any dimension: in 30
// variables the kernel mass beyond 6 R is a fifth of the whole, so a search cut there (or at any
// radius set from p alone) misses much of each sum. Two classes of 40 records spread evenly in
// the cube [0, 4)^30 (METRIC=IDENTITY, R=1): every density against the sum over all records,
// n^-1 (2 pi)^(-p/2) SUM exp(-d^2 / 2), to 1e-12 relative, resubstitution and POOL=NO.
TEST_F(Npar, TheNormalKernelSumsEveryRecordInThirtyVariables) {
    const int p = 30;
    const int n = 40;
    Uniform u{20261217};
    std::vector<std::vector<double>> x(2 * n, std::vector<double>(p));
    std::string csv = "c";
    std::string vars;
    for (int j = 1; j <= p; ++j) {
        csv += ",v" + std::to_string(j);
        vars += " v" + std::to_string(j);
    }
    csv += "\n";
    for (int i = 0; i < 2 * n; ++i) {
        csv += i < n ? "A" : "B";
        for (double& v : x[i]) {
            v = 4 * u() + (i < n ? 0.0 : 0.5);
            char text[32];
            std::snprintf(text, sizeof text, ",%.17g", v);
            csv += text;
        }
        csv += "\n";
    }
    write_data("wide", csv);
    for (const char* pool : {"yes", "no"}) {
        SCOPED_TRACE(pool);
        ASSERT_EQ(run(std::string("proc taxomap data=wide metric=identity r=1 kernel=normal pool=") + pool +
                      " out=o outd=od noprint; class c; var" + vars + "; run;")
                      .return_code,
                  0)
            << log();
        const Csv od = written("od");
        const Csv o = written("o");
        for (int q = 0; q < 2 * n; q += 7) {
            long double sums[2] = {0.0L, 0.0L};
            for (int i = 0; i < 2 * n; ++i) {
                long double d2 = 0.0L;
                for (int j = 0; j < p; ++j) d2 += static_cast<long double>(x[q][j] - x[i][j]) * (x[q][j] - x[i][j]);
                sums[i < n ? 0 : 1] += std::exp(-d2 / 2);
            }
            const long double factor = std::pow(2 * std::numbers::pi_v<long double>, -p / 2.0L) / n;
            const double a = static_cast<double>(factor * sums[0]), b = static_cast<double>(factor * sums[1]);
            EXPECT_NEAR(value_of(od.cell(q, "A")), a, 1e-12 * a) << q;
            EXPECT_NEAR(value_of(od.cell(q, "B")), b, 1e-12 * b) << q;
            EXPECT_NEAR(value_of(o.cell(q, "A")), a / (a + b), 1e-12) << q;
        }
    }
}

// The workspace's reserve and ignore-memory flag are as they were after the build, whether it
// succeeded or failed.
struct Workspace {
    int32_t leave;
    int32_t ignoremem;
};
Workspace before, after;

int32_t watched(int32_t (*build)()) {
    before = {zma_control()->leave, zma_control()->ignoremem};
    const int32_t result = build();
    after = {zma_control()->leave, zma_control()->ignoremem};
    return result;
}

TEST_F(Npar, TheWorkspaceReserveIsRestoredOnEveryWayOut) {
    txm_routines.npar_build_pooled = [] { return watched(&txm_npar_build_pooled); };
    txm_routines.npar_build_by_class = [] { return watched(&txm_npar_build_by_class); };
    for (const char* options : {"r=1", "r=1 pool=no", "r=1 metric=full"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(edge(options).return_code, 0) << log();
        EXPECT_EQ(after.leave, before.leave);
        EXPECT_EQ(after.ignoremem, before.ignoremem);
    }
    txm_routines.npar_build_pooled = [] {
        proc_state()->nobs_used -= 1;  // fails at the last record (108)
        return watched(&txm_npar_build_pooled);
    };
    EXPECT_EQ(edge("r=1").return_code, 108);
    EXPECT_EQ(after.leave, before.leave);
    EXPECT_EQ(after.ignoremem, before.ignoremem);
}

}  // namespace
}  // namespace classify_program
