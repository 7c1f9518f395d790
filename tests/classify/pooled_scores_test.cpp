// Pooled scores by the kind of calibration input. A criterion with class means and a pooled
// inverse is scored in centred units, so data far from zero keep their digits: raw data
// (standardized, centred on the total means), statistics read in the data's units (centred on
// the total means) and DISCAL input (no total means: centred on the first class mean). Only a
// criterion read as linear functions (LINEAR, MIXED without QUAD rows) is scored with them.
//
// One variable, classes A (1, 2, 3) and B (4, 5, 6), pooled variance 1; the test observation
// lies 1 from A's mean and 2 from B's. Each case spoils what its form must not read.
#include <limits>

#include "classify_fixture.h"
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

}  // namespace
}  // namespace classify_test
