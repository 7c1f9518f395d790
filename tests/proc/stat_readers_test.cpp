// The readers of TYPE=SSCP, CSSCP, COV and CORR: the group matrices they leave (class means,
// class, pooled, between and total corrected SSCP, in data units) equal those of the raw-data
// pass on the same data and those R computed (tests/reference/type_data_reference.R), for the
// data sets R built by hand, for OUTSTAT= of a weighted raw run read back as statistics, and
// for data whose spread is a millionth of their means; the notes on rows without a class
// value and on a class of one observation.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "data_pass_fixture.h"

namespace data_pass_test {
namespace {

const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/type_data";
constexpr double kTol = 1e-10;

struct RawData {
    const char* name;
    const char* raw;         // the raw data set
    const char* statements;  // CLASS, VAR and BY
    int p;
};
const RawData kIris{"iris", "ex.iris", "class Species; var SepalLength SepalWidth PetalLength PetalWidth;", 4};
const RawData kByGroups{"bygroups", "r.bygroups", "class cls; var u v w; by g;", 3};

// Packed matrices compared element by element relative to max(|want_ij|, sqrt(want_ii want_jj)).
void expect_matrix(const std::vector<double>& got, const std::vector<double>& want, int p, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    auto at = [](int i, int j) { return i * (i + 1) / 2 + j; };
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j <= i; ++j) {
            const double w = want[at(i, j)];
            const double scale = std::max(std::fabs(w), std::sqrt(std::fabs(want[at(i, i)] * want[at(j, j)])));
            EXPECT_NEAR(got[at(i, j)], w, kTol * scale) << what << " (" << i << ", " << j << ")";
        }
    }
}

// Means compared relative to max(|want|, the variable's total standard deviation).
void expect_means(const std::vector<double>& got, const std::vector<double>& want, const std::vector<double>& std,
                  const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], kTol * std::max(std::fabs(want[i]), std[i])) << what << " " << i;
}

// R's matrices: (group, what) -> values in file order (packed; means by variable).
std::map<std::pair<int, std::string>, std::vector<double>> r_matrices(const RawData& d) {
    std::map<std::pair<int, std::string>, std::vector<double>> m;
    std::ifstream f(kReference + "/" + d.name + "_matrices.csv");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::stringstream s(line);
        std::string g, what, i, j, value;
        std::getline(s, g, ',');
        std::getline(s, what, ',');
        std::getline(s, i, ',');
        std::getline(s, j, ',');
        std::getline(s, value, ',');
        m[{std::stoi(g), what}].push_back(std::stod(value));
    }
    return m;
}

class StatReaders : public DataPassFixture {
protected:
    StatReaders() {
        t_.host().assign_library("R", kReference);
        t_.host().assign_library("EX", ZOL_SOURCE_DIR "/examples");
    }
    // A whole step with every phase (the hooks of the fixture put aside).
    zol::StepResult run_whole(const std::string& program) {
        const TxmRoutines hooked = txm_routines;
        txm_routines = saved_;
        const zol::StepResult r = t_.run_main(program);
        txm_routines = hooked;
        return r;
    }
    // The groups of one run of the data pass, every step ending with return code 0.
    std::vector<GroupSeen> groups_of(const std::string& program) {
        t_.clear_log();
        const zol::StepResult r = run(program);
        EXPECT_EQ(r.return_code, 0) << t_.log_text();
        return seen().groups;
    }
};

