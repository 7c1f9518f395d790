// Gamma and chi-square distributions against R's pgamma, dgamma, pchisq and qchisq, and the
// chi-square tail over its whole range of degrees of freedom against mpmath; the uniform
// expansion that answers where the series and continued fractions of large shapes run out of
// steps; the gamma engine's paths and statuses.
#include <gtest/gtest.h>

#include <cmath>

#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "prob/gamma.h"
#include "prob/gamma_uniform.h"
#include "reference.h"

namespace {

using probref::is_module_missing;
using probref::load;
using probref::WorstError;

std::string where2(const char* n1, double v1, const char* n2, double v2) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "%s=%.17g %s=%.17g", n1, v1, n2, v2);
    return buf;
}

constexpr double kTiny = 1e-300;

// Where the series and continued fractions run out of steps: shapes from about 6.8e4 up to 1e9,
// from 1.53% below the mean to half a standard deviation above it. The incomplete gamma takes
// the uniform expansion there, the gamma engine its quadrature.
bool in_failure_window(double x, double a) {
    return a >= 6.5e4 && a < 1e9 && x >= a * (1 - 0.016) && x <= a + std::sqrt(a);
}

// A request to the gamma engine: the mode, the point, the shape and (for the quantile) the
// probability, every other field zero.
GammaEngine gamma_request(int32_t mode, double x, double shape, double p = 0) {
    GammaEngine e{};
    e.mode = mode;
    e.x = x;
    e.shape = shape;
    e.p = p;
    return e;
}

TEST(GammaDistribution, IncompleteGammaAgreesWithR) {
    auto t = load("pgamma.csv");
    auto dens = load("gamma_density.csv");  // mpmath: R's dgamma is off by 1e-10 at shape 5e6
    ASSERT_EQ(dens.size(), t.size());
    WorstError lower, upper, density, huge;
    int window = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), a = t.at(i, "shape");
        std::string w = where2("x", x, "a", a);
        double lo, up, d;
        ASSERT_EQ(prb_incgamma(x, a, &lo, &up, &d), 0) << w;
        window += in_failure_window(x, a);
        if (a >= 1e9) {
            if (t.at(i, "lower") > kTiny) huge.add(lo, t.at(i, "lower"), w);
            if (t.at(i, "upper") > kTiny) huge.add(up, t.at(i, "upper"), w);
        } else {
            if (t.at(i, "lower") > kTiny) lower.add(lo, t.at(i, "lower"), w);
            if (t.at(i, "upper") > kTiny) upper.add(up, t.at(i, "upper"), w);
        }
        double ref_d = std::exp(dens.at(i, "log_density"));
        if (ref_d > kTiny && ref_d < 1e300) density.add(d, ref_d, w);
    }
    lower.expect_within(1e-12, "lower");
    upper.expect_within(1e-12, "upper");
    density.expect_within(1e-12, "density");
    // From a shape of 1e9 the Wilson-Hilferty form answers near the mean: an approximation,
    // 6e-10 relative at 21 standard deviations (checked against mpmath there too).
    huge.expect_within(1e-8, "huge");
    EXPECT_GT(window, 0);  // the grid reaches where the series and fractions run out of steps
}

TEST(GammaDistribution, TheMeanOfALargeShapeAnswers) {
    double lo, up, d;
    // At the mean of a shape of 1e6 the series runs out of steps and the uniform expansion
    // answers. R: pgamma(1e6, 1e6, lower.tail = FALSE).
    ASSERT_EQ(prb_incgamma(1e6, 1e6, &lo, &up, &d), 0);
    EXPECT_NEAR(up, 0.49986701923912741, 1e-15);
    EXPECT_NEAR(lo + up, 1.0, 1e-15);
    EXPECT_NEAR(d, 3.98942247156244e-4, 1e-13 * 3.99e-4);  // mpmath: the density at the mean
    EXPECT_EQ(prb_chisq_tail_real_df(2e6, 2e6), up);
    // From 1e9 on the Wilson-Hilferty form answers at the mean: a = 2e9, x = a + 0.5 sqrt(a).
    const double a = 2e9;
    ASSERT_EQ(prb_incgamma(a + 0.5 * std::sqrt(a), a, &lo, &up, &d), 0);
    // R: pgamma(2e9 + 0.5 * sqrt(2e9), 2e9, lower.tail = FALSE); the approximation's error is
    // O(1/a).
    EXPECT_NEAR(up, 0.30853557062188225, 1e-9);
    // And 10% above the mean the continued fraction does (the tail underflows to 0).
    ASSERT_EQ(prb_incgamma(1.1 * a, a, &lo, &up, &d), 0);
    EXPECT_EQ(up, 0.0);
    EXPECT_EQ(lo, 1.0);
}

