// The exact distribution of Roy's greatest root (see roy_exact.h).
//
// The ODE system runs in t = theta/(1 - theta). With S = s, A = 2m + s + 1, B = 2n + s + 1 the
// initialiser builds for i = 0..s-1 the coefficients d_i = i(2m + 1 + i)/2, b_i =
// (i + 1)(i + 2)/2, a_i and c_i (below), lambda* = d_(s-1), and the normalising constant K.
// The density of t is w(t) times the first component of the state, with the weight
// w(t) = (t/(1 + t))^m (1 + t)^-(2 + n); on the first step the state carries the factor
// e^K t^lambda*. A step's output is sum_k I_k c_k[0], I_k the integral of (x - t0)^k w(x) over
// the step (on the first step also ((x - t0)/h)^lambda*), all 51 of them from one vector
// quadrature per step.
#include "prob/roy_exact.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "prob/beta.h"
#include "prob/quadrature.h"
#include "prob/special.h"

namespace {

constexpr double kRoyCdfCap = 0.999999;
constexpr double kApproxFloor = 1e-6;
constexpr double kApproxFilter = 0.85;     // where the approximation may answer at all
constexpr double kApproxAccurate = 0.975;  // where it is good to a few 1e-6
constexpr double kCancelled = 1.110223024625157e-14;
constexpr double kSignificant = 1.491668147e-154;
constexpr double kRoyHMax = 1.0;
constexpr int32_t kIntegrals = 51;
constexpr int kBracketSteps = 201;
constexpr int kSecantSteps = 30;

ExactRoy* owner(OdeContext* ode) { return static_cast<ExactRoy*>(ode->owner); }

double logit(double x) { return static_cast<double>(rt_safe_logl(x / (1 - static_cast<long double>(x)))); }

// log w(x), the log of the weight function.
long double log_weight(const ExactRoy* r, double x) {
    return r->m * rt_safe_logl(x / (x + 1.0L)) - (2 + r->n) * prb_log1p_ext(x);
}

// ---- the upper-tail approximation ----------------------------------------------------------------

// What the approximation at one theta came to.
enum class Approximation {
    answered,
    cancelled,      // its series cancelled
    engine_failed,  // the beta engine failed
    no_series,      // m + n <= 0
    above_bound,    // the value exceeds I_theta(m + 1, n + 1)^s
    below_level,    // the value lies below 0.85
};

// The approximation's value into *value (written in every case but the first three).
Approximation roy_approximation(const ExactRoy* r, double theta, double* value) {
    const double m = r->m, n = r->n;
    const int32_t s = r->s;
    if (m + n <= 0) return Approximation::no_series;
    BetaEngine engine{};
    engine.mode = 1;
    engine.x = theta;
    engine.a = m + 1;
    engine.b = n + 1;
    engine.tolerance = 1e-12;
    if (prb_beta_engine(&engine) != kPrbOk) return Approximation::engine_failed;
    const long double ell = engine.log_lower;
    const long double c = s % 2 == 0 ? 1.0L : rt_expl(ell);
    const long double bound = rt_expl(s * ell);
    const long double log_theta = rt_safe_logl(theta);
    long double v =
        (n + 1) * prb_log1p_ext(-static_cast<long double>(theta)) + (m - 1 + s) * log_theta + prb_roy_upper_const(r);
    long double u = 0, w = 1, sum = 0, largest = 1, sign = -1;
    for (int32_t i = 1; i < s; ++i) {
        u = ((m + n) * w - (1 + s + m - i) * u) / (1 + s + m + n - i);
        w = w * (s - i) * (1 + s + 2 * m - i) / (i * (2 * s + 1 + 2 * m + 2 * n - i));
        sum += sign * u * rt_expl(v);
        v -= log_theta;
        largest = std::max(largest, std::fabs(sum));
        sign = -sign;
    }
    const long double raw = c + sum / (m + n);
    *value =
        static_cast<double>(std::clamp(raw, static_cast<long double>(kApproxFloor), static_cast<long double>(kRoyCdfCap)));
    if (*value > bound) return Approximation::above_bound;
    if (*value < kApproxFilter) return Approximation::below_level;
    return std::fabs(sum) / largest <= kCancelled ? Approximation::cancelled : Approximation::answered;
}

int32_t approximation_status(Approximation a) {
    switch (a) {
        case Approximation::answered:
            return kExactDelivered;
        case Approximation::cancelled:
        case Approximation::engine_failed:
            return kExactFailed;
        default:
            return kExactNotAccurate;
    }
}

// The search for the theta where the approximation reaches `level`: a walk up from a beta
// quantile until the approximation passes the level, then a secant on log theta against the
// logit of the approximation. On the walk a value below 0.85 only means the walk has not
// arrived yet; any other failure of the approximation ends the search. Within the secant the
// approximation's "not accurate" values are used as they stand.
int32_t roy_upper_search(const ExactRoy* r, double level, double* answer) {
    const double s = r->s;
    double theta, f;
    if (prb_beta_quantile(level, r->m + 0.5 + s / 2, r->n + 0.5 + s / 2, &theta) != kPrbOk) return kExactFailed;
    auto walk_step = [r](double at, double* value) {
        const Approximation a = roy_approximation(r, at, value);
        return a == Approximation::below_level ? 0 : approximation_status(a);
    };
    if (int32_t status = walk_step(theta, &f); status != 0) return status;
    double theta_old, f_old;
    int steps = 0;
    do {
        if (++steps > kBracketSteps) return kExactFailed;
        theta_old = theta;
        f_old = f;
        theta += 0.1 * (1 - theta);
        if (int32_t status = walk_step(theta, &f); status != 0) return status;
    } while (!(f > f_old && f > level));
    const double tau = 1e-5 * level;
    const double goal = logit(level);
    for (int i = 0; i < kSecantSteps; ++i) {
        if (f_old == f || f_old <= 0) return kExactFailed;
        const double theta_new = theta_old * rt_exp((rt_safe_log(theta) - rt_safe_log(theta_old)) *
                                                    (goal - logit(f_old)) / (logit(f) - logit(f_old)));
        double f_new;
        const int32_t status = prb_roy_upper_cdf(r, theta_new, &f_new);
        if (status != 0 && status != kExactNotAccurate) return status;
        if ((f > level) == (f_new > level)) {
            theta = theta_new;
            f = f_new;
        } else if ((f_old > level) == (f_new > level)) {
            theta_old = theta_new;
            f_old = f_new;
        } else {
            return kExactFailed;
        }
        if (f_old <= 0) f_old = 1.491668147e-154;
        if (f_old >= 1) f_old = 0.999999999999;
        if (std::fabs(f_old - level) < tau || std::fabs(theta_old - theta) < tau) {
            *answer = theta_old;
            return kExactDelivered;
        }
    }
    return kExactFailed;
}

// ---- hooks ----------------------------------------------------------------------------------------

void prb_roy_init(OdeContext* ode) {
    ExactRoy* r = owner(ode);
    const int32_t s = r->s;
    const double m = r->m, S = s, A = r->A, B = r->B;
    r->a = r->work2;
    r->b = r->a + s;
    r->c = r->b + s;
    r->d = r->c + s;
    r->integrals = r->d + s;
    for (int32_t i = 0; i < s; ++i) {
        r->d[i] = i * (2 * m + 1 + i) / 2;
        r->b[i] = (i + 1.0) * (i + 2) / 2;
        double a = i * i + 1 - S - (i / 2.0) * (B + S - 3) -
                   (B - 1 - i) * (S - 1 - i) * (i + 1) * (i + 2) / (2 * (2 * m + 2 + 2 * i));
        if (i >= 1 && 2 * m + 2 * i != 0) a += (S - i) * (i + 1) * (B - i) * i / (2 * (2 * m + 2 * i));
        r->a[i] = a;
        if (i == 0) {
            r->c[0] = 1.7976931348623157e308;  // never read
            continue;
        }
        const double e = (B + 2 * m + i) * (A - 1 + i) * (S - i) * (B - i) /
                         (2 * (2 * m + 2 * i) * (2 * m + 2 * i) * (2 * m + 1 + 2 * i));
        const double g = 2 * m - 1 + 2 * i;
        // G = 0 only for m = -1/2 and i = 1, where F = 0 too: the limit.
        r->c[i] = g != 0 ? (2 * m + i) * (2 * m - 1 + i) * e / g : (4 * m - 1 + 2 * i) * e;
    }
    r->lambda_star = r->d[s - 1];
    ode->family_value = prb_roy_lognorm(S, A, B) - prb_roy_lognorm(S - 1, A - 1, S);
    ode->y[s - 1] = 1;
}

void prb_roy_recur(OdeContext* ode) {
    const ExactRoy* r = owner(ode);
    const int32_t s = r->s;
    const int32_t k = ode->term_index;
    const double *a = r->a, *b = r->b, *c = r->c, *d = r->d;
    const double ls = r->lambda_star;
    const double* yk = ode->prev_coef;
    double* next = ode->next_coef;
    if (!ode->regular) {
        for (int32_t i = 0; i < s; ++i) {
            double v = (a[i] - ls - k) * yk[i];
            if (i > 0) v += c[i] * yk[i - 1];
            if (i < s - 1) v += b[i] * yk[i + 1];
            next[i] = v / (ls + 1 - d[i] + k);
        }
        return;
    }
    const double t0 = ode->t;
    const double den = (k + 1) * (t0 + 1) * t0;
    if (std::fabs(den) < kRtRootRoundoff) {
        ode->status = 1;
        return;
    }
    const double* ykm1 = k >= 1 ? ode->coefs + static_cast<int64_t>(k - 1) * s : nullptr;
    for (int32_t i = 0; i < s; ++i) {
        double v = ((-1 - 2 * t0) * k + t0 * a[i] + d[i]) * yk[i];
        if (i > 0) v += c[i] * t0 * yk[i - 1];
        if (i < s - 1) v += b[i] * t0 * yk[i + 1];
        if (ykm1 != nullptr) {
            v += (a[i] - (k - 1)) * ykm1[i];
            if (i > 0) v += c[i] * ykm1[i - 1];
            if (i < s - 1) v += b[i] * ykm1[i + 1];
        }
        next[i] = v / den;
    }
}

void prb_roy_term(OdeContext* ode) {
    ExactRoy* r = owner(ode);
    if (!r->integrals_ready) {
        if (!r->significant && rt_expl(log_weight(r, ode->t + ode->h)) > kSignificant) r->significant = 1;
        if (!r->significant) {
            std::memset(r->integrals, 0, sizeof(double) * kIntegrals);
        } else if (!prb_roy_step_integrals(ode)) {
            ode->status = 1;
        }
        r->integrals_ready = 1;
    }
    ode->term = r->integrals[ode->term_index] * ode->cur_coef[0];
    ode->term_exp = 0;
}

void prb_roy_scale(OdeContext* ode) {
    ExactRoy* r = owner(ode);
    if (!ode->regular) {
        prb_exact_scale_first_step(ode, r->s, r->lambda_star * rt_safe_log(ode->h) + ode->family_value);
        // The density of t at 0: the weight's limit there (0, 1 or infinite by the sign of m)
        // times e^K t^lambda* y_0(t), which vanishes for s >= 2 (lambda* > 0, y_0(0) = 0).
        // The weight's limit alone would give the location's cubic a false slope.
        ode->dout_prev = 0;
    } else {
        ode->dout_prev = ode->dout;
    }
    ode->dout = static_cast<double>(rt_expl(log_weight(r, ode->t))) * ode->work[0];
    if (ode->out_m < 0) ode->status = 1;
    r->integrals_ready = 0;
}

int32_t roy_integrate(ExactRoy* r, uint32_t mode, double target, double t_end, OdeContext* ode) {
    if (!prb_exact_take(r->pool, &r->work1, r->size1) || !prb_exact_take(r->pool, &r->work2, r->size2))
        return kExactNoMemory;
    r->significant = 0;
    r->integrals_ready = 0;
    const ExactOdeSettings settings{r->s, mode, 3, kRoyCdfCap, kRoyHMax, target, t_end, kExactHuge};
    return prb_exact_integrate(ode, settings, r->work1, r, prb_roy_hooks);
}

}  // namespace