// The group matrices of a TYPE= run against those of the raw run, in data units.
void expect_same_groups(const std::vector<GroupSeen>& got, const std::vector<GroupSeen>& raw, int p, bool pooled_only,
                        const std::string& what) {
    ASSERT_EQ(got.size(), raw.size()) << what;
    for (size_t gi = 0; gi < raw.size(); ++gi) {
        const GroupSeen& g = got[gi];
        const GroupSeen& r = raw[gi];
        const std::string at = what + " group " + std::to_string(gi + 1);
        EXPECT_EQ(g.standardized, 0) << at;
        EXPECT_EQ(g.std_scaled, std::vector<int>(static_cast<size_t>(p), 0)) << at;
        EXPECT_EQ(g.psscp_kind, kTypeCsscp) << at;
        EXPECT_EQ(g.tsscp_kind, 3) << at;
        EXPECT_DOUBLE_EQ(g.n, r.n) << at;
        EXPECT_NEAR(g.w, r.w, kTol * r.w) << at;
        EXPECT_DOUBLE_EQ(g.pooled_df, r.pooled_df) << at;
        expect_means(g.total_means, r.total_means, r.total_std, at + " total means");
        expect_means(g.total_std, r.total_std, r.total_std, at + " total std");
        expect_matrix(g.pooled_sscp, to_data_units(r.pooled_sscp, r), p, at + " pooled");
        expect_matrix(g.between_sscp, to_data_units(r.between_sscp, r), p, at + " between");
        expect_matrix(g.total_sscp, to_data_units(r.total_sscp, r), p, at + " total");
        ASSERT_EQ(g.nodes.size(), r.nodes.size()) << at;
        for (size_t k = 0; k < r.nodes.size(); ++k) {
            const NodeSeen& node = g.nodes[k];
            const std::string c = at + " class " + stripped(node.key);
            EXPECT_EQ(node.key, r.nodes[k].key) << c;
            EXPECT_DOUBLE_EQ(node.freq_sum, r.nodes[k].freq_sum) << c;
            EXPECT_NEAR(node.weight_sum, r.nodes[k].weight_sum, kTol * r.nodes[k].weight_sum) << c;
            expect_means(node.means, means_to_data_units(r.nodes[k].means, r), r.total_std, c + " means");
            if (!pooled_only) expect_matrix(node.cssp, to_data_units(r.nodes[k].cssp, r), p, c + " CSSCP");
        }
    }
}

TEST_F(StatReaders, DataSetsBuiltInRGiveTheMatricesOfTheRawPassAndOfR) {
    for (const RawData& d : {kIris, kByGroups}) {
        SCOPED_TRACE(d.name);
        const std::vector<GroupSeen> raw =
            groups_of(std::string("proc taxomap data=") + d.raw + "; " + d.statements + " run;");
        const auto ref = r_matrices(d);
        for (const char* type :
             {"cov", "corr", "csscp", "sscp", "cov_pooled", "corr_pooled", "csscp_pooled", "pcov", "pcorr"}) {
            const std::string set = std::string(d.name) + "_" + type;
            SCOPED_TRACE(set);
            const bool pooled_only = type[0] == 'p';
            const std::vector<GroupSeen> got =
                groups_of("proc taxomap data=r." + set + "; " + d.statements + " run;");
            expect_same_groups(got, raw, d.p, pooled_only, set);
            for (size_t gi = 0; gi < got.size(); ++gi) {
                const int g = static_cast<int>(gi) + 1;
                const GroupSeen& group = got[gi];
                expect_matrix(group.pooled_sscp, ref.at({g, "pooled"}), d.p, set + " pooled against R");
                expect_matrix(group.between_sscp, ref.at({g, "between"}), d.p, set + " between against R");
                expect_matrix(group.total_sscp, ref.at({g, "total"}), d.p, set + " total against R");
                for (const NodeSeen& node : group.nodes)
                    expect_means(node.means, ref.at({g, "mean." + stripped(node.key)}), group.total_std,
                                 set + " means against R");
            }
        }
    }
}

