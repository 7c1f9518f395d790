// The nonparametric classifiers end to end against the brute-force references of
// tests/reference/npar_reference.py (every distance, no tree, from the definitions; peers
// checked there and below): k nearest neighbours with METRIC=FULL, DIAGONAL and IDENTITY and
// KPROP=, the five kernels with POOL=YES and POOL=NO, equal and proportional priors, FREQ and
// WEIGHT, on iris and on a generated data set with BY groups and unequal class sizes. Each
// case runs the resubstitution (OUT=, OUTD=), cross-validation (OUTCROSS=) and test-data
// (TESTOUT=, TESTOUTD=) passes; posteriors agree to 1e-10, _INTO_ exactly, densities to 1e-10
// relative, and the uniform, Epanechnikov and normal kernel densities with sklearn's exact
// KernelDensity to 1e-10 relative (the normal kernel's search leaves out no more than 1e-13 of
// a class's sum).
#include <cmath>
#include <cstdlib>
#include <map>

#include "program_fixture.h"
#include "support/first_failures.h"

namespace classify_program {
namespace {

const std::string kNparDir = kReferenceDir + "npar/";

double value_of(const std::string& text) {
    if (text.empty() || text == "NA" || text == ".") return std::nan("");
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);  // (subnormal values too, which stod refuses)
    EXPECT_EQ(*end, '\0') << text;
    return v;
}

struct Case {
    std::string name, data, test, options, statements;
};

std::vector<Case> cases() {
    const Csv csv(read_text(kNparDir + "cases.csv"));
    std::vector<Case> all;
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        all.push_back({csv.cell(i, "case"), csv.cell(i, "data"), csv.cell(i, "test"), csv.cell(i, "options"),
                       csv.cell(i, "statements")});
    }
    return all;
}

class NparReference : public ProgramFixture {
protected:
    NparReference() {
        copy_data("tests/reference/classify/npar/npar_gen.csv", "npar_gen");
        copy_data("tests/reference/classify/npar/npar_gen_test.csv", "npar_gen_test");
    }

    zol::StepResult run_case(const Case& c, const std::string& extra = "") {
        const bool iris = c.data == "iris";
        const std::string var = iris ? kVarStatement : "var x1 x2 x3;";
        return run("proc taxomap data=" + c.data + " " + c.options + " " + extra +
                   " crossvalidate out=o outcross=x outd=od testdata=" + c.test +
                   " testout=t testoutd=td noprint; class " + (iris ? "Species" : "cls") + "; " + var + " " +
                   c.statements + " run;");
    }
    Csv written(const std::string& member) { return Csv(read_text(dir_ + "/" + member + ".csv")); }

    // Compares the written data set with the reference of the pass.
    void expect_pass(const Case& c, const std::string& member, const std::string& pass, bool densities_of,
                     const std::string& densities_member) {
        zol::test::FirstFailures failures(c.name + " " + pass);
        SCOPED_TRACE(c.name + " " + pass);
        const Csv want(read_text(kNparDir + c.name + "_" + pass + ".csv"));
        const Csv got = written(member);
        const std::vector<std::string> levels =
            c.data == "iris" ? kSpecies : std::vector<std::string>{"a", "b", "c"};
        ASSERT_EQ(got.rows.size(), want.rows.size());
        const Csv dens = densities_of ? written(densities_member) : got;
        for (size_t i = 0; i < want.rows.size(); ++i) {
            SCOPED_TRACE("observation " + std::to_string(i + 1));
            for (const std::string& k : levels) {
                const double w = value_of(want.cell(i, "post." + k));
                const double g = value_of(got.cell(i, k));
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(g)) << k << " " << g;
                } else {
                    EXPECT_NEAR(g, w, 1e-10) << k;
                }
            }
            EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "into"));
            if (!densities_of) continue;
            for (const std::string& k : levels) {
                const double w = value_of(want.cell(i, "dens." + k));
                const double g = value_of(dens.cell(i, k));
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(g)) << "density " << k << " " << g;
                    continue;
                }
                EXPECT_NEAR(g, w, std::fmax(1e-10 * std::fabs(w), 1e-300)) << "density " << k;  // subnormals lose digits
                const double peer = value_of(want.cell(i, "skl." + k));
                if (std::isnan(peer)) continue;
                EXPECT_NEAR(g, peer, 1e-10 * peer) << "sklearn " << k;
            }
        }
    }
};

