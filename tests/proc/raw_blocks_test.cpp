// The raw-data passes worked out a block of observations at a time on the threads: the group
// summaries of the class-level pass sum fixed blocks of observations and add them in order,
// the class levels are found per block and put together in order, and the class matrices'
// products are worked out on the threads and added in order. Whatever THREADS is, and however
// small MEMSIZE makes the blocks read ahead, every number the passes leave (group records,
// levels and their names, totals, class nodes and matrices) and every message must be the same,
// bit for bit. Then the block sums against a direct two-pass sum in long double, over group
// sizes from 0 across the block ends.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "data_pass_fixture.h"
#include "matrix/vector_kernels.h"
#include "proc/obs_block.h"

namespace data_pass_test {
namespace {

constexpr int kBlock = kSumBlockRows;

// Every number as exact hexadecimal text, so that two runs compare bit for bit.
std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}
std::string hex(const std::vector<double>& v) {
    std::string out;
    for (double x : v) out += hex(x) + " ";
    return out;
}

// What the passes left, as text: the records, the levels and each group's results.
std::string everything(const Seen& s) {
    std::string out = "levels " + std::to_string(s.levels.nlevels) + "\n";
    for (size_t k = 0; k < s.levels.texts.size(); ++k) out += s.levels.texts[k] + "|" + s.levels.names[k] + "\n";
    for (const RecordSeen& r : s.records) {
        out += "record";
        for (int m : r.messages) out += " " + std::to_string(m);
        for (int c : r.counts) out += " count " + std::to_string(c);
        for (const std::string& name : r.names) out += " " + name;
        out += " status " + std::to_string(r.status) + " sorted " + std::to_string(r.sorted) + " " + hex(r.n) + " " +
               hex(r.w) + "\n  " + hex(r.means) + "\n  " + hex(r.absmeans) + "\n  " + hex(r.stds) + "\n";
    }
    for (const GroupSeen& g : s.groups) {
        out += "group " + hex({g.n, g.w, g.freq_read, g.weight_read}) + std::to_string(g.nobs_read) + " " +
               std::to_string(g.nobs_used) + "\n  " + hex(g.total_means) + "\n  " + hex(g.total_std) + "\n  " +
               hex(g.pooled_sscp) + "\n  " + hex(g.between_sscp) + "\n  " + hex(g.total_sscp) + "\n";
        for (const NodeSeen& n : g.nodes)
            out += "  class " + n.key + "|" + n.level_name + " " + std::to_string(n.obs_count) + " " +
                   hex({n.freq_sum, n.weight_sum}) + "\n    " + hex(n.sums) + "\n    " + hex(n.cssp) + "\n";
    }
    return out;
}

// The first line where two texts differ, and its number; empty when they are the same.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t line = 1, start = 0;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        if (a[k] != b[k]) return "line " + std::to_string(line) + ": " + a.substr(start, a.find('\n', start) - start) +
                                  " | " + b.substr(start, b.find('\n', start) - start);
        if (a[k] == '\n') {
            ++line;
            start = k + 1;
        }
    }
    return a.size() == b.size() ? "" : "one text is longer, from line " + std::to_string(line);
}

// BY groups of the given sizes: some smaller than a block and than the number of threads,
// others ending just before, at and after a block end and well inside a later one. Class
// values from `levels` distinct ones (some in one group only), values far from zero, and rows
// dropped for a missing value or class, a weight of 0 or missing, a frequency of 0, below 1
// or missing; fractional frequencies are truncated, fractional weights kept. `in_runs` sorts
// each group by class, so that the SSCP pass ends its row blocks where the class changes.
std::string blocks_csv(const std::vector<int>& sizes, int levels, bool in_runs) {
    uint32_t seed = 2027;
    auto u = [&seed] { return la_uniform(&seed); };
    std::string csv = "g,c,x1,x2,x3,f,w\n";
    char line[200];
    for (size_t g = 0; g < sizes.size(); ++g) {
        std::vector<std::pair<std::string, std::string>> rows;  // class, the rest of the line
        for (int r = 0; r < sizes[g]; ++r) {
            const int k = static_cast<int>(u() * levels);
            std::string cls = "L" + std::to_string(k % 2 == 0 ? k : k + static_cast<int>(g) * levels);
            const double a = u() - 0.5, b = u() - 0.5;
            std::string f = "1", w = "1", x3;
            const double d = u();
            if (d < 0.02) x3 = ".";
            else if (d < 0.04) cls = "";
            else if (d < 0.05) w = "0";
            else if (d < 0.06) w = ".";
            else if (d < 0.07) f = "0";
            else if (d < 0.08) f = "0.5";
            else if (d < 0.09) f = ".";
            else if (d < 0.3) f = "2.7";
            if (x3.empty()) {
                std::snprintf(line, sizeof line, "%.17g", 2.5e6 + 1e-3 * (b + 0.3 * a + k % 7));
                x3 = line;
            }
            if (u() < 0.4) w = u() < 0.5 ? "0.25" : "3.5";
            std::snprintf(line, sizeof line, ",%.17g,%.17g,%s,%s,%s", 1e7 + k % 5 + a, -3e7 + 0.5 * a + 0.01 * b,
                          x3.c_str(), f.c_str(), w.c_str());
            rows.emplace_back(cls, line);
        }
        if (in_runs) std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [cls, rest] : rows) csv += std::to_string(g + 1) + "," + cls + rest + "\n";
    }
    return csv;
}

