// Exact distribution of Roy's greatest root: the CDF against an independent computation (de
// Bruijn's Pfaffian of incomplete-beta integrals; checked by Monte Carlo), the switch between
// the upper-tail approximation and the integration on both sides, the approximation's failures
// integrating instead, the initialiser's coefficients, the step integrand below the step start,
// quantile round trips, and each status of the entry routine on a case made to produce it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "exact_fixture.h"
#include "prob/quadrature.h"
#include "prob/roy_exact.h"
#include "reference.h"

namespace {

using probref::WorstError;

ExactRoy roy_request(int32_t s, double m, double n) {
    ExactRoy r{};
    r.s = s;
    r.m = m;
    r.n = n;
    return r;
}

ExactCall roy(int32_t mode, int32_t s, double m, double n, double arg) {
    return exact_call(roy_request(s, m, n), mode, arg, prb_roy_exact);
}

ExactCall roy_cdf(int32_t s, double m, double n, double theta) { return roy(kExactCdf, s, m, n, theta); }
ExactCall roy_quantile(int32_t s, double m, double n, double alpha) { return roy(kExactQuantile, s, m, n, alpha); }

// The approximation alone (the request only needs s, m and n).
int32_t approximation(int32_t s, double m, double n, double theta, double* value) {
    ExactRoy r = roy_request(s, m, n);
    return prb_roy_upper_cdf(&r, theta, value);
}

std::string at(int32_t s, double m, double n, double x) { return where({{"s", s}, {"m", m}, {"n", n}, {"at", x}}); }

class RoyExact : public ExactDistribution {};

TEST_F(RoyExact, CdfAgreesWithThePfaffianOfIncompleteBetaIntegrals) {
    auto t = probref::load("roy_exact.csv");
    WorstError integrated, approximated;
    int approximations = 0, capped = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto s = static_cast<int32_t>(t.at(i, "s"));
        const double m = t.at(i, "m"), n = t.at(i, "n"), theta = t.at(i, "theta"), ref = t.at(i, "cdf");
        const std::string w = at(s, m, n, theta);
        EXPECT_LE(std::fabs(ref - t.at(i, "mc")), 5 * t.at(i, "mc_se") + 1e-12) << w;
        const ExactCall c = roy_cdf(s, m, n, theta);
        ASSERT_EQ(c.status, 0) << w;
        double upper;
        const bool approximated_here =
            s > 1 && approximation(s, m, n, theta, &upper) == 0 && upper > 0.975 && c.result == upper;
        if (ref > 0.999999 && !approximated_here) {  // the integrator's cap
            EXPECT_EQ(c.result, 0.999999) << w;
            ++capped;
        } else if (approximated_here) {
            approximated.add(c.result, std::fmin(ref, 0.999999), w, 1.0);
            ++approximations;
        } else {
            integrated.add(c.result, ref, w, 1.0);
        }
    }
    integrated.expect_within(1e-7, "integration");
    approximated.expect_within(3e-6, "approximation");
    EXPECT_GT(approximations, 0);
}

TEST_F(RoyExact, PartExamples) {
    ExactCall c = roy_cdf(2, 0.5, 10, 0.3);
    ASSERT_EQ(c.status, 0);
    EXPECT_NEAR(c.result, 0.76689540, 5e-9);
    double value;
    ASSERT_EQ(approximation(2, 0.5, 10, 0.5, &value), 0);
    EXPECT_NEAR(value, 0.98768283, 5e-9);
    ASSERT_EQ(approximation(3, 1, 7, 0.7, &value), 0);
    EXPECT_NEAR(value, 0.98437662, 5e-9);
    ASSERT_EQ(approximation(4, 0, 5.5, 0.8, &value), 0);
    EXPECT_NEAR(value, 0.99258493, 5e-9);
    // s = 1 is the beta distribution I_theta(m + 1, n + 1).
    c = roy_cdf(1, 1, 7, 0.2);
    ASSERT_EQ(c.status, 0);
    EXPECT_NEAR(c.result, 0.563792384, 1e-9);  // R: pbeta(0.2, 2, 8)
    EXPECT_EQ(roy_cdf(3, 1, 7, 0.0).result, 0.0);
    EXPECT_EQ(roy_cdf(3, 1, 7, 1.0).result, 1.0);
}