// OUTSTAT= of a raw run with FREQ and WEIGHT (its SUMWGT rows make the data weighted) read
// back as COV, CORR and CSSCP gives the raw pass's matrices.
TEST_F(StatReaders, WeightedOutstatReadBackAsStatisticsGivesTheRawMatrices) {
    iris();
    const std::string statements = "class Species; var SepalLength SepalWidth PetalLength PetalWidth; by g;";
    const std::vector<GroupSeen> raw = groups_of("proc taxomap data=iris; " + statements + " freq f; weight w; run;");
    const zol::StepResult whole =
        run_whole("proc taxomap data=iris outstat=st noprint; " + statements + " freq f; weight w; run;");
    ASSERT_EQ(whole.return_code, 0) << t_.log_text();
    std::ifstream meta_in(dir_ + "/st.csv-metadata.json");
    const std::string meta((std::istreambuf_iterator<char>(meta_in)), std::istreambuf_iterator<char>());
    const std::string linear = "\"urn:zol:type\": \"LINEAR\"";
    ASSERT_NE(meta.find(linear), std::string::npos) << meta.substr(0, 300);
    for (const char* type : {"COV", "CORR", "CSSCP"}) {
        SCOPED_TRACE(type);
        const std::string member = std::string("st_") + type;
        std::filesystem::copy_file(dir_ + "/st.csv", dir_ + "/" + member + ".csv");
        std::string retyped = meta;
        retyped.replace(retyped.find(linear), linear.size(), std::string("\"urn:zol:type\": \"") + type + "\"");
        std::ofstream(dir_ + "/" + member + ".csv-metadata.json") << retyped;
        const std::vector<GroupSeen> got = groups_of("proc taxomap data=" + member + "; " + statements + " run;");
        expect_same_groups(got, raw, 4, false, member);
    }
}

// ---- data far from zero ----

// Two classes of four observations of u and v: small integers k plus 2^22. Every sum, square
// and crossproduct is an integer below 2^53, so the statistics of each TYPE are exact (COV and
// CORR to a rounding), and so is the correction of the SSCP to the class means. Each class
// variance (2 to 5) is below eps W_c mean^2 (about 7.8), so a rule set against the means
// themselves rather than against their distance from the total means zeroes all of them.
constexpr double kOffset = 0x1p22;
constexpr int kFarN = 4;
const char* const kFarClasses[2] = {"a", "b"};
constexpr std::array<std::array<std::array<int64_t, kFarN>, 2>, 2> kFarK = {{
    {{{0, 1, 2, 3}, {2, 0, 1, 3}}},  // class a: u, v
    {{{5, 7, 6, 8}, {1, 3, 2, 2}}},  // class b
}};

std::string exact_text(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The raw observations: c, u, v.
std::string far_raw() {
    std::string csv = "c,u,v\n";
    for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < kFarN; ++n)
            csv += std::string(kFarClasses[c]) + "," + exact_text(kOffset + kFarK[c][0][n]) + "," +
                   exact_text(kOffset + kFarK[c][1][n]) + "\n";
    }
    return csv;
}

// A sidecar for a statistics data set of `type` with the columns c, _TYPE_, _NAME_, [Intercept,] u, v.
std::string far_sidecar(const std::string& type) {
    std::string columns = R"({"name": "c", "datatype": "string"}, {"name": "_TYPE_", "datatype": "string"},)"
                          R"( {"name": "_NAME_", "datatype": "string"})";
    const std::vector<std::string> numbers =
        type == "SSCP" ? std::vector<std::string>{"Intercept", "u", "v"} : std::vector<std::string>{"u", "v"};
    for (const std::string& name : numbers) columns += R"(, {"name": ")" + name + R"(", "datatype": "number"})";
    return R"({"@context": "http://www.w3.org/ns/csvw", "urn:zol:type": ")" + type +
           R"(", "tableSchema": {"columns": [)" + columns + "]}}";
}

