// Taylor-series integrator (see taylor_ode.h).
//
// A step: c_0 = y, the family's hook_next produces c_1..c_40 (stopping early at a vanishing
// vector), the step is radius / max |norm_(i+1) / norm_i| (at most h_max, landing on t_end in
// mode 2, never past t_max), and the summation forms y(t + h) = sum c_k h^k by Horner's rule
// while hook_term gives each order's part of the output increment. Locating a target steps
// until the output passes it, then solves a cubic Hermite model of the output on the last
// step by Newton's method and refines the root by summing the last step's series again to the
// candidate point, until the root settles.
#include "prob/taylor_ode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "matrix/vector_kernels.h"

namespace {

constexpr double kWideHigh = 1.3407807929943e154;  // 2^512
constexpr double kWideLow = 1.491668147e-154;      // about 2^-511
constexpr double kOutputLimit = 1.0000000105367122;
constexpr double kEndTolerance = 1e-12;
constexpr int32_t kMaxSteps = 100000;
constexpr int32_t kExpLimit = 1021;
constexpr int kNewtonIterations = 10;  // a root counts when it settles within the first 9
constexpr int kRefinePasses = 21;      // a stop after pass 18 no longer counts as settled

bool is_empty(int32_t e) { return e < -9999999; }

double* coef(OdeContext* ode, int32_t k) { return ode->coefs + static_cast<int64_t>(k) * ode->dim; }

void copy_vector(double* to, const double* from, int32_t n) { std::memcpy(to, from, sizeof(double) * n); }

void scale_vector(double* v, int32_t n, double factor) { la_vscale(v, v, n, factor); }

int32_t num_ode_check(const OdeContext* ode) {
    if (ode->dim <= 0 || ode->hook_next == nullptr || ode->hook_term == nullptr) return kOdeMalformed;
    if (ode->status != 0) return kOdeNumericalFailure;
    return kPrbOk;
}

void num_ode_init(OdeContext* ode) {
    const int32_t n = ode->dim;
    ode->t = ode->dout = ode->dout_prev = 0;
    ode->out = ode->out_m = ode->aux = ode->sum_m = 0;
    ode->exp_limit = kExpLimit;
    ode->scale_exp = ode->prev_scale_exp = 0;
    ode->out_exp = kOdeEmptyExp;
    ode->at_end = 0;
    ode->status = 0;
    ode->regular = 0;
    ode->vec_bytes = 8 * n;
    ode->y = ode->work_area;
    ode->work = ode->y + n + 1;
    ode->norms = ode->work + n + 1;
    ode->coefs = ode->norms + 43;
    ode->n_terms = kOdeTerms;
    ode->rescale_on = 1;
    ode->term_index = -1;
    std::memset(ode->y, 0, sizeof(double) * n);
    std::memset(ode->coefs, 0, sizeof(double) * n);
    if (ode->hook_init == nullptr) {
        ode->status = kOdeDegenerate;  // no start state: the first step fails
        return;
    }
    ode->hook_init(ode);
}

// Divides every stored value by 2^e, e the binary exponent of v, and adds e to scale_exp.
void num_ode_rescale(OdeContext* ode, double v) {
    int32_t e;
    rt_frexp(v, &e);
    if (e <= -ode->exp_limit) {
        ode->status = kOdeNumericalFailure;
        return;
    }
    ode->prev_scale_exp = ode->scale_exp;
    ode->scale_exp += e;
    const double f = rt_ldexp(1.0, -e);
    const int32_t n = ode->dim;
    const int32_t produced = std::min(ode->term_index + 1, kOdeTerms - 1);  // c_0..c_produced exist
    ode->dout *= f;
    ode->norm_max *= f;
    ode->norm_min *= f;
    ode->aux *= f;
    scale_vector(ode->y, n, f);
    scale_vector(ode->work, n, f);
    scale_vector(ode->norms, produced + 1, f);
    scale_vector(ode->coefs, n * (produced + 1), f);
    if (ode->norm_min < kSmallestNormal) ode->status = kOdeNumericalFailure;
}

// Produces c_1..c_last; false when a status ended the step.
bool num_ode_series(OdeContext* ode) {
    const int32_t n = ode->dim;
    ode->last_term = ode->n_terms - 1;
    for (int32_t k = 1; k < ode->n_terms; ++k) {
        ode->term_index = k - 1;
        ode->prev_coef = coef(ode, k - 1);
        ode->next_coef = coef(ode, k);
        ode->hook_next(ode);
        if (ode->status != 0) return false;
        const double v = la_max_abs(ode->next_coef, n);
        ode->norms[k] = v;
        if (v == 0) {  // the series ends here
            ode->last_term = k - 1;
            return true;
        }
        ode->norm_max = std::fmax(ode->norm_max, v);
        ode->norm_min = std::fmin(ode->norm_min, v);
        // A vector that is not finite is as unusable as a range too wide to rescale.
        if (!std::isfinite(v) || (ode->norm_max > kWideHigh && ode->norm_min < kWideLow)) {
            ode->status = kOdeNumericalFailure;
            return false;
        }
        if (ode->rescale_on && (v > ode->norm_hi || v < ode->norm_lo)) num_ode_rescale(ode, v);
        if (ode->status != 0) return false;
    }
    return true;
}

void num_ode_stepsize(OdeContext* ode) {
    double r = 0;
    for (int32_t i = 0; i < ode->last_term; ++i)
        if (ode->norms[i] != 0) r = std::fmax(r, std::fabs(ode->norms[i + 1] / ode->norms[i]));
    if (!(r > 0)) r = 1;
    ode->h = std::fmin(ode->radius / r, ode->h_max);
    if ((ode->mode & kOdeIntegrate) && ode->t + ode->h > ode->t_end) {
        ode->h = ode->t_end - ode->t;
        ode->at_end = 1;
    }
    ode->h = std::fmin(ode->h, ode->t_max - ode->t);
}

// Sums the step's series at h: the new state into work, the output increment into
// (sum_m, sum_exp) and then into the output. A status that a hook set stays: only a negative
// sum adds the degenerate-step status.
void num_ode_sum(OdeContext* ode) {
    const int32_t n = ode->dim;
    if (ode->hook_before != nullptr) ode->hook_before(ode);
    if (!(ode->h > 0)) {
        ode->status = kOdeDegenerate;
        return;
    }
    ode->sum_m = 0;
    ode->sum_exp = kOdeEmptyExp;
    for (int32_t k = ode->last_term; k >= 0; --k) {
        double* c = coef(ode, k);
        if (k == ode->last_term) {
            copy_vector(ode->work, c, n);
        } else {
            la_vaxpy(ode->work, c, ode->work, n, ode->h);  // work = c_k + h work
        }
        ode->cur_coef = c;
        ode->term_index = k;
        ode->hook_term(ode);
        num_ode_addexp(&ode->sum_m, &ode->sum_exp, ode->term, ode->term_exp + ode->scale_exp);
    }
    // A negative increment is degenerate; one of exactly 0 is a stretch the family found
    // negligible (Roy's steps before its weight function is seen above 2^-511).
    if (ode->sum_m < 0 || std::isnan(ode->sum_m)) ode->status = kOdeDegenerate;
    ode->t_prev = ode->t;
    ode->t += ode->h;
    if (ode->sum_m != 0) num_ode_addexp(&ode->out_m, &ode->out_exp, ode->sum_m, ode->sum_exp);
    ode->coef_scale_exp = ode->scale_exp;
    if (ode->hook_after != nullptr) ode->hook_after(ode);
    copy_vector(ode->y, ode->work, n);
}

void num_ode_step(OdeContext* ode) {
    const int32_t n = ode->dim;
    copy_vector(ode->coefs, ode->y, n);
    ode->norms[0] = la_max_abs(ode->y, n);
    if (!(ode->norms[0] >= kSmallestNormal) || !std::isfinite(ode->norms[0])) ode->status = kOdeNumericalFailure;
    ode->norm_max = ode->norm_min = ode->norms[0];
    ode->term_index = -1;  // only c_0 exists
    if (ode->status == 0 && ode->rescale_on) num_ode_rescale(ode, ode->norms[0]);
    if (ode->status != 0) return;
    if (!num_ode_series(ode)) return;
    num_ode_stepsize(ode);
    num_ode_sum(ode);
}

// Steps until t_end (or, locating, until the output reaches the target). 0, 1 when the
// output reached out_cap, or kOdeNumericalFailure.
int32_t num_ode_run(OdeContext* ode, bool locating) {
    ode->steps = 0;
    while (!ode->at_end) {
        if (ode->out >= ode->out_cap) return kOdeReachedCap;
        ode->out_prev_m = ode->out_m;
        ode->out_prev_exp = ode->out_exp;
        num_ode_step(ode);
        ode->steps += 1;
        if (ode->status != 0 || ode->steps > kMaxSteps) return kOdeNumericalFailure;
        ode->out = rt_ldexp(ode->out_m, ode->out_exp);
        if (!(ode->out <= kOutputLimit)) return kOdeNumericalFailure;
        if (locating && ode->out >= ode->target) {
            ode->at_end = 1;
            break;
        }
        if (std::fabs(ode->t - ode->t_end) <= kEndTolerance * std::fabs(ode->t_end)) {
            ode->at_end = 1;
            break;
        }
        ode->regular = 1;
    }
    return ode->out < ode->out_cap ? 0 : kOdeReachedCap;
}

// The cubic with P(0) = y0, P'(0) = d0, P(w) = y1, P'(w) = d1, as y0 + d0 s + c2 s^2 + c3 s^3.
struct Hermite {
    double y0, d0, c2, c3;