TEST_F(RoyExact, InitialiserBuildsTheCoefficients) {
    struct Case {
        int32_t s;
        double m, n;
        std::vector<double> a, b, c, d;  // c[0] is not used
        double lambda_star;
    };
    const Case cases[] = {
        {3, 1, 7, {-10.5, -9.5, -8}, {1, 3}, {0, 53.55, 11.733333333333333}, {0, 2, 5}, 5},
        {4, 0, 5.5, {-25.5, -9, -8, -6.5}, {1, 3, 6}, {0, 0, 12.6, 4.116666666666667}, {0, 1, 3, 6}, 6},
    };
    for (const Case& k : cases) {
        ExactRoy r = roy_request(k.s, k.m, k.n);
        ASSERT_EQ(prb_roy_check(&r), 0);
        std::vector<double> work1(static_cast<size_t>(r.size1)), work2(static_cast<size_t>(r.size2));
        r.work2 = work2.data();
        OdeContext ode{};
        ode.dim = k.s;
        ode.work_area = work1.data();
        ode.y = work1.data();
        ode.owner = &r;
        prb_roy_hooks(&ode);
        ode.hook_init(&ode);
        for (int32_t i = 0; i < k.s; ++i) {
            EXPECT_NEAR(r.a[i], k.a[i], 1e-12) << k.s << " a" << i;
            EXPECT_NEAR(r.d[i], k.d[i], 1e-12) << k.s << " d" << i;
            if (i < k.s - 1) {
                EXPECT_NEAR(r.b[i], k.b[i], 1e-12) << k.s << " b" << i;
            }
            if (i > 0) {
                EXPECT_NEAR(r.c[i], k.c[i], 1e-12) << k.s << " c" << i;
            }
        }
        EXPECT_EQ(r.lambda_star, k.lambda_star);
        EXPECT_EQ(ode.y[k.s - 1], 1.0);
    }
}

TEST_F(RoyExact, TheApproximationAnswersOnlyAbove0975) {
    // theta where the approximation gives 0.975: just above, the CDF is the approximation;
    // just below, it is the integration, which agrees with the Pfaffian to 1e-7.
    struct Case {
        int32_t s;
        double m, n;
    };
    for (const Case& k : {Case{2, 0.5, 10}, Case{3, 1, 7}, Case{4, 0, 5.5}}) {
        ExactRoy r = roy_request(k.s, k.m, k.n);
        ASSERT_EQ(prb_roy_check(&r), 0);
        double switch_point;
        ASSERT_EQ(prb_roy_upper_quantile(&r, 0.975, &switch_point), 0);
        double above, below;
        ASSERT_EQ(prb_roy_upper_cdf(&r, switch_point + 2e-3, &above), 0);
        ASSERT_EQ(prb_roy_upper_cdf(&r, switch_point - 2e-3, &below), 0);
        ASSERT_GT(above, 0.975);
        ASSERT_LT(below, 0.975);
        const ExactCall hi = roy_cdf(k.s, k.m, k.n, switch_point + 2e-3);
        const ExactCall lo = roy_cdf(k.s, k.m, k.n, switch_point - 2e-3);
        ASSERT_EQ(hi.status, 0);
        ASSERT_EQ(lo.status, 0);
        EXPECT_EQ(hi.result, above) << at(k.s, k.m, k.n, switch_point);
        EXPECT_NE(lo.result, below) << at(k.s, k.m, k.n, switch_point);
        // The approximation is off by a few 1e-6 here: the integrated value is the other one.
        EXPECT_GT(std::fabs(lo.result - below), 1e-6) << at(k.s, k.m, k.n, switch_point);
        EXPECT_NEAR(lo.result, below, 2e-5) << at(k.s, k.m, k.n, switch_point);
    }
}

TEST_F(RoyExact, AFailingApproximationIntegratesInstead) {
    // Far in the tail the approximation's series cancels (status 1); the CDF integrates and
    // reaches the cap, so the p-value is 1e-6, not 0.
    double value;
    ASSERT_EQ(approximation(2, 0.5, 10, 0.995, &value), kExactFailed);
    const ExactCall c = roy_cdf(2, 0.5, 10, 0.995);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.result, 0.999999);
}

