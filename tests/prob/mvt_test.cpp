// The multivariate test statistics and their F approximations, and the canonical-correlation
// rows, as pure functions against tests/reference/canonical_reference.R (R's summary.manova
// statistics, pf, and independent codings of McKeon's F, the adjusted Pillai F, Rao's F and
// Lawley's bias correction); the special rows (an eigenvalue of 1, a negative statistic, lower
// case and unknown codes, too few error degrees of freedom) by their documented results.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/zol_abi.h"
#include "prob/mvt_stats.h"
#include "prob/mvt_tables.h"
#include "reference.h"
#include "support/test_host.h"

namespace {

using probref::rel_err;

constexpr double kTol = 1e-10;

// name[i] of tests/reference/canonical/mvt.csv (NA reads as a NaN).
class MvtReference {
public:
    MvtReference() {
        std::ifstream in(std::string(ZOL_SOURCE_DIR) + "/tests/reference/canonical/mvt.csv");
        EXPECT_TRUE(in.good());
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::stringstream s(line);
            std::string name, i, j, value;
            std::getline(s, name, ',');
            std::getline(s, i, ',');
            std::getline(s, j, ',');
            std::getline(s, value, ',');
            values_[name][std::stoi(i)] = value == "NA" ? NAN : std::strtod(value.c_str(), nullptr);
        }
    }
    double at(const std::string& name, int i = 0) const { return values_.at(name).at(i); }

private:
    std::map<std::string, std::map<int, double>> values_;
};

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
bool is_infinite_mark(double x) { return bits(x) == bits(mvt_missing_infinite()); }
bool is_low_mark(double x) { return bits(x) == bits(mvt_missing_low()); }

class MvtTest : public ::testing::Test {
protected:
    MvtTest() { t_.load_module(); }
    double missing() const { return const_cast<zol::test::TestHost&>(t_).context()->values->missing; }
    bool is_host_missing(double x) const { return bits(x) == bits(missing()); }
    // Runs `body` inside a step, so that messages and allocations reach the host.
    void run(const std::function<void()>& body) {
        const zol::StepResult r = t_.run(body);
        EXPECT_FALSE(r.stopped);
    }
    int count_messages(const std::string& id) const {
        int n = 0;
        for (const std::string& line : t_.log()) n += line.find(id) != std::string::npos;
        return n;
    }

    zol::test::TestHost t_;
    MvtReference ref_;
};

struct Approx {
    double f, num_df, den_df, p;
};

Approx approx(int32_t code, double statistic, int32_t p, int32_t q, double v) {
    Approx a{};
    a.p = mvt_f_approx(code, statistic, v + q + 1, q, p, &a.f, &a.num_df, &a.den_df);
    return a;
}

TEST_F(MvtTest, EveryCodeOnTheWorkedRowAndTheFallbacksAgainstR) {
    struct Case {
        int32_t code;
        double statistic;
        int32_t p, q;
        double v;
        const char* ref;
    };
    const Case cases[] = {
        {'W', 0.3, 4, 3, 40, "W"},  {'w', 0.3, 4, 3, 40, "W"},  {'P', 0.9, 4, 3, 40, "P"},
        {'p', 0.9, 4, 3, 40, "P"},  {'H', 1.2, 4, 3, 40, "H"},  {'h', 1.2, 4, 3, 40, "H"},
        {'R', 0.8, 4, 3, 40, "R"},  {'r', 0.8, 4, 3, 40, "R"},  {'2', 0.9, 4, 3, 40, "2"},
        {'H', 1.2, 4, 3, 5, "H.fallback"},  // v - p = 1: the Pillai-Samson form
        {'H', 1.2, 4, 3, 7, "H.four"},      // v - p = 3: DenDF 4
        {'R', 0.8, 4, 1, 40, "R.s1"},       // s = 1: exact, the Hotelling-Lawley F
        {'H', 0.8, 4, 1, 40, "H.s1"},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, static_cast<char>(c.code)) + " " + c.ref);
            const Approx a = approx(c.code, c.statistic, c.p, c.q, c.v);
            const std::string base = std::string("f.") + c.ref + ".";
            EXPECT_LT(rel_err(a.f, ref_.at(base + "F")), kTol);
            EXPECT_LT(rel_err(a.num_df, ref_.at(base + "NumDF")), kTol);
            EXPECT_LT(rel_err(a.den_df, ref_.at(base + "DenDF")), kTol);
            EXPECT_LT(rel_err(a.p, ref_.at(base + "ProbF")), 1e-9);
        }
    });
    // The worked row's numbers as they are usually quoted.
    run([&] {
        const Approx w = approx('W', 0.3, 4, 3, 40);
        EXPECT_NEAR(w.den_df, 98.1843, 1e-4);
        EXPECT_NEAR(w.f, 4.7150, 1e-4);
        const Approx h = approx('H', 1.2, 4, 3, 40);
        EXPECT_NEAR(h.den_df, 60.5714, 1e-4);
        const Approx two = approx('2', 0.9, 4, 3, 40);
        EXPECT_EQ(two.num_df, 13);
        EXPECT_NEAR(two.den_df, 126.75, 1e-12);
        EXPECT_LT(rel_err(two.f, approx('P', 0.9, 4, 3, 40).f), 1e-15);  // the Pillai F, other df
    });
}

