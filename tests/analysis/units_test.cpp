// The statistics do not depend on the units of the data nor on a factor common to every
// weight: iris multiplied by 1e12 and 3e13, and iris with every weight 1e-30 or 1e50, through
// whole programs, against R's values for iris (tests/reference/statistics_reference.R,
// corr_stdmean_reference.R, canonical_reference.R) brought to those units.
//
// Data in units f: means and deviations times f, linear coefficients divided by f, quadratic
// ones by f^2, constants, standardized means, structures and standardized coefficients as
// they are. Every weight c: the means stay, the covariances (divided by frequency degrees of
// freedom) are c times R's, so the pooled standardized means are R's divided by sqrt(c) and
// the linear functions (equal priors) R's divided by c.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "zol/output_component.h"

namespace analysis_test {
namespace {

constexpr double kTol = 1e-10;
constexpr const char* kVarStatement = "var SepalLength SepalWidth PetalLength PetalWidth;";

class UnitsProgram : public ::testing::Test {
protected:
    UnitsProgram() : t_(std::make_unique<zol::test::TestHost>()) {
        char name[] = "/tmp/zol-units-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_->host().assign_library("WORK", dir_);
        t_->load_module();
    }
    ~UnitsProgram() override { std::filesystem::remove_all(dir_); }

    // examples/iris.csv as `member`, every analysis value times `scale`, and with a column w
    // holding `weight` when it is positive.
    void write_iris(const std::string& member, double scale, double weight = 0) {
        std::ifstream in(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv");
        std::ofstream out(dir_ + "/" + member + ".csv");
        std::string line;
        std::getline(in, line);
        out << line << (weight > 0 ? ",w\n" : "\n");
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            size_t at = 0;
            for (int j = 0; j < kVars; ++j) {
                const size_t comma = line.find(',', at);
                char text[40];
                std::snprintf(text, sizeof text, "%.17g,", std::stod(line.substr(at, comma - at)) * scale);
                out << text;
                at = comma + 1;
            }
            out << line.substr(at);
            if (weight > 0) {
                char text[40];
                std::snprintf(text, sizeof text, ",%.17g", weight);
                out << text;
            }
            out << "\n";
        }
    }

    // Runs one step on iris; the recorder and the log hold its own alone.
    zol::StepResult run(const std::string& options, const std::string& statements = "") {
        t_->host().find<zol::Output>()->recorder().clear();
        t_->clear_log();
        return t_->run_main("proc taxomap " + options + "; class Species; " + kVarStatement + " " + statements +
                            " run;");
    }
    const zol::Recorder& recorder() { return t_->host().find<zol::Output>()->recorder(); }
    std::vector<std::map<std::string, std::string>> data_set(const std::string& member) {
        return read_rows(dir_ + "/" + member + ".csv");
    }
    std::vector<OutstatRow> outstat(const std::string& member) { return read_outstat(dir_ + "/" + member + ".csv"); }
    // The numbers of the NOTEs and WARNINGs of catalogue 190 in the log.
    std::vector<std::string> notes() const {
        std::vector<std::string> found;
        for (const std::string& line : t_->log()) {
            if ((line.rfind("NOTE 190-", 0) == 0 || line.rfind("WARNING 190-", 0) == 0)) found.push_back(line);
        }
        return found;
    }

    std::unique_ptr<zol::test::TestHost> t_;
    std::string dir_;
};

std::string can(int i) { return "Can" + std::to_string(i + 1); }

// The _INTO_ column of a data set.
std::vector<std::string> classes_of(const std::vector<std::map<std::string, std::string>>& rows) {
    std::vector<std::string> into;
    for (const auto& row : rows) into.push_back(row.at("_INTO_"));
    return into;
}

// The LinearDuzFunc table against R's functions of iris, coefficients divided by `divisor`
// and constants by `const_divisor`.
void expect_linear_table(const zol::Table& linear, const Reference& ref, double divisor, double const_divisor) {
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(number_at(linear, 0, kSpecies[k]), ref.at("linear.equal.const", 0, k) / const_divisor), kTol)
            << kSpecies[k];
        for (int j = 0; j < kVars; ++j) {
            EXPECT_LT(rel_err(number_at(linear, j + 1, kSpecies[k]), ref.at("linear.equal.coef", k, j) / divisor), kTol)
                << kSpecies[k] << " " << j;
        }
    }
}