TEST_F(RoyExact, IntegrandAtOrBelowTheStepStartIsAllZeros) {
    ExactRoy r = roy_request(3, 1, 7);
    ASSERT_EQ(prb_roy_check(&r), 0);
    OdeContext ode{};
    ode.t = 0.4;
    ode.h = 0.2;
    ode.regular = 1;
    ode.owner = &r;
    QuadBlock block{};
    block.user = &ode;
    block.scale_applied = block.scale_req = kQuadUnscaled;
    QuadVector control{};
    control.block = &block;
    control.count = 51;
    for (double x : {0.4, 0.39}) {
        std::vector<double> values(51, std::nan(""));
        prb_roy_integrand(x, 1.0, values.data(), &control);
        for (double v : values) EXPECT_EQ(v, 0.0) << x;
    }
    std::vector<double> values(51, 0.0);
    prb_roy_integrand(0.5, 1.0, values.data(), &control);  // inside: delta^k w(x)
    const double scale = std::exp(static_cast<double>(block.scale_req));
    const double w = std::pow(0.5 / 1.5, 1.0) * std::pow(1.5, -9.0);
    EXPECT_NEAR(values[0] * scale, w, 1e-15);
    EXPECT_NEAR(values[2] * scale, w * 0.01, 1e-17);
}

TEST_F(RoyExact, QuantilesReturnThePointOfTheRequestedLevel) {
    struct Case {
        int32_t s;
        double m, n;
    };
    for (const Case& k : {Case{2, 0.5, 10}, Case{3, 1, 7}, Case{4, 0, 5.5}, Case{3, -0.5, 10}, Case{1, 1, 7}}) {
        for (double alpha : {1e-3, 0.05, 0.5, 0.9, 0.97}) {  // integration (s = 1: the beta quantile)
            const ExactCall q = roy_quantile(k.s, k.m, k.n, alpha);
            ASSERT_EQ(q.status, 0) << at(k.s, k.m, k.n, alpha);
            const ExactCall back = roy_cdf(k.s, k.m, k.n, q.result);
            ASSERT_EQ(back.status, 0);
            EXPECT_NEAR(back.result, alpha, 1e-8) << at(k.s, k.m, k.n, alpha);
        }
        if (k.s == 1) continue;
        for (double alpha : {0.98, 0.995}) {  // the approximation's search
            const ExactCall q = roy_quantile(k.s, k.m, k.n, alpha);
            ASSERT_EQ(q.status, 0) << at(k.s, k.m, k.n, alpha);
            double value;
            ASSERT_EQ(approximation(k.s, k.m, k.n, q.result, &value), 0);
            EXPECT_NEAR(value, alpha, 1e-5 * alpha) << at(k.s, k.m, k.n, alpha);
        }
    }
    EXPECT_EQ(roy_quantile(3, 1, 7, 0.0).result, 0.0);
    EXPECT_EQ(roy_quantile(3, 1, 7, 1.0).result, 1.0);
}

TEST_F(RoyExact, EachStatusOnACaseMadeToProduceIt) {
    EXPECT_EQ(roy_cdf(3, 1, 7, -0.1).status, kExactFailed);
    EXPECT_EQ(roy_cdf(3, 1, 7, 1.1).status, kExactFailed);
    EXPECT_EQ(roy_cdf(0, 1, 7, 0.5).status, kExactFailed);
    EXPECT_EQ(roy_cdf(3, -1, 7, 0.5).status, kExactFailed);
    EXPECT_EQ(roy_cdf(3, 1, -1, 0.5).status, kExactFailed);
    EXPECT_EQ(roy_quantile(3, 1, 7, 1.5).status, kExactFailed);
    EXPECT_EQ(roy_cdf(31, 1, 7, 0.5).status, kExactTooLarge);
    EXPECT_EQ(roy(0, 3, 1, 7, 0.5).status, kExactFailed);  // neither mode bit
    // m + n <= 0: the approximation has no series, so its search cannot answer.
    EXPECT_EQ(roy_quantile(2, -0.5, 0.5, 0.99).status, kExactNotAccurate);
    // s = 30 with m = 500: the series' steps stay so short near 0 that 100000 of them do not get
    // there.
    EXPECT_EQ(roy_cdf(30, 500, 2, 0.3).status, kOdeNumericalFailure);
    fail_nth_allocation(1);  // the pool
    EXPECT_EQ(roy_cdf(3, 1, 7, 0.5).status, kExactNoMemory);
    fail_nth_allocation(2);  // a work array
    EXPECT_EQ(roy_cdf(3, 1, 7, 0.5).status, kExactNoMemory);
    fail_nth_allocation(3);  // the other
    EXPECT_EQ(roy_quantile(3, 1, 7, 0.5).status, kExactNoMemory);
    expect_no_blocks_left();
}

}  // namespace
