// The raw-data SSCP pass against numpy (tests/reference/data_pass_reference.py): per-class
// means, corrected SSCP and covariance matrices and the pooled, between and total matrices of
// iris, plain, with FREQ, WEIGHT and both, and in BY groups, taken from the stored
// standardized units back to data units; the pooled covariance inverse from the stored units;
// then the pass's notes and errors on small data sets, and its memory strategy.
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "data_pass_fixture.h"
#include "proc/cov_inverse.h"

namespace data_pass_test {
namespace {

constexpr const char* kIrisVars = "var SepalLength SepalWidth PetalLength PetalWidth;";
constexpr double kTol = 1e-12;

// The reference values: (variant, group, class, kind) -> values in file order (packed for
// matrices, by variable for vectors, one for scalars).
using RefKey = std::tuple<std::string, int, std::string, std::string>;
const std::map<RefKey, std::vector<double>>& reference() {
    static const std::map<RefKey, std::vector<double>> ref = [] {
        std::map<RefKey, std::vector<double>> m;
        std::ifstream f(ZOL_SOURCE_DIR "/tests/reference/data_pass/sscp.csv");
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::stringstream s(line);
            std::string variant, group, cls, kind, i, j, value;
            std::getline(s, variant, ',');
            std::getline(s, group, ',');
            std::getline(s, cls, ',');
            std::getline(s, kind, ',');
            std::getline(s, i, ',');
            std::getline(s, j, ',');
            std::getline(s, value, ',');
            m[{variant, std::stoi(group), cls, kind}].push_back(std::stod(value));
        }
        return m;
    }();
    return ref;
}
const std::vector<double>& ref(const std::string& variant, int group, const std::string& cls, const std::string& kind) {
    static const std::vector<double> none;
    auto found = reference().find({variant, group, cls, kind});
    EXPECT_NE(found, reference().end()) << variant << " " << group << " " << cls << " " << kind;
    return found == reference().end() ? none : found->second;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], kTol * std::fabs(want[k])) << what << " element " << k;
}

std::vector<double> scaled(const std::vector<double>& a, double factor) {
    std::vector<double> out(a);
    for (double& x : out) x *= factor;
    return out;
}

struct Variant {
    const char* name;
    const char* statements;  // besides CLASS and VAR
    std::vector<int> groups;
};

const Variant kVariants[] = {
    {"plain", "", {0}},
    {"freq", "freq f;", {0}},
    {"weight", "weight w;", {0}},
    {"freqweight", "freq f; weight w;", {0}},
    {"by", "freq f; weight w; by g;", {1, 2}},
};

TEST_F(DataPassFixture, IrisMatricesInStoredUnitsGiveTheReferenceInDataUnits) {
  iris();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const zol::StepResult r =
        run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars + v.statements + " run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    ASSERT_EQ(seen().groups.size(), v.groups.size()) << t_.log_text();
    for (size_t gi = 0; gi < v.groups.size(); ++gi) {
        const GroupSeen& g = seen().groups[gi];
        const int group = v.groups[gi];
        const std::string at = std::string(v.name) + " group " + std::to_string(group);
        EXPECT_EQ(g.standardized, 1) << at;
        EXPECT_EQ(g.std_scaled, (std::vector<int>{1, 1, 1, 1})) << at;
        EXPECT_EQ(g.psscp_kind, 3);
        EXPECT_EQ(g.tsscp_kind, 3);
        expect_close({g.n}, ref(v.name, group, "", "N"), at + " N");
        expect_close({g.w}, ref(v.name, group, "", "W"), at + " W");
        expect_close(g.total_means, ref(v.name, group, "", "mean"), at + " total means");
        expect_close(g.total_std, ref(v.name, group, "", "std"), at + " total std");
        ASSERT_EQ(g.nodes.size(), 2u + (v.groups.size() == 1)) << at;
        for (const NodeSeen& node : g.nodes) {
            const std::string cls = stripped(node.key);
            const std::string c = at + " class " + cls;
            EXPECT_EQ(node.matrix_kind, 3) << c;
            expect_close({node.freq_sum}, ref(v.name, group, cls, "N"), c + " n");
            expect_close({node.weight_sum}, ref(v.name, group, cls, "W"), c + " W");
            expect_close(means_to_data_units(node.means, g), ref(v.name, group, cls, "mean"), c + " means");
            const std::vector<double> css = to_data_units(node.cssp, g);
            expect_close(css, ref(v.name, group, cls, "cssp"), c + " CSSCP");
            expect_close(scaled(css, 1.0 / node.freq_df), ref(v.name, group, cls, "cov"), c + " covariance");
        }
        const std::vector<double> pooled = to_data_units(g.pooled_sscp, g);
        const std::vector<double> total = to_data_units(g.total_sscp, g);
        expect_close(pooled, ref(v.name, group, "", "pooled"), at + " pooled SSCP");
        expect_close(scaled(pooled, 1.0 / g.pooled_df), ref(v.name, group, "", "pooled_cov"), at + " pooled cov");
        expect_close(to_data_units(g.between_sscp, g), ref(v.name, group, "", "between"), at + " between SSCP");
        expect_close(total, ref(v.name, group, "", "total"), at + " total SSCP");
        expect_close(scaled(total, 1.0 / g.total_df), ref(v.name, group, "", "total_cov"), at + " total cov");
    }
    t_.clear_log();
  }
}

// The pooled covariance inverse taken in stored units and converted to data units:
// inverse_ij / (std_i std_j), log determinant + 2 sum log std_i.
TEST_F(DataPassFixture, PooledCovarianceInverseFromStoredUnits) {
    iris();
    std::vector<double> inverse;
    double logdet = 0;
    in_group = [&] {
        ProcState* ps = proc_state();
        const int32_t cov = zmanum(ps->next_matrix_number);
        const int32_t inv = zmanum(cov + 1);
        zmascop(cov, 1.0 / ps->pooled_df, '*', ps->psscp_matrix);
        txm_cov_inverse(ps->nvar, cov, inv, &logdet, 0);
        EXPECT_EQ(ps->cov_rank_last, 4);
        inverse = packed(inv);
        zmakeyl('r', 2, cov, inv);
    };
    run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars + " run;");
    ASSERT_EQ(seen().groups.size(), 1u) << t_.log_text();
    const GroupSeen& g = seen().groups[0];
    std::vector<double> std_inverse(g.total_std.size());
    for (size_t i = 0; i < std_inverse.size(); ++i) std_inverse[i] = 1.0 / g.total_std[i];
    GroupSeen unscale = g;
    unscale.total_std = std_inverse;
    expect_close(to_data_units(inverse, unscale), ref("plain", 0, "", "pooled_cov_inverse"), "inverse");
    double log_scale = 0;
    for (double s : g.total_std) log_scale += std::log(s);
    EXPECT_NEAR(logdet + 2 * log_scale, ref("plain", 0, "", "pooled_cov_logdet")[0], 1e-12 * 20);
}

}  // namespace
}  // namespace data_pass_test
