// The normal distribution: the error function and its complement, the standard normal
// distribution function and quantile, the log tails, the Mills ratio, an interval probability, and the
// distribution function of the inverse Gaussian with mean 1.
//
// All take and return doubles and compute in extended precision; they keep no state. A NaN
// argument gives the module's missing value (status 1 from prb_norm_log_tails).
#pragma once

#include <cstdint>

#include "prob/results.h"

double prb_erf(double x);
double prb_erfc(double x);
// Phi(x).
double prb_norm_cdf(double x);
// z with Phi(z) = p; p = 0 gives -37.64030867301701, p = 1 gives 7.941345326170997, p outside
// [0, 1] the missing value.
double prb_norm_quantile(double p);
// log Phi(z), log(1 - Phi(z)) and log phi(z). Status 1 when the Mills ratio (|z| >= 5) does not
// settle: the log density is stored, the tails are left untouched.
int32_t prb_norm_log_tails(double z, double* log_lower, double* log_upper, double* log_density);
// The Mills ratio (1 - Phi(x)) / phi(x) into out; status 1 when its continued fraction (x >= 5)
// did not settle, or x is NaN (out = the missing value).
int32_t prb_mills_ratio(double x, double* out);
// Phi(a) - Phi(b), the caller passing c = a - b (used by the expansion for |a - b| < 1e-4).
double prb_norm_interval(double a, double b, double c);
// Distribution function of the inverse Gaussian with mean 1 and shape lambda > 0; 0 for x <= 0.
double prb_invgauss_cdf(double x, double lambda);

