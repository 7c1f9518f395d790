// The raw-data SSCP pass against numpy (tests/reference/data_pass_reference.py): per-class
// means, corrected SSCP and covariance matrices and the pooled, between and total matrices of
// iris, plain, with FREQ, WEIGHT and both, and in BY groups, taken from the stored
// standardized units back to data units; the pooled covariance inverse from the stored units;
// and as the tables convert them; then the pass's notes and errors on small data sets, and
// its memory strategy.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "analysis/sscp_tables.h"
#include "data_pass_fixture.h"
#include "matrix/vector_kernels.h"
#include "proc/cov_inverse.h"
#include "proc/sscp_pass.h"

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

// The matrices as the tables convert them (txm_unscale_copy), per group: "pooled",
// "between", "total" and "class <value>".
using Converted = std::map<std::string, std::vector<double>>;
std::vector<Converted> converted;

std::vector<double> unscaled(int32_t matrix) {
    txm_unscale_copy(matrix);
    std::vector<double> v = packed(kTxmScratchMatrix);
    zmakey(kTxmScratchMatrix, 'u');
    return v;
}

void convert_as_the_tables_do() {
    const ProcState* ps = proc_state();
    Converted& c = converted.emplace_back();
    c["pooled"] = unscaled(ps->psscp_matrix);
    c["between"] = unscaled(ps->bsscp_matrix);
    c["total"] = unscaled(ps->tsscp_matrix);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next)
        c["class " + stripped(std::string(class_node_key(node), static_cast<size_t>(ps->class_fmt_width)))] =
            unscaled(node->cssp_matrix);
}

// The checks of one group of a variant against the reference.
void check_group(const Variant& v, size_t gi, const GroupSeen& g) {
    const int group = v.groups[gi];
    const std::string at = std::string(v.name) + " group " + std::to_string(group);
    EXPECT_EQ(g.standardized, 1) << at;
    EXPECT_EQ(g.std_scaled, (std::vector<int>{1, 1, 1, 1})) << at;
    EXPECT_EQ(g.psscp_kind, kTypeCsscp);
    EXPECT_EQ(g.tsscp_kind, 3);
    expect_close({g.n}, ref(v.name, group, "", "N"), at + " N");
    expect_close({g.w}, ref(v.name, group, "", "W"), at + " W");
    expect_close(g.total_means, ref(v.name, group, "", "mean"), at + " total means");
    expect_close(g.total_std, ref(v.name, group, "", "std"), at + " total std");
    ASSERT_EQ(g.nodes.size(), 2u + (v.groups.size() == 1)) << at;
    EXPECT_EQ(g.ncan_kept, static_cast<int>(g.nodes.size()) - 1) << "min(c - 1, NCAN)";
    for (const NodeSeen& node : g.nodes) {
        const std::string cls = stripped(node.key);
        const std::string c = at + " class " + cls;
        EXPECT_EQ(node.matrix_kind, kTypeCsscp) << c;
        expect_close({node.freq_sum}, ref(v.name, group, cls, "N"), c + " n");
        expect_close({node.weight_sum}, ref(v.name, group, cls, "W"), c + " W");
        expect_close(means_to_data_units(node.means, g), ref(v.name, group, cls, "mean"), c + " means");
        const std::vector<double> css = to_data_units(node.cssp, g);
        expect_close(css, ref(v.name, group, cls, "cssp"), c + " CSSCP");
        expect_close(scaled(css, 1.0 / node.freq_df), ref(v.name, group, cls, "cov"), c + " covariance");
        expect_close(converted[gi]["class " + cls], ref(v.name, group, cls, "cssp"), c + " CSSCP of the tables");
    }
    expect_close(converted[gi]["pooled"], ref(v.name, group, "", "pooled"), at + " pooled SSCP of the tables");
    expect_close(converted[gi]["between"], ref(v.name, group, "", "between"), at + " between SSCP of the tables");
    expect_close(converted[gi]["total"], ref(v.name, group, "", "total"), at + " total SSCP of the tables");
    const std::vector<double> pooled = to_data_units(g.pooled_sscp, g);
    const std::vector<double> total = to_data_units(g.total_sscp, g);
    expect_close(pooled, ref(v.name, group, "", "pooled"), at + " pooled SSCP");
    expect_close(scaled(pooled, 1.0 / g.pooled_df), ref(v.name, group, "", "pooled_cov"), at + " pooled cov");
    expect_close(to_data_units(g.between_sscp, g), ref(v.name, group, "", "between"), at + " between SSCP");
    expect_close(total, ref(v.name, group, "", "total"), at + " total SSCP");
    expect_close(scaled(total, 1.0 / g.total_df), ref(v.name, group, "", "total_cov"), at + " total cov");
}

