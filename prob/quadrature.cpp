// Trapezoid quadrature with step halving (see quadrature.h).
//
// Nodes live on the transformed scale: centre + k h for kind 1, centre * e^(k h) for kinds 2
// and 3. A node whose abscissa equals a limit in floating point is not evaluated; it counts 0
// and the sweep stays on it, so the rest of that direction contributes nothing.
#include "prob/quadrature.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"

namespace {

constexpr double kBig = 1.3407807929943e154;     // overflow bound of sums and nodes
constexpr double kNoSignalCentre = 1.491668147e-154;       // a centre value below this is no signal
constexpr double kExpUnderflow = -708.3964185;   // a scale factor below e^this is 0
constexpr double kExpOverflow = 709.782712893384;
constexpr int32_t kFirstSweepNodes = 10001;      // most nodes per direction in the first sweep
constexpr int32_t kVectorNodeLimit = 32767;

// The centre on the transformed scale.
double transformed_centre(const QuadBlock* b) {
    if (b->kind == 2) {
        double u = b->centre - b->lo;
        return u > 0 ? u : b->h0;
    }
    if (b->kind == 3) {
        if (std::fabs(b->centre - b->hi) < std::fabs(b->hi) * kRtRootRoundoff) return 1.0;
        double u = (b->centre - b->lo) / (b->hi - b->centre);
        return u < 0 ? 1.0 : u;
    }
    return b->centre;
}

// Abscissa and weight dx/dt of the node u; false when the abscissa falls on a limit (an
// unknown kind counts as a node on a limit at abscissa 0).
bool abscissa(const QuadBlock* b, double u, double* x, double* w) {
    switch (b->kind) {
        case 1:
            *x = u;
            *w = 1.0;
            return true;
        case 2:
            *x = b->lo + u;
            *w = u;
            return *x != b->lo;
        case 3:
            *x = (b->lo + b->hi * u) / (1.0 + u);
            *w = u / ((1.0 + u) * (1.0 + u));
            return *x != b->lo && *x != b->hi;
        default:
            *x = 0.0;
            *w = 0.0;
            return false;
    }
}

// Factor that brings sums at the applied scale to the requested one; false when it overflows.
bool scale_factor(QuadBlock* b, double* factor) {
    *factor = 1.0;
    if (!b->log_scaling || b->scale_req == b->scale_applied) return true;
    double e = -rt_safe_log(b->log_base) * (static_cast<double>(b->scale_req) - b->scale_applied);
    if (e > kExpOverflow) return false;
    *factor = e < kExpUnderflow ? 0.0 : rt_exp(e);
    b->scale_applied = b->scale_req;
    return true;
}

// The convergence bound sqrt(tol), or tol^(3/4) under code 1234567.
double convergence_bound(const QuadBlock* b) {
    return b->code == 1234567 ? rt_pow(b->tol, 0.75) : std::sqrt(b->tol);
}

// ---- scalar form ----------------------------------------------------------------------------

// Reference size of the node-on-limit rule; under log scaling the scaling exponent is added.
double limit_reference(const QuadBlock* b, double value) {
    return b->log_scaling ? value + b->scale_req : value;
}

// The weighted value of node u into *value; *stuck is set when the node fell on a limit.
// Returns 1 on failure.
int32_t scalar_node(QuadBlock* b, double u, double* value, bool* stuck) {
    if (!(std::fabs(u) <= kBig)) return kPrbFailed;
    double x, w;
    if (!abscissa(b, u, &x, &w)) {
        b->hit_limit = 1;
        b->limit_x = x;
        b->limit_term = b->prev_term;
        if (b->strict && std::fabs(b->prev_term) > b->tol * std::fabs(b->limit_ref)) return kPrbFailed;
        *stuck = true;
        *value = 0.0;
        return kPrbOk;
    }
    double f;
    if (b->integrand(x, b->user, &f) != kPrbOk) return kPrbFailed;
    double factor;
    if (!scale_factor(b, &factor)) return kPrbFailed;
    b->sum *= factor;
    b->estimate *= factor;
    *value = w * f;
    b->prev_term = *value;
    return kPrbOk;
}

// Node at the given offset from the centre on the transformed scale.
double node_at(const QuadBlock* b, double offset) {
    return b->kind == 1 ? b->centre + offset : b->centre * rt_exp(offset);
}

// Adds a term to the running sum; false when the sum overflows.
bool add_term(QuadBlock* b, double v) {
    b->sum += v;
    if (std::fabs(b->sum) > kBig) {
        b->fail = 1;
        return false;
    }
    return true;
}

// First sweep in one direction (sign +1 up, -1 down) until the last three terms sum to at
// most tol3 times the running sum; *count receives the nodes needed (10000 when never met).
int32_t scalar_first_direction(QuadBlock* b, int sign, int32_t* count) {
    double before2 = kBig, before1 = kBig;  // the two terms before the first node
    bool stuck = false;
    *count = 10000;
    for (int32_t k = 1; k <= kFirstSweepNodes; ++k) {
        double v = 0.0;
        if (!stuck && scalar_node(b, node_at(b, sign * k * b->h0), &v, &stuck) != kPrbOk) return kPrbFailed;
        if (!add_term(b, v)) return kPrbFailed;
        if (std::fabs(before2) + std::fabs(before1) + std::fabs(v) <= b->tol3 * std::fabs(b->sum)) {
            *count = k;
            return kPrbOk;
        }
        before2 = before1;
        before1 = v;
    }
    return kPrbOk;
}

// Midpoints of one direction: the first half_h from the centre, then count more at step h.
int32_t scalar_midpoints(QuadBlock* b, int sign, int32_t count) {
    bool stuck = false;
    for (int32_t j = 0; j <= count && !stuck; ++j) {
        double v = 0.0;
        if (scalar_node(b, node_at(b, sign * (b->half_h + j * b->h)), &v, &stuck) != kPrbOk) return kPrbFailed;
        if (!add_term(b, v)) return kPrbFailed;
    }
    return kPrbOk;
}

bool scalar_converged(const QuadBlock* b, double t_old, double t_new, double c) {
    double g_old = t_old, g_new = t_new;
    if (b->log_scaling) {
        // The estimates on the log-base scale: the logarithms of the true integrals.
        g_old = b->scale_req + rt_safe_log(std::fabs(t_old)) * b->inv_ln_base;
        g_new = b->scale_req + rt_safe_log(std::fabs(t_new)) * b->inv_ln_base;
    }
    double diff = std::fabs(g_old - g_new);
    if (b->test == 1) {
        if (diff < std::fabs(c * g_new)) return true;
        // Absolute exit: the scaled estimate itself is negligible.
        return b->log_scaling && b->abs_exit && std::fabs(t_new) < b->tol;
    }
    if (b->test == 0) return diff < std::fmax(b->tol, std::fabs(c * g_new));
    return false;
}

// ---- vector form ----------------------------------------------------------------------------

// Brings the estimates, sums and stopping-rule terms to the scale the integrand asked for;
// false when the factor overflows.
bool num_quadvec_rescale(QuadVector* q) {
    double factor;
    if (!scale_factor(q->block, &factor)) return false;
    if (factor != 1.0) {
        for (int32_t i = 0; i < q->count; ++i) {
            q->estimate[i] *= factor;
            q->prev[i] *= factor;
            q->prev2[i] *= factor;
            q->sum[i] *= factor;
        }
    }
    return true;
}

// Evaluates the vector integrand at the block's current node into term, weighted. Returns
// false when the integrand reported a failure or the rescaling overflowed; *stuck is set
// (and status 7 noted) when the node fell on a limit.
bool vector_node(QuadVector* q, bool* stuck, bool* touched_limit) {
    QuadBlock* b = q->block;
    const int32_t n = q->count;
    double x, w;
    if (!(std::fabs(b->node) <= kBig)) return false;
    if (!abscissa(b, b->node, &x, &w)) {
        *stuck = true;
        *touched_limit = true;
        for (int32_t i = 0; i < n; ++i) q->term[i] = 0.0;
        return true;
    }
    q->integrand(x, w, q->term, q);
    if (b->fail != 0) return false;
    if (!num_quadvec_rescale(q)) return false;
    for (int32_t i = 0; i < n; ++i) q->term[i] *= w;
    return true;
}

// Moves the block's node one step (or the midpoint offset) in the sweep's direction.
void vector_advance(QuadBlock* b, double step) {
    bool down = b->direction == 1;
    if (b->kind == 1) {
        b->node += down ? -step : step;
    } else {
        b->node = down ? b->node / step : b->node * step;
    }
}

// Adds term to sum; false when a sum leaves the overflow bound.
bool vector_accumulate(QuadVector* q) {
    bool ok = true;
    for (int32_t i = 0; i < q->count; ++i) {
        q->sum[i] += q->term[i];
        if (std::fabs(q->sum[i]) > kBig) ok = false;
    }
    return ok;
}

// The three last term vectors rotate: term becomes prev, prev becomes prev2.
void rotate_terms(QuadVector* q) {
    double* oldest = q->prev2;
    q->prev2 = q->prev;
    q->prev = q->term;
    q->term = oldest;
}

// First sweep of one direction; the result is 0, or a status (1 or 5).
int32_t vector_first_direction(QuadVector* q, int32_t direction, int32_t* count, bool* touched_limit) {
    QuadBlock* b = q->block;
    const int32_t n = q->count;
    b->direction = direction;
    b->node = b->centre;
    for (int32_t i = 0; i < n; ++i) q->prev[i] = q->prev2[i] = kBig;
    bool stuck = false;
    *count = 10000;
    for (int32_t k = 1; k <= kFirstSweepNodes; ++k) {
        if (!stuck) {
            vector_advance(b, b->step_factor);
            if (!vector_node(q, &stuck, touched_limit)) return kQuadFirstSweepFailed;
        } else {
            for (int32_t i = 0; i < n; ++i) q->term[i] = 0.0;
        }
        if (!vector_accumulate(q)) return kQuadFirstSweepOverflow;
        double largest_terms = 0.0, largest_sum = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            largest_terms = std::fmax(largest_terms, std::fabs(q->term[i]) + std::fabs(q->prev[i]) + std::fabs(q->prev2[i]));
            largest_sum = std::fmax(largest_sum, std::fabs(q->sum[i]));
        }
        rotate_terms(q);
        if (largest_terms < b->tol3 * largest_sum) {
            *count = k;
            return kPrbOk;
        }
    }
    return kPrbOk;
}

