// Whole-program runs up to the data passes: WORK in a fresh temporary directory, the step run
// through the module's main routine with the real parser, set-up, class-level pass, data pass
// and level link, and every BY group stopped right after the link. What the passes left is
// copied out while the step runs:
//   - after the class-level pass: the class levels and the records of the raw-data utility
//     file, decoded (the file is rewound again afterwards);
//   - after each group's link: the group's totals, class nodes and matrices (stored units).
//
//     DataPassFixture (as a test fixture)
//     data("a", "c,x,y\n1,2,3\n...");          // WORK.A from CSV text (and a sidecar)
//     auto r = run("proc taxomap data=a; class c; var x y; run;");
//     EXPECT_EQ(seen().groups.size(), 1u);  EXPECT_EQ(seen().levels.texts[0], "...");
//
// Hooks let a test act inside the step: `around_level_pass` and `around_data_pass` run
// instead of the phase and call it through `call`; `in_group` runs after a group's capture.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "host/codes.h"
#include "matrix/zma.h"
#include "proc/class_levels.h"
#include "proc/class_node.h"
#include "proc/data_pass.h"
#include "driver/main.h"
#include "driver/phases.h"
#include "proc/procstate.h"
#include "proc/raw_ufile.h"
#include "support/test_host.h"

namespace data_pass_test {

// One record of the raw-data utility file.
struct RecordSeen {
    std::vector<int> messages;       // message numbers of the entries
    std::vector<int> counts;         // the counts of 174 and 175 entries, in order
    std::vector<std::string> names;  // the names of 172, 907 and 909 entries
    int status = -1;                 // 0 summary, 1 unusable
    double n = 0, w = 0;
    std::vector<double> means, absmeans, stds;
    int sorted = -1;
    int64_t read = -1;  // observations the class-level pass read
};

struct LevelsSeen {
    int nlevels = 0;
    std::vector<std::string> texts;  // formatted values, class_fmt_width characters
    std::vector<std::string> names;  // level names, 32 characters
    int lead_blanks = 0, text_width = 0, label_width = 0, row_label_width = 0;
};

struct NodeSeen {
    std::string key;         // the formatted value
    std::string level_name;  // 32 characters
    double freq_sum = 0, freq_df = 0, weight_sum = 0, num_value = 0;
    std::string raw_value;
    int obs_count = 0, class_index = 0, matrix_kind = 0, accum_state = 0;
    std::vector<double> sums, means;  // stored units
    std::vector<double> cssp;         // packed, stored units
};

struct GroupSeen {
    double n = 0, w = 0, freq_read = 0, weight_read = 0, total_df = 0, pooled_df = 0, between_df = 0;
    int nobs_used = 0, nobs_read = 0, nclasses = 0, psscp_kind = 0, tsscp_kind = 0, standardized = 0;
    int pooled = 0, not_pooled = 0, ncan_kept = 0, k = 0;
    std::vector<double> total_means, total_std;
    std::vector<int> std_scaled, level_map;
    std::vector<double> pooled_sscp, between_sscp, total_sscp;  // packed, stored units
    std::vector<NodeSeen> nodes;
    std::vector<std::string> class_fmt_values;
};

struct Seen {
    int level_pass_result = -1;
    LevelsSeen levels;
    std::vector<RecordSeen> records;
    std::vector<GroupSeen> groups;
    int data_pass_calls = 0;
};

inline Seen* seen_now = nullptr;
inline std::function<int32_t(const std::function<int32_t()>&)> around_level_pass;
inline std::function<int32_t(const std::function<int32_t()>&)> around_data_pass;
inline std::function<void()> in_group;

// The elements of a packed symmetric matrix of the workspace.
inline std::vector<double> packed(int32_t matrix) {
    const int32_t count = proc_state()->packed_count;
    zmakey(matrix, 'l');
    const double* a = zmaread(matrix);
    std::vector<double> v(a, a + count);
    zmakey(matrix, 'p');
    return v;
}

inline std::vector<double> doubles(const double* x, int n) { return x ? std::vector<double>(x, x + n) : std::vector<double>{}; }

// Decodes the raw-data file from its start until a read fails; then rewinds it.
inline std::vector<RecordSeen> read_records() {
    const ProcState* ps = proc_state();
    std::vector<RecordSeen> records;
    HostUfile* file = ps->raw_ufile;
    if (file == nullptr) return records;
    const int p = ps->nvar;
    auto get = [&](void* to, int32_t n) { return host_ufile_read(file, to, n) >= 0; };
    auto get_int = [&](int32_t& v) { return get(&v, 4); };
    auto get_vec = [&](std::vector<double>& v) {
        v.resize(static_cast<size_t>(p));
        return get(v.data(), 8 * p);
    };
    for (;;) {
        RecordSeen r;
        int32_t tag = 0;
        if (!get_int(tag)) break;
        bool ok = true;
        while (ok && tag >= 0) {
            int32_t number = 0, count = 0;
            ok = get_int(number);
            r.messages.push_back(number);
            if (number == kMsgValueTooLarge || number == kMsgValuesTooClose || number == kMsgWeightedSquares) {
                std::string name(static_cast<size_t>(ps->var_name_width), ' ');
                ok = ok && get(name.data(), ps->var_name_width);
                r.names.push_back(name);
            } else if (number == 174 || number == 175) {
                ok = ok && get_int(count);
                r.counts.push_back(count);
            }
            ok = ok && get_int(tag);
        }
        int32_t status = 0;
        ok = ok && get_int(status);
        r.status = status;
        if (ok && status == 0) {
            int32_t sorted = 0;
            ok = get(&r.n, 8) && get(&r.w, 8) && get_vec(r.means) && get_vec(r.absmeans) && get_vec(r.stds) &&
                 get_int(sorted) && get(&r.read, 8);
            r.sorted = sorted;
        }
        if (!ok) break;
        records.push_back(r);
    }
    host_ufile_seek(file, 0);
    return records;
}

inline LevelsSeen read_levels() {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    LevelsSeen l;
    l.nlevels = cs->nlevels;
    for (int k = 0; k < cs->nlevels; ++k) {
        l.texts.emplace_back(cs->level_texts + k * ps->class_fmt_width, ps->class_fmt_width);
        l.names.emplace_back(cs->level_table[k].name, 32);
    }
    l.lead_blanks = ps->class_lead_blanks;
    l.text_width = ps->class_text_width;
    l.label_width = ps->class_label_width;
    l.row_label_width = ps->class_row_label_width;
    return l;
}

inline int32_t level_pass_and_keep() {
    const int32_t result = around_level_pass ? around_level_pass(txm_class_level_pass) : txm_class_level_pass();
    seen_now->level_pass_result = result;
    if (classify_state()->level_texts != nullptr) seen_now->levels = read_levels();
    if (result == 0) seen_now->records = read_records();
    return result;
}

inline int32_t data_pass_counted() {
    seen_now->data_pass_calls += 1;
    return around_data_pass ? around_data_pass(txm_data_pass) : txm_data_pass();
}

// The phase after the link: copies the group out and ends the group.
inline int32_t keep_group() {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const int p = ps->nvar;
    GroupSeen g;
    g.n = ps->freq_used;
    g.w = ps->weight_used;
    g.freq_read = ps->freq_read;
    g.weight_read = ps->weight_read;
    g.total_df = ps->total_df;
    g.pooled_df = ps->pooled_df;
    g.between_df = ps->between_df;
    g.nobs_used = ps->nobs_used;
    g.nobs_read = ps->nobs_read;
    g.nclasses = ps->nclasses;
    g.psscp_kind = ps->psscp_kind;
    g.tsscp_kind = ps->tsscp_kind;
    g.standardized = ps->standardized;
    g.pooled = ps->pooled;
    g.not_pooled = ps->not_pooled;
    g.ncan_kept = cs->ncan_kept;
    g.k = npar_state()->k;
    g.total_means = doubles(ps->total_means, p);
    g.total_std = doubles(ps->total_std, p);
    g.std_scaled.assign(ps->std_scaled, ps->std_scaled + p);
    for (int i = 0; i < ps->nclasses; ++i) {
        g.level_map.push_back(cs->class_level_map[i]);
        g.class_fmt_values.emplace_back(ps->class_fmt_values + i * ps->class_fmt_width, ps->class_fmt_width);
    }
    g.pooled_sscp = packed(ps->psscp_matrix);
    g.between_sscp = packed(ps->bsscp_matrix);
    g.total_sscp = packed(ps->tsscp_matrix);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        NodeSeen s;
        s.key.assign(class_node_key(node), static_cast<size_t>(ps->class_fmt_width));
        s.level_name.assign(node->level_name, 32);
        s.freq_sum = node->freq_sum;
        s.freq_df = node->freq_df;
        s.weight_sum = node->weight_sum;
        s.num_value = node->num_value;
        if (ps->class_type == kVarCharacter) s.raw_value.assign(node->raw_value, static_cast<size_t>(ps->class_len));
        s.obs_count = node->obs_count;
        s.class_index = node->class_index;
        s.matrix_kind = node->matrix_kind;
        s.accum_state = node->accum_state;
        s.sums = doubles(node->sums, p);
        s.means = doubles(node->means, p);
        s.cssp = packed(node->cssp_matrix);
        g.nodes.push_back(s);
    }
    seen_now->groups.push_back(g);
    if (in_group) in_group();
    return 1;
}