    Hermite(double w, double y0_, double d0_, double y1, double d1) : y0(y0_), d0(d0_) {
        const double slope = (y1 - y0) / w;
        c2 = (3 * slope - 2 * d0 - d1) / w;
        c3 = (d0 + d1 - 2 * slope) / (w * w);
    }
    double value(double s) const { return y0 + s * (d0 + s * (c2 + s * c3)); }
    double slope(double s) const { return d0 + s * (2 * c2 + s * 3 * c3); }
};

// Newton's method on P(s) = target from s: true with the root when a correction of at most
// |s| 1.05e-8 came within the first 9 of at most 10 iterations. A start where the slope
// vanishes (the density at 0 often does) sends the iterate to infinity: no root.
bool hermite_newton(const Hermite& p, double target, double s, double* root) {
    for (int i = 1; i <= kNewtonIterations; ++i) {
        const double correction = (p.value(s) - target) / p.slope(s);
        s -= correction;
        if (!std::isfinite(s)) return false;
        if (std::fabs(correction) <= std::fabs(s) * kRtRootRoundoff) {
            *root = s;
            return i < kNewtonIterations;
        }
    }
    return false;
}

// The root of P = target by bisection on [0, w], where P brackets it.
double hermite_bisect(const Hermite& p, double target, double w) {
    double lo = 0, hi = w;
    const bool rising = p.value(w) >= p.value(0);
    while (hi - lo > kRtRootRoundoff * 1e-4 * hi) {
        const double mid = (lo + hi) / 2;
        if ((p.value(mid) < target) == rising) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

bool brackets(const Hermite& p, double target, double w) { return (p.value(0) - target) * (p.value(w) - target) <= 0; }

// The root of P = target on [0, w]: from 0, else from w; each accepted when it settles, is
// not negative (the output at the step start is below the target) and, with `bounded`, lies
// at most at w. Newton from either end can need more than its nine iterations when the
// target lies far from P(w) (the output of the first step grows like a power of t): the model
// is then bisected where it brackets the target, on [0, w] or, without the bound, on
// [0, 2^k w]. 0 when nothing answers.
double hermite_root(const Hermite& p, double target, double w, bool bounded) {
    double s;
    auto inside = [w, bounded](double root) { return root >= 0 && (!bounded || root <= w); };
    if (hermite_newton(p, target, 0, &s) && inside(s)) return s;
    if (hermite_newton(p, target, w, &s) && inside(s)) return s;
    double reach = w;
    for (int k = 0; k < 64 && !bounded && !brackets(p, target, reach); ++k) reach *= 2;
    return brackets(p, target, reach) ? hermite_bisect(p, target, reach) : 0;
}

int32_t num_ode_locate(OdeContext* ode) {
    if (num_ode_run(ode, true) != kPrbOk) return kOdeNumericalFailure;
    const int32_t n = ode->dim;
    if (ode->rescale_on) {
        const double f = rt_ldexp(1.0, ode->scale_exp);
        ode->dout *= f;
        ode->dout_prev *= f;
        scale_vector(ode->y, n, f);
        scale_vector(ode->work, n, f);
        // The series was formed before a first-step hook moved its factor into scale_exp.
        scale_vector(ode->coefs, n * (ode->last_term + 1), rt_ldexp(1.0, ode->coef_scale_exp));
    }
    ode->t -= ode->h;
    const double start = ode->t;
    const double y0 = rt_ldexp(ode->out_prev_m, ode->out_prev_exp);
    // The slope at the step start; the refinement's sums leave it to the hooks, which would
    // take it from the state of the previous pass.
    const double d0 = ode->dout_prev;
    double s = hermite_root(Hermite(ode->h, y0, d0, ode->out, ode->dout), ode->target, ode->h, true);
    bool settled = false;
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        ode->t = start;
        ode->h = s;
        ode->out_m = y0;
        ode->out_exp = 0;
        ode->scale_exp = 0;
        num_ode_sum(ode);
        if (ode->status != 0) return kOdeNumericalFailure;
        ode->out = rt_ldexp(ode->out_m, ode->out_exp);
        // A first-step hook may have moved its factor's exponent into scale_exp.
        const double d1 = rt_ldexp(ode->dout, ode->scale_exp);
        const double root = hermite_root(Hermite(s, y0, d0, ode->out, d1), ode->target, s, false);
        const bool moved_little = std::fabs(root - s) <= std::fmax(std::fabs(start + s), std::fabs(s)) * kRtRootRoundoff;
        s = root;
        if (moved_little) {
            settled = pass < kRefinePasses - 2;
            break;
        }
    }
    ode->t = start + s;
    return settled ? 0 : kOdeNumericalFailure;
}

}  // namespace

void num_ode_addexp(double* m1, int32_t* e1, double m2, int32_t e2) {
    if (is_empty(e2) || m2 == 0) return;
    if (is_empty(*e1) || *m1 == 0) {
        *m1 = m2;
        *e1 = e2;
    } else if (*e1 >= e2) {
        *m1 += rt_ldexp(m2, e2 - *e1);
    } else {
        *m1 = m2 + rt_ldexp(*m1, *e1 - e2);
        *e1 = e2;
    }
    int32_t shift;
    *m1 = rt_frexp(*m1, &shift);
    if (*m1 == 0) {
        *e1 = kOdeEmptyExp;
        return;
    }
    *e1 += shift;
}

int32_t num_taylor_ode(OdeContext* ode) {
    if (int32_t bad = num_ode_check(ode); bad != 0) return bad;
    if (!(ode->mode & (kOdeIntegrate | kOdeLocate))) return kOdeMalformed;
    num_ode_init(ode);
    if (ode->mode & kOdeIntegrate) return num_ode_run(ode, false);
    return num_ode_locate(ode);
}