// PStdMeans against R's pooled standardized class means, divided by `divisor`.
void expect_pooled_std_means(const zol::Table& t, double divisor) {
    const Reference ref("corr_stdmean_iris");
    ASSERT_EQ(t.rows.size(), static_cast<size_t>(kVars));
    for (int k = 0; k < kClasses; ++k) {
        for (int i = 0; i < kVars; ++i)
            EXPECT_LT(rel_err(number_at(t, i, kSpecies[k]), ref.at("pstdmean", i, k) / divisor), kTol) << i << " " << k;
    }
}

// The pooled within-class standard deviations, standardized means, canonical structure and
// standardized coefficients of iris in units of 1e12 are R's: the pooled deviations are set
// against the total means in the data's units, not in the standardized ones.
TEST_F(UnitsProgram, PooledDeviationsInLargeUnits) {
    constexpr double kScale = 1e12;
    write_iris("c", kScale);
    const zol::StepResult r = run("data=c stdmean canonical noclassify outstat=s");
    EXPECT_EQ(r.return_code, 0);
    const zol::Recorder& rec = recorder();
    expect_pooled_std_means(rec.table("PStdMeans"), 1.0);

    const Reference canon("iris", "canonical");
    const zol::Table& rcoef = rec.table("RCoef");
    for (int i = 0; i < 2; ++i) {
        double dot = 0;
        for (int j = 0; j < kVars; ++j) dot += rcoef.number(j, can(i)) * canon.at("rcoef", j, i);
        const double sign = dot < 0 ? -1.0 : 1.0;
        for (int j = 0; j < kVars; ++j) {
            EXPECT_LT(rel_err(rcoef.number(j, can(i)), sign * canon.at("rcoef", j, i) / kScale), kTol) << j << i;
            EXPECT_LT(rel_err(rec.table("PStruc").number(j, can(i)), sign * canon.at("pstruc", j, i)), kTol) << j << i;
            EXPECT_LT(rel_err(rec.table("PCoef").number(j, can(i)), sign * canon.at("pcoef", j, i)), kTol) << j << i;
        }
    }
    const Reference stats("iris");
    int pstd_rows = 0;
    for (const OutstatRow& row : outstat("s")) {
        if (row.type != "PSTD") continue;
        ++pstd_rows;
        for (int i = 0; i < kVars; ++i)
            EXPECT_LT(rel_err(row.values[i], stats.at("std.pooled", 0, i) * kScale), kTol) << i;
    }
    EXPECT_EQ(pstd_rows, 1);
}

// The univariate ANOVA of iris in units of 1e-7 is R's: the deviations in those units, the
// average R-square weighted by the variances too (their sum is about 5e-14 there).
TEST_F(UnitsProgram, AnovaInSmallUnits) {
    constexpr double kScale = 1e-7;
    write_iris("s", kScale);
    EXPECT_EQ(run("data=s anova noclassify").return_code, 0);
    const Reference ref("iris", "canonical");
    const zol::Table& anova = recorder().table("ANOVA");
    for (int j = 0; j < kVars; ++j) {
        const std::string n = std::to_string(j);
        EXPECT_LT(rel_err(anova.number(j, "PooledStdDev"), ref.at("anova.PooledStdDev." + n) * kScale), kTol) << j;
        EXPECT_LT(rel_err(anova.number(j, "RSquare"), ref.at("anova.RSquare." + n)), kTol) << j;
    }
    const zol::Table& averages = recorder().table("AveRSquare");
    EXPECT_LT(rel_err(averages.number(0, "Average"), ref.at("anova.average")), kTol);
    EXPECT_LT(rel_err(averages.number(1, "Average"), ref.at("anova.weighted")), kTol);
}

