// The readers of TYPE=SSCP, CSSCP, COV and CORR: the group matrices they leave (class means,
// class, pooled, between and total corrected SSCP, in data units) equal those of the raw-data
// pass on the same data and those R computed (tests/reference/type_data_reference.R), for the
// data sets R built by hand and for OUTSTAT= of a weighted raw run read back as statistics.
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

}  // namespace
}  // namespace data_pass_test