void prb_roy_hooks(OdeContext* ode) { prb_exact_hooks(ode, prb_roy_scale, prb_roy_recur, prb_roy_init, prb_roy_term); }

int32_t prb_roy_integrand(double x, double, double* values, QuadVector* control) {
    const auto* ode = static_cast<const OdeContext*>(control->block->user);
    const auto* r = static_cast<const ExactRoy*>(ode->owner);
    const double delta = x - ode->t;
    if (!(delta > 0)) {  // the whole vector, not only its first value
        std::memset(values, 0, sizeof(double) * kIntegrals);
        return kExactDelivered;
    }
    long double v = log_weight(r, x);
    if (!ode->regular) v += r->lambda_star * rt_safe_logl(delta / ode->h);
    double power = num_scaled_exp(control->block, v);
    for (int32_t k = 0; k < kIntegrals; ++k) {
        values[k] = power;
        power *= delta;
    }
    return kExactDelivered;
}

bool prb_roy_step_integrals(OdeContext* ode) {
    ExactRoy* r = owner(ode);
    QuadBlock block{};
    block.kind = 3;
    block.lo = ode->t;
    block.hi = ode->t + ode->h;
    block.centre = ode->t + 0.99 * ode->h;
    block.tol = kRtRootRoundoff;
    block.h0 = 1;
    block.max_halvings = 10;
    block.test = 1;
    block.log_scaling = 1;
    block.log_base = 2.718281828459045;
    block.scale_applied = block.scale_req = kQuadUnscaled;
    block.user = ode;
    QuadVector control{};
    control.block = &block;
    control.count = kIntegrals;
    control.work = r->integrals + kIntegrals;
    control.integrand = prb_roy_integrand;
    if (num_trapezoid_vec(&control) != kPrbOk) return false;
    const double back = static_cast<double>(rt_expl(block.scale_req));
    for (int32_t k = 0; k < kIntegrals; ++k) r->integrals[k] = control.estimate[k] * back;
    return true;
}

