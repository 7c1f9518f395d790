// Noncentral chi-square: the engine's log tails and log density and the stand-alone mixture
// against a 50-digit computation and against R's pchisq and dchisq with ncp where R itself is
// accurate; the quantile against R's qchisq; the Bessel function of negative order; and the
// argument failures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "prob/gamma.h"
#include "prob/noncentral_chisq.h"
#include "prob/special.h"
#include "reference.h"

namespace {

using probref::is_module_missing;
using probref::WorstError;

std::string at(double ncp, double df, double x) {
    std::ostringstream s;
    s.precision(17);
    s << "ncp=" << ncp << " df=" << df << " x=" << x;
    return s.str();
}

NcChisqEngine engine(int32_t mode, double x, double df, double ncp) {
    NcChisqEngine e{};
    e.mode = mode;
    e.x = x;
    e.df = df;
    e.nc = ncp;
    return e;
}

// The relative error of a probability (or density) from its logarithms: |e^(got - want) - 1|.
void add_log(WorstError* worst, double got, double want, const std::string& w) {
    worst->add(std::exp(got - want), 1.0, w);
}

TEST(NoncentralChiSquare, EngineAgreesWithFiftyDigitsAndWithRWhereRIsAccurate) {
    auto t = probref::load("ncchisq.csv");
    WorstError lower, upper, density, vs_r;
    int r_rows = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double ncp = t.at(i, "ncp"), df = t.at(i, "df"), x = t.at(i, "x");
        const std::string w = at(ncp, df, x);
        NcChisqEngine e = engine(3, x, df, ncp);
        ASSERT_EQ(prb_ncchisq_engine(&e), 0) << w;
        add_log(&lower, e.log_lower, t.at(i, "log_lower"), w);
        add_log(&upper, e.log_upper, t.at(i, "log_upper"), w);
        add_log(&density, e.log_density, t.at(i, "log_density"), w);
        if (t.at(i, "r_ok") == 1) {
            add_log(&vs_r, e.log_lower, t.at(i, "r_log_lower"), w + " lower");
            add_log(&vs_r, e.log_upper, t.at(i, "r_log_upper"), w + " upper");
            add_log(&vs_r, e.log_density, t.at(i, "r_log_density"), w + " density");
            ++r_rows;
        }
    }
    lower.expect_within(1e-9, "lower");
    upper.expect_within(1e-9, "upper");
    density.expect_within(1e-9, "density");
    vs_r.expect_within(1e-9, "r");
    EXPECT_GT(r_rows, 100);
}

TEST(NoncentralChiSquare, MixtureAgreesWithFiftyDigits) {
    // The stand-alone form returns both tails as numbers, the upper one as 1 - lower.
    auto t = probref::load("ncchisq.csv");
    WorstError lower, upper;
    int too_small = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double ncp = t.at(i, "ncp"), df = t.at(i, "df"), x = t.at(i, "x");
        const std::string w = at(ncp, df, x);
        double lo, up;
        const double want_lo = std::exp(t.at(i, "log_lower")), want_up = std::exp(t.at(i, "log_upper"));
        const int32_t status = prb_ncchisq_mix(x, df, ncp, &lo, &up);
        // Far in either tail (below e^-100) the term at the start index can underflow e^-708:
        // "a starting term too small".
        if (status == 1 && std::fmin(t.at(i, "log_lower"), t.at(i, "log_upper")) < -100) {
            ++too_small;
            continue;
        }
        ASSERT_EQ(status, 0) << w;
        lower.add(lo, want_lo, w, 1e-290);
        if (want_up > 1e-6) upper.add(up, want_up, w);  // below that 1 - lower has no digits left
        EXPECT_EQ(lo + up, 1.0) << w;
    }
    lower.expect_within(1e-9, "lower");
    upper.expect_within(1e-9, "upper");
    std::printf("[ mixture  ] %d far-tail points refused\n", too_small);
}