// The diagonal metric divides by the pooled deviations: the k-nearest-neighbour and kernel
// posteriors of iris in units of 1e12 are those in its own units.
TEST_F(UnitsProgram, DiagonalMetricInLargeUnits) {
    write_iris("a", 1.0);
    write_iris("c", 1e12);
    for (const std::string method : {"k=5", "r=0.6"}) {
        SCOPED_TRACE(method);
        run("data=a method=npar metric=diagonal noprint out=oa " + method);
        run("data=c method=npar metric=diagonal noprint out=oc " + method);
        const auto a = data_set("oa"), c = data_set("oc");
        ASSERT_EQ(a.size(), 150u);
        ASSERT_EQ(c.size(), 150u);
        EXPECT_EQ(classes_of(c), classes_of(a));
        for (size_t n = 0; n < a.size(); ++n) {
            for (const char* k : kSpecies)
                EXPECT_NEAR(number_of(c[n].at(k)), number_of(a[n].at(k)), 1e-12) << n << " " << k;
        }
    }
}

// The linear functions of iris in units of 3e13 are R's (coefficients divided by the unit),
// and the OUTSTAT= functions, LINEAR and QUAD, read back as DATA= classify the data as the
// step that wrote them.
TEST_F(UnitsProgram, StoredFunctionsInLargeUnits) {
    constexpr double kScale = 3e13;
    write_iris("b", kScale);
    const Reference ref("iris");
    EXPECT_EQ(run("data=b outstat=sb out=ob").return_code, 0);
    expect_linear_table(recorder().table("LinearDuzFunc"), ref, kScale, 1.0);
    EXPECT_EQ(run("data=sb testdata=b testout=rb noprint").return_code, 0);
    EXPECT_EQ(classes_of(data_set("rb")), classes_of(data_set("ob")));

    EXPECT_EQ(run("data=b pool=no outstat=qb out=oqb noprint").return_code, 0);
    for (const OutstatRow& row : outstat("qb")) {
        if (row.type != "QUAD" || row.name != "_LINEAR_") continue;
        const int k = row.cls == "setosa" ? 0 : row.cls == "versicolor" ? 1 : 2;
        const std::string base = "quad.equal." + std::to_string(k);
        for (int j = 0; j < kVars; ++j)
            EXPECT_LT(rel_err(row.values[j], ref.at(base + ".linear", 0, j) / kScale), kTol) << row.cls << j;
    }
    EXPECT_EQ(run("data=qb testdata=b testout=rqb noprint").return_code, 0);
    EXPECT_EQ(classes_of(data_set("rqb")), classes_of(data_set("oqb")));
}

// Every weight c scales the covariances by c and leaves the means: no variable is constant,
// no class mean equals the total mean, and the statistics are R's brought to that weighting.
// Under 1e-30 the sharper posteriors still pick the classes of the unweighted data.
TEST_F(UnitsProgram, ACommonWeightFactor) {
    write_iris("a", 1.0);
    run("data=a noprint out=oa");
    const std::vector<std::string> unweighted = classes_of(data_set("oa"));
    const Reference ref("iris");
    for (const double c : {1e-30, 1e50}) {
        SCOPED_TRACE(c);
        write_iris("d", 1.0, c);
        const zol::StepResult r = run("data=d simple stdmean outstat=s out=o", "weight w;");
        EXPECT_EQ(r.return_code, 0);
        EXPECT_EQ(notes(), std::vector<std::string>{});
        const zol::Recorder& rec = recorder();
        expect_pooled_std_means(rec.table("PStdMeans"), std::sqrt(c));
        expect_linear_table(rec.table("LinearDuzFunc"), ref, c, c);
        const zol::Table& simple = rec.table("SimpleStatistics", 1);  // the first class
        for (int i = 0; i < kVars; ++i)
            EXPECT_LT(rel_err(simple.number(i, "Mean"), ref.at("mean.0", 0, i)), kTol) << i;
        for (const OutstatRow& row : outstat("s")) {
            if (row.type != "MEAN" || row.cls != "setosa") continue;
            for (int i = 0; i < kVars; ++i) EXPECT_LT(rel_err(row.values[i], ref.at("mean.0", 0, i)), kTol) << i;
        }
        if (c < 1) {
            EXPECT_EQ(classes_of(data_set("o")), unweighted);
        }
    }
}

// A TYPE=COV or TYPE=CORR data set of iris from R's class means and covariances, variable j
// in units of f[j], every weight c: N, SUMWGT (50 c), MEAN and COV rows per class, or STD and
// CORR rows in place of COV.
struct TypeCase {
    const char* name;
    std::array<double, kVars> f;
    double c;
    bool corr = false;
};