TEST_F(MvtTest, WhatIsNotComputedIsMissing) {
    run([&] {
        // A negative statistic, or no variables or hypothesis: everything missing, NumDF too.
        for (const Approx& a : {approx('W', -0.1, 4, 3, 40), approx('W', 0.3, 0, 3, 40), approx('P', 0.3, 4, 0, 40)}) {
            EXPECT_TRUE(is_host_missing(a.f));
            EXPECT_TRUE(is_host_missing(a.num_df));
            EXPECT_TRUE(is_host_missing(a.den_df));
            EXPECT_TRUE(is_host_missing(a.p));
        }
        // An unknown code: only NumDF = pq.
        const Approx u = approx('5', 0.3, 4, 3, 40);
        EXPECT_TRUE(is_host_missing(u.f));
        EXPECT_EQ(u.num_df, 12);
        EXPECT_TRUE(is_host_missing(u.den_df));
        EXPECT_TRUE(is_host_missing(u.p));
        // Degrees of freedom that are not positive keep their values; F and p stay missing.
        const Approx r = approx('R', 0.8, 4, 3, 0.5);  // DenDF = v + q - max(p, q) < 0
        EXPECT_EQ(r.num_df, 4);
        EXPECT_EQ(r.den_df, -0.5);
        EXPECT_TRUE(is_host_missing(r.f));
        EXPECT_TRUE(is_host_missing(r.p));
        // The exact codes never have an F.
        for (int32_t code : {'1', '3', '4'}) {
            const Approx e = approx(code, 0.3, 4, 3, 40);
            EXPECT_TRUE(is_host_missing(e.f));
            EXPECT_EQ(e.num_df, 12);
            EXPECT_TRUE(is_host_missing(e.den_df));
        }
    });
}

// Where an F is exact, the exact distributions must give its p-value: the requests carry the
// statistic on the scale each distribution takes, and the tail each test needs.
TEST_F(MvtTest, ExactPValuesAgreeWithTheFWhereTheFIsExact) {
    struct Case {
        int32_t exact, approx;
        double statistic;
        int32_t p, q;
        double tol;
    };
    const Case cases[] = {
        {'1', 'W', 0.3, 4, 1, 1e-10},  // s = 1: lambda is beta distributed
        {'1', 'W', 0.7, 4, 2, 1e-6},   // s = 2: Rao's F is exact, the distribution integrated
        {'3', 'H', 0.8, 4, 1, 1e-10},  // s = 1: McKeon's F is Hotelling's T-square F
        {'4', 'R', 0.8, 4, 1, 1e-10},  // s = 1: Roy's F is exact
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, static_cast<char>(c.exact)) + " q=" + std::to_string(c.q));
            const Approx e = approx(c.exact, c.statistic, c.p, c.q, 40);
            const Approx f = approx(c.approx, c.statistic, c.p, c.q, 40);
            EXPECT_LT(rel_err(e.p, f.p), c.tol) << e.p << " " << f.p;
        }
    });
}