TEST(NoncentralChiSquare, MixtureEdgesAndFailures) {
    for (double x : {0.3, 4.0, 40.0}) {  // lambda = 0 is the central chi-square
        double lo, up, clo, cup, d;
        ASSERT_EQ(prb_ncchisq_mix(x, 3, 0, &lo, &up), 0);
        ASSERT_EQ(prb_incgamma(x / 2, 1.5, &clo, &cup, &d), 0);
        EXPECT_EQ(lo, clo);
        EXPECT_EQ(up, cup);
    }
    double lo, up;
    ASSERT_EQ(prb_ncchisq_mix(0, 3, 5, &lo, &up), 0);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(up, 1.0);
    for (auto args : {std::array<double, 3>{-1, 3, 5}, {1, 0, 5}, {1, 3, -1}, {std::nan(""), 3, 5}}) {
        lo = up = 7;
        EXPECT_EQ(prb_ncchisq_mix(args[0], args[1], args[2], &lo, &up), 1);
        EXPECT_TRUE(is_module_missing(lo) && is_module_missing(up));
    }
}

TEST(NoncentralChiSquare, QuantileAgreesWithR) {
    auto t = probref::load("qncchisq.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        const double ncp = t.at(i, "ncp"), df = t.at(i, "df"), p = t.at(i, "p");
        const std::string w = at(ncp, df, p);
        NcChisqEngine e = engine(4, 0, df, ncp);
        e.p = p;
        ASSERT_EQ(prb_ncchisq_engine(&e), 0) << w;
        // The search stops once the logit is within 1e-7 |T| of its target T, or the point within
        // 1e-7 of the last: far in a tail that leaves the quantile a few 1e-7 off.
        worst.add(e.x, t.at(i, "x"), w);
        NcChisqEngine back = engine(1, e.x, df, ncp);
        ASSERT_EQ(prb_ncchisq_engine(&back), 0) << w;
        const double logit = back.log_lower - back.log_upper, goal = std::log(p / (1 - p));
        EXPECT_NEAR(logit, goal, 1e-6 * std::fmax(std::fabs(goal), 1.0)) << w;
    }
    worst.expect_within(1e-6, "quantile");
}

TEST(NoncentralChiSquare, CentralQuantileThroughTheEngine) {
    auto t = probref::load("qncchisq.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t.at(i, "ncp") != 0) continue;
        double q;
        ASSERT_EQ(prb_chisq_quantile_via_nc_engine(t.at(i, "p"), t.at(i, "df"), &q), 0);
        worst.add(q, t.at(i, "x"), at(0, t.at(i, "df"), t.at(i, "p")));
    }
    worst.expect_within(1e-6, "quantile");
    double q = 5;
    EXPECT_EQ(prb_chisq_quantile_via_nc_engine(0, 3, &q), 0);
    EXPECT_EQ(q, 0.0);
    EXPECT_EQ(prb_chisq_quantile_via_nc_engine(1, 3, &q), 1);
    EXPECT_EQ(prb_chisq_quantile_via_nc_engine(0.5, 0, &q), 1);
    EXPECT_EQ(prb_chisq_quantile_via_nc_engine(std::nan(""), 3, &q), 1);
}

// At p = 0.5 (and 0.5 +- 1e-10) Patnaik's start is the exact median of the central case, so
// the first secant step lands on the root: the search must stop there, for every df from 1 to
// 1000, also through the engine with a noncentrality of 1e-6 or 1e-9.
TEST(NoncentralChiSquare, MedianForEveryDegreesOfFreedom) {
    auto t = probref::load("qchisq_median.csv");
    WorstError central, engine_worst;
    for (size_t i = 0; i < t.size(); ++i) {
        const double ncp = t.at(i, "ncp"), df = t.at(i, "df"), p = t.at(i, "p");
        const std::string w = at(ncp, df, p);
        if (ncp == 0) {
            double q = -1;
            ASSERT_EQ(prb_chisq_quantile_via_nc_engine(p, df, &q), 0) << w;
            central.add(q, t.at(i, "x"), w);
        }
        NcChisqEngine e = engine(4, 0, df, ncp);
        e.p = p;
        ASSERT_EQ(prb_ncchisq_engine(&e), 0) << w;
        engine_worst.add(e.x, t.at(i, "x"), w);
    }
    // The secant converges superlinearly: well inside its 1e-7 step test.
    central.expect_within(1e-9, "central");
    engine_worst.expect_within(1e-9, "engine");
}

