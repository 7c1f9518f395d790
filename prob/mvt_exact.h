// The exact distributions of the three multivariate test statistics that have one: Wilks'
// lambda, the Hotelling-Lawley trace and Roy's greatest root. The multivariate tests
// (prob/mvt_stats.h, codes '1', '3' and '4') ask each for its CDF at the observed statistic.
//
// Each family takes a request record that the caller zeroes on its own stack, fills (mode
// word, value or probability, dimensions) and passes to its entry routine. The routine checks
// the request when `validated` is 0, creates a private host pool "WORKPOOL" for its work
// arrays, computes the CDF (mode bit 0) or the quantile (mode bit 1), destroys the pool and
// returns a status:
//     0          result delivered (`probability` in CDF mode, `value` in quantile mode)
//     1          Wilks, Roy: bad argument, or a quantile outside its range or not found;
//                Roy CDF: the upper-tail approximation cancelled;
//                Hotelling-Lawley CDF: the probability reached the integrator's output limit
//     2          Wilks CDF: the probability is below 1.0000000000287557e-06
//     1001       Hotelling-Lawley: bad argument or probability out of range
//     1002       Hotelling-Lawley: the chi-square quantile failed
//     123456     the pool or a work array cannot be had
//     987654321  the smallest dimension s is above 30
//     123456789  Hotelling-Lawley: the asymptotic series is not accurate enough
//     20002, 20003  integrator failures
// Nothing survives a call: work1, work2 and the coefficient arrays point into the destroyed
// pool afterwards.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Mode bits of the request records.
inline constexpr int32_t kExactCdf = 1;
inline constexpr int32_t kExactQuantile = 2;

// Request of prb_wilks_exact: P(lambda <= value) for p variables, q hypothesis and v error
// degrees of freedom. The caller sets the first seven fields.
struct ExactWilks {
    int32_t mode;           // bit 0 CDF, bit 1 quantile
    int32_t validated;      // 1 once the check has run; 0 runs it first
    double value;           // CDF: the statistic; quantile: the result
    double probability;     // CDF: the result; quantile: the requested alpha
    int32_t p, q, v;        // dimensions and error degrees of freedom
    double* work1;          // integrator work area, 47s + 63 doubles
    double* work2;          // coefficient arrays and the expansion, 6s + 16 doubles
    int32_t size1, size2;   // lengths of work1 and work2 in doubles
    double* a;              // ODE coefficient arrays inside work2, s + 1 doubles each
    double* b;
    double* c;
    int32_t s, m, v_adj;    // min(p, q), max(p, q), adjusted error degrees of freedom
    RuntimePool* pool;      // "WORKPOOL" of the current call, null outside a call
};

// Request of prb_hltrace_exact: P(T <= value) for the scaled trace T = U v / q. The caller
// sets mode, value or probability, p, q and v.
struct ExactHlTrace {
    int32_t mode;           // bit 0 CDF, bit 1 quantile
    int32_t validated;      // 1 once the check has run
    double value;           // CDF: the statistic T; quantile: the result
    double probability;     // CDF: the result; quantile: the requested alpha
    int32_t p;              // number of variables
    double q, v;            // hypothesis and error degrees of freedom (whole numbers)
    double* work1;          // work arrays from the pool
    double* work2;
    int32_t asymptotic_only;  // non-zero: the quantile uses the expansion for every v
    int32_t dimension;      // s + 1, set by the initialiser hook
    int32_t vector_bytes;   // 8 (s + 1)
    double m, n_adj;        // larger dimension, adjusted error degrees of freedom
    int32_t s;              // smaller dimension
    int32_t sm;             // s m
    double half_m, half_n;  // m / 2, n' / 2
    double b0;              // s m / 2
    double half_sum;        // (m + n') / 2
    double* A;              // coefficient arrays in work2, s + 2 doubles each
    double* B;
    double* D;
    double probability_copy;  // the alpha of the quantile
    int32_t size1, size2;   // 47 (max(p, q) + 2) + 16 and 4 (max(p, q) + 2) + 10 doubles
    double quantile_bound;  // the asymptotic 0.85 quantile computed by the CDF routine
    RuntimePool* pool;      // "WORKPOOL" of the current call
};

// Request of prb_roy_exact: P(theta <= value) for the largest root theta of H (H + E)^-1 in
// Roy's parameters s, m and n. The caller sets mode, value or probability, s, m and n.
struct ExactRoy {
    int32_t mode;           // bit 0 CDF, bit 1 quantile
    double value;           // CDF: theta; quantile: the result
    double probability;     // CDF: the result; quantile: the requested alpha
    int32_t s;              // smaller dimension
    double m, n;            // Roy's m and n
    int32_t validated;      // 1 once the check has run
    double s_double;        // s
    double B;               // 2n + s + 1
    double A;               // 2m + s + 1
    double lambda_star;     // (s - 1)(2m + s) / 2, set by the initialiser hook
    double probability_copy;  // the alpha of the quantile
    int32_t s_copy;         // s
    double* a;              // coefficient arrays in work2
    double* b;
    double* c;
    double* d;
    double m_copy, n_copy;  // m and n for the hooks
    double upper_bound;     // theta at which the upper-tail approximation reaches 0.85
    int32_t size1;          // 57s + 73 doubles
    double* work1;          // integrator work area
    int32_t significant;    // 1 once the weight function was seen above 1.491668147e-154
    int32_t integrals_ready;  // 1 once this step's integrals are computed
    double* work2;          // coefficient arrays and step integrals
    int32_t size2;          // 6s + 418 doubles
    double* integrals;      // 51 step integrals in work2
    RuntimePool* pool;      // "WORKPOOL" of the current call
};

int32_t prb_wilks_exact(ExactWilks* request);
int32_t prb_hltrace_exact(ExactHlTrace* request);
int32_t prb_roy_exact(ExactRoy* request);