TEST_F(MvtTest, TheFourStatisticsOfAnEigenvalueSetAgainstR) {
    const double lambda[] = {0.6, 0.3, 0.1, 0.0};
    run([&] {
        int32_t error = -1;
        MultStatResult* r = mvt_multstat_compute(lambda, 4, 40, 3, 0, &error, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(r->s, 3);
        EXPECT_EQ(r->m, 0);
        EXPECT_EQ(r->n, 17.5);
        const char* names[kMvtStatistics] = {"Wilks", "Pillai", "Hotelling", "Roy"};
        for (int k = 0; k < kMvtStatistics; ++k) {
            SCOPED_TRACE(names[k]);
            const std::string base = std::string("multstat.set1.") + names[k] + ".";
            const MvtStatBlock& b = r->stat[k];
            EXPECT_LT(rel_err(b.value, ref_.at(base + "value")), kTol);
            EXPECT_LT(rel_err(b.f, ref_.at(base + "F")), kTol);
            EXPECT_LT(rel_err(b.num_df, ref_.at(base + "NumDF")), kTol);
            EXPECT_LT(rel_err(b.den_df, ref_.at(base + "DenDF")), kTol);
            EXPECT_LT(rel_err(b.prob_f, ref_.at(base + "ProbF")), 1e-9);
            EXPECT_TRUE(is_host_missing(r->second[k].p_value));  // no exact flag
        }
        mvt_multstat_free(r);
    });
    // The deficiency counts against the variables: p' = 4 - 1, s = 3, M = -0.5.
    run([&] {
        int32_t error = -1;
        MultStatResult* r = mvt_multstat_compute(lambda, 4, 40, 3, 1, &error, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m, -0.5);
        EXPECT_EQ(r->n, 18);
        EXPECT_EQ(r->stat[kMvtRoy].num_df, 3);
        mvt_multstat_free(r);
    });
}

TEST_F(MvtTest, AnEigenvalueOfOneAndTooFewErrorDegreesOfFreedom) {
    const double lambda[] = {1.0, 0.3, 0.1, 0.0};
    run([&] {
        int32_t error = -1;
        MultStatResult* r = mvt_multstat_compute(lambda, 4, 40, 3, 0, &error, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->stat[kMvtWilks].value, 0.0);
        EXPECT_TRUE(is_infinite_mark(r->stat[kMvtWilks].f));
        EXPECT_EQ(r->stat[kMvtWilks].prob_f, 0.0);
        for (int k : {kMvtHotelling, kMvtRoy}) {
            EXPECT_TRUE(is_host_missing(r->stat[k].value));
            EXPECT_TRUE(is_host_missing(r->stat[k].f));
            EXPECT_EQ(r->stat[k].prob_f, 0.0);
            // No exact p-value of a missing statistic.
            EXPECT_TRUE(is_host_missing(r->second[k].p_value));
        }
        mvt_multstat_free(r);
    });
    // Missing exact p-values (here of the Hotelling-Lawley and Roy statistics) are reported
    // once.
    EXPECT_EQ(count_messages("193-20:"), 1);

    run([&] {
        int32_t error = -1;
        EXPECT_EQ(mvt_multstat_compute(lambda, 4, 3, 3, 0, &error, 0), nullptr);
        EXPECT_EQ(error, 1);
        error = -1;
        EXPECT_EQ(mvt_multstat_compute(lambda, 4, NAN, 3, 0, &error, 0), nullptr);
        EXPECT_EQ(error, 1);
    });
    EXPECT_EQ(count_messages("193-16:"), 2);
}

// Row i of the canonical-correlation rows against R's, every column.
void expect_canon_rows(const CanonRow* rows, int n, const MvtReference& ref, const std::string& set) {
    const struct {
        const char* name;
        double CanonRow::*field;
    } columns[] = {
        {"CanCorr", &CanonRow::can_corr},       {"AdjCanCorr", &CanonRow::adj_can_corr},
        {"StdErr", &CanonRow::std_err},         {"SquCanCorr", &CanonRow::squ_can_corr},
        {"Eigenvalue", &CanonRow::eigenvalue},  {"Proportion", &CanonRow::proportion},
        {"Cumulative", &CanonRow::cumulative},  {"LikelihoodRatio", &CanonRow::likelihood_ratio},
        {"FValue", &CanonRow::f},               {"NumDF", &CanonRow::num_df},
        {"DenDF", &CanonRow::den_df},           {"ProbF", &CanonRow::prob_f},
    };
    ASSERT_EQ(rows[0].count, n);
    for (int i = 0; i < n; ++i) {
        for (const auto& c : columns) {
            SCOPED_TRACE(set + " row " + std::to_string(i) + " " + c.name);
            const double want = ref.at("canon." + set + "." + c.name, i);
            const double got = rows[i].*c.field;
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_LT(rel_err(got, want), c.field == &CanonRow::prob_f ? 1e-9 : kTol);
            }
        }
        if (i + 1 < n) {
            EXPECT_LT(rel_err(rows[i].difference, ref.at("canon." + set + ".Difference", i)), kTol);
        }
    }
    EXPECT_TRUE(is_low_mark(rows[n - 1].difference));
}

