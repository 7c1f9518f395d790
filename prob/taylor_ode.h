// Taylor-series integrator of a linear ODE system, with an output that is the integral of the
// solution's first component (more precisely: whatever the family's term hook says the
// output increment of a step is). The exact distributions of Wilks' lambda, the
// Hotelling-Lawley trace and Roy's greatest root use it as their distribution function (mode 2:
// integrate from 0 to `t_end`, read `out`) and as their quantile (mode 1: integrate until `out`
// reaches `target`, then locate the point where it does, left in `t`).
//
// Use: zero an OdeContext, fill the fields marked "caller", install the hooks (`hook_next` and
// `hook_term` are required, `hook_init` sets the start state) and call num_taylor_ode once.
// The integrator knows nothing about the distributions: per step it calls `hook_next` for the
// Taylor coefficient vectors c_1..c_40 about `t` (c_0 is the state), picks the step from the
// ratios of their norms, sums the series by Horner's rule while `hook_term` gives each
// order's contribution to the output increment, and calls `hook_after` when the step is
// complete. A hook reports failure by setting `status`; the status survives the step.
//
// Scaling: the state and the coefficient vectors are held divided by 2^`scale_exp`, which the
// integrator moves by exact powers of two whenever a vector's norm leaves [`norm_lo`,
// `norm_hi`]; `hook_term` works on the scaled vectors and the integrator adds `scale_exp` to
// its `term_exp`. The output is carried as a mantissa and a binary exponent (`out_m`,
// `out_exp`), so increments of very different size add without loss.
//
// Memory: everything lives in the caller's `work_area` of at least kOdeWorkDoubles(dim)
// doubles: y (n + 1), work (n + 1), norms (43), coefs (41 n).
#pragma once

#include <cstdint>

#include "prob/results.h"

struct OdeContext;
using OdeHook = void (*)(OdeContext* ode);

// Statuses of num_taylor_ode (and values of `status`).
inline constexpr uint32_t kOdeDegenerate = 1;  // a step of 0, or no increase of the output
inline constexpr int32_t kOdeReachedCap = 1;   // mode 2: `out` reached `out_cap`
inline constexpr int32_t kOdeNumericalFailure = 20002;
inline constexpr int32_t kOdeMalformed = 20003;

// Modes.
inline constexpr uint32_t kOdeLocate = 1;     // find where `out` reaches `target`
inline constexpr uint32_t kOdeIntegrate = 2;  // integrate to `t_end`

inline constexpr int32_t kOdeTerms = 41;              // coefficient vectors c_0..c_40 per step
inline constexpr int32_t kOdeEmptyExp = -INT32_MAX;  // exponent of an empty value (any < -9999999)

// Doubles the caller's work area must hold for a system of dimension n.
constexpr int64_t kOdeWorkDoubles(int64_t n) { return 43 * n + 45; }

struct OdeContext {
    int32_t dim;             // caller: n, the length of the state, > 0
    int32_t vec_bytes;       // 8 n
    uint32_t mode;           // caller: kOdeIntegrate or kOdeLocate
    int32_t at_end;          // 1 once stepping is over
    uint32_t status;         // 0; kOdeDegenerate; kOdeNumericalFailure; must be 0 on entry
    int32_t family_code;     // caller, for the family's hooks (not read here)
    double* prev_coef;       // hook_next: c_k
    double* next_coef;       // hook_next: the slot for c_(k+1)
    int32_t regular;         // 0 during the first step from 0, then 1
    int32_t rescale_on;      // 1: rescalings (and their undoing when locating) take place
    int32_t scale_exp;       // state and coefficients are held divided by 2^scale_exp
    int32_t prev_scale_exp;  // scale_exp before the last rescaling
    int32_t term_index;      // k of the vector being produced (hook_next) or evaluated (hook_term)
    int32_t last_term;       // index of the last vector of the current step
    double* y;               // the state at t (scaled)
    double* work;            // the state at t + h being summed (scaled)
    double* work_area;       // caller: kOdeWorkDoubles(dim) doubles
    double* cur_coef;        // hook_term: c_k
    double* coefs;           // c_0..c_40 of the current step, n doubles each
    double* norms;           // 43 slots: max |element| of each coefficient vector
    double out_cap;          // caller: stepping stops (mode 2 result 1) once out reaches it
    double norm_hi;          // caller: a vector norm above it triggers a rescaling
    double norm_lo;          // caller: a vector norm below it triggers a rescaling
    double h_max;            // caller: the largest step
    double out;              // the output, out_m * 2^out_exp
    double target;           // caller (mode 1): the output level to locate
    double out_prev_m;       // output mantissa at the start of the last step
    double out_m;            // output mantissa now
    double aux;              // scaled with the state on every rescaling
    double sum_m;            // mantissa of the output increment of one step
    double t_end;            // caller (mode 2): where to stop
    double h;                // the step
    double t;                // the independent variable, from 0
    double t_prev;           // t at the start of the last step
    double t_max;            // caller: t never passes it
    double family_value;     // for the hooks (not touched here)
    double radius;           // caller: the step is at most radius / (largest norm ratio)
    double dout;             // set by hook_after: the output's derivative at t (scaled)
    double dout_prev;        // set by hook_after: the derivative at t_prev (scaled)
    int32_t term_exp;        // binary exponent of `term`
    int32_t sum_exp;         // binary exponent of sum_m
    int32_t out_exp;         // binary exponent of out_m
    int32_t out_prev_exp;    // binary exponent of out_prev_m
    double term;             // set by hook_term: the contribution of c_k, term * 2^term_exp
    void* owner;             // caller: the family's record
    OdeHook hook_before;     // optional: called at the start of each summation
    OdeHook hook_after;      // optional: called when a step's sum is complete
    OdeHook hook_next;       // required: writes next_coef from prev_coef
    OdeHook hook_init;       // sets the start state y (missing: the first step fails)
    OdeHook hook_term;       // required: the contribution of cur_coef to the step's output
    int32_t steps;           // steps taken
    int32_t n_terms;         // coefficient vectors per step, 41
    int32_t exp_limit;       // 1021: no rescaling below 2^-exp_limit
    double norm_max;         // largest coefficient norm of the current step (scaled)
    double norm_min;         // smallest coefficient norm of the current step (scaled)
    int32_t coef_scale_exp;  // scale_exp of the last step's coefficient vectors (hook_after may
                             // move scale_exp after the series was formed)
};

// 0; kOdeReachedCap (mode 2); kOdeNumericalFailure; kOdeMalformed.
int32_t num_taylor_ode(OdeContext* ode);

// (m1, e1) + (m2, e2) into (m1, e1), normalised to a mantissa in [0.5, 1). An exponent below
// -9999999, or a mantissa of 0, is an empty value: the other pair is taken.
void num_ode_addexp(double* m1, int32_t* e1, double m2, int32_t e2);