// At an infinite x the whole mass lies below: lower 1 and upper 0 (the engine's log 0 in logs),
// through the series, the quadrature (lambda above 500) and the central case.
TEST(NoncentralChiSquare, InfiniteXGivesExactTails) {
    for (double ncp : {0.0, 5.0, 600.0}) {
        const std::string w = at(ncp, 3, HUGE_VAL);
        NcChisqEngine e = engine(1, HUGE_VAL, 3, ncp);
        ASSERT_EQ(prb_ncchisq_engine(&e), 0) << w;
        EXPECT_EQ(e.log_lower, 0.0) << w;
        EXPECT_EQ(e.log_upper, -1.7976931348623157e308) << w;
        double lo = -7, up = -7;
        ASSERT_EQ(prb_ncchisq_mix(HUGE_VAL, 3, ncp, &lo, &up), 0) << w;
        EXPECT_EQ(lo, 1.0) << w;
        EXPECT_EQ(up, 0.0) << w;
    }
}

TEST(NoncentralChiSquare, BesselOfNegativeOrder) {
    // I_(-1/2)(z) = sqrt(2 / (pi z)) cosh z.
    for (double z : {0.3, 2.0, 15.0, 90.0}) {
        BesselIRequest r{};
        r.x = z;
        r.order = -0.5;
        r.form = 2;
        ASSERT_EQ(prb_bessel_i_any(&r), 0) << z;
        const double want = 0.5 * std::log(2 / (M_PI * z)) + z + std::log1p(std::exp(-2 * z)) - std::log(2.0);
        EXPECT_NEAR(r.result, want, 1e-14 * std::fmax(1.0, std::fabs(want))) << z;
        r.form = 0;
        ASSERT_EQ(prb_bessel_i_any(&r), 0) << z;
        EXPECT_NEAR(r.result, std::sqrt(2 / (M_PI * z)) * std::cosh(z), 1e-13 * r.result) << z;
    }
    BesselIRequest plain{}, any{};
    plain.x = any.x = 3.5;
    plain.order = any.order = 1.25;
    plain.form = any.form = 2;
    prb_bessel_i(&plain);
    prb_bessel_i_any(&any);
    EXPECT_EQ(plain.result, any.result);  // orders from 0 on are prb_bessel_i's
}

TEST(NoncentralChiSquare, EngineRejectsBadRequests) {
    for (int32_t mode : {0, 8, -1}) {
        NcChisqEngine e = engine(mode, 1, 3, 5);
        EXPECT_EQ(prb_ncchisq_engine(&e), 1) << mode;
    }
    for (auto args : {std::array<double, 3>{0, 3, 5}, {-1, 3, 5}, {1, 1e-9, 5}, {1, 3, -1}}) {
        NcChisqEngine e = engine(1, args[0], args[1], args[2]);
        EXPECT_EQ(prb_ncchisq_engine(&e), 1);
    }
    for (double p : {0.0, 0.99999999, 1.0, -0.5}) {
        NcChisqEngine e = engine(4, 0, 3, 5);
        e.p = p;
        EXPECT_EQ(prb_ncchisq_engine(&e), 1) << p;
    }
    NcChisqEngine e = engine(1, 1, 3, 5);
    ASSERT_EQ(prb_ncchisq_engine(&e), 0);
    EXPECT_GE(e.tolerance, 5.551115123125785e-16);  // raised
    EXPECT_GE(e.x_floor, 2.225073858507202e-308 / e.tolerance);
}

}  // namespace