// The statistics of the observations as a data set of `type`: per class N, MEAN (STD for
// CORR) and the matrix rows; SSCP with its Intercept row and column.
std::string far_statistics(const std::string& type) {
    const bool sscp = type == "SSCP";
    std::string csv = std::string("c,_TYPE_,_NAME_,") + (sscp ? "Intercept," : "") + "u,v\n";
    for (int c = 0; c < 2; ++c) {
        const auto& k = kFarK[c];
        int64_t sum[2] = {}, cross[2][2] = {};
        for (int n = 0; n < kFarN; ++n) {
            for (int i = 0; i < 2; ++i) {
                sum[i] += k[i][n];
                for (int j = 0; j < 2; ++j) cross[i][j] += k[i][n] * k[j][n];
            }
        }
        // Crossproducts about the class means, times n^2 to stay in integers.
        auto csscp = [&](int i, int j) { return static_cast<double>(kFarN * cross[i][j] - sum[i] * sum[j]) / kFarN; };
        auto cov = [&](int i, int j) { return csscp(i, j) / (kFarN - 1); };
        auto row = [&](const std::string& kind, const std::string& name, const std::string& intercept, auto value) {
            csv += std::string(kFarClasses[c]) + "," + kind + "," + name + (sscp ? "," + intercept : "");
            for (int j = 0; j < 2; ++j) csv += "," + exact_text(value(j));
            csv += "\n";
        };
        const char* names[2] = {"u", "v"};
        row("N", "", "", [&](int) { return static_cast<double>(kFarN); });
        if (sscp) {
            const double n = kFarN;
            row("SSCP", "Intercept", exact_text(n), [&](int j) { return n * kOffset + static_cast<double>(sum[j]); });
            for (int i = 0; i < 2; ++i) {
                // sum (2^22 + k_i)(2^22 + k_j) = n 2^44 + 2^22 (sum k_i + sum k_j) + sum k_i k_j
                const std::string intercept = exact_text(n * kOffset + static_cast<double>(sum[i]));
                row("SSCP", names[i], intercept, [&](int j) {
                    const int64_t uncorrected = (int64_t{kFarN} << 44) + ((sum[i] + sum[j]) << 22) + cross[i][j];
                    return static_cast<double>(uncorrected);
                });
            }
            continue;
        }
        row("MEAN", "", "", [&](int j) { return kOffset + static_cast<double>(sum[j]) / kFarN; });
        if (type == "CORR") row("STD", "", "", [&](int j) { return std::sqrt(cov(j, j)); });
        for (int i = 0; i < 2; ++i) {
            row(type, names[i], "", [&](int j) {
                if (type == "CORR") return cov(i, j) / std::sqrt(cov(i, i) * cov(j, j));
                return type == "COV" ? cov(i, j) : csscp(i, j);
            });
        }
    }
    return csv;
}

// Class spreads of a millionth of the means: every TYPE gives the raw pass's matrices, no
// variance zeroed and no class called constant.
TEST_F(StatReaders, VariancesFarBelowTheirMeansAreKept) {
    data("far", far_raw());
    const std::string statements = "class c; var u v; run;";
    const std::vector<GroupSeen> raw = groups_of("proc taxomap data=far; " + statements);
    ASSERT_EQ(raw.size(), 1u);
    for (const std::string type : {"SSCP", "CSSCP", "COV", "CORR"}) {
        SCOPED_TRACE(type);
        data("far_stat", far_statistics(type), far_sidecar(type));
        const std::vector<GroupSeen> got = groups_of("proc taxomap data=far_stat; " + statements);
        expect_same_groups(got, raw, 2, false, type);
        EXPECT_EQ(messages(), std::vector<int>{}) << t_.log_text();
    }
}

// ---- notes ----

// The lines of note 943 in the log, each from its number on ("943: ...").
std::vector<std::string> unclassed_notes(const std::vector<std::string>& log) {
    std::vector<std::string> found;
    for (const std::string& line : log) {
        if (line.rfind("NOTE 190-943:", 0) == 0) found.push_back(line.substr(9));
    }
    return found;
}

std::string unclassed_note(int rows, const std::string& by_type) {
    return "943: Rows left out for a missing CLASS value: " + std::to_string(rows) + " (by _TYPE_: " + by_type + ").";
}