TEST_F(NparReference, EveryCaseAgreesWithTheBruteForceReference) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name + ": " + c.options + " " + c.statements);
        const zol::StepResult r = run_case(c);
        ASSERT_LE(r.return_code, 4) << log();
        if (c.name == "iris_uniform_tiny") {  // the densities would overflow: divided by 10^15
            EXPECT_TRUE(logged("NOTE 190-329: The densities written to OUTD= are divided by 10 to the power 15"))
                << log();
            EXPECT_TRUE(logged("NOTE 190-329: The densities written to TESTOUTD= are divided by 10 to the power 15"));
        }
        expect_pass(c, "o", "resub", true, "od");
        expect_pass(c, "x", "cv", false, "");
        expect_pass(c, "t", "test", true, "td");
    }
}

// R's class::knn and knn.cv (tests/reference/npar_knn_reference.R). Our posteriors give back
// the votes: m(j) is proportional to posterior(j) n'(j) / prior(j), n'(j) the class size less
// the held-out unit. Where those votes have one winner it is R's, and R's vote share is its
// share; where they tie (R then draws the winner), R's share is the tied one.
TEST_F(NparReference, NearestNeighbourVoteSharesAgreeWithClassKnn) {
    const Csv peer(read_text(kNparDir + "knn_peer.csv"));
    size_t one_winner = 0, tied = 0;
    zol::test::FirstFailures failures("vote shares against the peer");
    for (const Case& c : cases()) {
        if (c.name != "iris_k5" && c.name != "gen_k3_identity_prop") continue;
        SCOPED_TRACE(c.name);
        const bool iris = c.data == "iris";
        const std::vector<std::string> levels = iris ? kSpecies : std::vector<std::string>{"a", "b", "c"};
        const std::string class_var = iris ? "Species" : "cls";
        const bool proportional = c.statements.find("proportional") != std::string::npos;
        ASSERT_EQ(run_case(c).return_code, 0) << log();
        const Csv training = written("o");  // the input variables are copied to OUT=
        // Class sizes by BY group (the observations with every value).
        std::map<std::string, std::map<std::string, double>> sizes;
        auto group_of = [&](const Csv& data, size_t row) { return iris ? std::string() : data.cell(row, "g"); };
        for (size_t r = 0; r < training.rows.size(); ++r) {
            if (std::isnan(value_of(training.cell(r, levels[0])))) continue;
            sizes[group_of(training, r)][training.cell(r, class_var)] += 1;
        }
        const std::map<std::string, Csv> by_pass = {{"resub", training}, {"cv", written("x")}, {"test", written("t")}};
        for (size_t i = 0; i < peer.rows.size(); ++i) {
            if (peer.cell(i, "case") != c.name) continue;
            const std::string pass = peer.cell(i, "pass");
            const Csv& got = by_pass.at(pass);
            const size_t row = static_cast<size_t>(std::stoi(peer.cell(i, "obs"))) - 1;
            SCOPED_TRACE(pass + " observation " + std::to_string(row + 1));
            const auto& n = sizes.at(group_of(got, row));
            double total = 0.0;
            for (const auto& [k, nk] : n) total += nk;
            std::vector<double> votes;
            for (const std::string& k : levels) {
                const double held = pass == "cv" && got.cell(row, class_var) == k ? 1.0 : 0.0;
                const double prior = proportional ? n.at(k) / total : 1.0 / static_cast<double>(n.size());
                votes.push_back(value_of(got.cell(row, k)) * (n.at(k) - held) / prior);
            }
            double sum = 0.0, best = -1.0;
            size_t winner = 0, at_best = 0;
            for (size_t j = 0; j < votes.size(); ++j) sum += votes[j];
            for (size_t j = 0; j < votes.size(); ++j) {
                if (votes[j] > best + 1e-9 * sum) {
                    best = votes[j];
                    winner = j;
                    at_best = 1;
                } else if (std::fabs(votes[j] - best) <= 1e-9 * sum) {
                    ++at_best;
                }
            }
            EXPECT_NEAR(best / sum, value_of(peer.cell(i, "prob")), 1e-10);
            if (at_best == 1) {
                EXPECT_EQ(levels[winner], peer.cell(i, "winner"));
                ++one_winner;
            } else {
                ++tied;
            }
        }
    }
    EXPECT_GT(one_winner, 400u);
    EXPECT_GT(tied, 0u);
}

}  // namespace
}  // namespace classify_program