// The two ends of the range, x = 0 and x = +inf, for shapes that take each path (the shift
// below 1, the series and fraction, the Wilson-Hilferty form from 1e9): exact tails, never
// NaN, in the plain functions, the chi-square front ends and the engine.
TEST(GammaDistribution, EndsOfTheRangeGiveExactTails) {
    constexpr double kLogZero = -1.7976931348623157e308;  // the engine's log 0
    for (double a : {0.5, 1.0, 5.0, 2e9}) {
        for (double x : {0.0, HUGE_VAL}) {
            const std::string w = where2("x", x, "a", a);
            const bool top = x > 0;
            double lo = -7, up = -7, d = -7;
            ASSERT_EQ(prb_incgamma(x, a, &lo, &up, &d), 0) << w;
            EXPECT_EQ(lo, top ? 1.0 : 0.0) << w;
            EXPECT_EQ(up, top ? 0.0 : 1.0) << w;
            EXPECT_EQ(d, !top && a == 1 ? 1.0 : 0.0) << w;
            EXPECT_EQ(prb_chisq_tail_real_df(2 * x, 2 * a), top ? 0.0 : 1.0) << w;
            GammaEngine e = gamma_request(1, x, a);
            ASSERT_EQ(prb_gamma_engine(&e), 0) << w;
            EXPECT_EQ(e.log_lower, top ? 0.0 : kLogZero) << w;
            EXPECT_EQ(e.log_upper, top ? kLogZero : 0.0) << w;
            if (top) {
                e = gamma_request(3, x, a);  // with the log density: log 0 as well
                ASSERT_EQ(prb_gamma_engine(&e), 0) << w;
                EXPECT_EQ(e.log_density, kLogZero) << w;
            }
        }
    }
    EXPECT_EQ(prb_chisq_tail(INFINITY, 5), 0.0);
    EXPECT_EQ(prb_chisq1_tail(INFINITY), 0.0);
}

TEST(GammaDistribution, ShiftKeepsTailsAndScalesDensity) {
    // a = 0.5 is raised to 1.5: both tails still add to one, and the density is that of
    // gamma(1.5) times 0.5/x.
    for (double x : {0.01, 0.4, 3.0, 25.0}) {
        double lo, up, d, lo15, up15, d15;
        ASSERT_EQ(prb_incgamma(x, 0.5, &lo, &up, &d), 0);
        ASSERT_EQ(prb_incgamma(x, 1.5, &lo15, &up15, &d15), 0);
        EXPECT_NEAR(lo + up, 1.0, 1e-15) << x;
        EXPECT_NEAR(d, d15 * 0.5 / x, 1e-14 * d) << x;
        // P(0.5, x) = erf(sqrt x), an identity with the normal distribution.
        EXPECT_NEAR(lo, std::erf(std::sqrt(x)), 1e-14) << x;
    }
    double lo, up, d;
    EXPECT_EQ(prb_incgamma(3.0, 0.0, &lo, &up, &d), 0);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(up, 0.0);
    EXPECT_EQ(prb_incgamma(0.0, 1.0, &lo, &up, &d), 0);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(up, 1.0);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(prb_incgamma(0.0, 2.0, &lo, &up, &d), 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(prb_incgamma(-1.0, 2.0, &lo, &up, &d), 1);
    EXPECT_EQ(lo, -2.0);
    EXPECT_EQ(prb_incgamma(1.0, -2.0, &lo, &up, &d), 1);
    EXPECT_EQ(prb_incgamma(std::nan(""), 2.0, &lo, &up, &d), 1);
    EXPECT_TRUE(is_module_missing(lo) && is_module_missing(up) && is_module_missing(d));
}

TEST(ChiSquareDistribution, TailsAgreeWithR) {
    auto t = load("pchisq.csv");
    WorstError upper, lower, huge;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), df = t.at(i, "df");
        std::string w = where2("x", x, "df", df);
        double up = prb_chisq_tail_real_df(x, df);
        ASSERT_FALSE(is_module_missing(up)) << w;
        if (df <= 2147483647.0) {
            EXPECT_EQ(up, prb_chisq_tail(x, static_cast<int32_t>(df))) << w;
        }
        double lo, u2, d;
        ASSERT_EQ(prb_incgamma(x / 2, df / 2, &lo, &u2, &d), 0) << w;
        if (df / 2 >= 1e9) {
            if (t.at(i, "upper") > kTiny) huge.add(up, t.at(i, "upper"), w);
            if (t.at(i, "lower") > kTiny) huge.add(lo, t.at(i, "lower"), w);
            continue;
        }
        if (t.at(i, "upper") > kTiny) upper.add(up, t.at(i, "upper"), w);
        if (t.at(i, "lower") > kTiny) lower.add(lo, t.at(i, "lower"), w);
    }
    upper.expect_within(1e-12, "upper");
    lower.expect_within(1e-12, "lower");
    huge.expect_within(1e-8, "huge");  // the Wilson-Hilferty form, as for the gamma
    EXPECT_EQ(prb_chisq_tail(0.0, 4), 1.0);
    EXPECT_EQ(prb_chisq1_tail(0.0), 1.0);
    EXPECT_EQ(prb_chisq1_tail(2e-308), 1.0);
    EXPECT_EQ(prb_chisq1_tail(3.0), prb_chisq_tail(3.0, 1));
    EXPECT_TRUE(is_module_missing(prb_chisq_tail(-1.0, 4)));
}

