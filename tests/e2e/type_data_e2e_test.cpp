// DATA= of a TYPE through the zol command, against R (tests/reference/type_data_reference.R:
// posteriors of MASS lda and qda on the raw data, and the data sets of statistics it built by
// hand from the same data), on iris and on a fixture with two BY groups of unequal classes:
//   - round trips: OUTSTAT= of a raw run under POOL=YES, NO and TEST (TYPE LINEAR, QUAD,
//     MIXED) with equal, proportional and list priors (a zero prior among them) read back as
//     DATA= classifies the raw data as TESTDATA= as the raw run classified it (OUT=);
//   - TYPE=COV, CORR, CSSCP and SSCP data sets, with and without pooled rows, and pooled-only
//     COV and CORR sets, under POOL=YES, NO and TEST with equal and proportional priors;
//   - DISCAL sets (PLEQ, PLPR, NOEQ, NOPR; the pooled block before and after the classes);
//   - the example program that classifies iris_test.csv from a COV data set.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_util.h"

namespace {

const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/type_data";

// A raw data set of the reference and how the procedure names its parts.
struct RawData {
    const char* name;
    const char* raw;  // the raw data set: library EX is examples/, R the reference folder
    const char* class_var;
    const char* vars;
    bool by;
    std::vector<std::string> classes;
    const char* list_priors;              // the PRIORS statement of the list priors
    std::vector<const char*> test_method;  // by BY group: what POOL=TEST chooses (lda or qda)
};

const RawData kIris{"iris", "ex.iris", "Species", "SepalLength SepalWidth PetalLength PetalWidth", false,
                    {"setosa", "versicolor", "virginica"}, "priors 'setosa'=0.5 'versicolor'=0.5 'virginica'=0;",
                    {"qda"}};
const RawData kByGroups{"bygroups", "r.bygroups", "cls", "u v w", true, {"A", "B", "C"},
                        "priors 'A'=0.6 'B'=0 'C'=0.4;", {"lda", "qda"}};

// The statements after the PROC statement.
std::string statements(const RawData& d, const std::string& priors) {
    std::string s = std::string(" class ") + d.class_var + "; var " + d.vars + ";";
    if (d.by) s += " by g;";
    if (priors == "equal") s += " priors equal;";
    if (priors == "proportional") s += " priors proportional;";
    if (priors == "list") s += std::string(" ") + d.list_priors;
    return s + " run;\n";
}

// R's posteriors: (method, priors, obs) -> the posteriors in class order and the class.
struct Posterior {
    std::vector<double> post;
    std::string into;
};
using PosteriorKey = std::tuple<std::string, std::string, int>;

const std::map<PosteriorKey, Posterior>& r_posteriors(const RawData& d) {
    static std::map<std::string, std::map<PosteriorKey, Posterior>> cache;
    auto& m = cache[d.name];
    if (!m.empty()) return m;
    const e2e::Csv csv = e2e::Csv::parse(e2e::read_text(kReference + "/" + d.name + "_posteriors.csv"));
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        Posterior p;
        for (const std::string& c : d.classes) p.post.push_back(csv.number(i, "post." + c));
        p.into = csv.cell(i, "into");
        m[{csv.cell(i, "method"), csv.cell(i, "priors"), static_cast<int>(csv.number(i, "obs"))}] = p;
    }
    return m;
}

// The method of row i of an output data set of `d` under `pool` (YES, NO or TEST).
std::string method_of(const RawData& d, const e2e::Csv& out, size_t i, const std::string& pool) {
    if (pool == "yes") return "lda";
    if (pool == "no") return "qda";
    const size_t group = d.by ? static_cast<size_t>(out.number(i, "g")) - 1 : 0;
    return d.test_method.at(group);
}