TEST_F(DataPassFixture, IrisMatricesInStoredUnitsGiveTheReferenceInDataUnits) {
    iris();
    in_group = convert_as_the_tables_do;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        converted.clear();
        const zol::StepResult r =
            run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars + v.statements + " run;");
        EXPECT_EQ(r.return_code, 0) << t_.log_text();
        ASSERT_EQ(seen().groups.size(), v.groups.size()) << t_.log_text();
        ASSERT_EQ(converted.size(), v.groups.size());
        for (size_t gi = 0; gi < v.groups.size(); ++gi) check_group(v, gi, seen().groups[gi]);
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

// ---- the raw-data file stays in step with the BY groups ----

HostPool* no_pool(int32_t, int32_t, uint32_t) { return nullptr; }
constexpr int32_t kTransferFailed = static_cast<int32_t>(0x8001e002u);
int32_t failing_read(HostUfile*, void*, int32_t) { return kTransferFailed; }
int32_t failing_write(HostUfile*, const void*, int32_t) { return kTransferFailed; }

// Runs the data pass of the first group with one host slot replaced by `fake`.
void first_data_pass_with(int slot_table, int slot, void* fake) {
    static int table_no, slot_no;
    static void* fake_fn;
    static void* real_fn;
    table_no = slot_table;
    slot_no = slot;
    fake_fn = fake;
    around_data_pass = [](const std::function<int32_t()>& pass) {
        if (seen_now->data_pass_calls != 1) return pass();
        void** slots = host_context->tables[table_no];
        real_fn = slots[slot_no];
        slots[slot_no] = fake_fn;
        const int32_t result = pass();
        slots[slot_no] = real_fn;
        return result;
    };
}

TEST_F(DataPassFixture, GroupWithoutItsPassPoolStillConsumesItsRecord) {
    iris();
    first_data_pass_with(30, 32, reinterpret_cast<void*>(no_pool));
    const zol::StepResult r = run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars +
                                  "freq f; weight w; by g; run;");
    EXPECT_EQ(r.return_code, 116);
    EXPECT_TRUE(t_.log_contains("Out of memory")) << t_.log_text();
    ASSERT_EQ(seen().groups.size(), 1u) << "the second group runs";
    const GroupSeen& g = seen().groups[0];
    expect_close({g.n}, ref("by", 2, "", "N"), "N of group 2");
    expect_close(g.total_means, ref("by", 2, "", "mean"), "means of group 2");
    expect_close(to_data_units(g.pooled_sscp, g), ref("by", 2, "", "pooled"), "pooled SSCP of group 2");
}

TEST_F(DataPassFixture, UnreadableRecordEndsThisAndEveryLaterGroup) {
    iris();
    first_data_pass_with(39, 9, reinterpret_cast<void*>(failing_read));
    const zol::StepResult r = run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars + "by g; run;");
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_TRUE(seen().groups.empty()) << "no group reads another group's record";
    const std::vector<int> m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), 906), 2) << t_.log_text();
}