double prb_roy_lognorm(double x, double alpha, double beta) {
    long double sum = x / 2 * kLnPi;
    const int32_t terms = static_cast<int32_t>(std::floor(x + 0.5));
    for (int32_t i = 0; i < terms; ++i)
        sum += prb_lgamma((alpha + beta - i) / 2) - prb_lgamma((beta - i) / 2) - prb_lgamma((alpha - i) / 2) -
               prb_lgamma((x - i) / 2);
    return static_cast<double>(sum);
}

double prb_roy_upper_const(const ExactRoy* r) {
    const double s = r->s, m = r->m, n = r->n;
    return prb_lgamma(0.5) - prb_lgamma(s / 2) + prb_lgamma(s / 2 - 0.5) - prb_lbeta(s / 2 + 1 + m + n, s / 2 - 0.5) -
           prb_lbeta(m + s / 2 + 0.5, s / 2 + 0.5 + n);
}

int32_t prb_roy_upper_cdf(const ExactRoy* r, double theta, double* value) {
    return approximation_status(roy_approximation(r, theta, value));
}

int32_t prb_roy_upper_quantile(const ExactRoy* r, double level, double* theta) {
    return roy_upper_search(r, level, theta);
}

int32_t prb_roy_check(ExactRoy* r) {
    if (r->s <= 0 || !(r->m > -1) || !(r->n > -1)) return kExactFailed;
    if (r->s > kExactMaxDim) return kExactTooLarge;
    r->validated = 1;
    r->B = 2 * r->n + r->s + 1;
    r->A = 2 * r->m + r->s + 1;
    r->size1 = 57 * r->s + 73;
    r->size2 = 6 * r->s + 418;
    return kExactDelivered;
}

