// Beta, F and t distributions against R's pbeta, dbeta, qbeta, pf and pt; identities between
// them; each status code on a case made to produce it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/rt_math.h"
#include "prob/beta.h"
#include "reference.h"

namespace {

using probref::is_module_missing;
using probref::load;
using probref::WorstError;

std::string where3(const char* n1, double v1, const char* n2, double v2, const char* n3, double v3) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s=%.17g %s=%.17g %s=%.17g", n1, v1, n2, v2, n3, v3);
    return buf;
}

constexpr double kTiny = 1e-300;  // reference values below this are underflow territory

// The cube-root normal approximation answers where the continued fraction does not settle:
// one parameter above 5000 and the other above 100, near the centre of the distribution.
bool approximated(double a, double b) { return (a > 5000 && b > 100) || (b > 5000 && a > 100); }

// A request to the beta engine: the mode, the point, the two shapes and (for the quantile) the
// probability, every other field zero.
BetaEngine beta_request(int32_t mode, double x, double a, double b, double p = 0) {
    BetaEngine e{};
    e.mode = mode;
    e.x = x;
    e.a = a;
    e.b = b;
    e.p = p;
    return e;
}

TEST(BetaDistribution, IncompleteBetaAgreesWithR) {
    auto t = load("pbeta.csv");
    WorstError moderate, large, approx, density_moderate, density_large;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), a = t.at(i, "a"), b = t.at(i, "b");
        double lower, dens;
        ASSERT_EQ(prb_incbeta(x, a, b, &lower, &dens), 0) << where3("x", x, "a", a, "b", b);
        double ref = t.at(i, "lower");
        if (ref < kTiny) continue;
        // Absolute error where the lower tail is near 1 (it is formed as 1 - upper there).
        const bool big = std::fmax(a, b) > 1000;
        (approximated(a, b) ? approx : big ? large : moderate).add(lower, ref, where3("x", x, "a", a, "b", b), 1e-300);
        if (t.at(i, "density") > kTiny && t.at(i, "density") < 1e300)
            (big ? density_large : density_moderate).add(dens, t.at(i, "density"), where3("x", x, "a", a, "b", b));
    }
    // The log density subtracts log B(a, b), a double formed from log gammas of size
    // a log a: its absolute error, and so the relative error of the density and of the tail,
    // grows like a log a * 1e-16, which is 2e-9 for parameters of 1e6.
    moderate.expect_within(1e-12, "moderate");
    density_moderate.expect_within(1e-12, "density_moderate");
    large.expect_within(5e-9, "large");
    density_large.expect_within(5e-9, "density_large");
    // Near the centre of these distributions the cube-root normal approximation answers; it
    // is good to about 1e-3 relative.
    approx.expect_within(1e-2, "approx");
}

TEST(BetaDistribution, EngineLogTailsAgreeWithR) {
    auto t = load("pbeta.csv");
    WorstError moderate, large;
    int unsettled = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), a = t.at(i, "a"), b = t.at(i, "b");
        BetaEngine e = beta_request(1, x, a, b);
        if (prb_beta_engine(&e) != 0) {
            // Only a fraction that did not settle may fail, near the centre of a distribution
            // with two large parameters (the engine has no approximation to fall back on).
            EXPECT_TRUE(approximated(a, b)) << where3("x", x, "a", a, "b", b);
            ++unsettled;
            continue;
        }
        EXPECT_EQ(e.x, x);  // the point and the parameters are restored
        EXPECT_EQ(e.a, a);
        std::string w = where3("x", x, "a", a, "b", b);
        // Log tails near 0 are compared absolutely (floor 1).
        (std::fmax(a, b) > 1000 ? large : moderate).add(e.log_lower, t.at(i, "log_lower"), w, 1.0);
        (std::fmax(a, b) > 1000 ? large : moderate).add(e.log_upper, t.at(i, "log_upper"), w, 1.0);
    }
    // Tolerances as for the incomplete beta (the same log density and fraction).
    moderate.expect_within(1e-12, "moderate");
    large.expect_within(5e-9, "large");
    EXPECT_GT(unsettled, 0);  // the grid does reach the unsettled centre
}