// Every row of `got` (the raw data in order) against R, absolute `tolerance`, and _INTO_.
void expect_r_posteriors(const RawData& d, const e2e::Csv& got, const std::string& pool, const std::string& priors,
                         double tolerance) {
    const auto& ref = r_posteriors(d);
    for (size_t i = 0; i < got.rows.size(); ++i) {
        const auto found = ref.find({method_of(d, got, i, pool), priors, static_cast<int>(i) + 1});
        ASSERT_NE(found, ref.end()) << "row " << i + 1;
        for (size_t k = 0; k < d.classes.size(); ++k)
            EXPECT_NEAR(got.number(i, d.classes[k]), found->second.post[k], tolerance)
                << "row " << i + 1 << " " << d.classes[k];
        EXPECT_EQ(got.cell(i, "_INTO_"), found->second.into) << "row " << i + 1;
    }
}

size_t raw_rows(const RawData& d) { return d.by ? 69 : 150; }

class TypeData : public ::testing::TestWithParam<RawData> {
protected:
    TypeData() {
        w_.library("r", kReference);
        w_.library("ex", ZOL_SOURCE_DIR "/examples");
    }

    // A run whose steps must all end with a return code of at most `worst`.
    e2e::Run run(const std::string& program, int steps, int worst = 0) {
        const e2e::Run r = w_.run(program);
        for (int s = 1; s <= steps; ++s) {
            EXPECT_GE(r.step_return_code(s), 0) << "step " << s << "\n" << r.log;
            EXPECT_LE(r.step_return_code(s), worst) << "step " << s << "\n" << r.log;
        }
        return r;
    }
    e2e::Workspace w_;
};

const std::vector<std::string> kPools = {"yes", "no", "test"};
const std::vector<std::string> kPriors = {"equal", "proportional", "list"};

// OUTSTAT= read back as DATA= classifies as the run that wrote it, to 1e-10 with the same
// _INTO_, and both agree with R.
TEST_P(TypeData, OutstatReadBackClassifiesAsTheRunThatWroteIt) {
    const RawData& d = GetParam();
    std::ostringstream program;
    for (const std::string& pool : kPools) {
        for (const std::string& priors : kPriors) {
            const std::string tag = pool + "_" + priors;
            program << "proc taxomap data=" << d.raw << " noprint pool=" << pool << " outstat=st_" << tag
                    << " out=o_" << tag << ";" << statements(d, priors);
            program << "proc taxomap data=st_" << tag << " noprint testdata=" << d.raw << " testout=t_" << tag
                    << ";" << statements(d, "");
        }
    }
    // A zero list prior draws warning 202 in the raw runs.
    run(program.str(), 2 * static_cast<int>(kPools.size() * kPriors.size()), 4);
    const std::map<std::string, std::string> type = {{"yes", "LINEAR"}, {"no", "QUAD"}, {"test", "MIXED"}};
    for (const std::string& pool : kPools) {
        for (const std::string& priors : kPriors) {
            const std::string tag = pool + "_" + priors;
            SCOPED_TRACE(tag);
            EXPECT_NE(e2e::read_text(w_.dir() + "/st_" + tag + ".csv-metadata.json")
                          .find("\"urn:zol:type\": \"" + type.at(pool) + "\""),
                      std::string::npos);
            const e2e::Csv out = w_.data_set("o_" + tag), test = w_.data_set("t_" + tag);
            ASSERT_EQ(out.rows.size(), raw_rows(d));
            ASSERT_EQ(test.rows.size(), out.rows.size());
            for (size_t i = 0; i < out.rows.size(); ++i) {
                for (const std::string& c : d.classes)
                    EXPECT_NEAR(test.number(i, c), out.number(i, c), 1e-10) << "row " << i + 1 << " " << c;
                EXPECT_EQ(test.cell(i, "_INTO_"), out.cell(i, "_INTO_")) << "row " << i + 1;
            }
            expect_r_posteriors(d, out, pool, priors, 1e-10);
            expect_r_posteriors(d, test, pool, priors, 1e-10);
        }
    }
}

