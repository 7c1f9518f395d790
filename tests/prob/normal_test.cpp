// Normal distribution: error functions against mpmath, Phi, its log tails and its quantile
// against R's pnorm and qnorm, the interval probability and the inverse Gaussian.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/rt_math.h"
#include "prob/normal.h"
#include "reference.h"

namespace {

using probref::is_module_missing;
using probref::load;
using probref::WorstError;

std::string at(double a) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "x=%.17g", a);
    return buf;
}

constexpr double kSmallestNormal = 2.2250738585072014e-308;

TEST(NormalDistribution, ErrorFunctionsAgreeWithMultiplePrecision) {
    auto t = load("erf.csv");
    WorstError erf_err, erfc_err;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x");
        erf_err.add(prb_erf(x), t.at(i, "erf"), at(x));
        // Results below the smallest normal double carry fewer digits; they are checked in
        // the edge cases.
        if (t.at(i, "erfc") >= kSmallestNormal) erfc_err.add(prb_erfc(x), t.at(i, "erfc"), at(x));
    }
    erf_err.expect_within(1e-15, "erf_err");
    erfc_err.expect_within(1e-15, "erfc_err");
}

TEST(NormalDistribution, ErrorFunctionEdges) {
    EXPECT_EQ(prb_erf(0.0), 0.0);
    EXPECT_EQ(prb_erfc(1100.0), 0.0);
    EXPECT_EQ(prb_erfc(-1100.0), 2.0);
    EXPECT_EQ(prb_erfc(27.0), 0.0);  // underflow guard
    EXPECT_GT(prb_erfc(26.6), 0.0);
    // Below 4.2e-16 the ratio is taken at s = 0: erf(x) = x P(0) / Q(0) exactly linear.
    EXPECT_EQ(prb_erf(4e-16) / 4e-16, prb_erf(1e-300) / 1e-300);
    EXPECT_NEAR(prb_erf(1e-300) / 1e-300, 2 / std::sqrt(M_PI), 1e-15);
    EXPECT_TRUE(is_module_missing(prb_erf(NAN)));
    EXPECT_TRUE(is_module_missing(prb_erfc(NAN)));
    EXPECT_TRUE(is_module_missing(prb_norm_cdf(NAN)));
}

TEST(NormalDistribution, DistributionFunctionAndLogTailsAgreeWithR) {
    auto t = load("pnorm.csv");
    WorstError lower, upper, log_lower, log_upper;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x");
        if (t.at(i, "lower") >= kSmallestNormal) lower.add(prb_norm_cdf(x), t.at(i, "lower"), at(x));
        if (t.at(i, "upper") >= kSmallestNormal) upper.add(prb_norm_cdf(-x), t.at(i, "upper"), at(x));
        double ll, lu, ld;
        ASSERT_EQ(prb_norm_log_tails(x, &ll, &lu, &ld), 0) << x;
        // Log tails near 0 (the other tail tiny) are compared absolutely.
        log_lower.add(ll, t.at(i, "log_lower"), at(x), 1.0);
        log_upper.add(lu, t.at(i, "log_upper"), at(x), 1.0);
        EXPECT_NEAR(ld, -x * x / 2 - 0.91893853320467274, 1e-15 * std::fmax(1.0, x * x)) << x;
    }
    // Phi in the lower tail is erfc at x/sqrt 2; its relative error grows like 2 y^2 times the
    // argument's rounding (y up to 26.5), which the extended 1/sqrt 2 keeps near 1e-17.
    lower.expect_within(2e-15, "lower");
    upper.expect_within(2e-15, "upper");
    log_lower.expect_within(1e-14, "log_lower");
    log_upper.expect_within(1e-14, "log_upper");
    EXPECT_EQ(prb_norm_cdf(0.0), 0.5);
}

TEST(NormalDistribution, MillsRatioAgreesWithRNormalTail) {
    // (1 - Phi(x)) / phi(x) from R's upper tail; up to |x| = 10 so that the reference's own
    // e^(x^2/2) stays accurate to 1e-15.
    auto t = load("pnorm.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x");
        if (std::fabs(x) > 10) continue;
        double ref = std::exp(t.at(i, "log_upper") + x * x / 2 + 0.91893853320467274178);
        double got;
        ASSERT_EQ(prb_mills_ratio(x, &got), 0) << x;
        worst.add(got, ref, at(x));
    }
    worst.expect_within(1e-14, "worst");
    double r;
    EXPECT_EQ(prb_mills_ratio(0.0, &r), 0);
    EXPECT_NEAR(r, std::sqrt(M_PI / 2), 1e-15);
    EXPECT_EQ(prb_mills_ratio(NAN, &r), 1);
    EXPECT_TRUE(is_module_missing(r));
}

