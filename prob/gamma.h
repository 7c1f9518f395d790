// The gamma family: the regularized incomplete gamma function P(a, x) with Q = 1 - P, the
// chi-square tail and quantile built on it, and a gamma engine that works with log tails on
// a request record (CDF, log density and quantile by mode bits).
//
// P comes from its power series and Q from Legendre's continued fraction, each on the tail
// where it converges; shapes of 1e9 and more near their mean use the Wilson-Hilferty normal
// form. A failure is a status code: the chi-square front ends then give the module's missing
// value. A NaN argument is a bad argument.
//
// Near the mean of a large shape: below a shape of 1e9 the lower tail's series stops after 2000
// terms and the upper tail's fraction after 1001 convergents. Near the mean each needs more, so
// for shapes from about 6.8e4 up to 1e9, from about 1.53% below the mean up to half a standard
// deviation above it (1.4e5 to 2e9 degrees of freedom in chi-square terms), the tail comes from
// the uniform asymptotic expansion of prob/gamma_uniform.h instead, to about 1e-12. From a shape
// of 1e9 the Wilson-Hilferty form answers near the mean (to about 1e-8 relative). The
// chi-square tail so answers for every degree of freedom of its 32 bits and every x >= 0. The
// gamma engine falls back to a trapezoid quadrature of the tail there instead.
#pragma once

#include <cstdint>

#include "prob/results.h"

struct QuadBlock;

// The request record of prb_gamma_engine (fields in order). The caller zeroes it and fills
// mode, p or x, shape and tolerance.
struct GammaEngine {
    int32_t mode;         // bit 1 CDF, bit 2 log density, bit 4 quantile; 1 to 7
    double p;             // probability for the quantile
    double x;             // the point (CDF input); the answer of the quantile
    double shape;         // a > 1e-9
    double log_lower;     // log P(a, x)
    double log_upper;     // log Q(a, x)
    double log_density;   // log of x^(a-1) e^-x / Gamma(a)
    double tolerance;     // relative tolerance, raised to >= 8.881784197001256e-16
    double shape_base;    // the shape minus 1, or the shape before it was raised by 1
    double cf_value;      // value of the series or continued fraction
    double log_peak;      // log of the quadrature's peak factor (its scaling exponent)
    int32_t method;       // 1 series, 2 Wilson-Hilferty, 3 upper fraction, 4 lower fraction,
                          // 5 asymptotic series, 6 quadrature
    double grow;          // bracketing factor upwards, 1.5
    double shrink;        // bracketing factor downwards, 0.7
    QuadBlock* quad;      // the quadrature block in use, or null
    double x_floor;       // floor of the quantile's step test, >= 2.225e-305 / tolerance
};

// P(a, x), Q(a, x) and the density. Status 0; 1 for x < 0, a < 0 or no convergence, with
// lower = upper = kPrbIncgammaNoTail and density 0 (the missing value in all three for a NaN argument).
int32_t prb_incgamma(double x, double a, double* lower, double* upper, double* density);
// P(chi-square(df) > x); the missing value on failure.
double prb_chisq_tail(double x, int32_t df);
// The same with the degrees of freedom a real number.
double prb_chisq_tail_real_df(double x, double df);
// P(chi-square(1) > x); 1.0 for x <= 2.225073858507202e-308.
double prb_chisq1_tail(double x);
// The x with P(chi-square(df) <= x) = p; status 0, or 1 (out untouched).
int32_t prb_chisq_quantile(double p, double df, double* out);
// Status 0 ok, 1 failure.
int32_t prb_gamma_engine(GammaEngine* engine);
// log of the gamma density; status 0, or 1 for x < 0, a <= 0, or x = 0 with a != 1 (no finite
// log: out = missing value).
int32_t prb_gamma_log_density(double x, double a, double* out);
