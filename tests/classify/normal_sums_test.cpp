// The normal kernel's exact sums over every record of a store: the exponential of our own
// against the C library's, and the sums against a direct summation in extended precision, near
// the data and so far from it that every absolute kernel value underflows, with weights, a
// held-out unit and records of no class; the same bits from the leaves' columns as from the
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "classify/normal_sums.h"
#include "host/rt_math.h"
#include "support/csv_table.h"
#include "tests/classify/kdtree_fixture.h"

namespace {

using namespace kdtest;

// Runs `body` on a tree built in memory over the records, in a step of a fresh test host.
template <typename Body>
void in_step_tree(Records& records, int32_t bucket, Body body) {
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult r = t.run([&] {
        MemoryTree m(records, bucket);
        ASSERT_EQ(m.built, 1);
        body(m);
    });
    EXPECT_FALSE(r.stopped) << t.log_text();
}

// Units in the last place between a and b (doubles of one sign).
int64_t ulps(double a, double b) {
    const auto ia = std::bit_cast<int64_t>(a), ib = std::bit_cast<int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

TEST(NormalSums, TheExponentialIsWithinTwoUnitsOfTheLibrarys) {
    int64_t worst = 0;
    double worst_at = 0.0;
    // Every result from 1 down to the subnormals, and arguments near the multiples of ln 2 / 2
    // where the reduction changes its integer.
    std::vector<double> xs;
    for (int i = 0; i <= 200000; ++i) xs.push_back(-708.0 * i / 200000.0);
    for (int k = 1; k <= 2042; ++k) {
        const double at = -k * std::log(2.0) / 2;
        xs.insert(xs.end(), {std::nextafter(at, 0.0), at, std::nextafter(at, -1.0)});
    }
    for (const double x : xs) {
        if (x < -708.0) continue;  // the normal results here; the subnormal ones below
        const int64_t u = ulps(exp_nonpositive(x), std::exp(x));
        if (u > worst) worst = u, worst_at = x;
    }
    EXPECT_LE(worst, 2) << "at " << worst_at;
    // Subnormal results: within two of the smallest subnormal's units.
    const double tiny = std::numeric_limits<double>::denorm_min();
    for (double x = -708.5; x > -745.1; x -= 0.0137) EXPECT_NEAR(exp_nonpositive(x), std::exp(x), 2 * tiny) << x;
    EXPECT_EQ(exp_nonpositive(0.0), 1.0);
    EXPECT_EQ(exp_nonpositive(-0.0), 1.0);
    EXPECT_EQ(exp_nonpositive(-746.0), 0.0);
    EXPECT_EQ(exp_nonpositive(-std::numeric_limits<double>::infinity()), 0.0);
}

// Units in the last place between x and `reference`, those of the doubles just below the
// nearest one (the smallest subnormal's below the normal range): every result here is at most 1.
long double ulp_error(double x, long double reference) {
    const double nearest = static_cast<double>(reference);
    const double spacing = nearest < std::numeric_limits<double>::min() ? std::numeric_limits<double>::denorm_min()
                                                                         : nearest - std::nextafter(nearest, 0.0);
    return std::fabs(static_cast<long double>(x) - reference) / spacing;
}

// Against e^x from mpmath (tests/reference/exp_reference.py) over the arguments of the
// posteriors' terms and the kernel sums', where the reduction changes its integer and down to
// the subnormal results: within the two units it promises (the x87 exponential of the runtime,
// rt_exp, which the posteriors took before, is printed beside it), and the same bits two at a
// time as one at a time.
TEST(NormalSums, TheExponentialIsWithinTwoUnitsOfTheReference) {
    const zol::test::CsvTable table =
        zol::test::parse_csv(zol::test::read_text(ZOL_SOURCE_DIR "/tests/reference/exp/exp_nonpositive.csv"));
    ASSERT_GT(table.rows.size(), 4000u);
    std::vector<double> xs;
    long double worst = 0.0L, worst_runtime = 0.0L;
    double worst_at = 0.0;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const double x = std::bit_cast<double>(std::stoull(table.cell(i, "bits"), nullptr, 16));
        const long double reference = std::strtold(table.cell(i, "exp").c_str(), nullptr);
        xs.push_back(x);
        const long double error = ulp_error(exp_nonpositive(x), reference);
        if (error > worst) worst = error, worst_at = x;
        if (x > -708.0) worst_runtime = std::max(worst_runtime, ulp_error(rt_exp(x), reference));
    }
    EXPECT_LE(worst, 2.0L) << "at " << worst_at;
    std::printf("largest error %.3Lf units (the runtime's %.3Lf)\n", worst, worst_runtime);
    std::vector<double> each = xs;
    exp_nonpositive_each(each.data(), static_cast<int64_t>(each.size()) - 1);  // an odd count: the last one alone
    for (size_t i = 0; i + 1 < xs.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(each[i]), std::bit_cast<uint64_t>(exp_nonpositive(xs[i]))) << xs[i];
    EXPECT_EQ(each.back(), xs.back()) << "past the count";
}

// Records of 3 coordinates in 3 classes (class of record i: i % 4, with 3 meaning none of the
// group's), weights 1 to 3, in a tree of buckets of 5.
struct Store {
    Records records = random_records(301, 3, 42);
    std::vector<int32_t> classes;  // by tree index
    Store() {
        for (int32_t i = 0; i < records.n; ++i) records.record(i)[3] = 1.0 + i % 3;
    }
    void classify(const MemoryTree& m) {
        classes.clear();
        for (int32_t i = 0; i < records.n; ++i) {
            const int of = static_cast<int>(m.pointers[i][4]) % 4;
            classes.push_back(of == 3 ? -1 : of);
        }
    }
};

struct Direct {
    bool counted = false;
    long double nearest_d2 = 0.0L;
    long double sums[3] = {0.0L, 0.0L, 0.0L};
};

// The sums straight from their definition, in extended precision.
Direct direct(const MemoryTree& m, const std::vector<int32_t>& classes, const NormalQuery& q) {
    Direct r;
    std::vector<long double> d2(static_cast<size_t>(m.tree->n));
    std::vector<double> weight(d2.size());
    for (int32_t i = 0; i < m.tree->n; ++i) {
        long double sum = 0.0L;
        for (int j = 0; j < 3; ++j) sum += static_cast<long double>(m.pointers[i][j] - q.query[j]) * (m.pointers[i][j] - q.query[j]);
        d2[i] = sum;
        weight[i] = m.pointers[i][3] - (i == q.held && classes[i] == q.self ? 1.0 : 0.0);
        if (weight[i] > 0 && classes[i] >= 0 && (!r.counted || sum < r.nearest_d2)) r.nearest_d2 = sum, r.counted = true;
    }
    for (int32_t i = 0; i < m.tree->n; ++i)
        if (weight[i] > 0 && classes[i] >= 0) r.sums[classes[i]] += std::exp(-(d2[i] - r.nearest_d2) / (2 * q.r2)) * weight[i];
    return r;
}

TEST(NormalSums, TheSumsOfEveryRecordAreThoseOfTheirDefinition) {
    Store s;
    in_step_tree(s.records, 5, [&](MemoryTree& m) {
        s.classify(m);
        int32_t of_weight_one = 0;  // a record of class 0 and weight 1, whose held-out unit is all of it
        while (s.classes[of_weight_one] != 0 || m.pointers[of_weight_one][3] != 1.0) ++of_weight_one;
        const std::vector<double> at_record = {m.pointers[of_weight_one][0], m.pointers[of_weight_one][1],
                                               m.pointers[of_weight_one][2]};
        const std::vector<double> far = {900.0, -700.0, 1200.0};
        const struct {
            const char* what;
            const std::vector<double>& query;
            double r2;
            int32_t held, self;
        } cases[] = {
            {"at a record, nothing held out", at_record, 0.01, -1, -1},
            {"at a record held out: the nearest is another", at_record, 0.01, of_weight_one, 0},
            {"held-out index of another class: nothing comes off", at_record, 0.01, of_weight_one, 1},
            {"far away: every kernel value underflows, the relative sums do not", far, 0.25, -1, -1},
            {"a wide kernel", at_record, 4.0, of_weight_one, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const NormalQuery q{c.query.data(), c.r2, c.held, c.self};
            const NormalRecords records = txm_normal_records(m.tree, m.pointers.data(), 3, s.classes.data(), -1);
            ASSERT_TRUE(txm_normal_sums_possible(records));
            double sums[3] = {0.0, 0.0, 0.0};
            const NormalSum got = txm_normal_sums(records, q, sums);
            const Direct want = direct(m, s.classes, q);
            ASSERT_TRUE(got.counted);
            EXPECT_EQ(got.own, c.held >= 0 && c.self == 0 ? 0 : -1);
            const auto e0 = static_cast<double>(-want.nearest_d2 / (2 * c.r2));
            EXPECT_NEAR(got.nearest, e0, 1e-14 * std::fabs(e0) + 1e-300);
            // Each squared distance is exact to its last place, which moves its exponent by up
            // to a few units of d^2 / (2 R^2): far from the data, that is the sums' precision.
            const double exponent_error = 8 * std::numeric_limits<double>::epsilon() * -e0;
            for (int k = 0; k < 3; ++k) {
                const auto sum = static_cast<double>(want.sums[k]);
                EXPECT_GT(sum, 0.0);
                EXPECT_NEAR(sums[k], sum, (1e-13 + exponent_error) * sum) << "class " << k;
            }
            // The records themselves give the same bits as the leaves' columns.
            const double* columns = m.tree->columns;
            ASSERT_NE(columns, nullptr);
            m.tree->columns = nullptr;
            double again[3] = {0.0, 0.0, 0.0};
            const NormalSum from_records = txm_normal_sums(records, q, again);
            m.tree->columns = const_cast<double*>(columns);
            EXPECT_EQ(from_records.nearest, got.nearest);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(again[k], sums[k]) << "class " << k;
        }
    });
}

// Without a record that counts, the sums are left as they were and nothing is counted; a store
// whose records are not in memory and whose columns are not either is searched instead.
TEST(NormalSums, NothingCountedAndStoresThatCannotBeSummed) {
    Records one = random_records(1, 2, 5);
    in_step_tree(one, 0, [&](MemoryTree& m) {
        const int32_t classes[] = {0};
        const NormalRecords records = txm_normal_records(m.tree, m.pointers.data(), -1, classes, -1);
        double sums[1] = {7.0};
        const NormalSum got = txm_normal_sums(records, {one.record(0), 1.0, 0, 0}, sums);
        EXPECT_FALSE(got.counted);
        EXPECT_EQ(got.own, 0);
        EXPECT_EQ(sums[0], 7.0);
        EXPECT_TRUE(txm_normal_sums_possible({m.tree, nullptr, -1, classes, -1})) << "the columns suffice";
        EXPECT_FALSE(txm_normal_sums_possible({m.tree, nullptr, 2, classes, -1})) << "the weights are in the records";
        const double* columns = m.tree->columns;
        m.tree->columns = nullptr;
        EXPECT_FALSE(txm_normal_sums_possible({m.tree, nullptr, -1, classes, -1}));
        m.tree->columns = const_cast<double*>(columns);
    });
}

}  // namespace