TEST(NormalDistribution, LogTailsSwitchToMillsRatioAtFive) {
    // Both sides of the switch agree with each other closely: the same quantity by two forms.
    double ll4, lu4, ld4, ll5, lu5, ld5;
    ASSERT_EQ(prb_norm_log_tails(4.999999999, &ll4, &lu4, &ld4), 0);
    ASSERT_EQ(prb_norm_log_tails(5.0, &ll5, &lu5, &ld5), 0);
    EXPECT_NEAR(lu4, lu5, 1e-8);
    EXPECT_LT(lu5, lu4);
    double ll, lu, ld;
    EXPECT_EQ(prb_norm_log_tails(NAN, &ll, &lu, &ld), 1);
    EXPECT_TRUE(is_module_missing(ll) && is_module_missing(lu) && is_module_missing(ld));
}

TEST(NormalDistribution, QuantileAgreesWithR) {
    auto t = load("qnorm.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        double p = t.at(i, "p");
        worst.add(prb_norm_quantile(p), t.at(i, "q"), "p=" + at(p), 1e-300);
    }
    worst.expect_within(2e-15, "worst");
}

TEST(NormalDistribution, QuantileEdgesAndRoundTrip) {
    EXPECT_EQ(prb_norm_quantile(0.0), -37.64030867301701);
    EXPECT_EQ(prb_norm_quantile(1.0), 7.941345326170997);
    EXPECT_NEAR(prb_norm_quantile(0.5), 0.0, 1e-16);
    EXPECT_TRUE(is_module_missing(prb_norm_quantile(-0.1)));
    EXPECT_TRUE(is_module_missing(prb_norm_quantile(1.5)));
    EXPECT_TRUE(is_module_missing(prb_norm_quantile(NAN)));
    // Phi(quantile(p)) gives p back, in the lower tail through the Newton steps, and for p
    // near 1 (where Phi's rounding near 1 bounds the check).
    for (double p : {1e-300, 1e-17, 1e-16, 3e-9, 0.01, 0.2, 0.5, 0.77, 0.99}) {
        EXPECT_NEAR(prb_norm_cdf(prb_norm_quantile(p)), p, 1e-13 * p) << p;
        double q = 1 - p;
        if (p >= 1e-15) {
            EXPECT_NEAR(prb_norm_cdf(prb_norm_quantile(q)), q, 2.3e-16) << q;
        }
    }
}

TEST(NormalDistribution, IntervalProbability) {
    for (double b : {-3.0, -0.2, 0.0, 1.5, 6.0}) {
        for (double c : {0.5, 0.00005, -0.00003}) {
            double a = b + c;
            double want = std::erfc(-a / std::sqrt(2.0)) / 2 - std::erfc(-b / std::sqrt(2.0)) / 2;
            if (b > 0) want = std::erfc(b / std::sqrt(2.0)) / 2 - std::erfc(a / std::sqrt(2.0)) / 2;
            // The expansion is of fifth order in c: its error is below c^6, far below the
            // rounding of the direct difference.
            double tol = std::fabs(c) < 1e-4 ? 1e-11 * std::fabs(want) : 1e-14 * std::fabs(want);
            EXPECT_NEAR(prb_norm_interval(a, b, c), want, tol) << a << " " << b;
        }
    }
}

// R's terms up to lambda = 300, and 120 digits for lambda up to 1e50 near x = 1, where the
// exponent of the second term, u^2 - 2 lambda, cancels if it is formed as a difference (the
// distribution function then exceeded 1 from lambda = 1.8e20 on).
TEST(NormalDistribution, InverseGaussianAgreesWithRAndWithManyDigits) {
    for (const char* table : {"invgauss.csv", "invgauss_large.csv"}) {
        auto t = load(table);
        WorstError worst;
        for (size_t i = 0; i < t.size(); ++i) {
            double x = t.at(i, "x"), lambda = t.at(i, "lambda");
            const double got = prb_invgauss_cdf(x, lambda);
            EXPECT_TRUE(got >= 0 && got <= 1) << table << " x=" << at(x) << " l=" << at(lambda) << " got " << got;
            if (t.at(i, "cdf") < kSmallestNormal) continue;
            worst.add(got, t.at(i, "cdf"), "x=" + at(x) + " l=" + at(lambda));
        }
        // The R reference adds two terms formed from arguments rounded at 1e-16; the tail
        // term's relative error grows with lambda (argument squared), hence 1e-13.
        worst.expect_within(1e-13, table);
    }
    EXPECT_EQ(prb_invgauss_cdf(0.0, 2.0), 0.0);
}

}  // namespace