// Midpoint sweep of one direction in a halving; false on failure.
bool vector_midpoints(QuadVector* q, int32_t direction, int32_t count, bool* touched_limit) {
    QuadBlock* b = q->block;
    b->direction = direction;
    b->node = b->centre;
    bool stuck = false;
    for (int32_t j = 0; j <= count && !stuck; ++j) {
        vector_advance(b, j == 0 ? b->half_factor : b->step_factor);
        if (!vector_node(q, &stuck, touched_limit)) return false;
        if (!vector_accumulate(q)) return false;
    }
    return true;
}

void set_vector_steps(QuadBlock* b) {
    b->step_factor = b->kind == 1 ? b->h : rt_exp(b->h);
    b->half_factor = b->kind == 1 ? b->half_h : rt_exp(b->half_h);
}

int32_t vector_status(QuadBlock* b, int32_t status) {
    b->fail = status;
    return status;
}

}  // namespace

int32_t num_trapezoid(QuadBlock* b, double* result) {
    b->tol3 = b->tol * 0.33333333333333;
    b->width = b->hi - b->lo;
    b->fail = 0;
    b->hit_limit = 0;
    b->halvings = 0;
    b->nodes_down = b->nodes_up = 10000;
    if (b->node_limit < kVectorNodeLimit) b->node_limit = kVectorNodeLimit;
    if (b->log_scaling) {
        b->ln_base = rt_safe_log(b->log_base);
        b->inv_ln_base = 1.0 / b->ln_base;
    }
    const double width_factor = b->kind == 3 ? b->width : 1.0;

    // First sweep: the centre, then up, then down, at the step h0.
    b->half_h = b->h0;
    b->centre = transformed_centre(b);
    b->sum = 0.0;
    b->estimate = 0.0;
    b->prev_term = 0.0;
    b->limit_ref = limit_reference(b, 1.0);
    double v0 = 0.0;
    bool stuck = false;
    if (scalar_node(b, b->centre, &v0, &stuck) != kPrbOk) return kPrbFailed;
    if (std::fabs(v0) < (1.0 / b->tol) / kMaxDouble) return kPrbFailed;
    b->sum = v0;
    int32_t up = 0, down = 0;
    if (scalar_first_direction(b, +1, &up) != kPrbOk) return kPrbFailed;
    b->limit_ref = limit_reference(b, b->sum);
    if (scalar_first_direction(b, -1, &down) != kPrbOk) return kPrbFailed;
    b->nodes_up = up;
    b->nodes_down = down;
    b->estimate = b->sum * b->h0 * width_factor;
    b->limit_ref = limit_reference(b, b->sum * b->h0);
    b->h = b->half_h;
    b->half_h = b->h / 2.0;

    const double c = convergence_bound(b);
    int32_t total_up = up, total_down = down;
    for (;;) {
        if (++b->halvings > b->max_halvings) return kPrbFailed;
        b->sum = 0.0;
        if (scalar_midpoints(b, +1, up) != kPrbOk || scalar_midpoints(b, -1, down) != kPrbOk) return kPrbFailed;
        double midpoint = b->sum * b->h * width_factor;
        double t_old = b->estimate;
        double t_new = (t_old + midpoint) / 2.0;
        b->estimate = t_new;
        b->h = b->half_h;
        b->half_h = b->h / 2.0;
        if (total_up > b->node_limit || total_down > b->node_limit) return kPrbFailed;
        up *= 2;
        down *= 2;
        total_up += up;
        total_down += down;
        if (scalar_converged(b, t_old, t_new, c)) break;
    }
    *result = b->estimate;
    return kPrbOk;
}

