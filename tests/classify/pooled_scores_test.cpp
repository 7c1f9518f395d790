// Pooled scores by the kind of calibration input. A criterion with class means and a pooled
// inverse is scored in centred units, so data far from zero keep their digits: raw data
// (standardized, centred on the total means), statistics read in the data's units (centred on
// the total means) and DISCAL input (no total means: centred on the first class mean). Only a
// criterion read as linear functions (LINEAR, MIXED without QUAD rows) is scored with them.
//
// One variable, classes A (1, 2, 3) and B (4, 5, 6), pooled variance 1; the test observation
// lies 1 from A's mean and 2 from B's. Each case spoils what its form must not read.
#include <algorithm>
#include <cmath>
#include <limits>

#include "classify_fixture.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma.h"
#include "proc/proc_statement.h"

namespace classify_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class PooledScores : public ClassifyFixture {
protected:
    // Classes A and B moved by `offset`, and the test observation 3 + offset.
    void write_data(double offset) {
        std::ostringstream data, test;
        data.precision(17);
        test.precision(17);
        data << "c,x\n";
        for (int k = 1; k <= 6; ++k) data << (k <= 3 ? "A," : "B,") << offset + k << "\n";
        test << "x\n" << offset + 3 << "\n";
        write_file("two.csv", data.str());
        write_file("probe.csv", test.str());
    }
};

struct Case {
    const char* name;
    int32_t type_code;
    bool data_units;
    double offset;
};

TEST_F(PooledScores, EachInputIsScoredInItsOwnFormAndKeepsItsDigits) {
    const Case cases[] = {
        {"raw data", kTypeRaw, false, 1e8},
        {"COV statistics", kTypeCov, true, 1e8},
        {"DISCAL", kTypeDiscal, true, 1e8},
        {"LINEAR", kTypeLinear, true, 0.0},
        {"MIXED without QUAD rows", kTypeMixed, true, 0.0},
    };
    for (const std::vector<double>& priors : {std::vector<double>{}, std::vector<double>{0.2, 0.8}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (priors.empty() ? ", equal priors" : ", priors 0.2 0.8"));
            write_data(c.offset);
            Setup s;
            s.data = "two";
            s.cls = "c";
            s.vars = {"x"};
            s.priors = priors;
            s.data_units = c.data_units;
            s.outputs = {"testout"};
            s.test = "probe";
            run([&] {
                prepare(s);
                ps().type_code = c.type_code;
                const bool linear = c.type_code == kTypeLinear || c.type_code == kTypeMixed;
                for (ClassNode* node = ps().class_list; node != nullptr; node = node->next) {
                    if (linear) node->means[0] = kNaN;
                    if (!linear) cs().lin_coef[node->class_index] = cs().lin_const[node->class_index] = kNaN;
                }
                if (c.type_code == kTypeDiscal) ps().total_means[0] = kNaN;
                ASSERT_EQ(run_pass('T'), 0) << t_.log_text();
            });
            const double a = priors.empty() ? 0.5 : 0.2;
            const double want = a * std::exp(-0.5) / (a * std::exp(-0.5) + (1 - a) * std::exp(-2.0));
            const Table out = table("testout");
            ASSERT_EQ(out.rows.size(), 1u);
            EXPECT_NEAR(out.number(0, "A"), want, 1e-9);
            EXPECT_NEAR(out.number(0, "B"), 1 - want, 1e-9);
        }
    }
}

// The plain scores of a few consecutive classes are summed side by side, a group at a time:
// with six classes (a group of four and one of two, a class of zero prior inside the first)
// every class must get its own score. Against the posteriors of the pooled inverse in long
// double: with A the inverse and z the standardized observation, T = log prior - (z - m)'A(z - m) / 2.
TEST_F(PooledScores, EveryClassOfEachGroupOfDotProductsGetsItsOwnScore) {
    const int p = 3;
    const int c = 6;
    const char* names[c] = {"a", "b", "c", "d", "e", "f"};
    uint32_t seed = 20261216;
    std::ostringstream csv;
    csv.precision(17);
    csv << "cls,x1,x2,x3\n";
    for (int k = 0; k < c; ++k) {
        for (int i = 0; i < 8 + k; ++i) {
            csv << names[k];
            for (int j = 0; j < p; ++j) csv << "," << 0.7 * k * (j == k % p ? 1.0 : -0.4) + la_uniform(&seed);
            csv << "\n";
        }
    }
    write_file("six.csv", csv.str());
    const std::vector<double> priors{0.2, 0.0, 0.1, 0.25, 0.15, 0.3};
    Setup s;
    s.data = "six";
    s.cls = "cls";
    s.vars = {"x1", "x2", "x3"};
    s.priors = priors;
    s.outputs = {"out"};
    std::vector<std::vector<double>> want;
    run([&] {
        prepare(s);
        std::vector<const ClassNode*> nodes;
        for (const ClassNode* node = ps().class_list; node != nullptr; node = node->next) nodes.push_back(node);
        ASSERT_EQ(static_cast<int>(nodes.size()), c);
        zmakey(ps().pooled_inverse_matrix, 'l');
        const double* A = zmaread(ps().pooled_inverse_matrix);
        for (const Obs& o : read_observations(s)) {
            std::vector<long double> score(c, -INFINITY);
            for (int k = 0; k < c; ++k) {
                if (priors[k] == 0.0) continue;
                long double q = 0.0L;
                for (int i = 0; i < p; ++i)
                    for (int j = 0; j < p; ++j)
                        q += (scaled(o, i) - static_cast<long double>(nodes[k]->means[i])) *
                             A[la_packed_index(i, j)] * (scaled(o, j) - static_cast<long double>(nodes[k]->means[j]));
                score[k] = std::log(static_cast<long double>(priors[k])) - q / 2;
            }
            const long double best = *std::max_element(score.begin(), score.end());
            long double sum = 0.0L;
            for (long double& t : score) sum += (t = std::exp(t - best));
            std::vector<double> post;
            for (long double t : score) post.push_back(static_cast<double>(t / sum));
            want.push_back(post);
        }
        zmakey(ps().pooled_inverse_matrix, 'u');
        ASSERT_EQ(run_pass('R'), 0) << t_.log_text();
    });
    const Table out = table("out");
    ASSERT_EQ(out.rows.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
        for (int k = 0; k < c; ++k) {
            EXPECT_NEAR(out.number(r, names[k]), want[r][k], 1e-12) << "observation " << r + 1 << " class " << names[k];
        }
    }
}

}  // namespace
}  // namespace classify_test