// The largest block the passes asked the host for, through the block-fetch slot.
using FetchBlock = int32_t (*)(HostBindSet*, const HostBindRegion*, int32_t, int32_t, const uint8_t**, int32_t*);
FetchBlock real_fetch = nullptr;
int32_t largest_fetch = 0;
int32_t counting_fetch(HostBindSet* set, const HostBindRegion* regions, int32_t n, int32_t max, const uint8_t** records,
                       int32_t* count) {
    largest_fetch = std::max(largest_fetch, max);
    return real_fetch(set, regions, n, max, records, count);
}

TEST_F(DataPassFixture, RawPassesGiveTheSameBitsWhateverTheThreadsAndTheBlocksRead) {
    real_fetch = reinterpret_cast<FetchBlock>(t_.context()->tables[203][74]);
    t_.replace_slot(203, 74, reinterpret_cast<void*>(counting_fetch));
    const std::vector<int> sizes = {1, 3, 7, kBlock - 1, kBlock, kBlock + 1, 2, 3 * kBlock + 500};
    for (const bool in_runs : {false, true}) {
        SCOPED_TRACE(in_runs ? "classes in runs" : "classes interleaved");
        data("blocks", blocks_csv(sizes, 150, in_runs));
        const std::string step = "proc taxomap data=blocks; class c; var x1-x3; freq f; weight w; by g; run;";
        t_.set("THREADS", "1");
        t_.set("MEMSIZE", "0");
        largest_fetch = 0;
        run(step);
        const std::string one = everything(seen());
        const std::vector<int> one_messages = messages();
        ASSERT_EQ(seen().records.size(), sizes.size()) << t_.log_text();
        EXPECT_GT(seen().levels.nlevels, 150) << "levels of several groups";
        EXPECT_GE(seen().groups.size(), 5u) << t_.log_text();
        EXPECT_GT(largest_fetch, kBlock) << "blocks read ahead hold several blocks of sums";
        struct Setting {
            const char* threads;
            const char* memsize;
        };
        for (const Setting& s : {Setting{"3", "0"}, Setting{"8", "0"}, Setting{"4", "300K"}}) {
            SCOPED_TRACE(std::string("THREADS=") + s.threads + " MEMSIZE=" + s.memsize);
            t_.set("THREADS", s.threads);
            t_.set("MEMSIZE", s.memsize);
            t_.clear_log();
            largest_fetch = 0;
            run(step);
            EXPECT_EQ(first_difference(everything(seen()), one), "");
            EXPECT_EQ(messages(), one_messages);
            if (std::string(s.memsize) != "0") {
                EXPECT_LT(largest_fetch, kBlock) << "blocks read ahead smaller than a block of sums";
            }
        }
        t_.clear_log();
    }
}

