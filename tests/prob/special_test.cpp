// Special functions against R (lgamma, lbeta, log1p) and mpmath (Bessel I), their range
// boundaries, sentinels and failure statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/rt_math.h"
#include "prob/special.h"
#include "reference.h"

namespace {

using probref::is_module_missing;
using probref::load;
using probref::WorstError;

std::string at(double a) { return "x=" + std::to_string(a); }

// A request for I_nu(x) in one of its forms (0 plain, 1 scaled, 2 log), every other field zero.
BesselIRequest bessel_request(double x, double order, int32_t form) {
    BesselIRequest r{};
    r.x = x;
    r.order = order;
    r.form = form;
    return r;
}

TEST(SpecialFunctions, LogGammaAgreesWithR) {
    // Relative error, except where log Gamma crosses zero (near 1 and 2) where the absolute
    // error is the meaningful measure: there it is divided by max(|ref|, 1).
    auto t = load("lgamma.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), ref = t.at(i, "lgamma");
        worst.add(prb_lgamma(x), ref, at(x), 1.0);
    }
    worst.expect_within(1e-15, "worst");
}

TEST(SpecialFunctions, LogGammaPathsAndSentinels) {
    EXPECT_EQ(prb_lgamma(1.0), 0.0);
    EXPECT_EQ(prb_lgamma(2.0), 0.0);
    EXPECT_DOUBLE_EQ(prb_lgamma(0.5), std::log(std::sqrt(M_PI)));  // half-integer path
    EXPECT_EQ(prb_lgamma(1.5), -0.12078223763524522);  // log(sqrt(pi)/2) rounded
    EXPECT_EQ(prb_lgamma(0.0), -99.0);
    EXPECT_EQ(prb_lgamma(-2.5), -99.0);
    EXPECT_EQ(prb_lgamma(2.2e-308), -99.0);
    EXPECT_TRUE(is_module_missing(prb_lgamma(NAN)));
    // Stirling remainder: log Gamma(x) minus the leading terms, where the six-term series is
    // used (from 15 on).
    for (double x : {15.0, 40.0, 1e4}) {
        double lead = (x - 0.5) * std::log(x) - x + 0.9189385332046728;
        EXPECT_NEAR(prb_stirling_rem(x), std::lgamma(x) - lead, 2e-15 * std::fmax(1.0, std::fabs(lead))) << x;
    }
}

TEST(SpecialFunctions, LogBetaAgreesWithRAndIsSymmetric) {
    // log B of large equal parameters is a difference of large log gammas; the tolerance is
    // relative to max(|ref|, 1) for the same reason as log gamma near its zeros.
    auto t = load("lbeta.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) {
        double a = t.at(i, "a"), b = t.at(i, "b"), ref = t.at(i, "lbeta");
        double got = prb_lbeta(a, b);
        EXPECT_EQ(got, prb_lbeta(b, a)) << a << " " << b;
        worst.add(got, ref, "a=" + std::to_string(a) + " b=" + std::to_string(b), 1.0);
    }
    // Every intermediate is a double: a few roundings of terms up to the size of the result.
    worst.expect_within(5e-15, "worst");
    EXPECT_EQ(prb_lbeta(0.0, 2.0), 99.0);
    EXPECT_EQ(prb_lbeta(2.0, -1.0), 99.0);
}

TEST(SpecialFunctions, Log1pAgreesWithR) {
    auto t = load("log1p.csv");
    WorstError worst;
    for (size_t i = 0; i < t.size(); ++i) worst.add(prb_log1p(t.at(i, "x")), t.at(i, "log1p"), at(t.at(i, "x")));
    worst.expect_within(1e-15, "worst");
    EXPECT_EQ(prb_log1p(0.0), 0.0);
}

TEST(SpecialFunctions, LogSumExp) {
    EXPECT_DOUBLE_EQ(prb_log_sum_exp(3.0, 3.0), 3.0 + M_LN2);
    EXPECT_DOUBLE_EQ(prb_log_sum_exp(std::log(2.0), std::log(5.0)), std::log(7.0));
    EXPECT_DOUBLE_EQ(prb_log_sum_exp(std::log(5.0), std::log(2.0)), std::log(7.0));
    EXPECT_DOUBLE_EQ(prb_log_sum_exp(-1000.0, -1000.0 + std::log(3.0)), -1000.0 + std::log(4.0));
}

TEST(SpecialFunctions, MultivariateLogGammaAndBeta) {
    double out = 0;
    for (double a : {0.3, 2.0, 17.5}) {
        ASSERT_EQ(prb_mv_lgamma(a, 1, &out), 0);
        EXPECT_EQ(out, prb_lgamma(a));
    }
    // log Gamma_p(a) = p(p-1)/4 ln pi + sum_j log Gamma(a - j/2), checked against R's lgamma.
    for (int p : {2, 3, 6}) {
        double a = 4.25;
        ASSERT_EQ(prb_mv_lgamma(a, p, &out), 0);
        double want = p * (p - 1) / 4.0 * std::log(M_PI);
        for (int j = 0; j < p; ++j) want += std::lgamma(a - j / 2.0);
        EXPECT_NEAR(out, want, 1e-14 * std::fabs(want)) << p;
    }
    out = 0;
    EXPECT_EQ(prb_mv_lgamma(1.5, 4, &out), 1);  // a = (p - 1)/2
    EXPECT_TRUE(is_module_missing(out));
    for (int32_t p : {0, -1, INT32_MIN}) {  // checked before p - 1 is formed
        out = 0;
        EXPECT_EQ(prb_mv_lgamma(2.0, p, &out), 1) << p;
        EXPECT_TRUE(is_module_missing(out)) << p;
    }

    ASSERT_EQ(prb_mv_lbeta(2.5, 3.5, 1, &out), 0);
    EXPECT_EQ(out, prb_lbeta(2.5, 3.5));
    ASSERT_EQ(prb_mv_lbeta(2.5, 3.5, 3, &out), 0);
    double ga, gb, gab;
    prb_mv_lgamma(2.5, 3, &ga);
    prb_mv_lgamma(3.5, 3, &gb);
    prb_mv_lgamma(6.0, 3, &gab);
    EXPECT_DOUBLE_EQ(out, ga + gb - gab);
    out = 7.0;
    EXPECT_EQ(prb_mv_lbeta(1.0, 3.0, 3, &out), 1);  // (p - 1)/2 >= a
    EXPECT_EQ(prb_mv_lbeta(3.0, 3.0, 0, &out), 1);
    EXPECT_EQ(out, 7.0);  // left untouched
}

TEST(SpecialFunctions, BesselIAgreesWithMultiplePrecision) {
    auto t = load("besseli.csv");
    WorstError log_form, scaled_form;
    for (size_t i = 0; i < t.size(); ++i) {
        double x = t.at(i, "x"), nu = t.at(i, "nu");
        std::string where = "x=" + std::to_string(x) + " nu=" + std::to_string(nu);
        BesselIRequest r = bessel_request(x, nu, 2);
        EXPECT_EQ(prb_bessel_i(&r), 0) << where;
        double ref = t.at(i, "log_i");
        // The log form is compared relative to max(|log I|, 1) (log I crosses 0).
        log_form.add(r.result, ref, where, 1.0);
        r = bessel_request(x, nu, 1);
        prb_bessel_i(&r);
        if (t.at(i, "scaled") > 1e-300) scaled_form.add(r.result, t.at(i, "scaled"), where);
    }
    // The large-argument expansion stops at terms below 1e-12 of its sum, which bounds the
    // scaled form's relative error (and the log form's absolute error) there; the other
    // methods reach 1e-14.
    log_form.expect_within(1e-12, "log_form");
    scaled_form.expect_within(1e-12, "scaled_form");
}

TEST(SpecialFunctions, BesselIEdgesAndStatuses) {
    BesselIRequest r = bessel_request(0, 0, 0);
    EXPECT_EQ(prb_bessel_i(&r), 0);
    EXPECT_EQ(r.result, 1.0);
    for (int form : {0, 1, 2}) {
        r = bessel_request(0, 2, form);
        EXPECT_EQ(prb_bessel_i(&r), 0);
        EXPECT_EQ(r.result, form == 2 ? -1.3407807929943e154 : 0.0) << form;
    }
    // The value form overflows: status 1 with the log in the result.
    r = bessel_request(800, 0, 0);
    EXPECT_EQ(prb_bessel_i(&r), 1);
    EXPECT_NEAR(r.result, 800 - 0.5 * std::log(2 * M_PI * 800), 1e-3);
    r = bessel_request(-1, 0, 0);
    EXPECT_EQ(prb_bessel_i(&r), 1);
    EXPECT_EQ(r.result, -1.7976931348623157e308);
    r = bessel_request(1, -0.5, 0);
    EXPECT_EQ(prb_bessel_i(&r), 1);
    r = bessel_request(NAN, 0, 0);
    EXPECT_EQ(prb_bessel_i(&r), 1);
    EXPECT_TRUE(is_module_missing(r.result));
}

}  // namespace