// Where the Wilson-Hilferty form answers: shapes from 1e9 within 0.02 a + 0.7 sqrt(a) of x.
bool wilson_hilferty(double x, double a) {
    return a >= 1e9 && std::fabs(x - a) <= 0.02 * a + 0.7 * std::sqrt(a);
}

// Every degree of freedom the tail takes (1 to 2^31 - 1) from x = 0 to 40 standard deviations
// above the mean, against mpmath: both tails answer wherever they are above 1e-300, to 1e-10
// where the series, the continued fractions or the uniform expansion give them and to 2e-8
// where the Wilson-Hilferty approximation does.
TEST(ChiSquareDistribution, TailsAnswerOverTheWholeRangeOfTheDegreesOfFreedom) {
    auto t = load("chisq_sweep.csv");
    WorstError near_mean, elsewhere, approximated;
    int near_mean_points = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double x = t.at(i, "x"), df = t.at(i, "df");
        const std::string w = where2("x", x, "df", df);
        const double up = prb_chisq_tail(x, static_cast<int32_t>(df));
        double lo, u2, d;
        ASSERT_EQ(prb_incgamma(x / 2, df / 2, &lo, &u2, &d), 0) << w;
        ASSERT_EQ(up, u2) << w;
        const bool window = in_failure_window(x / 2, df / 2);
        near_mean_points += window;
        WorstError& err = wilson_hilferty(x / 2, df / 2) ? approximated : window ? near_mean : elsewhere;
        if (t.at(i, "upper") > kTiny) err.add(up, t.at(i, "upper"), w);
        if (t.at(i, "lower") > kTiny) err.add(lo, t.at(i, "lower"), w);
    }
    near_mean.expect_within(1e-10, "near_mean");
    elsewhere.expect_within(1e-10, "elsewhere");
    approximated.expect_within(2e-8, "wilson_hilferty");
    EXPECT_GT(near_mean_points, 0);
}

