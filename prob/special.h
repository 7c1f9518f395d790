// Special functions, the bottom layer of the numeric library: log gamma, the Stirling
// remainder, log beta, log(1 + x), log(e^a + e^b), the multivariate log gamma and log beta,
// and the modified Bessel function I.
//
// All take and return doubles and compute in extended precision. The scalar functions keep
// their sentinel results (kPrbLgammaDomain, kPrbLbetaDomain) for arguments out of their
// domain; a NaN argument gives the module's missing value (with a failure status where the
// routine has one).
#pragma once

#include <cstdint>

#include "prob/results.h"

// log Gamma(x); kPrbLgammaDomain for x at or below the smallest normal double (every x <= 0).
double prb_lgamma(double x);
// R(x) = log Gamma(x) - ((x - 0.5) log x - x + log sqrt(2 pi)), for x > 0.
double prb_stirling_rem(double x);
// log B(a, b); kPrbLbetaDomain when a <= 0 or b <= 0.
double prb_lbeta(double a, double b);
// log(1 + x) for x > -1.
double prb_log1p(double x);
// The same on an extended argument, for callers that keep an extended intermediate.
long double prb_log1p_ext(long double x);
// log(e^a + e^b).
double prb_log_sum_exp(double a, double b);
// log Gamma_p(a) into out; status 0, or 1 (out = missing value) when a - (p - 1)/2 <= 0 or p <= 0.
int32_t prb_mv_lgamma(double a, int32_t p, double* out);
// log B_p(a, b) into out; status 0, or 1 (out untouched) when (p - 1)/2 >= a or b, or p < 1.
int32_t prb_mv_lbeta(double a, double b, int32_t p, double* out);

// The request record of prb_bessel_i.
struct BesselIRequest {
    double x;             // the argument (caller), >= 0
    double half_x;        // x/2
    double quarter_x_sq;  // (x/2)^2
    double order;         // the order nu (caller), >= 0
    double order_frac;    // nu minus its integer part
    double two_over_x;    // 2/x
    double work_order;    // order at which a series routine is evaluated
    double start_upper;   // log I at the higher start order of the recurrence
    double start_lower;   // log I at the lower start order
    double result;        // the answer (read by the caller)
    int32_t order_int;    // integer part of nu, truncated
    int32_t start_index;  // integer part of the lower start order
    int32_t scaled;       // 1 when the value so far is log(e^-x I) rather than log I
    int32_t form;         // caller: 0 I_nu(x), 1 e^-x I_nu(x), 2 log I_nu(x)
    int32_t status;       // 0 ok, 1 bad argument, overflow of a value form, or unsettled series
};

// I_nu(x) in the requested form; returns the status (also left in the record).
int32_t prb_bessel_i(BesselIRequest* request);
