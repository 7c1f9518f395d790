// The exact distribution of Roy's greatest root theta, the largest root of H(H + E)^-1, in the
// parameters (s, m, n) = (min(p, q), (|p - q| - 1)/2, (v - p - 1)/2): its CDF (the multivariate
// tests take 1 - CDF as the p-value) and its quantile.
//
// For s = 1 theta is beta distributed. Far in the upper tail an alternating-series
// approximation answers: it is used where its value is above 0.975 (below that it can be off
// in the fourth decimal) and it is clamped to [1e-6, 0.999999], so p-values from it are at
// least 1e-6. Everywhere else the Taylor-series integrator runs in t = theta/(1 - theta) on
// [0, infinity), each step's output integral formed from 51 step integrals of the weight
// function that the vector trapezoid quadrature computes. Statuses and the pool are those of
// exact_frame.h.
#pragma once

#include <cstdint>

#include "prob/exact_frame.h"

// The request record. The caller zeroes it and sets mode, value or probability, s, m and n.
struct ExactRoy {
    int32_t mode;        // kExactCdf or kExactQuantile
    double value;        // CDF: theta; quantile: the result
    double probability;  // CDF: the result P(theta <= value); quantile: the requested alpha
    int32_t s;           // the smaller dimension, 1..30
    double m, n;         // Roy's m and n, each above -1
    int32_t validated;   // set by the check
    double B;            // 2n + s + 1
    double A;            // 2m + s + 1
    double lambda_star;  // (s - 1)(2m + s)/2, set by the initialiser hook
    double* a;           // s doubles each in work2: the coefficients of the ODE system
    double* b;
    double* c;
    double* d;
    double upper_bound;       // theta where the approximation reaches 0.85 (or 2^512)
    int32_t size1;            // 57 s + 73 doubles
    double* work1;            // the integrator's work area
    int32_t significant;      // 1 once the weight function has been seen above 1.491668147e-154
    int32_t integrals_ready;  // 1 once this step's integrals are computed
    double* work2;            // coefficient arrays, step integrals and the quadrature's work
    int32_t size2;            // 6 s + 418 doubles
    double* integrals;        // the 51 step integrals in work2
    RuntimePool* pool;        // the pool of the current call; null outside a call
};

int32_t prb_roy_exact(ExactRoy* request);

int32_t prb_roy_check(ExactRoy* request);
int32_t prb_roy_cdf(ExactRoy* request);
int32_t prb_roy_quantile(ExactRoy* request);

// The approximation at theta into *value: 0; 1 when its series cancels or the beta engine
// fails; kExactNotAccurate when m + n <= 0 or the value lies below 0.85 or above its bound.
int32_t prb_roy_upper_cdf(const ExactRoy* request, double theta, double* value);
double prb_roy_upper_const(const ExactRoy* request);
// The theta where the approximation reaches `level` (above 0.85): 0, or a failure status.
int32_t prb_roy_upper_quantile(const ExactRoy* request, double level, double* theta);
// L(x; alpha, beta) of the normalising constant.
double prb_roy_lognorm(double x, double alpha, double beta);

struct QuadVector;

void prb_roy_hooks(OdeContext* ode);
// The 51 values (x - t0)^k w(x) of the step integrals at x (on the first step also times
// ((x - t0)/h)^lambda*), log-scaled; the quadrature block's `user` is the step's OdeContext.
// A node on or below the step start gives 51 zeros.
int32_t prb_roy_integrand(double x, double w, double* values, QuadVector* control);
// The 51 step integrals of the current step into request->integrals; false on a quadrature
// failure.
bool prb_roy_step_integrals(OdeContext* ode);