int32_t prb_roy_cdf(ExactRoy* r) {
    const double theta = r->value;
    if (!(theta >= 0 && theta <= 1)) return kExactFailed;
    if (theta == 0 || theta == 1) {
        r->probability = theta;
        return kExactDelivered;
    }
    if (r->s == 1) {
        double density;
        return prb_incbeta(theta, r->m + 1, r->n + 1, &r->probability, &density);
    }
    if (roy_upper_search(r, kApproxFilter, &r->upper_bound) != kExactDelivered) r->upper_bound = kExactHuge;
    // The approximation answers only far in the tail; any failure of it (a cancelling series,
    // a failing beta engine) integrates instead, so that it cannot read as a tiny p-value.
    double approximation;
    if (theta > r->upper_bound && prb_roy_upper_cdf(r, theta, &approximation) == kExactDelivered && approximation > kApproxAccurate) {
        r->probability = approximation;
        return kExactDelivered;
    }
    r->probability = 0;
    OdeContext ode;
    int32_t status = roy_integrate(r, kOdeIntegrate, -1.0, theta / (1 - theta), &ode);
    if (status == kOdeReachedCap) {
        r->probability = kRoyCdfCap;
        status = 0;
    } else if (status == 0) {
        r->probability = ode.out;
    }
    prb_exact_give_back(r->pool, &r->work1, &r->work2);
    return status;
}

int32_t prb_roy_quantile(ExactRoy* r) {
    const double alpha = r->probability;
    if (!(alpha >= 0 && alpha <= 1)) return kExactFailed;
    if (alpha == 0 || alpha == 1) {
        r->value = alpha;
        return kExactDelivered;
    }
    if (r->s == 1) return prb_beta_quantile(alpha, r->m + 1, r->n + 1, &r->value);
    if (alpha > kApproxAccurate) return prb_roy_upper_quantile(r, alpha, &r->value);
    OdeContext ode;
    const int32_t status = roy_integrate(r, kOdeLocate, alpha, -1.0, &ode);
    if (status == kExactNoMemory) return status;
    if (status != 0) return kExactFailed;
    r->value = ode.t / (1 + ode.t);
    prb_exact_give_back(r->pool, &r->work1, &r->work2);
    return kExactDelivered;
}

int32_t prb_roy_exact(ExactRoy* r) { return prb_exact_entry(r, prb_roy_check, prb_roy_cdf, prb_roy_quantile); }
