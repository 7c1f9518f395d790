// The beta family: the regularized incomplete beta function I_x(a, b), the upper tail of the
// F distribution (and with it the two-sided t probability), the beta quantile and log
// density, and a beta engine that works with log tails on a request record.
//
// `prb_incbeta` returns the lower tail and the density as plain numbers; the F and t front
// ends and the beta quantile use it. `prb_beta_engine` computes the CDF (as log tails), the log
// density or the quantile by mode bits. Both run the same continued fraction in extended
// precision. Failures are status codes; a NaN argument is a bad argument and gives the
// module's missing value where the routine stores a value.
#pragma once

#include <cstdint>

#include "prob/results.h"

// The request record of prb_beta_engine. The caller zeroes it, fills the request fields
// (mode, x, a, b, tolerance, p) and reads the results.
struct BetaEngine {
    int32_t mode;           // bit 1 CDF, bit 2 log density, bit 4 quantile; 0 is taken as 1
    double x;               // the point (modes 1 and 2); the answer of mode 4
    double a;               // first shape, > 0
    double b;               // second shape, > 0
    double log_lower;       // log I_x(a, b)
    double log_upper;       // log(1 - I_x(a, b))
    double log_density;     // log of the beta density at x
    double tolerance;       // relative tolerance of the continued fraction, >= 5.55e-16 in the CDF
    double cf_value;        // the continued fraction's value, then the log tail
    double one_minus_x;     // 1 - x
    double a_shift_base;    // a - 1, or a before it was raised by 1
    double b_minus_1;       // b - 1
    double a_plus_b;        // a + b
    double log_beta;        // log B(a, b)
    double a_plus_b_quad;   // a + b of the quadrature form
    double saved_x;         // the caller's x
    double saved_a;         // the caller's a
    double saved_b;         // the caller's b
    double p;               // the probability whose quantile mode 4 seeks
    int32_t shifted;        // 1 while a is raised by 1
    int32_t swapped;        // 1 while the fraction runs on the upper tail
    int32_t halley;         // 1 when the Newton step takes the Halley correction
    double secant_tol;      // relative step bound of the secant, 1e-7
    double start_x;         // start value of the quantile
    double work_p;          // p, or 1 - p after the exchange
    double work_a;          // a, or b after the exchange
    double work_b;          // b, or a after the exchange
    uint8_t clamp_side;     // 1 clamped at x_lo, 2 at x_hi, 0 not clamped
    uint8_t complement;     // 1 when the quantile's answer is 1 minus the root
    double x_lo;            // lowest x the quantile tries, 2.225073858507202e-293
    double x_hi;            // highest x the quantile tries, 0.999999999999889
    double log_p;           // log p
};

// I_x(a, b) into lower and the density into density. Status 0; kPrbIncbetaBadArgument (lower
// = kPrbIncbetaNoLower, density 0) for x outside [0, 1], a <= 0, b <= 0 or no convergence;
// kPrbIncbetaTooLarge (outputs untouched) for a or b above kPrbLargestParameter.
int32_t prb_incbeta(double x, double a, double b, double* lower, double* density);
// log of the beta density at x. Status 0 (the missing value at an end where the density is
// 0 or infinite), or 1 for x outside [0, 1], a <= 0 or b <= 0.
int32_t prb_beta_log_density(double x, double a, double b, double* out);
// Status 0 ok, 1 failure (including a continued fraction that did not settle).
int32_t prb_beta_engine(BetaEngine* engine);
// The beta quantile; status 0, or 1 with out = kPrbIncbetaNoLower.
int32_t prb_beta_quantile(double p, double a, double b, double* out);
// The CDF's tails by integrating the beta-prime density with the trapezoid rule, from the
// engine's saved x, a and b into log_lower and log_upper. Status 0, or 1 when the
// integration fails.
int32_t prb_beta_tail_quad(BetaEngine* engine);

// P(F(ndf, ddf) > f), or a code: kPrbTailBadArgument, kPrbTailFailed.
double prb_f_tail(double f, double ndf, double ddf);
// The same into out: status 0; kPrbBadArgument (out = missing value); kPrbTailNotFound.
int32_t prb_f_tail_with_status(double f, double ndf, double ddf, double* out);
// P(F(1, nu) > x), the two-sided t probability at sqrt(x); kPrbTailFailed on failure.
double prb_f1_tail(double x, int32_t nu);
// The same with nu a real number.
double prb_f1_tail_real_df(double x, double nu);
// The same into out: status 0; kPrbBadArgument (out = missing value) when x < 0 or nu <= 0;
// kPrbTailNotFound (out = kPrbIncbetaNoLower).
int32_t prb_f1_tail_with_status(double x, double nu, double* out);