// A row block of the SSCP pass is carried from one block read into the next until it has its
// rows: with nine observations in ten dropped (a missing value), a small MEMSIZE reads fewer
// observations at a time than a row block counts, so its rows come from several reads (and
// blocks end mid-class). 40 classes, more than the pass looks up on the threads, with
// fractional weights: the class sums and matrices are those of one read, bit for bit.
TEST_F(DataPassFixture, RowBlocksCarriedOverSeveralReadsGiveTheSameBits) {
    uint32_t seed = 4711;
    std::string csv = "c,x1,x2,x3,w\n";
    char line[160];
    for (int r = 0; r < 30000; ++r) {
        const int c = static_cast<int>(la_uniform(&seed) * 40);
        const double a = la_uniform(&seed), b = la_uniform(&seed), w = 0.1 + 3 * la_uniform(&seed);
        std::string x3 = ".";
        if (la_uniform(&seed) >= 0.9) x3 = std::to_string(a * b);
        std::snprintf(line, sizeof line, "K%02d,%.17g,%.17g,%s,%.17g\n", c, 5e3 + a + c % 3, b - a, x3.c_str(), w);
        csv += line;
    }
    data("sparse", csv);
    real_fetch = reinterpret_cast<FetchBlock>(t_.context()->tables[203][74]);
    t_.replace_slot(203, 74, reinterpret_cast<void*>(counting_fetch));
    const std::string step = "proc taxomap data=sparse; class c; var x1-x3; weight w; run;";
    t_.set("THREADS", "1");
    t_.set("MEMSIZE", "0");
    run(step);
    ASSERT_EQ(seen().groups.size(), 1u) << t_.log_text();
    ASSERT_EQ(seen().groups[0].nodes.size(), 40u);
    const std::string one = everything(seen());
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("THREADS=") + threads);
        t_.set("THREADS", threads);
        t_.set("MEMSIZE", "300K");
        largest_fetch = 0;
        run(step);
        EXPECT_LT(largest_fetch, 2000) << "a read holds fewer used observations than a row block";
        EXPECT_EQ(first_difference(everything(seen()), one), "");
    }
}

// A class's sums are taken over its observations in their order, whichever way the pass finds
// the class: 20 classes, more than the pass looks up on the threads, interleaved and in runs,
// with weights that make the order of the additions show in the bits. The reference adds the
// standardized values (x - mean) / std, as the pass leaves them, one observation at a time.
TEST_F(DataPassFixture, ClassSumsFollowTheObservationsOrder) {
    constexpr int kRows = 3000, kClasses = 20, kVars = 3;
    for (const bool in_runs : {false, true}) {
        SCOPED_TRACE(in_runs ? "classes in runs" : "classes interleaved");
        uint32_t seed = 913;
        struct Obs {
            int c;
            double w;
            double x[kVars];
        };
        std::vector<Obs> rows(kRows);
        for (Obs& o : rows) {
            o.c = static_cast<int>(la_uniform(&seed) * kClasses);
            o.w = 0.1 + 7 * la_uniform(&seed);
            for (double& x : o.x) x = 1e3 * (la_uniform(&seed) - 0.5) + o.c;
        }
        if (in_runs) std::stable_sort(rows.begin(), rows.end(), [](const Obs& a, const Obs& b) { return a.c < b.c; });
        std::string csv = "c,x1,x2,x3,w\n";
        char line[160];
        for (const Obs& o : rows) {
            std::snprintf(line, sizeof line, "K%02d,%.17g,%.17g,%.17g,%.17g\n", o.c, o.x[0], o.x[1], o.x[2], o.w);
            csv += line;
        }
        data("order", csv);
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string("THREADS=") + threads);
            t_.set("THREADS", threads);
            run("proc taxomap data=order; class c; var x1-x3; weight w; run;");
            ASSERT_EQ(seen().groups.size(), 1u) << t_.log_text();
            const GroupSeen& g = seen().groups[0];
            std::map<std::string, std::vector<double>> sums;
            std::map<std::string, double> weights;
            for (const Obs& o : rows) {
                std::snprintf(line, sizeof line, "K%02d", o.c);
                std::vector<double>& s = sums.try_emplace(line, kVars, 0.0).first->second;
                for (int i = 0; i < kVars; ++i)
                    s[i] += o.w * ((o.x[i] - g.total_means[i]) / (g.std_scaled[i] ? g.total_std[i] : 1.0));
                weights[line] += o.w;
            }
            ASSERT_EQ(g.nodes.size(), sums.size());
            for (const NodeSeen& n : g.nodes) {
                SCOPED_TRACE("class " + n.key);
                EXPECT_EQ(hex(n.sums), hex(sums[n.key]));
                EXPECT_EQ(hex(n.weight_sum), hex(weights[n.key]));
            }
        }
    }
}

