// A factor common to every class never changes a posterior: iris in its own units and
// multiplied by 1e6, 1e-6, 1e100 and 1e-100 gives the same posteriors and classes under each
// kernel, the k nearest neighbours and METHOD=NORMAL, in resubstitution and cross-validation.
// The default metric takes the units out of the distances, so only the log normalising
// constants move (by -p log(scale)): at 1e100 they are near -900 and every density underflows,
// at 1e-100 near +900 and the overflow guard shifts them. The densities of OUTD= are the true
// ones, scale^-p times those in the original units, and 0 where that underflows.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "program_fixture.h"

namespace classify_program {
namespace {

constexpr int kVariables = 4;

// examples/iris.csv with every analysis value multiplied by `scale`.
std::string scaled_iris(double scale) {
    std::istringstream in(read_text(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv"));
    std::string line;
    std::getline(in, line);
    std::string csv = line + "\n";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string field;
        for (int j = 0; j < kVariables; ++j) {
            std::getline(fields, field, ',');
            char text[40];
            std::snprintf(text, sizeof text, "%.17g,", std::stod(field) * scale);
            csv += text;
        }
        std::getline(fields, field);
        csv += field + "\n";
    }
    return csv;
}

// A cell's number (strtod: a subnormal density is a number, not an error); NaN for missing.
double number(const std::string& text) {
    return text.empty() || text == "." ? std::nan("") : std::strtod(text.c_str(), nullptr);
}

class NparScale : public ProgramFixture {
protected:
    struct Outputs {
        Csv out, cross, densities;
    };
    Outputs at_scale(const std::string& options, double scale) {
        write_data("scaled", scaled_iris(scale));
        const zol::StepResult r =
            run_proc(options + " crossvalidate out=o outcross=x outd=od noprint", "", "scaled");
        EXPECT_EQ(r.return_code, 0) << log();
        return {Csv(read_text(dir_ + "/o.csv")), Csv(read_text(dir_ + "/x.csv")), Csv(read_text(dir_ + "/od.csv"))};
    }
    // The power of ten the overflow guard divided the written densities by (its note), or 0.
    int guard_shift() const {
        const std::string text = log();
        const std::string note = "are divided by 10 to the power ";
        const size_t at = text.find(note);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + note.size());
    }
};

// The posteriors and classes of `got` against `want`, row by row; NaN stands for NaN.
void expect_same_posteriors(const Csv& got, const Csv& want) {
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "_INTO_"));
        for (const std::string& k : kSpecies) {
            const double a = number(got.cell(i, k)), b = number(want.cell(i, k));
            if (std::isnan(b)) {
                EXPECT_TRUE(std::isnan(a)) << k << " " << a;
            } else {
                EXPECT_NEAR(a, b, 1e-12) << k;
            }
        }
    }
}

// The densities at `scale` against those in the original units: scale^-p times them, divided
// by 10^shift when the overflow guard says so, and 0 where that is below the smallest double.
// A density that is 0 in the original units is 0 at a larger scale too.
void expect_scaled_densities(const Csv& got, const Csv& want, double scale, int shift) {
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        for (const std::string& k : kSpecies) {
            const double a = number(got.cell(i, k)), b = number(want.cell(i, k));
            SCOPED_TRACE(testing::Message() << "row " << i << " " << k << " at " << scale);
            if (std::isnan(b) || (b == 0.0 && scale >= 1.0)) {
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << a << " " << b;
                continue;
            }
            if (b == 0.0) continue;  // below the smallest double in the original units only
            const double log10_expected = std::log10(b) - kVariables * std::log10(scale) - shift;
            if (log10_expected < -330) {
                EXPECT_EQ(a, 0.0);
            } else if (log10_expected > -300) {
                EXPECT_NEAR(std::log10(a), log10_expected, 1e-10);
            }
        }
    }
}

TEST_F(NparScale, ACommonScaleOfTheDataChangesNoPosterior) {
    const char* const methods[] = {
        "method=npar k=5",
        "method=npar r=1",
        "method=npar r=1 kernel=epa",
        "method=npar r=1 kernel=biweight",
        "method=npar r=1 kernel=triweight",
        "method=npar r=1 kernel=normal",
        "method=npar r=1 pool=no",
        "method=npar r=1 kernel=epa pool=no metric=diagonal",
        "method=npar r=0.5 kernel=normal pool=no",
        "method=normal",
        "method=normal pool=no",
    };
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        const Outputs want = at_scale(method, 1.0);
        for (double scale : {1e6, 1e-6, 1e100, 1e-100}) {
            SCOPED_TRACE(scale);
            t_->clear_log();
            const Outputs got = at_scale(method, scale);
            expect_same_posteriors(got.out, want.out);
            expect_same_posteriors(got.cross, want.cross);
            expect_scaled_densities(got.densities, want.densities, scale, guard_shift());
        }
    }
}

}  // namespace
}  // namespace classify_program
