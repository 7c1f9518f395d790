// No unit of the data and no common factor of the weights changes a result. Iris in two BY
// groups, classified by every method (METHOD=NORMAL under each POOL=, and METHOD=NPAR by the
// k nearest neighbours and each kernel, under each METRIC= and POOL=) in every pass
// (resubstitution, cross-validation, TESTDATA=, and for the normal-theory functions OUTSTAT=
// read back as DATA=), is run in its own units and with every value multiplied by a factor f:
// the posteriors and _INTO_ stay, every density is f^-p times its own (where that is a double),
// and no message comes that the original units do not give. Under METRIC=IDENTITY R= is in the
// data's units and scales with them; under the other metrics it is in standard deviations.
//
// All weights multiplied by one factor leave the means and what the step reports alone, but for
// the WARNING of each BY group whose weights average outside 0.1 to 10 per unit of frequency. They
// scale the covariance (it is divided by frequency degrees of freedom), so posteriors change;
// with a smaller factor they only sharpen, and the linear rule with equal priors and the k
// nearest neighbours (whose order the factor keeps) pick the same classes.
//
// Statistics of the data read as DATA= (TYPE=COV, CORR, CSSCP and SSCP with class matrices, and
// the pooled rows alone), of iris moved and scaled, give what the raw data in the same units
// give: the posteriors and classes of the test data, the standardized class means (listing and
// OUTSTAT=) and the messages.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "program_fixture.h"