TEST_F(DataPassFixture, UnwritableRecordEndsTheRunWith1012) {
    iris();
    around_level_pass = [](const std::function<int32_t()>& pass) {
        void** slots = host_context->tables[39];
        void* real = slots[11];
        slots[11] = reinterpret_cast<void*>(failing_write);
        const int32_t result = pass();
        slots[11] = real;
        return result;
    };
    const zol::StepResult r = run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars + "by g; run;");
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_EQ(seen().level_pass_result, 1);
    EXPECT_EQ(seen().data_pass_calls, 0);
    EXPECT_NE(message(906), "");
}

// A group record goes to the utility file in one transfer, and comes back in two (the end tag
// with the status, then the summary), plus two for each message entry before them: a
// transfer per field cost a system call each at every BY group.
TEST_F(DataPassFixture, AGroupRecordIsOneTransferEachWay) {
    data("a", "g,c,x,y\n1,A,1,2\n1,B,2,1\n1,A,2,3\n1,B,3,1\n2,A,1,.\n2,A,2,2\n2,B,3,1\n2,A,1,1\n2,B,4,2\n");
    zol::Ufiles& files = t_.host().ufiles();
    uint64_t writes = 0, reads = 0;
    around_level_pass = [&](const std::function<int32_t()>& pass) {
        const uint64_t before = files.calls(zol::UfileCall::write);
        const int32_t result = pass();
        writes = files.calls(zol::UfileCall::write) - before;
        return result;
    };
    around_data_pass = [&](const std::function<int32_t()>& pass) {
        const uint64_t before = files.calls(zol::UfileCall::read);
        const int32_t result = pass();
        reads += files.calls(zol::UfileCall::read) - before;
        return result;
    };
    const zol::StepResult r = run("proc taxomap data=a; class c; var x y; by g; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    ASSERT_EQ(seen().records.size(), 2u);
    EXPECT_EQ(seen().records[1].messages, std::vector<int>{kMsgMissingValues}) << "group 2 has a missing value";
    ASSERT_EQ(seen().groups.size(), 2u);
    EXPECT_EQ(seen().groups[1].nobs_read, 5);
    EXPECT_EQ(writes, 1u + 2u) << "a record each, and the message entry of group 2";
    EXPECT_EQ(reads, 2u + 4u) << "group 1: end and summary; group 2: the entry's head and count too";
}

// ---- notes and errors of the pass ----

// A variable constant over the group is only centred (note 177, its deviation 0, its rows
// and columns 0); a class whose every variable is constant draws note 179 and a zero matrix.
TEST_F(DataPassFixture, ConstantVariablesAreOnlyCentredAndTheirRowsAreZero) {
    data("a", "c,x,y\nA,1,5\nA,1,5\nB,2,5\nB,4,5\nB,9,5\n");
    const zol::StepResult r = run("proc taxomap data=a; class c; var x y; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    EXPECT_NE(message(177).find("variable y is constant"), std::string::npos) << t_.log_text();
    EXPECT_NE(message(179).find("within class A"), std::string::npos) << t_.log_text();
    ASSERT_EQ(seen().groups.size(), 1u);
    const GroupSeen& g = seen().groups[0];
    EXPECT_EQ(g.std_scaled, (std::vector<int>{1, 0}));
    EXPECT_EQ(g.total_std[1], 0.0) << "not a NaN from a rounded negative sum of squares";
    EXPECT_EQ(g.nodes[0].cssp, (std::vector<double>{0, 0, 0}));
    // Class B: x = 2, 4, 9 about its mean 5: CSS 9 + 1 + 16 = 26, in data units.
    const std::vector<double> b = to_data_units(g.nodes[1].cssp, g);
    EXPECT_NEAR(b[0], 26.0, 26e-14);
    EXPECT_EQ(b[1], 0.0);
    EXPECT_EQ(b[2], 0.0);
    EXPECT_NEAR(to_data_units(g.pooled_sscp, g)[0], 26.0, 26e-14);
}

// A class with one observation: POOL=NO ends the group (180), POOL=TEST forces the pooled
// criterion (181), POOL=YES only notes it (224).
TEST_F(DataPassFixture, SingleObservationClassUnderEachPoolOption) {
    data("a", "c,x\nA,1\nA,2\nA,4\nB,3\n");
    struct Case {
        const char* pool;
        int message;
        int rc;
        size_t groups;
        int pooled;
    };
    for (const Case& c : {Case{"no", 180, 108, 0, 0}, Case{"test", 181, 0, 1, 1}, Case{"yes", 224, 0, 1, 1}}) {
        SCOPED_TRACE(c.pool);
        t_.clear_log();
        const zol::StepResult r = run(std::string("proc taxomap data=a pool=") + c.pool + "; class c; var x; run;");
        EXPECT_EQ(r.return_code, c.rc) << t_.log_text();
        EXPECT_NE(message(c.message).find("Class B"), std::string::npos) << t_.log_text();
        ASSERT_EQ(seen().groups.size(), c.groups);
        if (c.groups != 0) {
            EXPECT_EQ(seen().groups[0].pooled, c.pooled);
        }
    }
}

TEST_F(DataPassFixture, TooFewClassesOrDegreesOfFreedomEndTheGroup) {
    data("one", "c,x\nA,1\nA,2\nA,4\n");
    data("two", "c,x\nA,1\nB,3\n");
    EXPECT_EQ(run("proc taxomap data=one; class c; var x; run;").return_code, 108);
    EXPECT_NE(message(182), "");
    t_.clear_log();
    EXPECT_EQ(run("proc taxomap data=two; class c; var x; run;").return_code, 108);
    EXPECT_NE(message(183), "");
    EXPECT_TRUE(seen().groups.empty());
}

// Observations the pass does not use: a class value seen only on them (330 to 332), the
// ones dropped for weight or frequency (333: weight 0 with a missing value is not counted,
// weight 2 with frequency 0.5 is), and the totals read and used (334).
TEST_F(DataPassFixture, NotesOnObservationsNotUsed) {
    data("a", "c,x,f,w\nA,1,1,1\nA,2,1,1\nB,3,1,1\nB,5,1,1\nC,6,0.5,2\nA,.,1,0\nB,2,1,.\n,4,1,1\n");
    const zol::StepResult r = run("proc taxomap data=a; class c; var x; freq f; weight w; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    const std::vector<int> m = messages();
    const std::vector<int> notes(std::find(m.begin(), m.end(), 330), m.end());
    EXPECT_EQ(notes, (std::vector<int>{330, 331, 332, 333, 334})) << t_.log_text();
    EXPECT_NE(message(331).find("C"), std::string::npos);
    EXPECT_NE(message(333).find("below 1: 2."), std::string::npos) << message(333);
    EXPECT_NE(message(334).find("left out: 4 of the 8 read"), std::string::npos) << message(334);
    ASSERT_EQ(seen().groups.size(), 1u);
    EXPECT_EQ(seen().groups[0].nobs_read, 8);
    EXPECT_EQ(seen().groups[0].nobs_used, 4);
    EXPECT_EQ(seen().groups[0].freq_read, 6.5) << "1 + 1 + 1 + 1 + 0.5 + 1 + 1; not the missing class";
}

// KPROP= under the nearest-neighbour method: K = max(1, floor(N KPROP)); K = 1 draws two notes.
TEST_F(DataPassFixture, NeighbourCountFromKprop) {
    iris();
    static double kprop;
    txm_routines.resolve_options = [] {
        const int32_t result = txm_resolve_options();
        proc_state()->opt_knn = 1;
        npar_state()->kprop = kprop;
        return result;
    };
    const std::string program = std::string("proc taxomap data=iris; class Species; ") + kIrisVars + " run;";
    kprop = 0.001;
    run(program);
    ASSERT_EQ(seen().groups.size(), 1u);
    EXPECT_EQ(seen().groups[0].k, 1);
    EXPECT_NE(message(146), "");
    EXPECT_NE(message(355), "");
    t_.clear_log();
    kprop = 0.1;
    run(program);
    ASSERT_EQ(seen().groups.size(), 1u);
    EXPECT_EQ(seen().groups[0].k, 15);
    EXPECT_EQ(message(146), "");
}

// The pooled matrix is checked for negative variances whichever tables are asked for.
TEST_F(DataPassFixture, NegativePooledVarianceIsFoundWhateverTablesAreRequested) {
    iris();
    std::vector<int32_t> results;
    in_group = [&] {
        ProcState* ps = proc_state();
        results.push_back(txm_check_pooled_variances());
        ps->opt_wsscp = ps->opt_wcov = ps->opt_psscp = ps->opt_pcov = 1;
        zmakey(ps->psscp_matrix, 'l');
        zmawrit(ps->psscp_matrix)[2] = -1e-3;  // element (1, 1)
        zmakey(ps->psscp_matrix, 'u');
        results.push_back(txm_check_pooled_variances());
    };
    const zol::StepResult r = run(std::string("proc taxomap data=iris; class Species; ") + kIrisVars + " run;");
    EXPECT_EQ(results, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(r.return_code, 108);
    EXPECT_NE(message(196), "") << t_.log_text();
}

// Test data read whole in every group: the group's BY values for TESTOUT=.
TEST_F(DataPassFixture, ByValuesOfTheGroupForTestOutput) {
    iris();
    data("t", "SepalLength,SepalWidth,PetalLength,PetalWidth\n5,3,1.5,0.2\n");
    std::vector<double> by_values;
    in_group = [&] {
        ASSERT_EQ(classify_state()->test_by_mode, 2);
        by_values.push_back(classify_state()->by_num_values[0]);
    };
    run(std::string("proc taxomap data=iris testdata=t testout=o; class Species; ") + kIrisVars + "by g; run;");
    EXPECT_EQ(by_values, (std::vector<double>{1, 2})) << t_.log_text();
}

// ---- blocks of rows ----

// Data far from zero (offsets of 1e7 with spreads down to 1e-3) in two BY groups of 1000 and
// 257 rows, so that blocks end inside and at the ends of the groups; three classes, weights,
// frequencies (fractional ones truncated), and rows dropped for a missing value, a missing
// class, a weight of 0 or missing and a frequency below 1. `in_runs` sorts each group's rows
// by class (the pass then also ends a block where the class changes).
struct FarRow {
    int g;
    std::string cls;
    double x[3];
    bool x_missing;
    std::string f, w;
};

std::vector<FarRow> far_from_zero_rows(bool in_runs) {
    uint32_t seed = 12345;
    auto u = [&seed] { return la_uniform(&seed); };
    std::vector<FarRow> rows;
    for (int g = 1; g <= 2; ++g) {
        const int n = g == 1 ? 1000 : 257;
        std::vector<FarRow> group;
        for (int r = 0; r < n; ++r) {
            FarRow row{g, "", {}, false, "1", "1"};
            const int k = static_cast<int>(u() * 3);
            row.cls = std::string(1, static_cast<char>('A' + k));
            const double a = u() - 0.5, b = u() - 0.5, c = u() - 0.5;
            row.x[0] = 1e7 + k + a;
            row.x[1] = -3e7 + 0.5 * a + 0.01 * b - 0.2 * k;
            row.x[2] = 2.5e6 + 1e-3 * (c + 0.3 * a + k);
            const double d = u();
            if (d < 0.02) row.x_missing = true;
            else if (d < 0.04) row.cls = "";
            else if (d < 0.06) row.w = d < 0.05 ? "0" : ".";
            else if (d < 0.08) row.f = "0.5";
            else if (d < 0.3) row.f = "2.7";
            if (u() < 0.5) row.w = u() < 0.5 ? "0.25" : "3.5";
            group.push_back(row);
        }
        if (in_runs) std::stable_sort(group.begin(), group.end(), [](const FarRow& x, const FarRow& y) { return x.cls < y.cls; });
        rows.insert(rows.end(), group.begin(), group.end());
    }
    return rows;
}

std::string far_csv(const std::vector<FarRow>& rows) {
    std::string csv = "g,c,x1,x2,x3,f,w\n";
    char number[40];
    for (const FarRow& r : rows) {
        csv += std::to_string(r.g) + "," + r.cls;
        for (double x : r.x) {
            std::snprintf(number, sizeof number, "%.17g", x);
            csv += "," + (r.x_missing ? std::string(".") : std::string(number));
        }
        csv += "," + r.f + "," + r.w + "\n";
    }
    return csv;
}

// Per class of a group: the weight, the means and the corrected SSCP in long double, two
// passes over the used rows (weight times truncated frequency).
struct BruteClass {
    long double w = 0, sum[3] = {}, css[6] = {};
};
std::map<std::string, BruteClass> brute_force(const std::vector<FarRow>& rows, int g) {
    std::map<std::string, BruteClass> classes;
    auto weight = [](const FarRow& r) -> long double {
        const double w = r.w == "." ? 0 : std::stod(r.w);
        const double f = std::stod(r.f);
        return w > 0 && f >= 1 ? static_cast<long double>(w) * std::floor(f) : 0;
    };
    auto used = [&](const FarRow& r) { return r.g == g && !r.x_missing && !r.cls.empty() && weight(r) > 0; };
    for (const FarRow& r : rows) {
        if (!used(r)) continue;
        BruteClass& c = classes[r.cls];
        c.w += weight(r);
        for (int i = 0; i < 3; ++i) c.sum[i] += weight(r) * r.x[i];
    }
    for (const FarRow& r : rows) {
        if (!used(r)) continue;
        BruteClass& c = classes[r.cls];
        long double d[3];
        for (int i = 0; i < 3; ++i) d[i] = r.x[i] - c.sum[i] / c.w;
        for (int i = 0, k = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j, ++k) c.css[k] += weight(r) * d[i] * d[j];
    }
    return classes;
}

// |got_ij - want_ij| <= tol sqrt(want_ii want_jj): the residual on the scale of the matrix.
void expect_matrix_close(const std::vector<double>& got, const long double* want, const std::string& what) {
    ASSERT_EQ(got.size(), 6u) << what;
    for (int i = 0, k = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j, ++k) {
            const long double scale = std::sqrt(want[la_packed_index(i, i)] * want[la_packed_index(j, j)]);
            EXPECT_LE(std::fabs(got[k] - want[k]), kTol * scale) << what << " (" << i << "," << j << ")";
        }
    }
}

TEST_F(DataPassFixture, BlockedClassMatricesFarFromZeroMatchBruteForce) {
    for (bool in_runs : {false, true}) {
        SCOPED_TRACE(in_runs ? "classes in runs" : "classes interleaved");
        const std::vector<FarRow> rows = far_from_zero_rows(in_runs);
        data("far", far_csv(rows));
        const zol::StepResult r = run("proc taxomap data=far; class c; var x1-x3; freq f; weight w; by g; run;");
        EXPECT_EQ(r.return_code, 0) << t_.log_text();
        ASSERT_EQ(seen().groups.size(), 2u) << t_.log_text();
        ASSERT_EQ(seen().records.size(), 2u);
        for (int g = 1; g <= 2; ++g) {
            const GroupSeen& seen_group = seen().groups[g - 1];
            EXPECT_EQ(seen().records[g - 1].sorted, in_runs ? 1 : 0);
            const std::map<std::string, BruteClass> want = brute_force(rows, g);
            ASSERT_EQ(seen_group.nodes.size(), want.size());
            long double pooled[6] = {};
            for (const NodeSeen& node : seen_group.nodes) {
                const std::string cls = stripped(node.key);
                const std::string at = "group " + std::to_string(g) + " class " + cls;
                const BruteClass& c = want.at(cls);
                EXPECT_NEAR(node.weight_sum, static_cast<double>(c.w), kTol * static_cast<double>(c.w)) << at;
                const std::vector<double> means = means_to_data_units(node.means, seen_group);
                for (int i = 0; i < 3; ++i) {
                    const double mean = static_cast<double>(c.sum[i] / c.w);
                    EXPECT_NEAR(means[i], mean, kTol * std::fabs(mean)) << at << " mean " << i;
                }
                expect_matrix_close(to_data_units(node.cssp, seen_group), c.css, at + " CSSCP");
                for (int k = 0; k < 6; ++k) pooled[k] += c.css[k];
            }
            expect_matrix_close(to_data_units(seen_group.pooled_sscp, seen_group), pooled,
                                "group " + std::to_string(g) + " pooled SSCP");
        }
        t_.clear_log();
    }
}

// ---- memory ----

int group_rereads = 0;
using Reposition = int32_t (*)(HostDataSet*, int32_t);
Reposition real_reposition = nullptr;
int32_t counting_reposition(HostDataSet* ds, int32_t where) {
    if (where == 'B') ++group_rereads;
    return real_reposition(ds, where);
}

// Everything the pass leaves in the workspace and the nodes, for exact comparison.
std::vector<double> group_results(const GroupSeen& g) {
    std::vector<double> all = g.pooled_sscp;
    all.insert(all.end(), g.between_sscp.begin(), g.between_sscp.end());
    all.insert(all.end(), g.total_sscp.begin(), g.total_sscp.end());
    for (const NodeSeen& node : g.nodes) {
        all.insert(all.end(), node.cssp.begin(), node.cssp.end());
        all.insert(all.end(), node.sums.begin(), node.sums.end());
    }
    return all;
}

// With the classes unsorted and the workspace's memory limit lowered step by step, the pass
// keeps fewer class matrices in memory and reads the group again for the others, up to once
// per class; the results stay exactly those of an unconstrained run, with the group in one
// block of rows and in several (iris four times over, 600 rows). Sorted data need no second
// reading: only the current class is held.
TEST_F(DataPassFixture, ShortMemoryReadsTheGroupAgainWithTheSameResults) {
    std::ifstream f(ZOL_SOURCE_DIR "/tests/reference/data_pass/iris_fw.csv");
    std::string header, line;
    std::getline(f, header);
    std::vector<std::string> rows;
    while (std::getline(f, line)) rows.push_back(line);
    iris();
    real_reposition = reinterpret_cast<Reposition>(t_.context()->tables[203][5]);
    t_.replace_slot(203, 5, reinterpret_cast<void*>(counting_reposition));
    around_data_pass = [](const std::function<int32_t()>& pass) {
        group_rereads = 0;
        return pass();
    };
    const std::string vars = std::string("class Species; ") + kIrisVars + " run;";
    for (size_t copies : {1, 4}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        std::string csv = header + "\n";
        for (size_t i = 0; i < rows.size() * copies; ++i) csv += rows[(i * 37) % rows.size()] + "\n";
        data("shuffled", csv);
        t_.set("DEBUGOPT", "");
        run("proc taxomap data=shuffled; " + vars);
        ASSERT_EQ(seen().groups.size(), 1u);
        EXPECT_EQ(group_rereads, 0);
        const std::vector<double> unconstrained = group_results(seen().groups[0]);

        std::set<int> rereads;
        for (int limit = 800; limit >= 540; limit -= 4) {
            t_.set("DEBUGOPT", "zmalimit=" + std::to_string(limit));
            const zol::StepResult r = run("proc taxomap data=shuffled; " + vars);
            if (r.return_code != 0) continue;  // too little memory for the workspace itself
            ASSERT_EQ(seen().groups.size(), 1u) << limit;
            EXPECT_EQ(group_results(seen().groups[0]), unconstrained) << "limit " << limit;
            rereads.insert(group_rereads);
            if (group_rereads == 3) {
                run("proc taxomap data=iris; " + vars);
                EXPECT_EQ(group_rereads, 0) << "sorted classes, limit " << limit;
            }
        }
        EXPECT_EQ(rereads, (std::set<int>{0, 1, 2, 3})) << "from all classes in memory to one at a time";
    }
}

}  // namespace
}  // namespace data_pass_test
