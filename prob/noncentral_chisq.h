// The noncentral chi-square distribution with k degrees of freedom and noncentrality lambda,
// and the chi-square quantile built on its engine. Part of the numeric library: nothing in
// the procedure calls it.
//
// Two forms:
// - prb_ncchisq_mix, a stand-alone distribution function: the Poisson mixture
//   sum_j e^(-lambda/2) (lambda/2)^j / j! P(k/2 + j, x/2), summed outwards from its largest
//   term as differences of incomplete gamma functions, so that neither tail cancels;
// - prb_ncchisq_engine on a request record: the CDF as log tails (the same series with
//   rescaled terms for lambda <= 500, else a trapezoid quadrature of the density), the log
//   density (through the Bessel function I of order k/2 - 1, which may lie in (-1, 0)) and the
//   quantile (Patnaik's start, then the gamma engine's bracketing and secant).
// A NaN argument is a bad argument.
#pragma once

#include <cstdint>

#include "prob/results.h"

struct QuadBlock;
struct BesselIRequest;

// The request record of prb_ncchisq_engine (fields in order). The caller zeroes it and fills
// mode, p or x, df, nc and tolerance.
struct NcChisqEngine {
    double p;             // probability for the quantile
    double x;             // the point, or the answer of the quantile
    double df;            // k
    double nc;            // lambda
    double log_lower;     // log P(X <= x)
    double log_upper;     // log P(X > x)
    double log_density;   // log of the density at x
    double tolerance;     // relative tolerance, raised to >= 8.881784197001256e-16
    int32_t lower_side;   // 1 when the quadrature integrates the lower tail
    int32_t mode;         // bits 1 CDF, 2 log density, 4 quantile; 1 to 7
    double bessel_order;  // (k - 2)/2, set by the quadrature for its integrand
    double half_order;    // its half
    double sqrt_nc;       // sqrt(lambda)
    double grow;          // bracketing factor upwards, 1.5
    double shrink;        // bracketing factor downwards, 0.7
    QuadBlock* quad;      // the quadrature block in use, or null
    double x_floor;       // floor of the quantile's step test, >= 2.225073858507202e-308 / tolerance
};

// Both tails into lower and upper (the missing value first). 0; 1 for x < 0, k <= 0,
// lambda < 0, a start index above kPrbLargestParameter, a failing incomplete gamma or a
// starting term too small; kPrbNotConverged when 999 terms did not settle.
int32_t prb_ncchisq_mix(double x, double k, double lambda, double* lower, double* upper);
// 0 ok, 1 failure (the record's fields then partly written).
int32_t prb_ncchisq_engine(NcChisqEngine* engine);
// The log density at x into out; the status of the Bessel or gamma routine used.
int32_t prb_ncchisq_log_density(double x, double k, double lambda, double* out);
// I_nu(x) as prb_bessel_i, also for orders in (-1, 0) (from orders nu + 1 and nu + 2).
int32_t prb_bessel_i_any(BesselIRequest* request);
// The central chi-square quantile found by the noncentral engine's search (its log-tail
// bracketing and secant at lambda = 0), not by prb_chisq_quantile's Newton steps on the
// incomplete gamma: 0, or 1 when p is outside [0, 1), k <= 0 or the engine fails.
int32_t prb_chisq_quantile_via_nc_engine(double p, double k, double* out);