namespace classify_program {
namespace {

constexpr int kVariables = 4;
constexpr int kHalves = 2;  // the BY groups of the data
constexpr const char* kWeightScaleWarning = "WARNING 190-952";  // weights far from 1 per frequency
constexpr const char* kVariableNames[kVariables] = {"SepalLength", "SepalWidth", "PetalLength", "PetalWidth"};
constexpr int kMsgDensityShift = 329;  // the densities of OUTD= or TESTOUTD= are divided by 10^k

// An iris flower: its measurements, species and weight.
struct Flower {
    double x[kVariables];
    std::string species;
    double weight;
};

// The flowers of a CSV file with the iris columns (and a Weight column, else weight 1).
std::vector<Flower> read_flowers(const std::string& path) {
    const Csv csv(read_text(std::string(ZOL_SOURCE_DIR) + "/" + path));
    const bool weighted = std::find(csv.names.begin(), csv.names.end(), "Weight") != csv.names.end();
    std::vector<Flower> flowers;
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        Flower f;
        for (int j = 0; j < kVariables; ++j) f.x[j] = csv.number(i, kVariableNames[j]);
        f.species = csv.cell(i, "Species");
        f.weight = weighted ? csv.number(i, "Weight") : 1.0;
        flowers.push_back(f);
    }
    return flowers;
}

// A value as the data set holds it: all its digits, "." when missing.
std::string number_text(double value) {
    if (std::isnan(value)) return ".";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The flowers as a data set in two BY groups (Half 1: the odd rows, 2: the even ones), every
// measurement multiplied by `scale` and every weight by `weight_factor`.
std::string by_group_data(const std::vector<Flower>& flowers, double scale, double weight_factor) {
    std::string csv = "Half,SepalLength,SepalWidth,PetalLength,PetalWidth,Species,Weight\n";
    for (int half = 1; half <= kHalves; ++half) {
        for (size_t i = static_cast<size_t>(half - 1); i < flowers.size(); i += 2) {
            const Flower& f = flowers[i];
            csv += std::to_string(half);
            for (double x : f.x) csv += "," + number_text(x * scale);
            csv += "," + f.species + "," + number_text(f.weight * weight_factor) + "\n";
        }
    }
    return csv;
}

// A cell's number (strtod: a subnormal density is a number, not an error); NaN for missing.
double number(const std::string& text) {
    return text.empty() || text == "." ? std::nan("") : std::strtod(text.c_str(), nullptr);
}

// A method: its options, R= (0 for none) and whether it is the normal-theory rule, whose
// OUTSTAT= is read back.
struct Method {
    std::string options;
    double radius;
    bool normal;
    bool identity;  // METRIC=IDENTITY: R= is in the data's units
};

// The normal-theory rule under each POOL=.
std::vector<Method> normal_methods() {
    std::vector<Method> methods;
    for (const char* pool : {"yes", "no", "test"}) methods.push_back({std::string("method=normal pool=") + pool, 0, true, false});
    return methods;
}

// The k nearest neighbours and each kernel under metric `metric` (0 FULL, 1 DIAGONAL, 2
// IDENTITY), pooled or within-class by turns, so that over the metrics each meets both.
std::vector<Method> npar_methods(size_t metric) {
    const char* const rules[] = {"k=5", "kernel=uniform", "kernel=normal", "kernel=epa", "kernel=biweight", "kernel=triweight"};
    const char* const metrics[] = {"full", "diagonal", "identity"};
    const bool identity = metric == 2;
    std::vector<Method> methods;
    for (size_t j = 0; j < std::size(rules); ++j) {
        const std::string options = std::string("method=npar metric=") + metrics[metric] + " pool=" +
                                    ((metric + j) % 2 == 0 ? "yes " : "no ") + rules[j];
        const double radius = j == 0 ? 0 : identity ? 0.5 : 1.0;
        methods.push_back({options, radius, false, identity});
    }
    return methods;
}

// What a step gave: its return code, the messages it issued ("NOTE 190-177"), in order, and
// its output data sets by name.
struct Outputs {
    int return_code = 0;
    std::vector<std::string> messages;
    std::map<std::string, int> density_shifts;  // "OUTD= 1" (option, BY group) -> power of ten
    std::map<std::string, Csv> sets;
};

// The output data sets with posteriors and _INTO_, and those with densities.
const char* const kPosteriorSets[] = {"o", "x", "to", "ro"};
const char* const kDensitySets[] = {"od", "tod"};

class UnitsSweep : public ProgramFixture {
protected:
    UnitsSweep() : flowers_(read_flowers("tests/reference/statistics/iris_wf_data.csv")),
                   test_flowers_(read_flowers("examples/iris_test.csv")) {}

    // The method at data scale `scale`, weighted by the weights times `weight_factor` when
    // there is one.
    Outputs run_method(const Method& m, double scale, std::optional<double> weight_factor) {
        write_data("train", by_group_data(flowers_, scale, weight_factor.value_or(1)));
        write_data("test", by_group_data(test_flowers_, scale, 1));
        const std::string statements = std::string("by Half; class Species; ") + kVarStatement +
                                       (weight_factor ? " weight Weight;" : "") + " run;";
        std::string options = m.options;
        if (m.radius > 0) options += " r=" + number_text(m.identity ? m.radius * scale : m.radius);
        std::string program = "proc taxomap data=train testdata=test " + options +
                              " crossvalidate out=o outcross=x outd=od testout=to testoutd=tod outstat=os noprint; " +
                              statements;
        std::vector<std::string> members = {"o", "x", "od", "to", "tod", "os"};
        if (m.normal) {
            program += " proc taxomap data=os testdata=test testout=ro noprint; " + statements;
            members.push_back("ro");
        }
        for (const std::string& member : members) std::filesystem::remove(dir_ + "/" + member + ".csv");
        t_->clear_log();
        Outputs out;
        out.return_code = run(program).return_code;
        read_messages(out);
        for (const std::string& member : members) {
            const std::string path = dir_ + "/" + member + ".csv";
            if (std::filesystem::exists(path)) out.sets.emplace(member, Csv(read_text(path)));
        }
        return out;
    }

    void sweep_data_scales(const std::vector<Method>& methods);

    std::vector<Flower> flowers_, test_flowers_;

private:
    // The messages of the log; the density shifts by option and BY group (the line under a
    // message of a group names it).
    void read_messages(Outputs& out) const {
        const std::vector<std::string>& lines = t_->log();
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const size_t colon = line.find(':');
            const size_t blank = line.find(' ');
            if (colon == std::string::npos || blank == std::string::npos || blank > colon) continue;
            const std::string head = line.substr(0, blank);
            if (head != "NOTE" && head != "WARNING" && head != "ERROR") continue;
            const std::string id = line.substr(0, colon);
            if (id != "NOTE 190-" + std::to_string(kMsgDensityShift)) {
                out.messages.push_back(id);
                continue;
            }
            const std::string option = line.find("TESTOUTD=") != std::string::npos ? "TESTOUTD=" : "OUTD=";
            const std::string power = "to the power ";
            const std::string next = i + 1 < lines.size() ? lines[i + 1] : "";
            const size_t half = next.find("Half=");
            const std::string group = half == std::string::npos ? "" : next.substr(half + 5, 1);
            out.density_shifts[option + " " + group] = std::atoi(line.c_str() + line.find(power) + power.size());
        }
    }
};

// The cells of one output data set that differ: how many, and the first of them.
class Mismatches {
public:
    explicit Mismatches(std::string set) : set_(std::move(set)) {}
    ~Mismatches() {
        if (count_ > 0) ADD_FAILURE() << set_ << ": " << count_ << " cells differ; the first, " << first_;
    }
    void add(size_t row, const std::string& column, const std::string& what) {
        if (count_++ == 0) first_ = "row " + std::to_string(row) + " " + column + ": " + what;
    }

private:
    std::string set_;
    int count_ = 0;
    std::string first_;
};

std::string pair_text(double got, double want) { return number_text(got) + " against " + number_text(want); }

// The classes (and posteriors to `tolerance`, when `posteriors`) of `got` against `want`, row
// by row.
void expect_same_posteriors(const std::string& set, const Csv& got, const Csv& want, bool posteriors,
                            double tolerance = 1e-9) {
    ASSERT_EQ(got.rows.size(), want.rows.size()) << set;
    Mismatches m(set);
    for (size_t i = 0; i < want.rows.size(); ++i) {
        if (got.cell(i, "_INTO_") != want.cell(i, "_INTO_"))
            m.add(i, "_INTO_", got.cell(i, "_INTO_") + " against " + want.cell(i, "_INTO_"));
        if (!posteriors) continue;
        for (const std::string& k : kSpecies) {
            const double a = number(got.cell(i, k)), b = number(want.cell(i, k));
            const bool same = std::isnan(b) ? std::isnan(a) : std::fabs(a - b) <= tolerance;
            if (!same) m.add(i, k, pair_text(a, b));
        }
    }
}

constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kLargestDouble = 1.7976931348623157e308;

// The densities at `scale` against those in the original units: scale^-p times them, divided
// by 10^shift of their BY group where the overflow guard says so, to 1e-9 relative. Where either
// side is below the smallest normal double it has lost digits or is 0: at a larger scale it
// must be smaller still, at a smaller one it cannot be checked. Where the expected density is
// beyond the largest double (a k-nearest-neighbour density, whose size the guard cannot know
// before the pass, at 1e-100 is about 1e400) it is written missing; within 1e-6 of that bound
// either side may round across it.
void expect_scaled_densities(const std::string& set, const Csv& got, const Csv& want, double scale,
                             const std::map<std::string, int>& shifts) {
    ASSERT_EQ(got.rows.size(), want.rows.size()) << set;
    const std::string option = set == "od" ? "OUTD=" : "TESTOUTD=";
    Mismatches m(set);
    for (size_t i = 0; i < want.rows.size(); ++i) {
        const auto found = shifts.find(option + " " + want.cell(i, "Half"));
        const int shift = found == shifts.end() ? 0 : found->second;
        for (const std::string& k : kSpecies) {
            const double a = number(got.cell(i, k)), b = number(want.cell(i, k));
            if (std::isnan(b)) {
                if (!std::isnan(a)) m.add(i, k, pair_text(a, b));
                continue;
            }
            const double log_expected = std::log(b) - kVariables * std::log(scale) - shift * std::log(10.0);
            if (std::fabs(log_expected - std::log(kLargestDouble)) < 1e-6) continue;
            if (log_expected > std::log(kLargestDouble)) {
                if (!std::isnan(a)) m.add(i, k, pair_text(a, b) + " (beyond the largest double)");
                continue;
            }
            if (std::isnan(a)) {
                m.add(i, k, pair_text(a, b));
                continue;
            }
            if (b < kSmallestNormal || log_expected < std::log(kSmallestNormal)) {
                if (scale > 1 && !(a < kSmallestNormal)) m.add(i, k, pair_text(a, b) + " (underflows)");
                continue;
            }
            if (!(a > 0) || std::fabs(std::log(a) - log_expected) > 1e-9) m.add(i, k, pair_text(a, b));
        }
    }
}

// Each method at every scale against the same at scale 1.
void UnitsSweep::sweep_data_scales(const std::vector<Method>& methods) {
    for (const Method& m : methods) {
        SCOPED_TRACE(m.options);
        const Outputs want = run_method(m, 1.0, std::nullopt);
        ASSERT_EQ(want.return_code, 0) << log();
        ASSERT_TRUE(want.density_shifts.empty()) << log();
        for (double scale : {1e-100, 1e-7, 1e12, 1e14, 1e100}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale);
            const Outputs got = run_method(m, scale, std::nullopt);
            EXPECT_EQ(got.return_code, want.return_code);
            EXPECT_EQ(got.messages, want.messages);
            ASSERT_EQ(got.sets.size(), want.sets.size()) << log();
            for (const char* set : kPosteriorSets) {
                if (want.sets.count(set) != 0) expect_same_posteriors(set, got.sets.at(set), want.sets.at(set), true);
            }
            for (const char* set : kDensitySets)
                expect_scaled_densities(set, got.sets.at(set), want.sets.at(set), scale, got.density_shifts);
        }
    }
}