int32_t num_trapezoid_vec(QuadVector* q) {
    if (q->integrand == nullptr) return kQuadNoIntegrand;
    QuadBlock* b = q->block;
    const int32_t n = q->count;
    q->estimate = q->work;
    q->buffer = q->work + n;
    q->sum = q->work + 2 * n;
    q->term = q->work + 3 * n;
    q->prev = q->work + 4 * n;
    q->prev2 = q->work + 5 * n;
    b->tol3 = b->tol * 0.33333333333333;
    b->width = b->hi - b->lo;
    b->fail = 0;
    b->halvings = 0;
    b->nodes_down = b->nodes_up = 10000;
    if (b->log_scaling) b->inv_ln_base = 1.0 / rt_safe_log(b->log_base);
    if (b->kind < 1 || b->kind > 3) {
        for (int32_t i = 0; i < n; ++i) q->estimate[i] = kBig;
        return vector_status(b, kQuadUnknownKind);
    }
    const double width_factor = b->kind == 3 ? b->width : 1.0;
    bool touched_limit = false;

    // First sweep: the centre, then down, then up, at the step h0.
    q->first = 1;
    b->half_h = b->h0;
    b->h = b->h0;
    set_vector_steps(b);
    b->centre = transformed_centre(b);
    b->node = b->centre;
    for (int32_t i = 0; i < n; ++i) q->estimate[i] = q->sum[i] = q->prev[i] = q->prev2[i] = 0.0;
    bool stuck = false;
    if (!vector_node(q, &stuck, &touched_limit)) return vector_status(b, kQuadFirstSweepFailed);
    bool signal = false;
    for (int32_t i = 0; i < n; ++i) {
        q->sum[i] = q->term[i];
        if (std::fabs(q->term[i]) >= kNoSignalCentre) signal = true;
    }
    if (!signal) return vector_status(b, kQuadFirstSweepFailed);
    int32_t down = 0, up = 0;
    int32_t status = vector_first_direction(q, 1, &down, &touched_limit);
    if (status == 0) status = vector_first_direction(q, 2, &up, &touched_limit);
    if (status != 0) return vector_status(b, status);
    b->nodes_down = down;
    b->nodes_up = up;
    for (int32_t i = 0; i < n; ++i) q->estimate[i] = q->sum[i] * b->h0 * width_factor;
    q->first = 0;
    b->h = b->half_h;
    b->half_h = b->h / 2.0;
    set_vector_steps(b);

    const double c = convergence_bound(b);
    int32_t total_down = down, total_up = up;
    for (;;) {
        if (++b->halvings > b->max_halvings) return vector_status(b, kQuadTooManyHalvings);
        for (int32_t i = 0; i < n; ++i) q->sum[i] = 0.0;
        if (!vector_midpoints(q, 1, down, &touched_limit)) return vector_status(b, kQuadDownSweepFailed);
        if (!vector_midpoints(q, 2, up, &touched_limit)) return vector_status(b, kQuadUpSweepFailed);
        double largest_diff = 0.0, largest = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            double midpoint = q->sum[i] * b->h * width_factor;
            q->buffer[i] = q->estimate[i];
            q->estimate[i] = (q->estimate[i] + midpoint) / 2.0;
            largest_diff = std::fmax(largest_diff, std::fabs(q->estimate[i] - midpoint));
            largest = std::fmax(largest, std::fabs(q->estimate[i]));
        }
        b->h = b->half_h;
        b->half_h = b->h / 2.0;
        set_vector_steps(b);
        down *= 2;
        up *= 2;
        total_down += down;
        total_up += up;
        if (total_down > kVectorNodeLimit || total_up > kVectorNodeLimit) return vector_status(b, kQuadTooManyNodes);
        double d = b->test != 0 ? largest_diff / largest : largest_diff;
        if (d < c) break;
    }
    b->fail = touched_limit ? kQuadNodeOnLimit : 0;
    return kPrbOk;
}

void num_log_scaled(QuadBlock* block, void* user, QuadIntegrand integrand) {
    block->log_scaling = 1;
    block->log_base = 2.718281828459045;
    block->scale_applied = block->scale_req = kQuadUnscaled;
    block->user = user;
    block->integrand = integrand;
}

double num_scaled_exp(QuadBlock* block, long double log_value) {
    int32_t whole = static_cast<int32_t>(log_value);
    if (whole > block->scale_req) block->scale_req = whole;
    return static_cast<double>(rt_expl(log_value - block->scale_req));
}