void PrintTo(const TypeCase& t, std::ostream* os) { *os << t.name; }

void write_type_cov(const std::string& dir, const std::string& member, const TypeCase& t) {
    const Reference ref("iris");
    std::ofstream out(dir + "/" + member + ".csv");
    out << "Species,_TYPE_,_NAME_,SepalLength,SepalWidth,PetalLength,PetalWidth\n";
    auto row = [&](int k, const char* type, const char* name, auto value) {
        out << kSpecies[k] << "," << type << "," << name;
        for (int j = 0; j < kVars; ++j) {
            char text[40];
            std::snprintf(text, sizeof text, ",%.17g", value(j));
            out << text;
        }
        out << "\n";
    };
    for (int k = 0; k < kClasses; ++k) {
        row(k, "N", "", [](int) { return 50.0; });
        row(k, "SUMWGT", "", [&](int) { return 50.0 * t.c; });
        row(k, "MEAN", "", [&](int j) { return ref.at("mean." + std::to_string(k), 0, j) * t.f[j]; });
        const std::string cov = "cov." + std::to_string(k);
        auto std_of = [&](int j) { return std::sqrt(ref.at(cov, j, j)); };
        if (t.corr) row(k, "STD", "", [&](int j) { return std_of(j) * t.f[j] * std::sqrt(t.c); });
        for (int i = 0; i < kVars; ++i) {
            if (t.corr) {
                row(k, "CORR", kVarNames[i], [&](int j) { return ref.at(cov, i, j) / (std_of(i) * std_of(j)); });
            } else {
                row(k, "COV", kVarNames[i], [&](int j) { return ref.at(cov, i, j) * t.f[i] * t.f[j] * t.c; });
            }
        }
    }
    std::ifstream in(std::string(ZOL_SOURCE_DIR) + "/examples/iris_cov.csv-metadata.json");
    std::string sidecar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (t.corr) sidecar.replace(sidecar.find("\"COV\""), 5, "\"CORR\"");
    std::ofstream(dir + "/" + member + ".csv-metadata.json") << sidecar;
}

class TypeUnits : public UnitsProgram, public ::testing::WithParamInterface<TypeCase> {};

// Statistics read as TYPE=COV or CORR give R's linear functions of iris in their units and under their
// weights, without a note: the SUMWGT rows, the zero rules of the between and total matrices
// and the rank of the pooled covariance do not depend on either.
TEST_P(TypeUnits, LinearFunctionsAreRs) {
    const TypeCase& t = GetParam();
    write_type_cov(dir_, "tc", t);
    const zol::StepResult r = run("data=tc");
    EXPECT_EQ(r.return_code, 0);
    EXPECT_EQ(notes(), std::vector<std::string>{});
    const Reference ref("iris");
    const zol::Table& linear = recorder().table("LinearDuzFunc");
    for (int k = 0; k < kClasses; ++k) {
        EXPECT_LT(rel_err(number_at(linear, 0, kSpecies[k]), ref.at("linear.equal.const", 0, k) / t.c), kTol);
        for (int j = 0; j < kVars; ++j) {
            const double want = ref.at("linear.equal.coef", k, j) / (t.f[j] * t.c);
            EXPECT_LT(rel_err(number_at(linear, j + 1, kSpecies[k]), want), kTol) << kSpecies[k] << " " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeUnits,
                         ::testing::Values(TypeCase{"Own", {1, 1, 1, 1}, 1},
                                           TypeCase{"Micro", {1e-6, 1e-6, 1e-6, 1e-6}, 1},
                                           TypeCase{"Mixed", {1e-30, 1, 1, 1e20}, 1},
                                           TypeCase{"WeightsTiny", {1, 1, 1, 1}, 1e-30},
                                           TypeCase{"WeightsHuge", {1, 1, 1, 1}, 1e30},
                                           TypeCase{"CorrWeightsTiny", {1, 1, 1, 1}, 1e-30, true},
                                           TypeCase{"CorrMixed", {1e-30, 1, 1, 1e20}, 1, true}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace analysis_test