// The uniform expansion itself over the whole of its domain (shapes from 1000, |eta| up to
// 0.5), not only where the incomplete gamma takes it; outside the domain it declines.
TEST(GammaUniformExpansion, AgreesWithTheReferencesOverItsDomain) {
    WorstError err;
    int answered = 0;
    auto check = [&](double x, double a, double upper, double lower) {
        long double q = -1, p = -1;
        if (prb_incgamma_uniform(x, a, true, &q) != 0) return;
        ASSERT_EQ(prb_incgamma_uniform(x, a, false, &p), 0);
        ++answered;
        const std::string w = where2("x", x, "a", a);
        if (upper > kTiny) err.add(static_cast<double>(q), upper, w);
        if (lower > kTiny) err.add(static_cast<double>(p), lower, w);
    };
    auto sweep = load("chisq_sweep.csv");
    for (size_t i = 0; i < sweep.size(); ++i)
        check(sweep.at(i, "x") / 2, sweep.at(i, "df") / 2, sweep.at(i, "upper"), sweep.at(i, "lower"));
    auto gamma = load("pgamma.csv");
    for (size_t i = 0; i < gamma.size(); ++i)
        check(gamma.at(i, "x"), gamma.at(i, "shape"), gamma.at(i, "upper"), gamma.at(i, "lower"));
    err.expect_within(1e-12, "tails");
    EXPECT_GT(answered, 100);

    long double tail = 42;
    const struct {
        double x, a;
    } declined[] = {{999, 999}, {2000, 1000}, {1600, 1000} /* eta 0.51 */, {550, 1000}, {0, 1e6}, {-1, 1e6}};
    for (const auto& c : declined) EXPECT_EQ(prb_incgamma_uniform(c.x, c.a, true, &tail), 1) << c.x << " " << c.a;
    EXPECT_EQ(tail, 42.0L);
    EXPECT_EQ(prb_incgamma_uniform(1580, 1000, true, &tail), 0);  // eta 0.495
}

TEST(ChiSquareDistribution, QuantileAgreesWithRAndRoundTrips) {
    auto t = load("qchisq.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        double p = t.at(i, "p"), df = t.at(i, "df");
        std::string w = where2("p", p, "df", df);
        double q = -1;
        // The iterations evaluate the incomplete gamma, which answers near the mean of large
        // shapes too.
        ASSERT_EQ(prb_chisq_quantile(p, df, &q), 0) << w;
        // For p near 1 the iteration compares p with the lower tail, a double next to 1: its
        // absolute error of 1e-16 is a relative error of 1e-16 / (1 - p) in the upper tail, and
        // about as much in the quantile (scale 1 + 2e-5 / (1 - p) on the 1e-12 below).
        worst.add(q, t.at(i, "q"), w, 0.0, 1 + 2e-5 / (1 - p));
        double lo, up, d;
        ASSERT_EQ(prb_incgamma(q / 2, df / 2, &lo, &up, &d), 0) << w;
        // The stop test is |F - p| <= 1e-7 min(p, 1 - p) before a last step.
        EXPECT_NEAR(lo, p, 1e-7 * (p < 0.5 ? p : 1 - p) + 2.3e-16) << w;
    }
    // The answer follows one step after |F - p| <= 1e-7 min(p, 1 - p): the error is of the
    // order of its square.
    worst.expect_within(1e-12, "quantile");
    double q;
    ASSERT_EQ(prb_chisq_quantile(0.95, 1, &q), 0);
    EXPECT_NEAR(q, 3.841458820694124, 1e-12);  // R: qchisq(0.95, 1)
    ASSERT_EQ(prb_chisq_quantile(0, 3, &q), 0);
    EXPECT_EQ(q, 0.0);
    q = 42;
    EXPECT_EQ(prb_chisq_quantile(0.9999999999999, 3, &q), 1);
    EXPECT_EQ(prb_chisq_quantile(-0.1, 3, &q), 1);
    EXPECT_EQ(prb_chisq_quantile(0.5, 0, &q), 1);
    EXPECT_EQ(prb_chisq_quantile(0.5, 1e14, &q), 1);
    EXPECT_EQ(q, 42.0);  // untouched on failure
}

TEST(GammaEngine, LogTailsAndDensityAgreeWithREverywhere) {
    // Where the series or fraction gives up, the engine integrates.
    auto t = load("pgamma.csv");
    auto dens = load("gamma_density.csv");
    WorstError tails, quadrature, huge, density;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), a = t.at(i, "shape");
        std::string w = where2("x", x, "a", a);
        GammaEngine e = gamma_request(3, x, a);
        ASSERT_EQ(prb_gamma_engine(&e), 0) << w;
        // From 1e9 the plain Wilson-Hilferty z (no correction term) answers near the mean.
        WorstError& err = a >= 1e9 ? huge : (in_failure_window(x, a) ? quadrature : tails);
        err.add(e.log_lower, t.at(i, "log_lower"), w, 1.0);
        err.add(e.log_upper, t.at(i, "log_upper"), w, 1.0);
        density.add(e.log_density, dens.at(i, "log_density"), w, 1.0);
    }
    tails.expect_within(1e-11, "tails");
    // Inside the window the series and the lower fraction may give up and the quadrature
    // answers. Its relative test applies to the log of the integral, scaling exponent
    // included (about a log a): a change below sqrt(tol) of that is an absolute error near
    // 1e-7 in the log tail at a shape of 1e8.
    quadrature.expect_within(1e-6, "quadrature");
    // From 1e9 the plain Wilson-Hilferty z answers near the mean: the approximation without
    // its correction term, good to about 1e-8 in the log tail.
    huge.expect_within(1e-7, "huge");
    density.expect_within(1e-13, "density");
}