// The sweep in four parts, which run side by side.
TEST_F(UnitsSweep, NoScaleOfTheDataChangesTheNormalTheoryRules) { sweep_data_scales(normal_methods()); }
TEST_F(UnitsSweep, NoScaleOfTheDataChangesTheRulesOfTheFullMetric) { sweep_data_scales(npar_methods(0)); }
TEST_F(UnitsSweep, NoScaleOfTheDataChangesTheRulesOfTheDiagonalMetric) { sweep_data_scales(npar_methods(1)); }
TEST_F(UnitsSweep, NoScaleOfTheDataOrOfRChangesTheRulesOfTheIdentityMetric) {
    sweep_data_scales(npar_methods(2));
}

// The MEAN rows of OUTSTAT= against those of `want`, to 1e-12 relative.
void expect_same_means(const Csv& got, const Csv& want) {
    ASSERT_EQ(got.rows.size(), want.rows.size());
    Mismatches m("os");
    for (size_t i = 0; i < want.rows.size(); ++i) {
        if (want.cell(i, "_TYPE_") != "MEAN") continue;
        for (const char* name : kVariableNames) {
            const double a = number(got.cell(i, name)), b = number(want.cell(i, name));
            if (!(std::fabs(a - b) <= 1e-12 * std::fabs(b))) m.add(i, name, pair_text(a, b));
        }
    }
}