TEST_F(MvtTest, CanonicalCorrelationRowsOfThreeEigenvalueSetsAgainstR) {
    run([&] {
        int32_t no_memory = -1;
        const double set1[] = {0.6, 0.3, 0.1, 0.0};
        CanonRow* rows = mvt_canon_compute(set1, 4, 40, 3, 0, &no_memory);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(no_memory, 0);
        expect_canon_rows(rows, 3, ref_, "set1");
        mvt_canon_free(rows);

        // Eigenvalues closer than 0.02 have no adjusted correlation.
        const double set2[] = {0.6, 0.59, 0.1, 0.0};
        rows = mvt_canon_compute(set2, 4, 40, 3, 0, &no_memory);
        ASSERT_NE(rows, nullptr);
        expect_canon_rows(rows, 3, ref_, "set2");
        mvt_canon_free(rows);

        // A squared correlation below 0.0001 has none either; its F is exact (s = 1).
        const double small[] = {5e-5, 0.0};
        rows = mvt_canon_compute(small, 2, 40, 1, 0, &no_memory);
        ASSERT_NE(rows, nullptr);
        expect_canon_rows(rows, 1, ref_, "small");
        EXPECT_NEAR(rows[0].f, 0.000975, 1e-6);
        mvt_canon_free(rows);

        // No hypothesis degrees of freedom: no rows, and not for want of memory.
        EXPECT_EQ(mvt_canon_compute(set1, 4, 40, 0, 0, &no_memory), nullptr);
        EXPECT_EQ(no_memory, 0);
    });
}

TEST_F(MvtTest, CanonicalCorrelationsOfOne) {
    run([&] {
        int32_t no_memory = -1;
        const double lambda[] = {1.0, 1.0 - 1e-14, 0.3, 0.0};  // the second counts as 1 as well
        CanonRow* rows = mvt_canon_compute(lambda, 4, 40, 3, 0, &no_memory);
        ASSERT_NE(rows, nullptr);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(rows[i].squ_can_corr, 1.0);
            EXPECT_TRUE(is_infinite_mark(rows[i].eigenvalue));
            EXPECT_TRUE(is_host_missing(rows[i].proportion));
            EXPECT_TRUE(is_host_missing(rows[i].cumulative));
            EXPECT_EQ(rows[i].likelihood_ratio, 0.0);
        }
        EXPECT_TRUE(is_host_missing(rows[0].difference));  // the next eigenvalue is infinite too
        EXPECT_TRUE(is_infinite_mark(rows[1].difference));
        EXPECT_NEAR(rows[2].eigenvalue, 0.3 / 0.7, 1e-15);
        EXPECT_EQ(rows[2].proportion, 1.0);  // the only finite eigenvalue
        EXPECT_EQ(rows[2].cumulative, 1.0);
        EXPECT_NEAR(rows[2].likelihood_ratio, 0.7, 1e-15);
        EXPECT_TRUE(is_low_mark(rows[2].difference));
        mvt_canon_free(rows);
    });
}

// Each allocation of the drivers, failed in turn: a failure flag, and no table started.
TEST_F(MvtTest, AFailedAllocationIsReportedAndNothingIsComputed) {
    const double lambda[] = {0.6, 0.3, 0.1, 0.0};
    run([&] {
        int32_t error = -1;
        t_.fail_nth_allocation(1);
        EXPECT_EQ(mvt_multstat_compute(lambda, 4, 40, 3, 0, &error, 0), nullptr);
        EXPECT_EQ(error, static_cast<int32_t>(MvtNoResult::no_memory));
        int32_t no_memory = 0;
        t_.fail_nth_allocation(1);
        EXPECT_EQ(mvt_canon_compute(lambda, 4, 40, 3, 0, &no_memory), nullptr);
        EXPECT_EQ(no_memory, 1);
        // The drivers return the flag before they reach the output object (null here).
        for (uint64_t nth : {1u, 2u}) {
            t_.fail_nth_allocation(nth);
            EXPECT_EQ(mvt_multstat_table(1, 4, lambda, 40, 3, 0, nullptr, nullptr, 0), 1);
        }
        t_.fail_nth_allocation(1);
        EXPECT_EQ(mvt_canon_table(4, lambda, 40, 3, 0, nullptr, nullptr), 1);
    });
    EXPECT_TRUE(t_.log_contains("Out of memory"));
}

}  // namespace