class DataPassFixture : public ::testing::Test {
protected:
    DataPassFixture() {
        char name[] = "/tmp/zol-datapass-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_.host().assign_library("WORK", dir_);
        saved_ = txm_routines;
        txm_routines.class_level_pass = level_pass_and_keep;
        txm_routines.data_pass = data_pass_counted;
        txm_routines.prior_probabilities = keep_group;
        seen_now = &seen_;
    }
    ~DataPassFixture() override {
        txm_routines = saved_;
        seen_now = nullptr;
        around_level_pass = nullptr;
        around_data_pass = nullptr;
        in_group = nullptr;
        std::filesystem::remove_all(dir_);
    }

    // WORK.member from CSV text; `sidecar`, when given, is its metadata (JSON).
    void data(const std::string& member, const std::string& csv, const std::string& sidecar = "") {
        std::ofstream(dir_ + "/" + member + ".csv") << csv;
        if (!sidecar.empty()) std::ofstream(dir_ + "/" + member + ".csv-metadata.json") << sidecar;
    }
    // WORK.IRIS: iris with the BY variable g, frequencies f and weights w of the reference.
    void iris() {
        std::filesystem::copy_file(ZOL_SOURCE_DIR "/tests/reference/data_pass/iris_fw.csv", dir_ + "/iris.csv");
    }

