// Canonical analysis, the multivariate tests and the univariate ANOVA through whole programs
// (the main routine in a test host, tables through the recorder, OUTSTAT= and OUT= read
// back), against tests/reference/canonical_reference.R: iris with CANONICAL MANOVA ANOVA, the
// NCAN=, CANPREFIX= and SHORT forms, BY groups of four classes, and the edge cases of the
// coefficients and the ANOVA rows; then the failure paths of the steps one at a time.
//
// Canonical variables have no sign of their own: one sign per variable, taken from the raw
// coefficients against R's, is applied to every signed output of that variable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/canonical.h"
#include "analysis/cov_tables.h"
#include "analysis_fixture.h"
#include "host/bridges.h"
#include "prob/mvt_tables.h"
#include "driver/phases.h"
#include "zol/output_component.h"

namespace analysis_test {
namespace {

constexpr double kTol = 1e-10;
constexpr double kNearZero = 1e-2;  // with kTol: entries below it are held to 1e-12 absolute
constexpr const char* kVarStatement = "var SepalLength SepalWidth PetalLength PetalWidth;";
const char* const kOutstatTypes[] = {"CANCORR", "STRUCTUR", "BSTRUCT", "PSTRUCT", "SCORE", "PSCORE", "RAWSCORE"};

bool is_infinite_mark(double x) { return std::bit_cast<uint64_t>(x) == 0xFFFFB60000000000ull; }

std::string can(int i) { return "Can" + std::to_string(i + 1); }

class CanonicalProgram : public ::testing::Test {
protected:
    CanonicalProgram() : t_(std::make_unique<zol::test::TestHost>()) {
        char name[] = "/tmp/zol-canonical-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_->host().assign_library("WORK", dir_);
        copy_data("examples/iris.csv", dir_, "iris");
        copy_data("tests/reference/canonical/by4_data.csv", dir_, "by4");
        t_->load_module();
    }
    ~CanonicalProgram() override { std::filesystem::remove_all(dir_); }

