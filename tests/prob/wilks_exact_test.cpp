// Exact distribution of Wilks' lambda: the CDF against an independent computation (the
// characteristic function of a product of independent betas, inverted numerically; checked by
// Monte Carlo), the F form for p = 2, the exchange of p and q, quantile round trips, and each
// status of the entry routine on a case made to produce it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "exact_fixture.h"
#include "prob/beta.h"
#include "reference.h"
#include "prob/wilks_exact.h"

namespace {

using probref::WorstError;

constexpr double kFloor = 1.0000000000287557e-06;

ExactCall wilks(int32_t mode, int32_t p, int32_t q, int32_t v, double arg) {
    ExactWilks r{};
    r.p = p;
    r.q = q;
    r.v = v;
    return exact_call(r, mode, arg, prb_wilks_exact);
}

ExactCall wilks_cdf(int32_t p, int32_t q, int32_t v, double x) { return wilks(kExactCdf, p, q, v, x); }
ExactCall wilks_quantile(int32_t p, int32_t q, int32_t v, double alpha) {
    return wilks(kExactQuantile, p, q, v, alpha);
}

std::string at(int32_t p, int32_t q, int32_t v, double x) { return where({{"p", p}, {"q", q}, {"v", v}, {"x", x}}); }

class WilksExact : public ExactDistribution {};

TEST_F(WilksExact, CdfAgreesWithTheProductOfBetas) {
    auto t = probref::load("wilks_exact.csv");
    WorstError integrated, reference_vs_mc;
    int floors = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto p = static_cast<int32_t>(t.at(i, "p")), q = static_cast<int32_t>(t.at(i, "q")),
                   v = static_cast<int32_t>(t.at(i, "v"));
        const double x = t.at(i, "x"), ref = t.at(i, "cdf");
        const std::string w = at(p, q, v, x);
        // The reference itself against its Monte Carlo run (5 standard errors).
        EXPECT_LE(std::fabs(ref - t.at(i, "mc")), 5 * t.at(i, "mc_se") + 1e-12) << w;
        const ExactCall c = wilks_cdf(p, q, v, x);
        if (std::min(p, q) > 1 && ref < 0.99 * kFloor) {  // below the integrator's cap: the floor
            EXPECT_EQ(c.status, kExactBelowFloor) << w;
            EXPECT_EQ(c.result, kFloor) << w;
            ++floors;
            continue;
        }
        ASSERT_EQ(c.status, 0) << w;
        integrated.add(c.result, ref, w, 1.0);  // absolute error
    }
    integrated.expect_within(1e-7, "cdf");
    EXPECT_GT(floors, 0);
}

TEST_F(WilksExact, PartExamples) {
    struct Case {
        int32_t p, q, v;
        double x, want;
    };
    const Case cases[] = {
        {2, 2, 10, 0.5, 0.16069174},     // the exact F form for p = 2
        {4, 3, 40, 0.75, 0.51113803},    // integration, s = 3
        {3, 5, 12, 0.4, 0.73075303},     // s = 3, m = 5
        {4, 3, 200, 0.93, 0.27344032},   // the asymptotic branch
        {1, 3, 40, 0.3, 1.5146822e-10},  // I_0.3(20, 1.5)
    };
    for (const Case& c : cases) {
        const ExactCall r = wilks_cdf(c.p, c.q, c.v, c.x);
        ASSERT_EQ(r.status, 0) << at(c.p, c.q, c.v, c.x);
        EXPECT_NEAR(r.result, c.want, c.want < 1e-6 ? 1e-16 : 5e-9) << at(c.p, c.q, c.v, c.x);
    }
    const ExactCall low = wilks_cdf(4, 3, 40, 0.05);
    EXPECT_EQ(low.status, kExactBelowFloor);
    EXPECT_EQ(low.result, kFloor);
}

TEST_F(WilksExact, TwoVariablesFollowTheExactFForm) {
    // For p = 2: (1 - sqrt L) / sqrt L (v - 1) / q is F(2q, 2(v - 1)).
    for (int32_t q : {2, 3, 7}) {
        for (int32_t v : {5, 12, 40}) {
            for (double x : {0.05, 0.3, 0.6, 0.9}) {
                const double f = (1 - std::sqrt(x)) / std::sqrt(x) * (v - 1) / q;
                const double want = prb_f_tail(f, 2.0 * q, 2.0 * (v - 1));
                const ExactCall r = wilks_cdf(2, q, v, x);
                if (want < kFloor) {
                    EXPECT_EQ(r.status, kExactBelowFloor) << at(2, q, v, x);
                    continue;
                }
                ASSERT_EQ(r.status, 0) << at(2, q, v, x);
                EXPECT_NEAR(r.result, want, 1e-9) << at(2, q, v, x);
            }
        }
    }
}

