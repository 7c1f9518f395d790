// The frame that the exact distributions of Wilks' lambda, the Hotelling-Lawley trace and
// Roy's greatest root share: their status codes and mode bits, the private host pool
// "WORKPOOL" of one call with the work arrays taken from it, the set-up of the ODE integrator
// that each family drives through its own hooks, and the scaling helpers those hooks use.
//
// An entry routine is prb_exact_entry on the family's check, CDF and quantile. The pool comes
// from the host runtime object that vov_main cached.
#pragma once

#include <cstdint>

#include "prob/taylor_ode.h"

struct RuntimePool;

// Mode bits of the request records.
inline constexpr int32_t kExactCdf = 1;
inline constexpr int32_t kExactQuantile = 2;

// Statuses of the entry routines.
inline constexpr int32_t kExactDelivered = kPrbOk;
inline constexpr int32_t kExactFailed = kPrbFailed;  // bad argument, range, no quantile; HL: the cap
inline constexpr int32_t kExactBelowFloor = 2;  // Wilks CDF below 1.0000000000287557e-06
inline constexpr int32_t kExactHlBadArgument = 1001;
inline constexpr int32_t kExactHlChisqFailed = 1002;
inline constexpr int32_t kExactNoMemory = 123456;        // no pool or no work array
inline constexpr int32_t kExactNotAccurate = 123456789;  // an approximation that does not answer
inline constexpr int32_t kExactTooLarge = 987654321;     // s above 30
inline constexpr int32_t kExactMaxDim = 30;

inline constexpr double kExactHuge = 1.3407807929943e154;  // 2^512: bounds and "no bound"

// A new "WORKPOOL" pool for one call (null when none can be had), after destroying one left
// from an earlier call; and the pool destroyed at the end of the call, which releases every
// work array.
RuntimePool* prb_exact_new_pool(RuntimePool* left_over);
void prb_exact_end_pool(RuntimePool** pool);

// The entry routine of a family: its check unless the request is validated, then the call's
// pool, the CDF (mode bit 0) or the quantile (mode bit 1; the mode word is put back
// afterwards), and the pool destroyed. kExactNoMemory without a pool, kExactFailed with
// neither mode bit.
template <typename Request>
int32_t prb_exact_entry(Request* r, int32_t (*check)(Request*), int32_t (*cdf)(Request*),
                        int32_t (*quantile)(Request*)) {
    if (!r->validated) {
        if (int32_t status = check(r); status != 0) return status;
    }
    r->pool = prb_exact_new_pool(r->pool);
    if (r->pool == nullptr) return kExactNoMemory;
    int32_t status = kExactFailed;
    const int32_t asked = r->mode;
    if (asked & kExactCdf) {
        status = cdf(r);
    } else if (asked & kExactQuantile) {
        status = quantile(r);
        r->mode = asked;
    }
    prb_exact_end_pool(&r->pool);
    return status;
}

// `doubles` zeroed doubles from the pool into *block unless it is already set; false when the
// pool has no memory.
bool prb_exact_take(RuntimePool* pool, double** block, int32_t doubles);
// Returns both work arrays to the pool (those that are set) and clears them.
void prb_exact_give_back(RuntimePool* pool, double** work1, double** work2);

// The integrator's settings a family chooses.
struct ExactOdeSettings {
    int32_t dim;
    uint32_t mode;  // kOdeIntegrate or kOdeLocate
    int32_t family_code;
    double out_cap;
    double h_max;
    double target;
    double t_end;
    double t_max;
};

// Runs the integrator on a zeroed *ode filled from the settings, with the rescaling bounds
// (2^512, 0) and radius 0.5 that all three families use, work1 and the owner as given, and
// the hooks that `install` puts in; the integrator's status.
int32_t prb_exact_integrate(OdeContext* ode, const ExactOdeSettings& settings, double* work1, void* owner,
                            void (*install)(OdeContext*));

// The family's after-sum hook, generator, initialiser and evaluator into the hook slots.
void prb_exact_hooks(OdeContext* ode, OdeHook after, OdeHook next, OdeHook init, OdeHook term);

// h^n as r * 2^e, e the integer nearest to n log2(h): returns r and stores e.
double prb_exact_power(double h, double n, int32_t* e);

// After the first step: multiplies the state being formed (work, n components) and the output
// mantissa by e^log_factor. With rescaling on, the integer part of the binary exponent goes
// into scale_exp and out_exp and only the fractional part is multiplied in.
void prb_exact_scale_first_step(OdeContext* ode, int32_t n, double log_factor);
