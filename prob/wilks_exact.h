// The exact distribution of Wilks' lambda for p variables, q hypothesis and v error degrees
// of freedom: its CDF P(lambda <= X), which the multivariate tests take as the p-value, and
// its quantile.
//
// With s = min(p, q) and m = max(p, q): for s = 1 lambda is beta distributed; for large error
// degrees of freedom Box's chi-square expansion answers when its last term is small;
// otherwise the density of U = 1 - lambda is integrated from 0 with the Taylor-series
// integrator, the integrand being the sum of the components of an s-dimensional linear system
// whose coefficients the hooks below generate. Statuses and the pool are those of
// exact_frame.h; the CDF gives 2 (with the probability 1.0000000000287557e-06) below that
// floor, and a statistic of 1 or more (a product of 1 - lambda_i above 1 when an eigenvalue
// is slightly negative) has CDF 1.
#pragma once

#include <cstdint>

#include "prob/exact_frame.h"

// The request record. The caller zeroes it and sets mode, value or probability, p, q and v.
struct ExactWilks {
    int32_t mode;         // kExactCdf or kExactQuantile
    int32_t validated;    // set by the check; when 0 the check runs first
    double value;         // CDF: the statistic X; quantile: the result
    double probability;   // CDF: the result P(lambda <= X); quantile: the requested alpha
    int32_t p, q, v;      // dimensions and error degrees of freedom
    double* work1;        // the integrator's work area (size1 doubles), from the pool
    double* work2;        // coefficient arrays and expansion coefficients (size2 doubles)
    int32_t size1;        // 47 s + 63
    int32_t size2;        // 6 s + 16
    double* a;            // s doubles in work2: (m + v' - i)/2 - 1
    double* b;            // s doubles in work2: b[0] = b0 = s m / 2
    double* c;            // s doubles in work2: c_0 = -b0, c_i = (m - i)(s - i)/(2(i + 1))
    int32_t s, m, v_adj;  // min(p, q), max(p, q), v + q - p when q < p (else v)
    RuntimePool* pool;    // the pool of the current call; null outside a call
};

int32_t prb_wilks_exact(ExactWilks* request);

int32_t prb_wilks_check(ExactWilks* request);
int32_t prb_wilks_cdf(ExactWilks* request);
int32_t prb_wilks_quantile(ExactWilks* request);

// Box's expansion: -k log(lambda) with k = v' - (s - m + 1)/2 is nearly chi-square with s m
// degrees of freedom. The coefficients go to omega[0..9] and series[0..10].
void prb_wilks_omega(const ExactWilks* request, double* omega);
void prb_wilks_series(const double* omega, double* series);
// CDF at `value` into `probability`: 0, or 1 when the last term is not small (or an
// incomplete gamma fails).
int32_t prb_wilks_asym_cdf(ExactWilks* request, const double* series);
// Quantile at `probability` into `value`: 0, or 1 when the chi-square quantile fails or
// Newton's method does not settle in 50 steps (the value is written all the same).
int32_t prb_wilks_asym_quantile(ExactWilks* request, const double* series);

// Installs the family's after-sum, generator, initialiser and evaluator hooks.
void prb_wilks_hooks(OdeContext* ode);