// One group of n observations far from zero, x_i = offset + spread * noise, with weights and
// truncated frequencies: the record's mean and standard deviation, and the class matrices,
// against two passes in long double over the used observations, as residuals on the scale of
// the spread.
TEST_F(DataPassFixture, BlockSumsMatchADirectTwoPassSum) {
    const double offsets[] = {1e7, -3e5, 0.0};
    const double spreads[] = {1.0, 1e-3, 50.0};
    for (const int n : {0, 1, 2, 3, kBlock - 1, kBlock, kBlock + 1, 4 * kBlock + 7}) {
        SCOPED_TRACE("n " + std::to_string(n));
        uint32_t seed = 77u + static_cast<uint32_t>(n);
        std::string csv = "c,x1,x2,x3,f,w\n";
        long double sw = 0, sum[3] = {};
        std::vector<std::array<double, 5>> used;  // x1-x3, f, w
        char line[200];
        for (int r = 0; r < n; ++r) {
            double x[3];
            for (int i = 0; i < 3; ++i) x[i] = offsets[i] + spreads[i] * (la_uniform(&seed) - 0.5);
            const double f = 1 + static_cast<int>(la_uniform(&seed) * 3) + 0.5;
            const double w = 0.5 + la_uniform(&seed);
            std::snprintf(line, sizeof line, "%c,%.17g,%.17g,%.17g,%.17g,%.17g\n", r % 2 ? 'a' : 'b', x[0], x[1], x[2], f, w);
            csv += line;
            used.push_back({x[0], x[1], x[2], std::floor(f), w});
        }
        for (const auto& o : used) {
            const long double weight = static_cast<long double>(o[3]) * o[4];
            sw += weight;
            for (int i = 0; i < 3; ++i) sum[i] += weight * o[i];
        }
        data("sums", csv);
        run("proc taxomap data=sums; class c; var x1-x3; freq f; weight w; run;");
        if (n == 0) {
            EXPECT_TRUE(seen().records.empty());
            EXPECT_NE(message(908), "") << t_.log_text();
            continue;
        }
        ASSERT_EQ(seen().records.size(), 1u) << t_.log_text();
        const RecordSeen& record = seen().records[0];
        long double fsum = 0;
        for (const auto& o : used) fsum += o[3];
        if (fsum < 2) {
            EXPECT_EQ(record.status, 1) << "too few observations";
            continue;
        }
        ASSERT_EQ(record.status, 0);
        EXPECT_EQ(record.n, static_cast<double>(fsum));
        EXPECT_NEAR(record.w, static_cast<double>(sw), 1e-14 * static_cast<double>(sw));
        for (int i = 0; i < 3; ++i) {
            const long double mean = sum[i] / sw;
            long double css = 0;
            for (const auto& o : used) css += static_cast<long double>(o[3]) * o[4] * (o[i] - mean) * (o[i] - mean);
            const double std = static_cast<double>(std::sqrt(css / (fsum - 1)));
            // The scaled residual: the rounding of the offset, and of sums of n terms on the
            // scale of the spread.
            const double eps = 2.220446049250313e-16;
            const double on_spread = 4 * n * eps * spreads[i];
            EXPECT_NEAR(record.means[i], static_cast<double>(mean), 4 * eps * std::fabs(offsets[i]) + on_spread) << "mean " << i;
            EXPECT_NEAR(record.stds[i], std, on_spread) << "std " << i;
        }
        // The class matrices, when the group gets that far, against the same two passes per
        // class: |got_ij - want_ij| <= tol sqrt(want_ii want_jj), plus a little of the data's
        // spread.
        if (seen().groups.size() != 1) continue;
        const GroupSeen& g = seen().groups[0];
        for (const NodeSeen& node : g.nodes) {
            const char cls = stripped(node.key)[0];
            long double cw = 0, csum[3] = {}, css[6] = {};
            for (size_t r = 0; r < used.size(); ++r) {
                if ((r % 2 ? 'a' : 'b') != cls) continue;
                cw += static_cast<long double>(used[r][3]) * used[r][4];
                for (int i = 0; i < 3; ++i) csum[i] += static_cast<long double>(used[r][3]) * used[r][4] * used[r][i];
            }
            for (size_t r = 0; r < used.size(); ++r) {
                if ((r % 2 ? 'a' : 'b') != cls) continue;
                const long double weight = static_cast<long double>(used[r][3]) * used[r][4];
                for (int i = 0, k = 0; i < 3; ++i)
                    for (int j = 0; j <= i; ++j, ++k)
                        css[k] += weight * (used[r][i] - csum[i] / cw) * (used[r][j] - csum[j] / cw);
            }
            const std::vector<double> got = to_data_units(node.cssp, g);
            const double tol = 8 * n * 2.220446049250313e-16 + 1e-14;
            for (int i = 0, k = 0; i < 3; ++i) {
                for (int j = 0; j <= i; ++j, ++k) {
                    // A class of one observation has no spread of its own: then that of the data.
                    const long double scale = std::sqrt(css[la_packed_index(i, i)] * css[la_packed_index(j, j)]) +
                                              cw * spreads[i] * spreads[j] * 1e-3;
                    EXPECT_LE(std::fabs(got[k] - css[k]), tol * scale) << "class " << cls << " (" << i << "," << j << ")";
                }
            }
        }
    }
}

}  // namespace
}  // namespace data_pass_test