TEST_F(UnitsSweep, NoCommonFactorOfTheWeightsChangesWhatTheStepReports) {
    const struct {
        const char* options;
        bool same_classes;  // the sharper posteriors of a smaller factor pick the same classes
    } methods[] = {
        {"method=normal pool=yes", true},
        {"method=normal pool=no", false},
        {"method=normal pool=test", false},
        {"method=npar k=5", true},
        {"method=npar k=5 metric=diagonal", true},
    };
    for (const auto& c : methods) {
        SCOPED_TRACE(c.options);
        const Method m{c.options, 0, false, false};
        const Outputs want = run_method(m, 1.0, 1.0);
        ASSERT_EQ(want.return_code, 0) << log();
        for (double factor : {1e-30, 1e30}) {
            SCOPED_TRACE(testing::Message() << "weights times " << factor);
            const Outputs got = run_method(m, 1.0, factor);
            EXPECT_EQ(got.return_code, want.return_code);
            // The one message more: each BY group's WARNING that the weights scale the covariances.
            std::vector<std::string> others;
            int scale_warnings = 0;
            for (const std::string& id : got.messages) {
                if (id == kWeightScaleWarning) {
                    ++scale_warnings;
                } else {
                    others.push_back(id);
                }
            }
            EXPECT_EQ(scale_warnings, kHalves);
            EXPECT_EQ(others, want.messages);
            ASSERT_EQ(got.sets.size(), want.sets.size()) << log();
            expect_same_means(got.sets.at("os"), want.sets.at("os"));
            if (!c.same_classes || factor > 1) continue;
            for (const char* set : {"o", "x", "to"}) expect_same_posteriors(set, got.sets.at(set), want.sets.at(set), false);
        }
    }
}

// ---- statistics as DATA= ----

// The statistics data sets: each TYPE with class matrices, and the pooled rows alone.
enum class StatisticsForm { kCov, kCorr, kCsscp, kSscp, kPooledCov, kPooledCorr, kPooledCsscp };