// Rows without a class value that a group does not use are counted by _TYPE_, in the order
// first seen (upper-cased); pooled rows that a group without class matrices uses are not
// among them, those of a group with class matrices are, wherever they stand.
TEST_F(StatReaders, RowsWithoutAClassValueAreCountedByType) {
    const std::string cov = far_statistics("COV");
    const std::string head = cov.substr(0, cov.find('\n') + 1);
    const std::string class_rows = cov.substr(head.size());
    const std::string pooled = ",PCOV,u,1.5,0.25\n,pcov,v,0.25,1.25\n";
    const std::string totals = ",N,,8,8\n,MEAN,,4194307,4194305.5\n";
    // The class rows without their matrix rows: N and MEAN only.
    std::string counts_only;
    std::istringstream lines(class_rows);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(",COV,") == std::string::npos) counts_only += line + "\n";
    }
    std::string many_types, many_counts;
    for (int t = 1; t <= 34; ++t) {
        const std::string type = "T" + std::to_string(t);
        many_types += "," + type + ",,1,1\n";
        if (t <= 32) many_counts += type + " 1, ";
    }
    many_counts += "other _TYPE_ values 2";
    const struct {
        const char* name;
        std::string rows;
        std::vector<std::string> notes;
    } cases[] = {
        {"every row has its class", class_rows, {}},
        {"totals and pooled rows before the classes", totals + pooled + class_rows,
         {unclassed_note(4, "N 1, MEAN 1, PCOV 2")}},
        {"pooled rows after the class matrices", class_rows + pooled, {unclassed_note(2, "PCOV 2")}},
        {"pooled rows of a group without class matrices", counts_only + pooled + totals,
         {unclassed_note(2, "N 1, MEAN 1")}},
        {"more _TYPE_ values than are listed", many_types + class_rows, {unclassed_note(34, many_counts)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data("unclassed", head + c.rows, far_sidecar("COV"));
        t_.clear_log();
        EXPECT_EQ(run("proc taxomap data=unclassed; class c; var u v; run;").return_code, 0) << t_.log_text();
        EXPECT_EQ(unclassed_notes(t_.log()), c.notes) << t_.log_text();
    }
}

// A class of one observation (a FREQ of 1.5 taken as 1, or an N row of 1) has no variance to
// be constant: it draws the note or error of its POOL= alone, never note 179, which a class
// with degrees of freedom and no spread still draws.
TEST_F(StatReaders, AClassOfOneObservationIsNotCalledConstant) {
    constexpr int kConstant = 179, kPoolNo = 180, kPoolTest = 181, kPoolYes = 224;
    const std::string raw_head = "c,u,v,f\n";
    const std::string others = "b,1,2,1\nb,2,1,1\nb,4,4,1\n";
    data("one_raw", raw_head + "a,5,5,1.5\n" + others);
    data("two_same_raw", raw_head + "a,5,5,1\na,5,5,1\n" + others);
    const std::string cov_head = "c,_TYPE_,_NAME_,u,v\n";
    const std::string other_cov = "b,N,,3,3\nb,MEAN,,2.3,2.3\nb,COV,u,2.3,1.5\nb,COV,v,1.5,2.3\n";
    auto cov_class = [](int n) {
        return "a,N,," + std::to_string(n) + "," + std::to_string(n) + "\na,MEAN,,5,5\na,COV,u,0,0\na,COV,v,0,0\n";
    };
    data("one_cov", cov_head + cov_class(1) + other_cov, far_sidecar("COV"));
    data("two_same_cov", cov_head + cov_class(2) + other_cov, far_sidecar("COV"));
    const struct {
        const char* data;
        const char* pool;
        int expected;  // the message that class a draws
    } cases[] = {
        {"one_raw", "yes", kPoolYes},      {"one_raw", "test", kPoolTest},      {"one_raw", "no", kPoolNo},
        {"one_cov", "yes", kPoolYes},      {"one_cov", "test", kPoolTest},      {"one_cov", "no", kPoolNo},
        {"two_same_raw", "no", kConstant}, {"two_same_cov", "no", kConstant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " pool=" + c.pool);
        t_.clear_log();
        const bool raw = std::string(c.data).ends_with("_raw");
        run(std::string("proc taxomap data=") + c.data + " pool=" + c.pool + "; class c; var u v;" +
            (raw ? " freq f;" : "") + " run;");
        const std::vector<int> numbers = messages();
        auto has = [&](int number) { return std::find(numbers.begin(), numbers.end(), number) != numbers.end(); };
        EXPECT_TRUE(has(c.expected)) << t_.log_text();
        EXPECT_EQ(has(kConstant), c.expected == kConstant) << t_.log_text();
        if (c.expected != kConstant) {
            EXPECT_NE(message(c.expected).find("Class a has only one observation"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace data_pass_test