TEST(GammaEngine, PathsAndStatuses) {
    // The asymptotic form for x/a >= 100: against R's pgamma(500, 2.5, lower.tail = FALSE,
    // log.p = TRUE).
    GammaEngine e = gamma_request(1, 500, 2.5);
    ASSERT_EQ(prb_gamma_engine(&e), 0);
    EXPECT_EQ(e.method, 5);
    EXPECT_NEAR(e.log_upper, -490.95977222581945, 1e-12 * 491);
    // The quadrature answers where the series and continued fractions run out of steps.
    e = gamma_request(1, 1e6, 1e6);
    ASSERT_EQ(prb_gamma_engine(&e), 0);
    EXPECT_EQ(e.method, 6);
    // R: pgamma(1e6, 1e6, lower.tail = FALSE); the quadrature's log-scaled test (see above).
    EXPECT_NEAR(e.log_upper, std::log(0.49986701923912741), 1e-8);
    // x = 0.
    for (double a : {0.5, 1.0, 2.0}) {
        e = gamma_request(1, 0, a);
        ASSERT_EQ(prb_gamma_engine(&e), 0);
        EXPECT_EQ(e.log_lower, -1.7976931348623157e308);
        EXPECT_EQ(e.log_upper, 0.0);
        EXPECT_EQ(e.log_density, a < 1 ? 1.7976931348623157e308 : (a == 1 ? 0.0 : -1.7976931348623157e308));
    }
    // Rejections.
    for (int32_t mode : {0, 8, -1}) {
        e = gamma_request(mode, 1, 2);
        EXPECT_EQ(prb_gamma_engine(&e), 1) << mode;
    }
    e = gamma_request(1, -1, 2);
    EXPECT_EQ(prb_gamma_engine(&e), 1);
    e.x = 1;
    e.shape = 1e-10;
    EXPECT_EQ(prb_gamma_engine(&e), 1);
    e = gamma_request(4, 0, 2, 0.99999999999);
    EXPECT_EQ(prb_gamma_engine(&e), 1);
    e.p = 0;
    EXPECT_EQ(prb_gamma_engine(&e), 1);
    // The tolerance and the floor are raised.
    e = gamma_request(1, 1, 2);
    ASSERT_EQ(prb_gamma_engine(&e), 0);
    EXPECT_GE(e.tolerance, 8.881784197001256e-16);
    EXPECT_GE(e.x_floor, 2.225073858507202e-305 / e.tolerance);
}

TEST(GammaEngine, QuantileAgreesWithRChiSquare) {
    auto t = load("qchisq.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        double p = t.at(i, "p"), df = t.at(i, "df");
        if (p > kRtTopProbability) continue;
        std::string w = where2("p", p, "df", df);
        GammaEngine e = gamma_request(4, 0, df / 2, p);
        ASSERT_EQ(prb_gamma_engine(&e), 0) << w;
        worst.add(2 * e.x, t.at(i, "q"), w);
    }
    // The secant stops on a step below 1e-7 relative in x; being superlinear it lands well
    // inside that.
    worst.expect_within(1e-9, "quantile");
}

TEST(GammaDistribution, LogDensity) {
    double out = 7;
    ASSERT_EQ(prb_gamma_log_density(2.0, 3.0, &out), 0);
    EXPECT_NEAR(out, std::log(2.0) - 2.0, 1e-15);  // x^2 e^-x / 2 at x = 2
    ASSERT_EQ(prb_gamma_log_density(0.0, 1.0, &out), 0);
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(prb_gamma_log_density(0.0, 2.0, &out), 1);
    EXPECT_TRUE(is_module_missing(out));
    out = 7;
    EXPECT_EQ(prb_gamma_log_density(-1.0, 2.0, &out), 1);
    EXPECT_EQ(prb_gamma_log_density(1.0, 0.0, &out), 1);
    EXPECT_EQ(out, 7.0);
}

}  // namespace