struct FormInfo {
    StatisticsForm form;
    const char* type;    // the data set's TYPE
    const char* matrix;  // the _TYPE_ of its matrix rows
};
constexpr FormInfo kForms[] = {
    {StatisticsForm::kCov, "COV", "COV"},          {StatisticsForm::kCorr, "CORR", "CORR"},
    {StatisticsForm::kCsscp, "CSSCP", "CSSCP"},    {StatisticsForm::kSscp, "SSCP", "SSCP"},
    {StatisticsForm::kPooledCov, "COV", "PCOV"},   {StatisticsForm::kPooledCorr, "CORR", "PCORR"},
    {StatisticsForm::kPooledCsscp, "CSSCP", "PSSCP"},
};
bool pooled_only(const FormInfo& form) { return form.matrix[0] == 'P'; }

// A flower's measurement j as the moved data set holds it.
double moved(const Flower& f, int j, double scale, double shift) { return f.x[j] * scale + shift; }

// The flowers moved: every measurement times `scale` plus `shift`.
std::string moved_data(const std::vector<Flower>& flowers, double scale, double shift) {
    std::string csv = "SepalLength,SepalWidth,PetalLength,PetalWidth,Species\n";
    for (const Flower& f : flowers) {
        for (int j = 0; j < kVariables; ++j) csv += number_text(moved(f, j, scale, shift)) + ",";
        csv += f.species + "\n";
    }
    return csv;
}

// One class's count, means and crossproducts about its means and about 0, in long double from
// the values the moved data set holds.
struct ClassStatistics {
    std::string species;
    double n = 0;
    long double sum[kVariables] = {};
    long double mean[kVariables] = {};
    long double about_mean[kVariables][kVariables] = {};
    long double about_zero[kVariables][kVariables] = {};
};

std::vector<ClassStatistics> class_statistics(const std::vector<Flower>& flowers, double scale, double shift) {
    std::vector<ClassStatistics> classes;
    for (const std::string& species : kSpecies) {
        ClassStatistics c;
        c.species = species;
        std::vector<std::array<long double, kVariables>> x;
        for (const Flower& f : flowers) {
            if (f.species != species) continue;
            x.push_back({});
            for (int j = 0; j < kVariables; ++j) x.back()[j] = moved(f, j, scale, shift);
        }
        c.n = static_cast<double>(x.size());
        for (const auto& v : x) {
            for (int j = 0; j < kVariables; ++j) c.sum[j] += v[j];
        }
        for (int j = 0; j < kVariables; ++j) c.mean[j] = c.sum[j] / c.n;
        for (const auto& v : x) {
            for (int i = 0; i < kVariables; ++i) {
                for (int j = 0; j < kVariables; ++j) {
                    c.about_mean[i][j] += (v[i] - c.mean[i]) * (v[j] - c.mean[j]);
                    c.about_zero[i][j] += v[i] * v[j];
                }
            }
        }
        classes.push_back(c);
    }
    return classes;
}

// A sidecar naming the TYPE and the columns of a statistics data set of iris.
std::string statistics_sidecar(const std::string& type) {
    std::string columns = R"({"name": "Species", "datatype": "string"}, {"name": "_TYPE_", "datatype": "string"},)"
                          R"( {"name": "_NAME_", "datatype": "string"})";
    if (type == "SSCP") columns += R"(, {"name": "Intercept", "datatype": "number"})";
    for (const char* name : kVariableNames) columns += std::string(R"(, {"name": ")") + name + R"(", "datatype": "number"})";
    return R"({"@context": "http://www.w3.org/ns/csvw", "urn:zol:type": ")" + type +
           R"(", "tableSchema": {"columns": [)" + columns + "]}}";
}