// The data sets of statistics R built give R's posteriors on the raw data.
TEST_P(TypeData, StatisticsDataSetsGiveThePosteriorsOfTheRawData) {
    const RawData& d = GetParam();
    struct Set {
        std::string name;
        std::vector<std::string> pools;
    };
    std::vector<Set> sets;
    for (const char* type : {"cov", "corr", "csscp", "sscp", "cov_pooled", "corr_pooled", "csscp_pooled"})
        sets.push_back({std::string(d.name) + "_" + type, kPools});
    for (const char* type : {"pcov", "pcorr"}) sets.push_back({std::string(d.name) + "_" + type, {"yes"}});
    std::ostringstream program;
    int steps = 0;
    for (const Set& s : sets) {
        for (const std::string& pool : s.pools) {
            for (const char* priors : {"equal", "proportional"}) {
                program << "proc taxomap data=r." << s.name << " noprint pool=" << pool << " testdata=" << d.raw
                        << " testout=t_" << s.name << "_" << pool << "_" << priors[0] << ";"
                        << statements(d, priors);
                ++steps;
            }
        }
    }
    run(program.str(), steps);
    for (const Set& s : sets) {
        for (const std::string& pool : s.pools) {
            for (const char* priors : {"equal", "proportional"}) {
                const std::string out = "t_" + s.name + "_" + pool + "_" + priors[0];
                SCOPED_TRACE(out);
                const e2e::Csv test = w_.data_set(out);
                ASSERT_EQ(test.rows.size(), raw_rows(d));
                expect_r_posteriors(d, test, pool, priors, 1e-9);
            }
        }
    }
}

// DISCAL sets give the posteriors of R with their pooled or class covariances and priors,
// wherever the pooled block stands.
TEST_P(TypeData, DiscalDataSetsGiveThePosteriorsOfTheirCriterion) {
    const RawData& d = GetParam();
    const struct {
        const char* kind;
        const char* pool;  // the criterion, as the POOL= option that matches it
        const char* priors;
    } kinds[] = {{"pleq", "yes", "equal"}, {"plpr", "yes", "proportional"}, {"noeq", "no", "equal"},
                 {"nopr", "no", "proportional"}, {"pleq_after", "yes", "equal"}};
    std::ostringstream program;
    for (const auto& k : kinds) {
        program << "proc taxomap data=r." << d.name << "_discal_" << k.kind << " noprint testdata=" << d.raw
                << " testout=t_" << k.kind << ";" << statements(d, "");
    }
    run(program.str(), 5);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const e2e::Csv test = w_.data_set(std::string("t_") + k.kind);
        ASSERT_EQ(test.rows.size(), raw_rows(d));
        expect_r_posteriors(d, test, k.pool, k.priors, 1e-9);
    }
}

// The example program classifies iris_test.csv from iris_cov.csv as R classifies it from the
// raw observations of iris.csv (tests/reference/classify_reference.R).
TEST(TypeDataExample, ClassifiesTheTestFlowersFromTheCovarianceDataSet) {
    e2e::Workspace w;
    std::string program = e2e::read_text(ZOL_SOURCE_DIR "/examples/iris_cov.zol");
    const std::string libname = "libname ex 'examples';";
    ASSERT_NE(program.find(libname), std::string::npos);
    program.replace(program.find(libname), libname.size(), "libname ex '" ZOL_SOURCE_DIR "/examples';");
    const e2e::Run r = w.run(program);
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.messages(190), std::vector<int>{}) << r.log;
    EXPECT_NE(r.listing.find("Linear Duzurodinant Function"), std::string::npos);
    const e2e::Csv got = w.data_set("iriscovout");
    const e2e::Csv want =
        e2e::Csv::parse(e2e::read_text(ZOL_SOURCE_DIR "/tests/reference/classify/pooled_equal_test.csv"));
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        for (const std::string& c : kIris.classes) {
            const std::string& w_cell = want.cell(i, "post." + c);
            if (w_cell == "NA") {
                EXPECT_TRUE(std::isnan(got.number(i, c))) << "row " << i + 1;
            } else {
                EXPECT_NEAR(got.number(i, c), std::stod(w_cell), 1e-10) << "row " << i + 1 << " " << c;
            }
        }
        const std::string into = want.cell(i, "into") == "NA" ? "" : want.cell(i, "into");
        EXPECT_EQ(got.cell(i, "_INTO_"), into) << "row " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, TypeData, ::testing::Values(kIris, kByGroups),
                         [](const ::testing::TestParamInfo<RawData>& info) { return std::string(info.param.name); });

}  // namespace
