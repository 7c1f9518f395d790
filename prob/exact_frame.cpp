// The shared frame of the exact distributions (see exact_frame.h).
#include "prob/exact_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/globals.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/zol_abi.h"
#include "matrix/vector_kernels.h"

namespace {

constexpr uint32_t kFramePoolFlags = 0x80000000u;

RuntimePool* create_work_pool() {
    if (host_runtime == nullptr || host_runtime->create_pool == nullptr) return nullptr;
    uint32_t attributes[3] = {kFramePoolFlags, 0, 0};
    return host_runtime->create_pool(host_runtime, attributes, 0, "WORKPOOL");
}

}  // namespace

// Destroys a pool left over from an earlier call before creating the new one, so only one pool per
// request record is live.
RuntimePool* prb_exact_new_pool(RuntimePool* left_over) {
    if (left_over != nullptr) left_over->destroy(left_over);
    return create_work_pool();
}

// *pool must be non-null; clearing it lets prb_exact_new_pool see later that nothing is left over.
void prb_exact_end_pool(RuntimePool** pool) {
    (*pool)->destroy(*pool);
    *pool = nullptr;
}

// Allocates only when *block is still null, so repeated calls reuse the array; the byte count is
// formed in size_t.
bool prb_exact_take(RuntimePool* pool, double** block, int32_t doubles) {
    if (*block != nullptr) return true;
    *block = static_cast<double*>(pool->allocate(pool, sizeof(double) * static_cast<size_t>(doubles), kFramePoolFlags));
    return *block != nullptr;
}

// Each pointer is cleared even when it was already null, so a second call frees nothing twice.
void prb_exact_give_back(RuntimePool* pool, double** work1, double** work2) {
    for (double** block : {work1, work2}) {
        if (*block != nullptr) pool->free(pool, *block);
        *block = nullptr;
    }
}

int32_t prb_exact_integrate(OdeContext* ode, const ExactOdeSettings& settings, double* work1, void* owner,
                            void (*install)(OdeContext*)) {
    // The memset zeroes every field not set below; install runs afterwards so the hooks it writes
    // are not wiped.
    std::memset(ode, 0, sizeof *ode);
    ode->dim = settings.dim;
    ode->mode = settings.mode;
    ode->family_code = settings.family_code;
    ode->out_cap = settings.out_cap;
    ode->norm_hi = kExactHuge;
    ode->norm_lo = 0;
    ode->h_max = settings.h_max;
    ode->target = settings.target;
    ode->t_end = settings.t_end;
    ode->t_max = settings.t_max;
    ode->radius = 0.5;
    ode->work_area = work1;
    ode->owner = owner;
    install(ode);
    return num_taylor_ode(ode);
}

void prb_exact_hooks(OdeContext* ode, OdeHook after, OdeHook next, OdeHook init, OdeHook term) {
    ode->hook_before = nullptr;
    ode->hook_after = after;
    ode->hook_next = next;
    ode->hook_init = init;
    ode->hook_term = term;
}

// Splitting off the binary exponent keeps large powers from overflowing: h = 2, n = 3.5 gives log2
// = 3.5, e = 4 and r = 2^-0.5 ≈ 0.7071, and 0.7071 * 16 ≈ 11.31 = 2^3.5.
double prb_exact_power(double h, double n, int32_t* e) {
    const long double log2_power = n * rt_safe_logl(h) / kLn2;
    const long double nearest = std::nearbyint(log2_power);
    *e = static_cast<int32_t>(nearest);
    return static_cast<double>(rt_expl((log2_power - nearest) * kLn2));
}

void prb_exact_scale_first_step(OdeContext* ode, int32_t n, double log_factor) {
    long double exponent = log_factor / kLn2;
    // With log_factor = 3.5 ln 2 the exponent is 3.5: scale_exp and out_exp gain 3, and only 2^0.5
    // is multiplied in.
    if (ode->rescale_on) {
        const long double whole = std::trunc(exponent);
        const int64_t shift = static_cast<int64_t>(whole);
        ode->scale_exp = static_cast<int32_t>(ode->scale_exp + shift);
        // out_exp never drops below kOdeEmptyExp.
        ode->out_exp = static_cast<int32_t>(std::max<int64_t>(int64_t{ode->out_exp} + shift, kOdeEmptyExp));
        exponent -= whole;
    }
    const double factor = static_cast<double>(rt_expl(exponent * kLn2));
    la_vscale(ode->work, ode->work, n, factor);
    ode->out_m *= factor;
}