// The statistics as a data set of `form`: per class N and MEAN (STD for CORR) and the class
// matrix rows (SSCP: its Intercept row and column, no MEAN); for the pooled forms the pooled
// rows in place of the class matrices.
std::string statistics_data(const std::vector<ClassStatistics>& classes, const FormInfo& form) {
    const bool sscp = form.form == StatisticsForm::kSscp;
    const bool corr = std::string(form.type) == "CORR";
    std::string csv = std::string("Species,_TYPE_,_NAME_,") + (sscp ? "Intercept," : "") +
                      "SepalLength,SepalWidth,PetalLength,PetalWidth\n";
    auto row = [&](const std::string& species, const std::string& type, const std::string& name,
                   const std::string& intercept, auto value) {
        csv += species + "," + type + "," + name + (sscp ? "," + intercept : "");
        for (int j = 0; j < kVariables; ++j) csv += "," + number_text(static_cast<double>(value(j)));
        csv += "\n";
    };
    // The rows of one matrix given its crossproducts about the means and their divisor.
    const bool divided = std::string(form.type) == "COV" || corr;
    auto matrix_rows = [&](const std::string& species, const auto& about_mean, long double divisor) {
        auto cov = [&](int i, int j) { return about_mean[i][j] / divisor; };
        if (corr) row(species, species.empty() ? "PSTD" : "STD", "", "", [&](int j) { return std::sqrt(cov(j, j)); });
        for (int i = 0; i < kVariables; ++i) {
            row(species, form.matrix, kVariableNames[i], "", [&](int j) {
                if (corr) return cov(i, j) / std::sqrt(cov(i, i) * cov(j, j));
                return divided ? cov(i, j) : about_mean[i][j];
            });
        }
    };
    long double pooled[kVariables][kVariables] = {};
    double n = 0;
    for (const ClassStatistics& c : classes) {
        n += c.n;
        for (int i = 0; i < kVariables; ++i) {
            for (int j = 0; j < kVariables; ++j) pooled[i][j] += c.about_mean[i][j];
        }
        row(c.species, "N", "", "", [&](int) { return c.n; });
        if (sscp) {
            row(c.species, "SSCP", "Intercept", number_text(c.n), [&](int j) { return c.sum[j]; });
            for (int i = 0; i < kVariables; ++i)
                row(c.species, "SSCP", kVariableNames[i], number_text(static_cast<double>(c.sum[i])),
                    [&](int j) { return c.about_zero[i][j]; });
            continue;
        }
        row(c.species, "MEAN", "", "", [&](int j) { return c.mean[j]; });
        if (!pooled_only(form)) matrix_rows(c.species, c.about_mean, c.n - 1);
    }
    if (pooled_only(form)) matrix_rows("", pooled, n - static_cast<double>(classes.size()));
    return csv;
}

// What a step on the moved data (raw or statistics) gives: its return code and messages, the
// test data's posteriors, the STDMEAN and PSTDMEAN rows of OUTSTAT= and the two tables of
// standardized class means.
struct StatisticsOutputs {
    Outputs outputs;
    std::vector<std::vector<std::string>> std_mean_rows;  // _TYPE_, Species, then the values
    std::vector<zol::Table> std_mean_tables;
};

class StatisticsSweep : public UnitsSweep {
protected:
    StatisticsOutputs run_on(const std::string& data, const std::string& pool) {
        const std::string program = "proc taxomap data=" + data + " pool=" + pool +
                                    " testdata=test testout=to outstat=os stdmean short; class Species; " +
                                    kVarStatement + " run;";
        std::filesystem::remove(dir_ + "/to.csv");
        std::filesystem::remove(dir_ + "/os.csv");
        t_->clear_log();
        clear_recorder();
        StatisticsOutputs out;
        out.outputs.return_code = run(program).return_code;
        for (const std::string& line : t_->log()) {
            const size_t colon = line.find(':');
            if (line.starts_with("NOTE ") || line.starts_with("WARNING ") || line.starts_with("ERROR "))
                out.outputs.messages.push_back(line.substr(0, colon));
        }
        if (out.outputs.return_code != 0) return out;
        out.outputs.sets.emplace("to", Csv(read_text(dir_ + "/to.csv")));
        const Csv os(read_text(dir_ + "/os.csv"));
        for (size_t i = 0; i < os.rows.size(); ++i) {
            const std::string type = os.cell(i, "_TYPE_");
            if (type != "STDMEAN" && type != "PSTDMEAN") continue;
            std::vector<std::string> r = {type, os.cell(i, "Species")};
            for (const char* name : kVariableNames) r.push_back(os.cell(i, name));
            out.std_mean_rows.push_back(r);
        }
        for (const char* name : {"TStdMeans", "PStdMeans"}) out.std_mean_tables.push_back(rec().table(name));
        return out;
    }
};