TEST(BetaDistribution, QuantileAgreesWithRAndRoundTrips) {
    auto t = load("qbeta.csv");
    WorstError worst;
    int newton_failures = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        double p = t.at(i, "p"), a = t.at(i, "a"), b = t.at(i, "b");
        std::string w = where3("p", p, "a", a, "b", b);
        double q;
        if (prb_beta_quantile(p, a, b, &q) != 0) {
            // Newton's 30 steps do not settle (p = 1e-12 with a = 500, b = 0.5): the engine's
            // secant answers instead, to its step bound of 1e-7 in -log(-log x).
            EXPECT_EQ(q, -1.0);
            BetaEngine e = beta_request(4, 0, a, b, p);
            ASSERT_EQ(prb_beta_engine(&e), 0) << w;
            EXPECT_NEAR(e.x, t.at(i, "q"), 1e-8) << w;
            ++newton_failures;
            continue;
        }
        worst.add(q, t.at(i, "q"), w);
        // The quantile of the probability gives the value back. Above 0.5 the routine finds the
        // root r of the exchanged distribution at 1 - p and answers 1 - r (which may round to
        // 1), so the check is made there.
        double lower, dens;
        if (p <= 0.5) {
            ASSERT_EQ(prb_incbeta(q, a, b, &lower, &dens), 0) << w;
            EXPECT_NEAR(lower, p, 1e-7 * p) << w;
        } else {
            double r;
            ASSERT_EQ(prb_beta_quantile(1 - p, b, a, &r), 0) << w;
            EXPECT_NEAR(q, 1 - r, 2.3e-16) << w;  // 1 - root is formed before rounding
            ASSERT_EQ(prb_incbeta(r, b, a, &lower, &dens), 0) << w;
            EXPECT_NEAR(lower, 1 - p, 1e-7 * (1 - p)) << w;
        }
    }
    // The root comes from that final Newton step after |F - p| < 1e-7 p: its error is of the
    // order of the square of 1e-7 relative, and of the rounding of 1 - root where the
    // parameters were exchanged (p > 0.5) and the answer lies near 0.
    worst.expect_within(1e-12, "quantile");
    EXPECT_LE(newton_failures, 2);
}

TEST(FDistribution, UpperAndLowerTailsAgreeWithR) {
    auto t = load("pf.csv");
    WorstError upper_exact, lower_exact, upper_large, lower_large, upper_approx, lower_approx;
    for (size_t i = 0; i < t.size(); ++i) {
        double f = t.at(i, "f"), n1 = t.at(i, "ndf"), n2 = t.at(i, "ddf");
        std::string w = where3("f", f, "ndf", n1, "ddf", n2);
        double up = prb_f_tail(f, n1, n2);
        ASSERT_GE(up, 0.0) << w;
        double rc;
        ASSERT_EQ(prb_f_tail_with_status(f, n1, n2, &rc), 0) << w;
        EXPECT_EQ(rc, up) << w;
        // The lower tail by the reciprocal: P(F(n1, n2) <= f) = P(F(n2, n1) > 1/f).
        double low = f > 0 ? prb_f_tail(1 / f, n2, n1) : 0.0;
        const bool approx = approximated(n1 / 2, n2 / 2), large = std::fmax(n1, n2) > 2000;
        WorstError& up_err = approx ? upper_approx : large ? upper_large : upper_exact;
        WorstError& low_err = approx ? lower_approx : large ? lower_large : lower_exact;
        if (t.at(i, "upper") > kTiny) up_err.add(up, t.at(i, "upper"), w);
        if (t.at(i, "lower") > kTiny) low_err.add(low, t.at(i, "lower"), w);
    }
    upper_exact.expect_within(1e-12, "upper_exact");
    lower_exact.expect_within(1e-12, "lower_exact");
    // Half the degrees of freedom become the beta parameters: the log density's rounding
    // grows like a log a * 1e-16 (a up to 1.07e9 here).
    upper_large.expect_within(1e-9, "upper_large");
    lower_large.expect_within(1e-9, "lower_large");
    // Both degrees of freedom large: near the centre the cube-root normal approximation
    // answers, and with both at 2^31 - 2 the log density's rounding (a log a * 1e-16) alone
    // is 2e-6.
    upper_approx.expect_within(1e-4, "upper_approx");
    lower_approx.expect_within(1e-4, "lower_approx");
}