    // Runs one step; the recorder holds its tables alone.
    zol::StepResult run(const std::string& program) {
        t_->host().find<zol::Output>()->recorder().clear();
        return t_->run_main(program);
    }
    const zol::Recorder& recorder() { return t_->host().find<zol::Output>()->recorder(); }
    std::vector<std::map<std::string, std::string>> data_set(const std::string& member) {
        return read_rows(dir_ + "/" + member + ".csv");
    }
    // iris with extra columns: Const (1 everywhere) and Step (the class number, constant
    // within each class).
    void write_iris_extra() {
        std::ifstream in(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv");
        std::ofstream out(dir_ + "/extra.csv");
        std::string line;
        std::getline(in, line);
        out << line << ",Const,Step\n";
        while (std::getline(in, line)) {
            int step = 3;
            if (line.find("setosa") != std::string::npos) step = 1;
            if (line.find("versicolor") != std::string::npos) step = 2;
            out << line << ",1," << step << "\n";
        }
    }

    std::unique_ptr<zol::test::TestHost> t_;
    std::string dir_;
};

// One sign per canonical variable: that of the raw coefficients against R's.
std::vector<double> signs(const zol::Table& rcoef, const Reference& ref, const std::string& prefix, int k) {
    std::vector<double> s;
    for (int i = 0; i < k; ++i) {
        double dot = 0;
        for (int j = 0; j < kVars; ++j)
            dot += rcoef.number(static_cast<size_t>(j), can(i)) * ref.at(prefix + "rcoef", j, i);
        s.push_back(dot < 0 ? -1.0 : 1.0);
    }
    return s;
}

// A variable-by-canonical-variable table against R's p x k matrix `name`, signed.
void expect_variable_table(const zol::Table& table, const Reference& ref, const std::string& name,
                           const std::vector<double>& sign) {
    const int k = static_cast<int>(sign.size());
    ASSERT_EQ(table.rows.size(), static_cast<size_t>(kVars)) << table.name;
    ASSERT_EQ(table.columns.size(), static_cast<size_t>(1 + k)) << table.name;
    for (int j = 0; j < kVars; ++j) {
        EXPECT_EQ(table.text(static_cast<size_t>(j), "Row"), kVarNames[j]);
        for (int i = 0; i < k; ++i) {
            EXPECT_LT(rel_err(table.number(static_cast<size_t>(j), can(i)), sign[i] * ref.at(name, j, i), kNearZero),
                      kTol)
                << table.name << " (" << j << "," << i << ")";
        }
    }
}

// The canonical results of one group: CanCorr and MultStat tables, structures, coefficients,
// class means; `prefix` selects the group in the reference ("" or "g1.").
std::vector<double> expect_canonical_tables(const zol::Recorder& rec, size_t group, const Reference& ref,
                                            const std::string& prefix, int k, int classes) {
    const zol::Table& canon = rec.table("CanCorr", group);
    EXPECT_EQ(canon.rows.size(), static_cast<size_t>(k));
    const char* columns[] = {"CanCorr", "AdjCanCorr", "StdErr", "SquCanCorr", "Eigenvalue", "Proportion",
                             "Cumulative", "LikelihoodRatio", "FValue", "NumDF", "DenDF", "ProbF"};
    for (int i = 0; i < k; ++i) {
        EXPECT_LT(rel_err(canon.number(static_cast<size_t>(i), "CanCorr"), ref.at(prefix + "cancorr", i)), kTol);
        for (const char* c : columns) {
            EXPECT_LT(rel_err(canon.number(static_cast<size_t>(i), c), ref.at(prefix + "canon." + c, i), 1e-300), kTol)
                << c << " " << i;
        }
        if (i + 1 < k) {
            EXPECT_LT(
                rel_err(canon.number(static_cast<size_t>(i), "Difference"), ref.at(prefix + "canon.Difference", i)),
                kTol);
        }
    }
    const zol::Table& tests = rec.table("MultStat", group);
    const char* stats[] = {"Wilks", "Pillai", "Hotelling", "Roy"};
    for (size_t s = 0; s < 4; ++s) {
        const std::string base = prefix + "multstat." + stats[s] + ".";
        EXPECT_LT(rel_err(tests.number(s, "Value"), ref.at(base + "value")), kTol) << stats[s];
        EXPECT_LT(rel_err(tests.number(s, "FValue"), ref.at(base + "F")), kTol) << stats[s];
        EXPECT_EQ(tests.number(s, "NumDF"), ref.at(base + "NumDF")) << stats[s];
        EXPECT_LT(rel_err(tests.number(s, "DenDF"), ref.at(base + "DenDF")), kTol) << stats[s];
        EXPECT_LT(rel_err(tests.number(s, "ProbF"), ref.at(base + "ProbF")), kTol) << stats[s];
    }
    const std::vector<double> sign = signs(rec.table("RCoef", group), ref, prefix, k);
    expect_variable_table(rec.table("RCoef", group), ref, prefix + "rcoef", sign);
    expect_variable_table(rec.table("TCoef", group), ref, prefix + "tcoef", sign);
    expect_variable_table(rec.table("PCoef", group), ref, prefix + "pcoef", sign);
    expect_variable_table(rec.table("TStruc", group), ref, prefix + "tstruc", sign);
    expect_variable_table(rec.table("BStruc", group), ref, prefix + "bstruc", sign);
    expect_variable_table(rec.table("PStruc", group), ref, prefix + "pstruc", sign);
    const zol::Table& means = rec.table("CanonicalMeans", group);
    EXPECT_EQ(means.rows.size(), static_cast<size_t>(classes));
    for (int c = 0; c < classes; ++c) {
        for (int i = 0; i < k; ++i) {
            EXPECT_LT(rel_err(means.number(static_cast<size_t>(c), can(i)), sign[i] * ref.at(prefix + "canmeans", c, i),
                              kNearZero),
                      kTol);
        }
    }
    return sign;
}

// The canonical OUTSTAT= rows of a group, in order, against R: k rows of each type, then k per
// class of CANMEAN.
void expect_outstat_rows(const std::vector<OutstatRow>& all, const Reference& ref, const std::string& prefix,
                         const std::vector<double>& sign, int classes) {
    std::vector<OutstatRow> rows;
    for (const OutstatRow& r : all) {
        for (const char* type : kOutstatTypes) {
            if (r.type == type) rows.push_back(r);
        }
        if (r.type == "CANMEAN") rows.push_back(r);
    }
    const int k = static_cast<int>(sign.size());
    ASSERT_EQ(rows.size(), static_cast<size_t>(7 * k + classes * k));
    const char* names[] = {"", "tstruc", "bstruc", "pstruc", "tcoef", "pcoef", "rcoef"};
    for (int t = 0; t < 7; ++t) {
        for (int i = 0; i < k; ++i) {
            const OutstatRow& r = rows[static_cast<size_t>(t * k + i)];
            EXPECT_EQ(r.type, kOutstatTypes[t]);
            EXPECT_EQ(r.name, can(i));
            EXPECT_EQ(r.cls, "");
            for (int j = 0; j < kVars; ++j) {
                const double want = t == 0 ? ref.at(prefix + "cancorr", i) : sign[i] * ref.at(prefix + names[t], j, i);
                EXPECT_LT(rel_err(r.values[j], want, kNearZero), kTol) << r.type << " " << r.name << " " << j;
            }
        }
    }
    for (int c = 0; c < classes; ++c) {
        for (int i = 0; i < k; ++i) {
            const OutstatRow& r = rows[static_cast<size_t>(7 * k + c * k + i)];
            EXPECT_EQ(r.type, "CANMEAN");
            EXPECT_EQ(r.name, can(i));
            EXPECT_NE(r.cls, "");
            for (int j = 0; j < kVars; ++j) {
                EXPECT_LT(rel_err(r.values[j], sign[i] * ref.at(prefix + "canmeans", c, i), kNearZero), kTol);
            }
        }
    }
}

// The canonical scores of OUT= rows [first, first + n): (x - mean) RCoef for the kept
// variables, missing for the others up to `ncan`.
void expect_scores(const std::vector<std::map<std::string, std::string>>& out, size_t first, size_t n,
                   const Reference& ref, const std::string& prefix, const std::vector<double>& sign, int ncan) {
    ASSERT_GE(out.size(), first + n);
    for (size_t o = 0; o < n; ++o) {
        const auto& row = out[first + o];
        for (int i = 0; i < ncan; ++i) {
            const double got = number_of(row.at(can(i)));
            if (i < static_cast<int>(sign.size())) {
                EXPECT_LT(rel_err(got, sign[i] * ref.at(prefix + "scores", static_cast<int>(o), i), kNearZero), kTol)
                    << "observation " << o << " " << can(i);
            } else {
                EXPECT_TRUE(std::isnan(got)) << "observation " << o << " " << can(i);
            }
        }
    }
}

TEST_F(CanonicalProgram, IrisWithCanonicalManovaAndAnovaAgainstR) {
    const Reference ref("iris", "canonical");
    const zol::StepResult r = run(std::string("proc taxomap data=iris canonical manova anova outstat=stat out=scored; "
                                              "class Species; ") +
                                  kVarStatement + " run;");
    EXPECT_EQ(r.return_code, 0) << t_->log_text();
    const zol::Recorder& rec = recorder();
    const std::vector<double> sign = expect_canonical_tables(rec, 0, ref, "", 2, kClasses);

    // The numbers other programs print: R's summary.manova, and its Hotelling-Lawley trace
    // (its F is the Pillai-Samson form, McKeon's here).
    const zol::Table& tests = rec.table("MultStat");
    EXPECT_LT(rel_err(tests.number(0, "Value"), 0.02343863), 1e-6);
    EXPECT_LT(rel_err(tests.number(0, "FValue"), ref.at("Wilks.F")), kTol);
    EXPECT_EQ(tests.number(0, "DenDF"), 288);
    EXPECT_LT(rel_err(tests.number(1, "FValue"), ref.at("Pillai.F")), kTol);
    EXPECT_EQ(tests.number(1, "DenDF"), 290);
    EXPECT_LT(rel_err(tests.number(2, "Value"), ref.at("hl.pillai_samson.value")), kTol);
    EXPECT_NEAR(tests.number(2, "FValue"), 582.197, 1e-3);
    EXPECT_NEAR(tests.number(2, "DenDF"), 203.40, 1e-2);
    EXPECT_LT(rel_err(tests.number(3, "FValue"), ref.at("Roy.F")), kTol);
    EXPECT_EQ(tests.number(3, "NumDF"), 4);
    EXPECT_EQ(tests.number(3, "DenDF"), 145);
    EXPECT_EQ(tests.property("dyn_head2")->value.text, "S=2    M=0.5    N=71");

    // ANOVA against lm.
    const zol::Table& anova = rec.table("ANOVA");
    ASSERT_EQ(anova.rows.size(), static_cast<size_t>(kVars));
    for (int j = 0; j < kVars; ++j) {
        const size_t row = static_cast<size_t>(j);
        const std::string n = std::to_string(j);
        EXPECT_EQ(anova.text(row, "Variable"), kVarNames[j]);
        EXPECT_LT(rel_err(anova.number(row, "TotalStdDev"), ref.at("anova.TotalStdDev", j)), kTol);
        EXPECT_LT(rel_err(anova.number(row, "PooledStdDev"), ref.at("anova.PooledStdDev." + n)), kTol);
        EXPECT_LT(rel_err(anova.number(row, "BetweenStdDev"), ref.at("anova.BetweenStdDev", j)), kTol);
        EXPECT_LT(rel_err(anova.number(row, "RSquare"), ref.at("anova.RSquare." + n)), kTol);
        EXPECT_LT(rel_err(anova.number(row, "RSquareRatio"), ref.at("anova.RSquareRatio", j)), kTol);
        EXPECT_LT(rel_err(anova.number(row, "FValue"), ref.at("anova.F." + n)), kTol);
        EXPECT_LT(rel_err(anova.number(row, "ProbF"), ref.at("anova.ProbF." + n)), kTol);
        EXPECT_EQ(anova.number(row, "DF"), ref.at("anova.DF." + n));
        EXPECT_EQ(anova.number(row, "ErrorDF"), ref.at("anova.ErrorDF." + n));
    }
    const zol::Table& averages = rec.table("AveRSquare");
    EXPECT_LT(rel_err(averages.number(0, "Average"), ref.at("anova.average")), kTol);
    EXPECT_LT(rel_err(averages.number(1, "Average"), ref.at("anova.weighted")), kTol);

    expect_outstat_rows(read_outstat(dir_ + "/stat.csv"), ref, "", sign, kClasses);
    // Without NCAN=, OUT= has a score per variable; those beyond the two kept are missing.
    expect_scores(data_set("scored"), 0, 150, ref, "", sign, kVars);
}

// Data sets of statistics (R's, of the same iris) give the canonical results of the raw data:
// their class means are not centred, so the total canonical means come off.
TEST_F(CanonicalProgram, DataSetsOfStatisticsGiveTheResultsOfTheRawData) {
    const Reference ref("iris", "canonical");
    for (const char* type : {"cov", "corr", "csscp", "sscp"}) {
        SCOPED_TRACE(type);
        const std::string member = std::string("iris_") + type;
        const std::string from = "tests/reference/type_data/" + member + ".csv";
        copy_data(from, dir_, member);
        std::filesystem::copy_file(std::string(ZOL_SOURCE_DIR) + "/" + from + "-metadata.json",
                                   dir_ + "/" + member + ".csv-metadata.json",
                                   std::filesystem::copy_options::overwrite_existing);
        const zol::StepResult r = run("proc taxomap data=" + member +
                                      " canonical manova outstat=stat; class Species; " + kVarStatement + " run;");
        EXPECT_EQ(r.return_code, 0) << t_->log_text();
        const std::vector<double> sign = expect_canonical_tables(recorder(), 0, ref, "", 2, kClasses);
        expect_outstat_rows(read_outstat(dir_ + "/stat.csv"), ref, "", sign, kClasses);
    }
}

TEST_F(CanonicalProgram, TheNcanCanprefixAndShortForms) {
    const Reference ref("iris", "canonical");
    struct Case {
        const char* options;
        int ncan;          // canonical variables of OUT=
        int kept;          // those with scores, columns of the tables, rows of each OUTSTAT= type
        bool matrices;     // the structure, coefficient and means tables are printed
        const char* name;  // of the first canonical variable
    };
    const Case cases[] = {
        {"ncan=0", 0, 0, false, ""},  {"ncan=1", 1, 1, true, "Can1"}, {"ncan=3", 3, 2, true, "Can1"},
        {"ncan=2 canprefix=Dim", 2, 2, true, "Dim1"}, {"short", 4, 2, false, "Can1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const zol::StepResult r = run(std::string("proc taxomap data=iris canonical outstat=stat out=scored ") +
                                      c.options + "; class Species; " + kVarStatement + " run;");
        EXPECT_EQ(r.return_code, 0) << t_->log_text();
        const zol::Recorder& rec = recorder();
        EXPECT_EQ(rec.table("CanCorr").rows.size(), 2u);  // always both correlations
        EXPECT_EQ(rec.count("MultStat"), 0u);
        for (const char* table : {"TStruc", "BStruc", "PStruc", "TCoef", "PCoef", "RCoef", "CanonicalMeans"}) {
            EXPECT_EQ(rec.count(table), c.matrices ? 1u : 0u) << table;
        }
        if (c.matrices) {
            EXPECT_EQ(rec.table("RCoef").columns.size(), static_cast<size_t>(1 + c.kept));
        }
        int rows_per_type = 0;
        for (const OutstatRow& o : read_outstat(dir_ + "/stat.csv")) {
            if (o.type == "RAWSCORE") {
                ++rows_per_type;
                EXPECT_EQ(o.name.substr(0, 3), std::string(c.name).substr(0, 3));
            }
        }
        EXPECT_EQ(rows_per_type, c.kept);
        const auto out = data_set("scored");
        ASSERT_EQ(out.size(), 150u);
        const std::string prefix = std::string(c.name).empty() ? "Can" : std::string(c.name).substr(0, 3);
        for (int i = 0; i < kVars; ++i) {
            const std::string name = prefix + std::to_string(i + 1);
            EXPECT_EQ(out[0].count(name), i < c.ncan ? 1u : 0u) << name;
            if (i < c.ncan) {
                EXPECT_EQ(std::isnan(number_of(out[0].at(name))), i >= c.kept) << name;
            }
        }
        for (int i = 0; i < c.kept; ++i) {
            const std::string name = prefix + std::to_string(i + 1);
            const double sign = number_of(out[0].at(name)) * ref.at("scores", 0, i) < 0 ? -1.0 : 1.0;
            for (size_t o = 0; o < out.size(); ++o) {
                const double want = sign * ref.at("scores", static_cast<int>(o), i);
                EXPECT_LT(rel_err(number_of(out[o].at(name)), want, kNearZero), kTol) << name << " " << o;
            }
        }
    }
}

TEST_F(CanonicalProgram, ByGroupsOfFourClassesGiveTheirOwnResults) {
    const Reference ref("by4", "canonical");
    const zol::StepResult r = run(std::string("proc taxomap data=by4 canonical manova outstat=stat out=scored; "
                                              "class Class; by g; ") +
                                  kVarStatement + " run;");
    EXPECT_EQ(r.return_code, 0) << t_->log_text();
    const zol::Recorder& rec = recorder();
    const std::vector<OutstatRow> all = read_outstat(dir_ + "/stat.csv", "Class");
    const auto out = data_set("scored");
    ASSERT_EQ(out.size(), 300u);
    for (size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE("group " + std::to_string(g + 1));
        const std::string prefix = "g" + std::to_string(g + 1) + ".";
        const std::vector<double> sign = expect_canonical_tables(rec, g, ref, prefix, 3, 4);
        std::vector<OutstatRow> rows(all.begin() + static_cast<ptrdiff_t>(all.size() / 2 * g),
                                     all.begin() + static_cast<ptrdiff_t>(all.size() / 2 * (g + 1)));
        expect_outstat_rows(rows, ref, prefix, sign, 4);
        expect_scores(out, 150 * g, 150, ref, prefix, sign, kVars);
    }
}

TEST_F(CanonicalProgram, ASquaredCorrelationOfOneAConstantVariableAndTheirAnovaRows) {
    write_iris_extra();
    const zol::StepResult r = run(std::string("proc taxomap data=extra canonical anova outstat=stat; class Species; ") +
                                  "var SepalLength SepalWidth PetalLength PetalWidth Const Step; run;");
    EXPECT_LT(r.return_code, 8) << t_->log_text();
    const zol::Recorder& rec = recorder();
    // Step separates the classes without error: a squared canonical correlation of 1, stored
    // as exactly 1; its coefficients stay finite.
    const zol::Table& canon = rec.table("CanCorr");
    EXPECT_EQ(canon.number(0, "SquCanCorr"), 1.0);
    EXPECT_TRUE(is_infinite_mark(canon.number(0, "Eigenvalue")));
    const zol::Table& rcoef = rec.table("RCoef");
    for (size_t j = 0; j < 6; ++j) EXPECT_TRUE(std::isfinite(rcoef.number(j, "Can1"))) << j;
    for (const auto& row : data_set("stat")) {
        if (row.at("_TYPE_") == "CANCORR" && row.at("_NAME_") == "Can1") {
            EXPECT_EQ(number_of(row.at("Step")), 1.0);
        }
    }
    // Const has no spread: total-standardized coefficient 0. Step has none within classes:
    // pooled structure 0.
    const zol::Table& tcoef = rec.table("TCoef");
    const zol::Table& pstruc = rec.table("PStruc");
    for (const char* c : {"Can1", "Can2"}) {
        EXPECT_EQ(tcoef.number(4, c), 0.0);
        EXPECT_EQ(pstruc.number(5, c), 0.0);
    }
    // ANOVA: Const's row has no ratio, F or probability, and is left out of the averages; Step
    // has an R-square of 1, no finite ratio or F, and ProbF -1.
    const zol::Table& anova = rec.table("ANOVA");
    EXPECT_TRUE(std::isnan(anova.number(4, "RSquare")));
    for (const char* c : {"RSquareRatio", "FValue", "ProbF"}) EXPECT_EQ(anova.cell(4, c).missing(), '.') << c;
    EXPECT_EQ(anova.number(5, "RSquare"), 1.0);
    EXPECT_TRUE(is_infinite_mark(anova.number(5, "RSquareRatio")));
    EXPECT_TRUE(is_infinite_mark(anova.number(5, "FValue")));
    EXPECT_EQ(anova.number(5, "ProbF"), -1.0);
    double sum = 0, variances = 0, weighted = 0;
    for (size_t j = 0; j < 6; ++j) {
        if (j == 4) continue;
        const double r2 = anova.number(j, "RSquare"), s = anova.number(j, "TotalStdDev");
        sum += r2;
        variances += s * s;
        weighted += r2 * s * s;
    }
    EXPECT_LT(rel_err(rec.table("AveRSquare").number(0, "Average"), sum / 5), 1e-14);
    EXPECT_LT(rel_err(rec.table("AveRSquare").number(1, "Average"), weighted / variances), 1e-14);
}

TEST_F(CanonicalProgram, NoCanonicalVariableFromTheDirectionsOfADeficiency) {
    write_iris_extra();
    // Two variables, one constant: one direction is left, fewer than the classes less one.
    const zol::StepResult r = run("proc taxomap data=extra canonical out=scored outstat=stat; class Species; "
                                  "var SepalLength Const; run;");
    EXPECT_LT(r.return_code, 8) << t_->log_text();
    const zol::Recorder& rec = recorder();
    EXPECT_EQ(rec.table("RCoef").columns.size(), 2u);  // Row and Can1
    const auto out = data_set("scored");
    ASSERT_EQ(out.size(), 150u);
    for (const auto& row : out) {
        EXPECT_FALSE(std::isnan(number_of(row.at("Can1"))));
        EXPECT_TRUE(std::isnan(number_of(row.at("Can2"))));
    }
    int rawscore = 0;
    for (const auto& row : data_set("stat")) rawscore += row.at("_TYPE_") == "RAWSCORE";
    EXPECT_EQ(rawscore, 1);
}

TEST_F(CanonicalProgram, NoprintWritesTheRowsAndPrintsNothing) {
    const zol::StepResult r =
        run(std::string("proc taxomap data=iris canonical noprint outstat=stat; class Species; ") + kVarStatement +
            " run;");
    EXPECT_EQ(r.return_code, 0) << t_->log_text();
    EXPECT_TRUE(recorder().tables().empty());
    int canonical = 0;
    for (const OutstatRow& o : read_outstat(dir_ + "/stat.csv"))
        canonical += o.type == "RAWSCORE" || o.type == "CANMEAN";
    EXPECT_EQ(canonical, 2 + 3 * 2);
}

TEST_F(CanonicalProgram, ManovaWithoutAnovaEndsTheHeadingFirst) {
    for (const char* options : {"manova", "manova anova"}) {
        SCOPED_TRACE(options);
        run(std::string("proc taxomap data=iris ") + options + "; class Species; " + kVarStatement + " run;");
        const std::vector<zol::MethodCall>& calls = recorder().calls();
        size_t create = calls.size();
        for (size_t i = 0; i < calls.size(); ++i) {
            const zol::Attribute* name = calls[i].attribute(138);
            if (calls[i].method == 147 && name != nullptr && name->value.text == "MultStat") create = i;
        }
        ASSERT_LT(create, calls.size());
        ASSERT_GT(create, 0u);
        // Without ANOVA the call before the table is the end of the heading; with it, the
        // output of the AveRSquare table.
        EXPECT_EQ(calls[create - 1].method == 435, std::string(options) == "manova");
    }
}

// ---- failure paths of the steps, in the statistics fixture ----

class CanonicalSteps : public StatsTest {
protected:
    // What the option and set-up phases and the covariance step leave for the canonical steps
    // of one iris group: coefficient space, two kept canonical variables and their names.
    void canonical_setup() {
        ClassifyState& c = cs();
        c.canon_raw_coef = coefficients_.data();
        c.ncan = kVars;
        c.ncan_kept = 2;
        c.canon_names = names_.data();
        c.canon_name_len = 4;
        txm_cov_tables(nullptr, nullptr, 1);
    }

private:
    std::vector<double> coefficients_ = std::vector<double>(kVars * kVars);
    std::vector<char> names_ = std::vector<char>(32 * kVars, ' ');
};

TEST_F(CanonicalSteps, AFailedAllocationOfATableEndsTheGroupWith116AndNoHalfTable) {
    struct Case {
        const char* what;
        uint64_t nth;       // allocation failed after txm_canonical_eigen
        bool manova;        // the step run: txm_manova_table, else txm_canonical_tables
        const char* table;  // a table that must not be there
    };
    const Case cases[] = {
        {"the MANOVA result", 1, true, "MultStat"},
        {"the MANOVA label buffer", 2, true, "MultStat"},
        {"the canonical rows", 1, false, "CanCorr"},
        {"the canonical work arrays", 2, false, "TStruc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t result = -1;
        const zol::StepResult r = run(Group{}, [&] {
            canonical_setup();
            ASSERT_EQ(txm_canonical_eigen(), 0);
            host().fail_nth_allocation(c.nth);
            result = c.manova ? txm_manova_table() : txm_canonical_tables();
        });
        EXPECT_FALSE(r.stopped);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ps().return_code, 116);
        EXPECT_EQ(recorder().find(c.table), nullptr);
    }
}

TEST_F(CanonicalSteps, AFailedEigenAnalysisEndsTheGroupWith112) {
    int32_t result = -1;
    const zol::StepResult r = run(Group{}, [&] {
        canonical_setup();
        // A missing value in the between matrix defeats the solver.
        std::vector<double> between = packed(ps().bsscp_matrix);
        between[7] = std::nan("");  // element (3, 1)
        set_packed(ps().bsscp_matrix, between);
        result = txm_canonical_eigen();
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ps().return_code, 112);
    EXPECT_EQ(messages(356).size(), 1u);
}

TEST_F(CanonicalSteps, TheCanonicalPoolCannotBeHad) {
    int32_t result = -1;
    const zol::StepResult r = run(Group{}, [&] {
        canonical_setup();
        host().fail_nth_allocation(1);
        result = txm_canonical_eigen();
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ps().return_code, 116);
}

// ---- the shared tables' headings, flags and special cells ----

TEST_F(CanonicalSteps, TheMultivariateTableHeadingsAndFlagsFollowSAndTheExactFlag) {
    struct Case {
        int32_t q;      // s = min(q, 4)
        int32_t exact;
        int32_t heading;
        const char* head1;  // "" when no first heading
        int p1flag, p2flag, required;
    };
    const Case cases[] = {
        {1, 0, 1, "Statistic and F Approximation", 0, 0, 3},
        {2, 0, 1, "Statistics and F Approximations", 1, 1, 6},
        {3, 0, 1, "Statistics and F Approximations", 1, 0, 5},
        {2, 1, 1, "Statistics with Exact P-Values", 0, 0, 6},
        {3, 0, 0, "", 1, 0, 5},
    };
    const double lambda[] = {0.6, 0.3, 0.1, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE("q=" + std::to_string(c.q) + " exact=" + std::to_string(c.exact));
        run(Group{}, [&] {
            int32_t error = 0;
            MultStatResult* r = mvt_multstat_compute(lambda, 4, 40, c.q, 0, &error, 0);
            ASSERT_NE(r, nullptr);
            r->stat[kMvtPillai].prob_f = -1.0;  // a failed F tail
            r->second[kMvtRoy].p_value = -2.0;
            EXPECT_EQ(mvt_multstat_print(r, c.heading, ps().output_object, nullptr, c.exact), 0);
            mvt_multstat_free(r);
        });
        const zol::Table& t = recorder().table("MultStat", recorder().count("MultStat") - 1);  // this run's
        EXPECT_EQ(t.template_path, "common.MultStat");
        EXPECT_EQ(t.property("dyn_head1")->value.text, c.head1);
        EXPECT_EQ(t.property("p1flag")->integer(), c.p1flag);
        EXPECT_EQ(t.property("p2flag")->integer(), c.p2flag);
        EXPECT_EQ(t.property("Required")->integer(), c.required);
        EXPECT_EQ(t.property("exact")->integer(), c.exact);
        EXPECT_EQ(t.property("approx")->integer(), 1 - c.exact);
        ASSERT_EQ(t.rows.size(), 4u);
        EXPECT_EQ(t.text(0, "Statistic"), "Wilks' Lambda");
        EXPECT_EQ(t.text(3, "Statistic"), "Roy's Greatest Root");
        EXPECT_EQ(t.cell(1, "ProbF").missing(), '.');  // a negative p-value is shown missing
        EXPECT_EQ(t.cell(3, "PValue").missing(), '.');
    }
}

TEST_F(CanonicalSteps, ASingleCanonicalCorrelationCarriesItsNote) {
    const double lambda[] = {0.4, 0.0};
    for (int32_t q : {1, 2}) {
        run(Group{}, [&] { EXPECT_EQ(mvt_canon_table(2, lambda, 40, q, 0, ps().output_object, nullptr), 0); });
        const zol::Table& t = recorder().table("CanCorr", recorder().count("CanCorr") - 1);
        EXPECT_EQ(t.template_path, "common.Canon");
        EXPECT_EQ(t.rows.size(), static_cast<size_t>(q));
        EXPECT_EQ(t.notes.size(), q == 1 ? 1u : 0u);
        EXPECT_EQ(t.number(0, "Number"), 1);
    }
}

// Unsorted eigenvalues make the Hotelling-Lawley trace the only missing statistic: its exact
// p-value is then missing, and that alone is reported.
TEST_F(CanonicalSteps, AMissingExactHotellingLawleyPValueIsReported) {
    const double lambda[] = {0.5, 1.0, 0.2, 0.0};
    run(Group{}, [&] {
        int32_t error = 0;
        MultStatResult* r = mvt_multstat_compute(lambda, 4, 40, 3, 0, &error, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(std::isnan(r->stat[kMvtHotelling].value));
        EXPECT_FALSE(std::isnan(r->stat[kMvtRoy].value));
        EXPECT_TRUE(std::isnan(r->second[kMvtHotelling].p_value));
        mvt_multstat_free(r);
    });
    int reported = 0;
    for (const std::string& line : host().log()) reported += line.find("193-20:") != std::string::npos;
    EXPECT_EQ(reported, 1);
}

}  // namespace
}  // namespace analysis_test