// The standardized class means of `got` against `want`: OUTSTAT= rows and table cells to
// `tolerance` (they are of the order of 1).
void expect_same_std_means(const StatisticsOutputs& got, const StatisticsOutputs& want, double tolerance) {
    ASSERT_EQ(got.std_mean_rows.size(), want.std_mean_rows.size());
    Mismatches rows("STDMEAN and PSTDMEAN rows");
    for (size_t r = 0; r < want.std_mean_rows.size(); ++r) {
        const auto& g = got.std_mean_rows[r];
        const auto& w = want.std_mean_rows[r];
        if (g[0] != w[0] || g[1] != w[1]) rows.add(r, "_TYPE_ Species", g[0] + " " + g[1] + " against " + w[0] + " " + w[1]);
        for (size_t j = 2; j < w.size(); ++j) {
            const double a = number(g[j]), b = number(w[j]);
            if (!(std::fabs(a - b) <= tolerance)) rows.add(r, kVariableNames[j - 2], pair_text(a, b));
        }
    }
    ASSERT_EQ(got.std_mean_tables.size(), want.std_mean_tables.size());
    for (size_t t = 0; t < want.std_mean_tables.size(); ++t) {
        const zol::Table& g = got.std_mean_tables[t];
        const zol::Table& w = want.std_mean_tables[t];
        ASSERT_EQ(g.rows.size(), w.rows.size()) << w.name;
        Mismatches cells(w.name);
        for (size_t r = 0; r < w.rows.size(); ++r) {
            ASSERT_EQ(g.rows[r].size(), w.rows[r].size()) << w.name;
            for (size_t c = 0; c < w.rows[r].size(); ++c) {
                if (!w.rows[r][c].is_number()) continue;
                const double a = g.rows[r][c].number, b = w.rows[r][c].number;
                if (!(std::fabs(a - b) <= tolerance)) cells.add(r, std::to_string(c), pair_text(a, b));
            }
        }
    }
}

// Each statistics form of iris moved and scaled against the raw data in the same units. The
// tolerance is what the statistics data set keeps of the data. Its MEAN rows hold the class
// means to a rounding of 2^-53 |shift|: against deviations of 0.1 |scale| (the smallest class
// deviation of iris), 2^-53 |shift| / (0.1 |scale|), about 1e-9 at a shift of 1e6. An SSCP's
// correction to the class means loses 2^-53 shift^2 / variance (the smallest variance 0.011
// scale^2), so SSCP is taken only where that is below 1e-8. The tolerance is 1e-9 plus 10
// times these losses (the standardized means come within one of them, the posteriors within
// less).
TEST_F(StatisticsSweep, StatisticsOfMovedAndScaledDataGiveWhatTheDataGive) {
    constexpr double kUnitRounding = 0x1p-53;
    constexpr double kSmallestDeviation = 0.1, kSmallestVariance = 0.011;
    const struct {
        double scale, shift;
    } cases[] = {{1, 0}, {1, 4e5}, {1, -1e6}, {1, 1e8}, {1e-7, 0.1}, {1e12, -1e18}, {1, 500}, {1e-100, 5e-98}, {1e100, 3e102}};
    for (const auto& c : cases) {
        const double relative_shift = std::fabs(c.shift / c.scale);
        const double sscp_loss = kUnitRounding * relative_shift * relative_shift / kSmallestVariance;
        const double mean_loss = kUnitRounding * relative_shift / kSmallestDeviation;
        write_data("raw", moved_data(flowers_, c.scale, c.shift));
        write_data("test", moved_data(flowers_, c.scale, c.shift));
        const std::vector<ClassStatistics> classes = class_statistics(flowers_, c.scale, c.shift);
        for (const char* pool : {"yes", "no"}) {
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << " shift " << c.shift << " pool=" << pool);
            const StatisticsOutputs want = run_on("raw", pool);
            ASSERT_EQ(want.outputs.return_code, 0) << log();
            for (const FormInfo& form : kForms) {
                const bool sscp = form.form == StatisticsForm::kSscp;
                if ((sscp && sscp_loss >= 1e-8) || (pooled_only(form) && std::string(pool) == "no")) continue;
                SCOPED_TRACE(std::string(form.type) + " with " + form.matrix + " rows");
                write_data("st", statistics_data(classes, form));
                std::ofstream(dir_ + "/st.csv-metadata.json") << statistics_sidecar(form.type);
                const StatisticsOutputs got = run_on("st", pool);
                const double tolerance = 1e-9 + 10 * (mean_loss + (sscp ? sscp_loss : 0.0));
                EXPECT_EQ(got.outputs.return_code, 0) << log();
                EXPECT_EQ(got.outputs.messages, want.outputs.messages) << log();
                if (got.outputs.return_code != 0) continue;
                expect_same_posteriors("to", got.outputs.sets.at("to"), want.outputs.sets.at("to"), true, tolerance);
                expect_same_std_means(got, want, tolerance);
            }
        }
    }
}

}  // namespace
}  // namespace classify_program