    zol::StepResult run(const std::string& program) {
        seen_ = Seen{};
        return t_.run_main(program);
    }
    const Seen& seen() const { return seen_; }

    // The numbers of the catalogue-190 messages in the log, in order, and the line of one.
    std::vector<int> messages() const { return t_.message_numbers(kTxmCatalogue); }
    std::string message(int number) const { return t_.message_line(kTxmCatalogue, number); }

    zol::test::TestHost t_;
    std::string dir_;
    TxmRoutines saved_{};
    Seen seen_;
};

// Stored units back to data units: element (i, j) times the standard deviation of each
// scaled variable, and class means shifted by the total means.
inline std::vector<double> to_data_units(const std::vector<double>& a, const GroupSeen& g) {
    std::vector<double> out(a.size());
    const int p = static_cast<int>(g.total_std.size());
    auto scale = [&](int i) { return g.std_scaled[i] ? g.total_std[i] : 1.0; };
    for (int i = 0, k = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j, ++k) out[k] = a[k] * scale(i) * scale(j);
    return out;
}
inline std::vector<double> means_to_data_units(const std::vector<double>& m, const GroupSeen& g) {
    std::vector<double> out(m.size());
    for (size_t i = 0; i < m.size(); ++i) out[i] = g.total_means[i] + m[i] * (g.std_scaled[i] ? g.total_std[i] : 1.0);
    return out;
}

inline std::string stripped(const std::string& field) {
    const size_t end = field.find_last_not_of(' ');
    return end == std::string::npos ? "" : field.substr(0, end + 1);
}

}  // namespace data_pass_test