TEST_F(WilksExact, ExchangingPAndQKeepsTheDistribution) {
    // (p, q, v) and (q, p, v + q - p) describe the same law.
    struct Case {
        int32_t p, q, v;
    };
    for (const Case& c : {Case{5, 3, 30}, Case{4, 2, 9}, Case{6, 4, 28}, Case{3, 1, 20}}) {
        for (double x : {0.1, 0.3, 0.55, 0.8}) {
            const ExactCall a = wilks_cdf(c.p, c.q, c.v, x);
            const ExactCall b = wilks_cdf(c.q, c.p, c.v + c.q - c.p, x);
            EXPECT_EQ(a.status, b.status) << at(c.p, c.q, c.v, x);
            EXPECT_NEAR(a.result, b.result, 1e-9) << at(c.p, c.q, c.v, x);
        }
    }
}

TEST_F(WilksExact, AStatisticAboveOneHasCdfOne) {
    for (double x : {1.0, 1.0 + 1e-12, 1.3}) {
        const ExactCall r = wilks_cdf(4, 3, 40, x);
        EXPECT_EQ(r.status, 0) << x;
        EXPECT_EQ(r.result, 1.0) << x;
    }
    const ExactCall zero = wilks_cdf(4, 3, 40, 0.0);
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(zero.result, 0.0);
}

TEST_F(WilksExact, QuantilesReturnThePointOfTheRequestedLevel) {
    struct Case {
        int32_t p, q, v;
        double tolerance;  // of the CDF at the answer
    };
    const Case cases[] = {
        {4, 3, 40, 1e-8},                                       // integration
        {3, 5, 12, 1e-8},  {6, 4, 28, 1e-8}, {1, 3, 40, 1e-8},  // the beta quantile
        {4, 3, 200, 1e-7},                                      // the asymptotic expansion
    };
    for (const Case& c : cases) {
        for (double alpha : {1e-5, 0.01, 0.3, 0.5, 0.9, 0.999}) {
            const ExactCall q = wilks_quantile(c.p, c.q, c.v, alpha);
            ASSERT_EQ(q.status, 0) << at(c.p, c.q, c.v, alpha);
            const ExactCall back = wilks_cdf(c.p, c.q, c.v, q.result);
            ASSERT_EQ(back.status, 0) << at(c.p, c.q, c.v, q.result);
            EXPECT_NEAR(back.result, alpha, c.tolerance) << at(c.p, c.q, c.v, alpha);
        }
    }
    const ExactCall q = wilks_quantile(4, 3, 40, 0.3);
    EXPECT_NEAR(q.result, 0.69791800, 5e-9);
}

TEST_F(WilksExact, EachStatusOnACaseMadeToProduceIt) {
    EXPECT_EQ(wilks_cdf(31, 40, 100, 0.5).status, kExactTooLarge);
    EXPECT_EQ(wilks_cdf(0, 3, 40, 0.5).status, kExactFailed);
    EXPECT_EQ(wilks_cdf(6, 3, 2, 0.5).status, kExactFailed);  // v' = -1 < s
    const ExactCall negative = wilks_cdf(4, 3, 40, -0.1);
    EXPECT_EQ(negative.status, kExactFailed);
    EXPECT_EQ(negative.result, -1.0);
    EXPECT_EQ(wilks_quantile(4, 3, 40, 0.9999995).status, kExactFailed);
    EXPECT_EQ(wilks_quantile(4, 3, 40, 5e-7).status, kExactFailed);
    EXPECT_EQ(wilks(0, 4, 3, 40, 0.5).status, kExactFailed);  // neither mode bit
    EXPECT_EQ(wilks_cdf(4, 3, 40, 0.05).status, kExactBelowFloor);
    // X below 1.05e-8 puts 1 - X past the integrator's t_max: the steps shrink to 0 before it.
    EXPECT_EQ(wilks_cdf(2, 2, 2, 1e-10).status, kOdeNumericalFailure);
    fail_nth_allocation(1);  // the pool
    EXPECT_EQ(wilks_cdf(4, 3, 40, 0.5).status, kExactNoMemory);
    fail_nth_allocation(2);  // the first work array
    EXPECT_EQ(wilks_cdf(4, 3, 40, 0.5).status, kExactNoMemory);
    fail_nth_allocation(3);  // the integrator's work area
    EXPECT_EQ(wilks_cdf(4, 3, 40, 0.5).status, kExactNoMemory);
    fail_nth_allocation(3);
    EXPECT_EQ(wilks_quantile(4, 3, 40, 0.5).status, kExactNoMemory);
    expect_no_blocks_left();
}

}  // namespace