TEST(TDistribution, TwoSidedProbabilityAgreesWithRAndEqualsF) {
    auto t = load("pt.csv");
    WorstError moderate, large;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "t"), nu = t.at(i, "nu");
        std::string w = where3("t", x, "nu", nu, "", 0);
        double p = prb_f1_tail_real_df(x * x, nu);
        EXPECT_EQ(p, prb_f_tail(x * x, 1, nu)) << w;  // t^2 is F(1, nu)
        if (nu <= 2147483647.0) {
            EXPECT_EQ(p, prb_f1_tail(x * x, static_cast<int32_t>(nu))) << w;
        }
        double rc;
        ASSERT_EQ(prb_f1_tail_with_status(x * x, nu, &rc), 0) << w;
        EXPECT_EQ(rc, p);
        if (t.at(i, "p") > kTiny) (nu > 1000 ? large : moderate).add(p, t.at(i, "p"), w);
    }
    moderate.expect_within(1e-12, "moderate");
    large.expect_within(1e-12, "large");
}

TEST(FDistribution, ArgumentCodesAndStatuses) {
    EXPECT_EQ(prb_f_tail(0, 3, 10), 1.0);
    EXPECT_EQ(prb_f_tail(-1, 3, 10), -1.0);
    EXPECT_EQ(prb_f_tail(2, 0, 10), -1.0);
    EXPECT_EQ(prb_f_tail(2, 3, -1), -1.0);
    EXPECT_EQ(prb_f_tail(INFINITY, 3, 10), 0.0);
    EXPECT_TRUE(is_module_missing(prb_f_tail(NAN, 3, 10)));

    double out = 5;
    EXPECT_EQ(prb_f_tail_with_status(2, 3, 0, &out), -1);
    EXPECT_TRUE(is_module_missing(out));
    EXPECT_EQ(prb_f_tail_with_status(0, 3, 10, &out), 0);
    EXPECT_EQ(out, 1.0);
    // w = 0: the tail is 0 with success, as the plain routine says (never missing with 0).
    EXPECT_EQ(prb_f_tail_with_status(INFINITY, 3, 10, &out), 0);
    EXPECT_EQ(out, 0.0);

    EXPECT_EQ(prb_f1_tail_with_status(-1, 5, &out), -1);
    EXPECT_TRUE(is_module_missing(out));
    EXPECT_EQ(prb_f1_tail_with_status(1, 0, &out), -1);
    EXPECT_EQ(prb_f1_tail(-1, 5), -2.0);  // no check beyond the incomplete beta's

    // The incomplete beta refusing a parameter beyond 2147483647 (ndf / 2 = 2.5e9): the
    // failure codes.
    EXPECT_EQ(prb_f_tail(1, 5e9, 10), -2.0);
    EXPECT_EQ(prb_f_tail_with_status(1, 5e9, 10, &out), -2);
    EXPECT_TRUE(is_module_missing(out));
    EXPECT_EQ(prb_f1_tail_with_status(1, 5e9, &out), -2);
    EXPECT_EQ(out, -1.0);
    EXPECT_EQ(prb_f1_tail(1, 5), prb_f_tail(1, 1, 5));
}

TEST(BetaDistribution, IncompleteBetaEdges) {
    double lower = 7, dens = 7;
    EXPECT_EQ(prb_incbeta(0, 2, 3, &lower, &dens), 0);
    EXPECT_EQ(lower, 0.0);
    EXPECT_EQ(dens, 0.0);
    EXPECT_EQ(prb_incbeta(1, 2, 3, &lower, &dens), 0);
    EXPECT_EQ(lower, 1.0);
    EXPECT_EQ(dens, 0.0);
    lower = dens = 7;
    EXPECT_EQ(prb_incbeta(0.5, 3e9, 3, &lower, &dens), 1);  // beyond 2147483647: untouched
    EXPECT_EQ(lower, 7.0);
    EXPECT_EQ(dens, 7.0);
    for (double x : {-0.1, 1.1}) {
        EXPECT_EQ(prb_incbeta(x, 2, 3, &lower, &dens), -1);
        EXPECT_EQ(lower, -1.0);
    }
    EXPECT_EQ(prb_incbeta(0.5, 0, 3, &lower, &dens), -1);
    EXPECT_EQ(prb_incbeta(NAN, 2, 3, &lower, &dens), -1);
    EXPECT_TRUE(is_module_missing(lower));
    // The normal approximation where the fraction does not settle (the engine, which has no
    // approximation, fails there): a = b = 1e6 near the centre, against R's
    // pbeta(0.5002, 1e6, 1e6) = 0.71419616117713347 and 1/2 at the centre by symmetry.
    ASSERT_EQ(prb_incbeta(0.5002, 1e6, 1e6, &lower, &dens), 0);
    EXPECT_NEAR(lower, 0.71419616117713347, 1e-8);
    EXPECT_GT(dens, 0.0);
    ASSERT_EQ(prb_incbeta(0.5, 1e6, 1e6, &lower, &dens), 0);
    EXPECT_EQ(lower, 0.5);
    // Both tails add to one: I_x(a, b) + I_(1-x)(b, a) = 1.
    for (double x : {0.01, 0.3, 0.77}) {
        double l1, l2, d1, d2;
        ASSERT_EQ(prb_incbeta(x, 2.5, 7, &l1, &d1), 0);
        ASSERT_EQ(prb_incbeta(1 - x, 7, 2.5, &l2, &d2), 0);
        EXPECT_NEAR(l1 + l2, 1.0, 1e-15) << x;
        EXPECT_NEAR(d1, d2, 1e-14 * d1) << x;
    }
}

