// The statistics do not depend on the units of the data nor on a factor common to every
// weight (nor the class deviations on a shift of the data): iris multiplied by 1e12 and 3e13,
// iris in tenths moved by 2^44, and iris with every weight 1e-30 or 1e50, through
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

#include <algorithm>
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
// A number as the log's %g gives it.
std::string g_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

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
    zol::StepResult run(const std::string& options, const std::string& statements = "",
                        const std::string& var_statement = kVarStatement) {
        t_->host().find<zol::Output>()->recorder().clear();
        t_->clear_log();
        return t_->run_main("proc taxomap " + options + "; class Species; " + var_statement + " " + statements +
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

// Iris in tenths (integers) moved by 2^44: every value, sum and mean of the data is exact, and
// the class deviations (1 to 5 tenths) are below 1.1e-13 times the means (about 1.95 there).
// The class STD rows of OUTSTAT= are those of the unmoved tenths.
TEST_F(UnitsProgram, ClassDeviationsOfDataFarFromZero) {
    auto write_tenths = [&](const std::string& member, double shift) {
        std::string csv = "SepalLength,SepalWidth,PetalLength,PetalWidth,Species\n";
        for (const auto& row : read_rows(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv")) {
            for (const char* name : kVarNames) {
                char text[40];
                std::snprintf(text, sizeof text, "%.17g,", std::round(number_of(row.at(name)) * 10) + shift);
                csv += text;
            }
            csv += row.at("Species") + "\n";
        }
        std::ofstream(dir_ + "/" + member + ".csv") << csv;
    };
    write_tenths("near", 0);
    write_tenths("far", 0x1p44);
    auto class_stds = [&](const std::string& member) {
        std::vector<std::array<double, kVars>> stds;
        for (const OutstatRow& row : outstat(member)) {
            if (row.type == "STD" && !row.cls.empty()) stds.push_back(row.values);
        }
        return stds;
    };
    for (const char* data : {"near", "far"})
        EXPECT_EQ(run(std::string("data=") + data + " pool=no noclassify noprint outstat=s" + data).return_code, 0);
    const auto near = class_stds("snear"), far = class_stds("sfar");
    ASSERT_EQ(near.size(), static_cast<size_t>(kClasses));
    ASSERT_EQ(far.size(), near.size());
    for (int k = 0; k < kClasses; ++k) {
        for (int i = 0; i < kVars; ++i) EXPECT_LT(rel_err(far[k][i], near[k][i]), kTol) << kSpecies[k] << " " << i;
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
        // Only the WARNING that the weights average c per unit of frequency.
        const std::vector<std::string> messages = notes();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("WARNING 190-952: The weights average " + g_text(c) + " per unit", 0), 0u)
            << messages[0];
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

// The WARNING that the weights scale the covariances comes when they average outside 0.1 to 10
// per unit of frequency, and never without a WEIGHT statement; the return code stays 0.
TEST_F(UnitsProgram, WeightsFarFromOnePerUnitOfFrequencyGetAWarning) {
    const struct {
        double weight;  // every observation's; 0: no WEIGHT statement
        bool warned;
    } cases[] = {{0, false}, {0.0999, true}, {0.1001, false}, {1, false}, {9.99, false}, {10.01, true}};
    int member = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        const std::string name = "w" + std::to_string(member++);
        write_iris(name, 1.0, c.weight);
        const zol::StepResult r = run("data=" + name + " noprint out=o", c.weight > 0 ? "weight w;" : "");
        EXPECT_EQ(r.return_code, 0);
        const std::vector<std::string> want =
            c.warned ? std::vector<std::string>{"WARNING 190-952: The weights average " + g_text(c.weight)} : std::vector<std::string>{};
        std::vector<std::string> got;
        for (const std::string& line : notes()) got.push_back(line.substr(0, line.find(" per unit")));
        EXPECT_EQ(got, want);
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

// ---- statistics of the observations, read as DATA= at any scale ----

std::string number_text(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Iris as observations: the four measurements, and in the rank-deficient copy a fifth
// variable Sum = SepalLength + SepalWidth, which makes every covariance matrix singular.
struct Observations {
    std::vector<std::string> names;
    std::vector<std::vector<double>> x;  // x[n][j]
    std::vector<int> cls;                // the index of the species
};

Observations iris_observations(bool dependent) {
    Observations obs;
    obs.names.assign(kVarNames, kVarNames + kVars);
    if (dependent) obs.names.push_back("Sum");
    for (const auto& row : read_rows(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv")) {
        std::vector<double> x;
        for (int j = 0; j < kVars; ++j) x.push_back(number_of(row.at(kVarNames[j])));
        if (dependent) x.push_back(x[0] + x[1]);
        obs.x.push_back(x);
        obs.cls.push_back(static_cast<int>(std::find(kSpecies, kSpecies + kClasses, row.at("Species")) - kSpecies));
    }
    return obs;
}

// The class statistics of the observations: count, means and corrected SSCP matrix.
struct ClassStats {
    double n = 0;
    std::vector<double> mean;
    std::vector<std::vector<double>> csscp;
};

std::vector<ClassStats> class_stats(const Observations& obs) {
    const size_t p = obs.names.size();
    std::vector<ClassStats> stats(kClasses,
                                  ClassStats{0, std::vector<double>(p), std::vector(p, std::vector<double>(p))});
    for (int k = 0; k < kClasses; ++k) {
        std::vector<long double> sum(p, 0.0L);
        for (size_t n = 0; n < obs.x.size(); ++n) {
            if (obs.cls[n] != k) continue;
            stats[k].n += 1;
            for (size_t j = 0; j < p; ++j) sum[j] += obs.x[n][j];
        }
        for (size_t j = 0; j < p; ++j) stats[k].mean[j] = static_cast<double>(sum[j] / stats[k].n);
        for (size_t i = 0; i < p; ++i) {
            for (size_t j = 0; j < p; ++j) {
                long double c = 0.0L;
                for (size_t n = 0; n < obs.x.size(); ++n) {
                    if (obs.cls[n] == k) c += (obs.x[n][i] - stats[k].mean[i]) * (obs.x[n][j] - stats[k].mean[j]);
                }
                stats[k].csscp[i][j] = static_cast<double>(c);
            }
        }
    }
    return stats;
}

// A sidecar naming the TYPE and the columns of a statistics data set.
std::string statistics_sidecar(const std::string& type, const std::vector<std::string>& names) {
    std::string columns = R"({"name": "Species", "datatype": "string"}, {"name": "_TYPE_", "datatype": "string"},)"
                          R"( {"name": "_NAME_", "datatype": "string"})";
    for (const std::string& name : names) columns += R"(, {"name": ")" + name + R"(", "datatype": "number"})";
    return R"({"@context": "http://www.w3.org/ns/csvw", "urn:zol:type": ")" + type +
           R"(", "tableSchema": {"columns": [)" + columns + "]}}";
}

// The class statistics as a TYPE=COV, CSSCP or CORR data set in units f: N and MEAN rows, a
// STD row for CORR, and the matrix rows.
void write_statistics(const std::string& dir, const std::string& member, const std::string& type,
                      const Observations& obs, double f) {
    const std::vector<ClassStats> stats = class_stats(obs);
    const size_t p = obs.names.size();
    std::ofstream out(dir + "/" + member + ".csv");
    out << "Species,_TYPE_,_NAME_";
    for (const std::string& name : obs.names) out << "," << name;
    out << "\n";
    auto row = [&](int k, const std::string& kind, const std::string& name, auto value) {
        out << kSpecies[k] << "," << kind << "," << name;
        for (size_t j = 0; j < p; ++j) out << "," << number_text(value(j));
        out << "\n";
    };
    for (int k = 0; k < kClasses; ++k) {
        const ClassStats& s = stats[k];
        auto cov = [&](size_t i, size_t j) { return s.csscp[i][j] / (s.n - 1); };
        auto std_of = [&](size_t j) { return std::sqrt(cov(j, j)); };
        row(k, "N", "", [&](size_t) { return s.n; });
        row(k, "MEAN", "", [&](size_t j) { return s.mean[j] * f; });
        if (type == "CORR") row(k, "STD", "", [&](size_t j) { return std_of(j) * f; });
        for (size_t i = 0; i < p; ++i) {
            row(k, type, obs.names[i], [&](size_t j) {
                if (type == "CORR") return cov(i, j) / (std_of(i) * std_of(j));
                return (type == "COV" ? cov(i, j) : s.csscp[i][j]) * f * f;
            });
        }
    }
    std::ofstream(dir + "/" + member + ".csv-metadata.json") << statistics_sidecar(type, obs.names);
}

// The observations in units f as test data.
void write_observations(const std::string& dir, const std::string& member, const Observations& obs, double f) {
    std::ofstream out(dir + "/" + member + ".csv");
    for (const std::string& name : obs.names) out << name << ",";
    out << "Species\n";
    for (size_t n = 0; n < obs.x.size(); ++n) {
        for (const double v : obs.x[n]) out << number_text(v * f) << ",";
        out << kSpecies[obs.cls[n]] << "\n";
    }
}

// What a step on statistics gives: the test data's posteriors and classes, the correlation
// tables, the return code and the notes.
struct StatisticsResult {
    int return_code = 0;
    std::vector<std::string> notes;
    std::vector<std::map<std::string, std::string>> testout;
    std::vector<zol::Table> correlations;
};

class StatisticsProgram : public UnitsProgram {
protected:
    static std::string var_statement(const Observations& obs) {
        std::string vars = "var";
        for (const std::string& name : obs.names) vars += " " + name;
        return vars + ";";
    }
    // The observations' statistics as a data set of `type` in units f classify the
    // observations in those units.
    StatisticsResult run_at(const std::string& type, const Observations& obs, double f, const std::string& options) {
        write_statistics(dir_, "st", type, obs, f);
        write_observations(dir_, "te", obs, f);
        StatisticsResult result;
        result.return_code = run("data=st testdata=te testout=to " + options, "", var_statement(obs)).return_code;
        result.notes = notes();
        result.testout = data_set("to");
        for (const zol::Table& t : recorder().tables()) {
            if (t.name == "WCorr" || t.name == "PCorr" || t.name == "BCorr" || t.name == "TCorr")
                result.correlations.push_back(t);
        }
        return result;
    }
};

// Posteriors to `tol` and every _INTO_ of two test outputs.
void expect_same_classification(const std::vector<std::map<std::string, std::string>>& got,
                                const std::vector<std::map<std::string, std::string>>& want, double tol = 1e-9) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(classes_of(got), classes_of(want));
    for (size_t n = 0; n < want.size(); ++n) {
        for (const char* k : kSpecies)
            EXPECT_NEAR(number_of(got[n].at(k)), number_of(want[n].at(k)), tol) << n << " " << k;
    }
}

struct StatisticsCase {
    const char* type;
    bool dependent;
};

void PrintTo(const StatisticsCase& c, std::ostream* os) { *os << c.type << (c.dependent ? " dependent" : ""); }

class StatisticsUnits : public StatisticsProgram, public ::testing::WithParamInterface<StatisticsCase> {};

// Every number cell of two fills of rows: equal to `tol`, missing alike.
void expect_same_cells(const std::vector<std::vector<zol::Cell>>& got, const std::vector<std::vector<zol::Cell>>& want,
                       double tol, const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t r = 0; r < want.size(); ++r) {
        ASSERT_EQ(got[r].size(), want[r].size()) << name;
        for (size_t c = 0; c < want[r].size(); ++c) {
            const zol::Cell& g = got[r][c];
            const zol::Cell& w = want[r][c];
            ASSERT_EQ(g.is_number(), w.is_number()) << name << " " << r << " " << c;
            if (!w.is_number()) continue;
            EXPECT_EQ(g.missing(), w.missing()) << name << " " << r << " " << c;
            if (w.missing() == 0) {
                EXPECT_NEAR(g.number, w.number, tol) << name << " " << r << " " << c;
            }
        }
    }
}

// The cells of two tables, main and second fills (the correlations and their p-values).
void expect_same_cells(const zol::Table& got, const zol::Table& want, double tol) {
    ASSERT_EQ(got.name, want.name);
    expect_same_cells(got.rows, want.rows, tol, want.name);
    expect_same_cells(got.second_rows, want.second_rows, tol, want.name + " (second)");
}

// Statistics read as DATA= classify the test data in their units as those in the units of
// the observations: the posteriors, the classes and the correlation tables are the same, and
// no note comes that the own units do not give, at every scale the doubles hold, and when
// the matrices are singular (then through the eigen-decomposition). A decimal factor rounds
// every value once; a quasi-inverse, whose floored eigenvalues are SINGULAR= (1e-8) of the
// others, carries that rounding into its posteriors as about 2^-53 / SINGULAR=, so these
// take 1e-8 there. An exact power of two scales without rounding: then 1e-12.
TEST_P(StatisticsUnits, SameResultsAtEveryScale) {
    const Observations obs = iris_observations(GetParam().dependent);
    for (const std::string pool : {"yes", "no"}) {
        const std::string options = "wcorr pcorr bcorr tcorr pool=" + pool;
        const StatisticsResult own = run_at(GetParam().type, obs, 1.0, options);
        ASSERT_EQ(own.testout.size(), 150u);
        ASSERT_EQ(own.correlations.size(), 6u);
        // The singular matrices take the eigen path: its note is among those of the own units.
        const std::string singular = pool == "yes" ? "NOTE 190-144:" : "NOTE 190-145:";
        EXPECT_EQ(std::any_of(own.notes.begin(), own.notes.end(),
                              [&](const std::string& line) { return line.rfind(singular, 0) == 0; }),
                  GetParam().dependent);
        for (const double f : {1e-100, 1e-7, 1e12, 1e100, 0x1p-332, 0x1p332}) {
            SCOPED_TRACE("pool=" + pool + " f=" + number_text(f));
            int exponent = 0;
            const bool exact = std::frexp(f, &exponent) == 0.5;
            const double tol = exact ? 1e-12 : GetParam().dependent ? 1e-8 : 1e-9;
            const StatisticsResult at = run_at(GetParam().type, obs, f, options);
            EXPECT_EQ(at.return_code, own.return_code);
            EXPECT_EQ(at.notes, own.notes);
            expect_same_classification(at.testout, own.testout, tol);
            ASSERT_EQ(at.correlations.size(), own.correlations.size());
            for (size_t t = 0; t < own.correlations.size(); ++t)
                expect_same_cells(at.correlations[t], own.correlations[t], tol);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, StatisticsUnits,
                         ::testing::Values(StatisticsCase{"COV", false}, StatisticsCase{"CSSCP", false},
                                           StatisticsCase{"CORR", false}, StatisticsCase{"COV", true},
                                           StatisticsCase{"CSSCP", true}, StatisticsCase{"CORR", true}),
                         [](const ::testing::TestParamInfo<StatisticsCase>& info) {
                             return std::string(info.param.type) + (info.param.dependent ? "Dependent" : "");
                         });

// Three classes of four observations each, spread by 1e-6 about (0, 0), (1, 0) and (0, 1):
// within the classes every variable varies by less than SINGULAR= times its total variance,
// so the pooled covariance has rank 0. Its eigenvalues are raised to a floor in the matrix's
// own units: in units of 1e-100 the test data are classified as in their own.
TEST_F(StatisticsProgram, PooledCovarianceOfRankZero) {
    Observations obs;
    obs.names = {"a", "b"};
    const double centres[kClasses][2] = {{0, 0}, {1, 0}, {0, 1}};
    const double spread[4][2] = {{1e-6, 1e-6}, {-1e-6, 1e-6}, {1e-6, -1e-6}, {-1e-6, -2e-6}};
    for (int k = 0; k < kClasses; ++k) {
        for (const auto& d : spread) {
            obs.x.push_back({centres[k][0] + d[0], centres[k][1] + d[1]});
            obs.cls.push_back(k);
        }
    }
    const StatisticsResult own = run_at("COV", obs, 1.0, "");
    EXPECT_EQ(own.return_code, 0);
    ASSERT_EQ(own.testout.size(), obs.x.size());
    for (size_t n = 0; n < obs.x.size(); ++n) EXPECT_EQ(own.testout[n].at("_INTO_"), kSpecies[obs.cls[n]]) << n;
    for (const double f : {1e-100, 1e100}) {
        SCOPED_TRACE(f);
        const StatisticsResult at = run_at("COV", obs, f, "");
        EXPECT_EQ(at.notes, own.notes);
        expect_same_classification(at.testout, own.testout);
    }
}

// A negative variance is refused at every scale, however small the data's units make it.
TEST_F(StatisticsProgram, NegativeVarianceAtEveryScale) {
    for (const double f : {1.0, 1e-100}) {
        SCOPED_TRACE(f);
        const double v = f * f;
        std::ofstream out(dir_ + "/neg.csv");
        out << "Species,_TYPE_,_NAME_,a,b\n";
        for (int k = 0; k < 2; ++k) {
            const std::string c = std::string(kSpecies[k]) + ",";
            out << c << "N,,5,5\n" << c << "MEAN,," << number_text(k * f) << "," << number_text(f) << "\n";
            out << c << "COV,a," << number_text(k == 0 ? -v : v) << ",0\n" << c << "COV,b,0," << number_text(v) << "\n";
        }
        out.close();
        std::ofstream(dir_ + "/neg.csv-metadata.json") << statistics_sidecar("COV", {"a", "b"});
        EXPECT_EQ(run("data=neg", "", "var a b;").return_code, 108);
        const std::vector<std::string>& log = t_->log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("ERROR 190-190:", 0) == 0;
        }));
    }
}

}  // namespace
}  // namespace analysis_test
