// The exact distribution of the Hotelling-Lawley trace U = tr(H E^-1) for p variables, q
// hypothesis and v error degrees of freedom, in the scaled form T = U v / q: its CDF (the
// multivariate tests take 1 - CDF as the p-value) and its quantile.
//
// The CDF integrates the density of U on [0, infinity) with the Taylor-series integrator, the
// density being the first component of an (s + 1)-dimensional linear system; it stops with
// status 1 once the integrated probability reaches 0.99999. The quantile integrates the same
// way (without exchanging p and q) or, for error degrees of freedom above 100, inverts a
// chi-square expansion in 1/v. Statuses and the pool are those of exact_frame.h; bad
// arguments give 1001 here and a failing chi-square quantile 1002.
#pragma once

#include <cstdint>

#include "prob/exact_frame.h"

// The request record. The caller zeroes it and sets mode, value or probability, p, q and v.
struct ExactHlTrace {
    int32_t mode;             // kExactCdf or kExactQuantile
    int32_t validated;        // set by the check
    double value;             // CDF: the statistic T; quantile: the result
    double probability;       // CDF: the result P(T <= value); quantile: the requested alpha
    int32_t p;                // variables
    double q, v;              // hypothesis and error degrees of freedom, whole numbers
    double* work1;            // the integrator's work area (size1 doubles), from the pool
    double* work2;            // the coefficient arrays A, B, D (size2 doubles)
    int32_t asymptotic_only;  // quantile: the expansion for every v (the procedure never sets it)
    int32_t dimension;        // s + 1
    double m, n_adj;          // the larger dimension and the adjusted error degrees of freedom
    int32_t s;                // the smaller dimension
    double b0;                // s m / 2
    double* A;                // s + 2 doubles each in work2
    double* B;
    double* D;
    int32_t size1;      // 47 (max(p, q) + 2) + 16
    int32_t size2;      // 4 (max(p, q) + 2) + 10
    RuntimePool* pool;  // the pool of the current call; null outside a call
};

int32_t prb_hltrace_exact(ExactHlTrace* request);

int32_t prb_hltrace_check(ExactHlTrace* request);
int32_t prb_hltrace_cdf(ExactHlTrace* request);
int32_t prb_hltrace_quantile(ExactHlTrace* request);

// The expansion of the quantile of T at probability pi, for the caller's p, q and v (not
// exchanged): 0 with the quantile in *t, or kExactHlChisqFailed when the chi-square quantile
// fails.
int32_t prb_hltrace_asym_quantile(const ExactHlTrace* request, double pi, double* t);
// The expansion's CDF at `value` into `probability`: 0 when it is at least 0.85,
// kExactNotAccurate otherwise or when the incomplete gamma fails.
int32_t prb_hltrace_asym_cdf(ExactHlTrace* request);
// The chi-square point x whose expansion gives `value`, by secant steps: 0, or 1002 after 20.
int32_t prb_hltrace_asym_solve(const ExactHlTrace* request, double* x);

void prb_hltrace_hooks(OdeContext* ode);