TEST(BetaDistribution, QuantileEdges) {
    double q;
    EXPECT_EQ(prb_beta_quantile(0, 2, 3, &q), 0);
    EXPECT_EQ(q, 0.0);
    EXPECT_EQ(prb_beta_quantile(1, 2, 3, &q), 0);
    EXPECT_EQ(q, 1.0);
    // p > 0.5 works on the exchanged distribution: 1 minus its 0.3 quantile.
    double q7, q3;
    ASSERT_EQ(prb_beta_quantile(0.7, 2, 5, &q7), 0);
    ASSERT_EQ(prb_beta_quantile(0.3, 5, 2, &q3), 0);
    EXPECT_NEAR(q7, 1 - q3, 1e-12);
    // Newton cannot move off a point where the density vanishes in double: 30 iterations,
    // then failure with -1.
    EXPECT_EQ(prb_beta_quantile(1e-300, 0.01, 1e6, &q), 1);
    EXPECT_EQ(q, -1.0);
    EXPECT_EQ(prb_beta_quantile(NAN, 2, 3, &q), 1);
    EXPECT_TRUE(is_module_missing(q));
}

TEST(BetaEngine, ModesAndStatuses) {
    BetaEngine e = beta_request(5, 0.3, 2, 3, 0.9);  // CDF and quantile bits: only the CDF runs
    ASSERT_EQ(prb_beta_engine(&e), 0);
    EXPECT_NEAR(std::exp(e.log_lower), 0.3483, 1e-15);
    EXPECT_EQ(e.x, 0.3);

    e = beta_request(6, 0, 2, 3, 0.3483);  // quantile and log density bits: only the quantile runs
    ASSERT_EQ(prb_beta_engine(&e), 0);
    EXPECT_NEAR(e.x, 0.3, 1e-9);

    e = beta_request(2, 0.3, 2, 3);
    ASSERT_EQ(prb_beta_engine(&e), 0);
    EXPECT_NEAR(std::exp(e.log_density), 12 * 0.3 * 0.49, 1e-14);

    // A quantile below the CDF at 2.225073858507202e-293 cannot be bracketed.
    e = beta_request(4, 0, 0.01, 1, 1e-300);
    EXPECT_EQ(prb_beta_engine(&e), 1);

    // Nor one above the CDF at 0.999999999999889: with b = 0.01 that CDF is only 0.26.
    e = beta_request(4, 0, 1, 0.01, 0.5);
    EXPECT_EQ(prb_beta_engine(&e), 1);

    // The ends: x = 0 needs a = 1, x = 1 needs b = 1.
    e = beta_request(1, 1, 3, 1);
    ASSERT_EQ(prb_beta_engine(&e), 0);
    EXPECT_EQ(e.log_lower, 0.0);
    EXPECT_EQ(e.log_upper, -1.7976931348623157e308);
    EXPECT_DOUBLE_EQ(e.log_density, std::log(3.0));
    e.b = 2;
    EXPECT_EQ(prb_beta_engine(&e), 1);
    e = beta_request(1, 0, 1, 4);
    ASSERT_EQ(prb_beta_engine(&e), 0);
    EXPECT_EQ(e.log_upper, 0.0);
    EXPECT_EQ(e.log_lower, -1.7976931348623157e308);
    EXPECT_DOUBLE_EQ(e.log_density, std::log(4.0));
    e.a = 2;
    e.x = 0;
    EXPECT_EQ(prb_beta_engine(&e), 1);

    // Bad arguments.
    for (double bad : {-1.0, 0.0, std::nan("")}) {
        e = beta_request(1, 0.5, bad, 2);
        EXPECT_EQ(prb_beta_engine(&e), 1) << bad;
    }
    e = beta_request(4, 0, 2, 2, 1.5);
    EXPECT_EQ(prb_beta_engine(&e), 1);
}

