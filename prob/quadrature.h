// Trapezoid quadrature on a transformed variable, with step halving.
//
// `num_trapezoid` integrates one function, `num_trapezoid_vec` n functions on one common grid
// with one convergence test. The integrand is carried onto the whole real line (kind 1: no
// substitution; kind 2: x = lo + e^t on [lo, infinity); kind 3: x = (lo + hi e^t)/(1 + e^t) on
// [lo, hi]), where the trapezoid rule converges very fast for smooth integrands. The first
// sweep lays nodes from a centre outwards until the terms die away; each halving adds only
// the midpoints, T_2n = (T_n + M_n)/2.
//
// Under log scaling an integrand may raise the block's `scale_req` and return its values
// scaled by log_base^-scale_req; the sums are rescaled to match, and the caller adds the
// exponent back to the logarithm of the result.
#pragma once

#include <cstdint>

#include "prob/results.h"

// Log scaling's exponents are 32-bit: both scale fields start at kQuadUnscaled (nothing applied
// yet), and an integrand refuses an exponent beyond +-kQuadLargestExponent.
inline constexpr int32_t kQuadUnscaled = -INT32_MAX;
inline constexpr int32_t kQuadLargestExponent = INT32_MAX;

struct QuadBlock;
struct QuadVector;

// Scalar integrand: stores f(x); a non-zero result is a failure.
using QuadIntegrand = int32_t (*)(double x, void* user, double* value);
// Vector integrand: stores the n values f(x) (the integrator applies the weight w = dx/dt,
// passed for information); reports failure by setting the block's `fail`. Its result is ignored.
using QuadVectorIntegrand = int32_t (*)(double x, double w, double* values, QuadVector* control);

// Parameter block of both integrators. The caller zeroes it and fills the fields marked caller.
struct QuadBlock {
    double sum;              // running sum of one sweep (scalar form)
    double tol;              // caller: tolerance
    double tol3;             // tol * 0.33333333333333
    double prev_term;        // weighted value of the last node evaluated (scalar form)
    double limit_ref;        // reference size of the node-on-limit rule (scalar form)
    double lo;               // caller: lower limit (kinds 2 and 3)
    double hi;               // caller: upper limit (kind 3)
    double width;            // hi - lo (kind 3)
    double estimate;         // current trapezoid estimate (scalar form)
    int32_t nodes_down;      // nodes below the centre found by the first sweep, <= 10000
    int32_t nodes_up;        // nodes above the centre found by the first sweep, <= 10000
    int32_t fail;            // 0; 1 on overflow (scalar form); the vector form's status code
    int32_t strict;          // caller: a node on a limit with a sizeable neighbour fails (scalar)
    double centre;           // caller: abscissa the grid is laid about; then its transformed value
    double h0;               // caller: initial step; kind 2's centre offset when centre <= lo
    double h;                // the step
    double half_h;           // offset of the next midpoints
    int32_t max_halvings;    // caller: most halvings allowed
    int32_t halvings;        // halvings done
    int32_t kind;            // caller: 1, 2 or 3
    int32_t test;            // caller: 0 absolute, 1 relative
    double log_base;         // caller: base of the scaling exponent
    double inv_ln_base;      // 1 / ln log_base
    int32_t scale_applied;   // exponent already applied to the sums; callers start at kQuadUnscaled
    int32_t scale_req;       // exponent the integrand asks for; callers start at kQuadUnscaled
    int32_t log_scaling;     // caller: 1 when the integrand returns scaled values
    void* user;              // caller: the caller's data, passed to the scalar integrand
    QuadIntegrand integrand; // caller: scalar integrand
    double step_factor;      // vector form: grid step (additive kind 1, e^step kinds 2 and 3)
    double half_factor;      // vector form: midpoint offset, in the same form
    double node;             // vector form: the current node on the transformed scale
    double ln_base;          // ln log_base (scalar form)
    int32_t node_limit;      // caller: most nodes per side (scalar form), raised to >= 32767
    int32_t abs_exit;        // caller: under log scaling also stop when |T| < tol (scalar form)
    int32_t direction;       // vector form: 1 sweeping down, 2 sweeping up
    int32_t code;            // caller: 1234567 selects the bound tol^(3/4) instead of tol^(1/2)
    int32_t hit_limit;       // 1 when a node fell on a limit (scalar form)
    double limit_x;          // abscissa of the last node on a limit
    double limit_term;       // the term before it
};

// Control record of num_trapezoid_vec.
struct QuadVector {
    QuadBlock* block;               // the parameter block
    int32_t count;                  // n, the number of functions
    double* work;                   // caller: 6n doubles, split into the six vectors below
    double* estimate;               // the n integrals (result)
    double* buffer;                 // the previous estimate, for the convergence test
    double* sum;                    // running sums of a sweep
    double* term;                   // weighted values of the current node
    double* prev;                   // those of the node before
    double* prev2;                  // and the one before that
    QuadVectorIntegrand integrand;  // caller
    int32_t first;                  // 1 during the first sweep
};

// Status codes of num_trapezoid_vec (also left in the block's `fail`).
inline constexpr int32_t kQuadFirstSweepFailed = 1;
inline constexpr int32_t kQuadDownSweepFailed = 2;
inline constexpr int32_t kQuadUpSweepFailed = 3;
inline constexpr int32_t kQuadTooManyHalvings = 4;
inline constexpr int32_t kQuadFirstSweepOverflow = 5;
inline constexpr int32_t kQuadTooManyNodes = 6;
inline constexpr int32_t kQuadNodeOnLimit = 7;  // tolerated: the run still succeeds
inline constexpr int32_t kQuadUnknownKind = 8;
inline constexpr int32_t kQuadNoIntegrand = 100000;

// 0 with the integral (times log_base^-scale_req) in result; 1 on any failure (result untouched).
int32_t num_trapezoid(QuadBlock* block, double* result);

// Readies a zeroed block for the scalar `integrand` under log scaling with base e and no
// exponent applied yet; the caller sets the limits, centre, step and tolerances.
void num_log_scaled(QuadBlock* block, void* user, QuadIntegrand integrand);

// The value e^log_value as a log-scaled integrand returns it: the block's `scale_req` is first
// raised to the integer part of log_value, and the value comes back scaled by e^-scale_req.
// The caller keeps log_value within the range of int32_t.
double num_scaled_exp(QuadBlock* block, long double log_value);

// 0 with the n integrals in `estimate` (the block's `fail` may hold 7 when a node touched a
// limit); otherwise a status code of the table above.
int32_t num_trapezoid_vec(QuadVector* control);
