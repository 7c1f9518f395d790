// The frame that the exact distributions of Wilks' lambda, the Hotelling-Lawley trace and
// Roy's greatest root share: their status codes and mode bits, the private host pool
// "WORKPOOL" of one call with the work arrays taken from it, the set-up of the ODE integrator
// that each family drives through its own hooks, and the scaling helpers those hooks use.
//
// An entry routine runs its check when the request is not yet validated, then
// prb_exact_dispatch: a new pool, the CDF (mode bit 0) or the quantile (bit 1), the pool
// destroyed again (which releases every work array). The pool comes from the host runtime
// object that vov_main cached.
#pragma once

#include <cstdint>

#include "prob/taylor_ode.h"

struct RuntimePool;

// Mode bits of the request records.
inline constexpr int32_t kExactCdf = 1;
inline constexpr int32_t kExactQuantile = 2;

// Statuses of the entry routines.
inline constexpr int32_t kExactDelivered = 0;
inline constexpr int32_t kExactFailed = 1;             // bad argument, range, no quantile; HL: the cap
inline constexpr int32_t kExactBelowFloor = 2;         // Wilks CDF below 1.0000000000287557e-06
inline constexpr int32_t kExactHlBadArgument = 1001;
inline constexpr int32_t kExactHlChisqFailed = 1002;
inline constexpr int32_t kExactNoMemory = 123456;      // no pool or no work array
inline constexpr int32_t kExactNotAccurate = 123456789;  // an approximation that does not answer
inline constexpr int32_t kExactTooLarge = 987654321;   // s above 30
inline constexpr int32_t kExactMaxDim = 30;

inline constexpr double kExactHuge = 1.3407807929943e154;  // 2^512: bounds and "no bound"

// Creates the call's pool into *pool (destroying one left from an earlier call), runs `cdf`
// or `quantile` on the request by the mode word (which is put back afterwards), destroys the
// pool and returns the routine's status; kExactNoMemory without a pool, kExactFailed with
// neither mode bit.
int32_t prb_exact_dispatch(RuntimePool** pool, int32_t* mode, void* request, int32_t (*cdf)(void*),
                           int32_t (*quantile)(void*));

// `doubles` zeroed doubles from the pool into *block unless it is already set; false when the
// pool has no memory.
bool prb_exact_take(RuntimePool* pool, double** block, int32_t doubles);
// Returns *block to the pool and clears it.
void prb_exact_give_back(RuntimePool* pool, double** block);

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

// Zeroes *ode and fills it from the settings, with the rescaling bounds (2^512, 0) and radius
// 0.5 that all three families use; work1 and the owner as given. The family installs its hooks.
void prb_exact_ode_setup(OdeContext* ode, const ExactOdeSettings& settings, double* work1, void* owner);

// h^n as r * 2^e, e the integer nearest to n log2(h): returns r and stores e.
double prb_exact_power(double h, double n, int32_t* e);

// After the first step: multiplies the state being formed (work, n components) and the output
// mantissa by e^log_factor. With rescaling on, the integer part of the binary exponent goes
// into scale_exp and out_exp and only the fractional part is multiplied in.
void prb_exact_scale_first_step(OdeContext* ode, int32_t n, double log_factor);