TEST(BetaEngine, UnsettledFractionIsAFailure) {
    // At the centre of Beta(1e6, 1e6) the fraction needs far more than 399 steps; the engine
    // reports the failure instead of tails from the last convergent.
    BetaEngine e = beta_request(1, 0.5, 1e6, 1e6);
    EXPECT_EQ(prb_beta_engine(&e), 1);
    EXPECT_EQ(e.x, 0.5);  // restored all the same
    EXPECT_EQ(e.a, 1e6);
    EXPECT_EQ(e.swapped, 0);
}

TEST(BetaEngine, QuantileFallsBackToSecant) {
    // With both parameters 0.01 Newton's steps from the start value never settle (the plain
    // quantile fails); the engine's secant on the complementary log-log scale finds the root.
    // Wanted: R's qbeta(0.3, 0.01, 0.01) and qbeta(1e-200, 5, 1000).
    struct Case {
        double p, a, b, want;
    };
    for (const Case& k : {Case{0.3, 0.01, 0.01, 6.4281199357187257e-23}, Case{1e-200, 5, 1000, 2.5999737320205664e-43}}) {
        double plain;
        EXPECT_EQ(prb_beta_quantile(k.p, k.a, k.b, &plain), 1);
        BetaEngine e = beta_request(4, 0, k.a, k.b, k.p);
        e.tolerance = 1e-12;
        ASSERT_EQ(prb_beta_engine(&e), 0);
        // The secant stops on a step below 1e-7 relative in y = -log(-log x), which is a
        // relative step of 1e-7 |y| |log x| in x; allow ten such steps.
        double log_x = std::log(k.want), y = -std::log(-log_x);
        EXPECT_NEAR(std::log(e.x), log_x, 1e-6 * std::fabs(y * log_x)) << k.p;
    }
}

TEST(BetaEngine, QuadratureTailsAgreeWithContinuedFraction) {
    struct Case {
        double x, a, b;
    };
    for (const Case& k : {Case{0.3, 2, 3}, Case{0.9, 5, 1.5}, Case{0.01, 0.7, 40}, Case{0.6, 30, 30}}) {
        BetaEngine cf = beta_request(1, k.x, k.a, k.b);
        ASSERT_EQ(prb_beta_engine(&cf), 0);
        BetaEngine q{};
        q.saved_x = k.x;
        q.saved_a = k.a;
        q.saved_b = k.b;
        ASSERT_EQ(prb_beta_tail_quad(&q), 0) << k.x;
        // The quadrature stops at a change below sqrt(1e-13) in the log; it lands near 1e-12.
        EXPECT_NEAR(q.log_lower, cf.log_lower, 1e-9 * std::fmax(1.0, std::fabs(cf.log_lower))) << k.x;
        EXPECT_NEAR(q.log_upper, cf.log_upper, 1e-9 * std::fmax(1.0, std::fabs(cf.log_upper))) << k.x;
    }
}

TEST(BetaDistribution, LogDensity) {
    double out = 3;
    ASSERT_EQ(prb_beta_log_density(0.3, 2, 3, &out), 0);
    EXPECT_NEAR(out, std::log(12 * 0.3 * 0.49), 1e-15);
    ASSERT_EQ(prb_beta_log_density(0, 1, 3, &out), 0);
    EXPECT_DOUBLE_EQ(out, std::log(3.0));
    ASSERT_EQ(prb_beta_log_density(1, 2, 1, &out), 0);
    EXPECT_DOUBLE_EQ(out, std::log(2.0));
    // Infinite or zero density at an end: the missing value, with a failure status.
    EXPECT_EQ(prb_beta_log_density(0, 2, 3, &out), 1);
    EXPECT_TRUE(is_module_missing(out));
    EXPECT_EQ(prb_beta_log_density(1, 2, 3, &out), 1);
    EXPECT_TRUE(is_module_missing(out));
    out = 3;
    EXPECT_EQ(prb_beta_log_density(1.5, 2, 3, &out), 1);
    EXPECT_EQ(prb_beta_log_density(0.5, 0, 3, &out), 1);
    EXPECT_EQ(out, 3.0);
}

}  // namespace
