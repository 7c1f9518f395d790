// The gamma family (see gamma.h).
//
// A shape below 1 is raised by one and the result corrected with P(a, x) = P(a + 1, x) +
// x^a e^-x / Gamma(a + 1). The continued fractions are evaluated by the three-term
// recurrence of their convergents, rescaled by a power of two whenever the tested value
// leaves [1.49e-154, 1.34e154].
#include "prob/gamma.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "prob/gamma_uniform.h"
#include "prob/log_secant.h"
#include "prob/normal.h"
#include "prob/quadrature.h"
#include "prob/special.h"

namespace {

using ld = long double;

constexpr ld kLogMaxDoubleExtended = 709.782712893384L;
constexpr ld kEpsTail = 5.551115123125785e-16L;
constexpr double kHugeShape = 1e9;  // from here the Wilson-Hilferty form serves near the mean

// Log density of the gamma(a) distribution at x, with Stirling's form near the mean of a
// large shape (where the two log terms nearly cancel). There log(x/a) is taken as
// log1p((x - a)/a), and a - x is formed first: both are exact, so a huge shape does not
// multiply the rounding of x/a nor of a sum of the size of x.
ld log_density_of(ld x, ld a) {
    if (a >= 10 && std::fabs(x / a - 1) <= 0.3L)
        return (a - 1) * prb_log1p_ext((x - a) / a) + (a - x) - kLnSqrt2Pi - 0.5L * rt_safe_logl(a) -
               prb_stirling_rem(static_cast<double>(a));
    return (a - 1) * rt_safe_logl(x) - x - prb_lgamma(static_cast<double>(a));
}

// F = 1 + c_1/(1 + c_2/(1 + c_3/(1 + ...))) by its convergents A_n/B_n; false when it did not
// settle within max_steps (the last convergent is kept).
template <typename Coefficient>
bool unit_fraction(Coefficient c, int max_steps, ld tolerance, ld* value) {
    ld a_prev = 1, b_prev = 0, a_cur = 1, b_cur = 1;
    ld f_prev = 1;
    for (int n = 1; n <= max_steps; ++n) {
        ld cn = c(n);
        ld a_next = a_cur + cn * a_prev;
        ld b_next = b_cur + cn * b_prev;
        a_prev = a_cur;
        b_prev = b_cur;
        a_cur = a_next;
        b_cur = b_next;
        ld size = std::fabs(a_cur);
        if (size != 0 && (size < 1.491668147e-154L || size > 1.3407807929943e154L)) {
            int e;
            std::frexp(a_cur, &e);
            a_prev = std::ldexp(a_prev, -e);
            b_prev = std::ldexp(b_prev, -e);
            a_cur = std::ldexp(a_cur, -e);
            b_cur = std::ldexp(b_cur, -e);
        }
        ld f = a_cur / b_cur;
        if (std::fabs(f - f_prev) <= tolerance * std::fabs(f)) {
            *value = f;
            return true;
        }
        f_prev = f;
    }
    *value = f_prev;
    return false;
}

// Q(a, x) / density-factor: Legendre's fraction 1/(1 + ((1-a)/x)/(1 + (1/x)/(1 + ...))).
bool upper_fraction(ld x, ld a, int max_steps, ld tolerance, ld* value) {
    auto c = [x, a](int n) -> ld {
        ld k = (n + 1) / 2;
        return (n % 2 == 1 ? k - a : k) / x;
    };
    ld f;
    bool ok = unit_fraction(c, max_steps, tolerance, &f);
    *value = 1 / f;
    return ok;
}

// P(a, x) / density-factor: (x/a) / (1 + c_1/(1 + c_2/(1 + ...))).
bool lower_fraction(ld x, ld a, int max_steps, ld tolerance, ld* value) {
    auto c = [x, a](int n) -> ld {
        ld k = n / 2;
        if (n % 2 == 0) return k * x / ((a + 2 * k - 1) * (a + 2 * k));
        return -(a + k) * x / ((a + 2 * k) * (a + 2 * k + 1));
    };
    ld f;
    bool ok = unit_fraction(c, max_steps, tolerance, &f);
    *value = x / a / f;
    return ok;
}

// P(a, x) / density-factor: x * sum t_n, t_0 = 1/a, t_n = t_(n-1) x / (a + n).
bool prb_gamma_series(ld x, ld a, int max_terms, ld tolerance, ld* value) {
    ld term = 1 / a;
    ld sum = term;
    for (int n = 1; n <= max_terms; ++n) {
        term *= x / (a + n);
        sum += term;
        if (term / sum <= tolerance) {
            *value = x * sum;
            return true;
        }
    }
    *value = x * sum;
    return false;
}

// The Wilson-Hilferty form with its correction term: the smaller tail, and whether it is Q.
// The tail beyond |z| is formed directly (not as 1 minus the other), so it keeps its digits.
ld prb_incgamma_wh(ld x, ld a, bool* is_upper) {
    ld r = x / a;
    if (r > 1000 || r < 0.001L) {
        *is_upper = r > 1000;
        return 0;
    }
    ld s = std::sqrt(9 * a);
    ld z = s * (std::cbrt(r) - 1 + 1 / (9 * a));
    ld phi = 0.39894228040143267793994605993438187L * rt_expl(-z * z / 2);
    ld v = phi * (z * (z * z / 3 - 1) / 4 - (7 - z * z * (z * z + 4)) / (15 * s)) / (9 * a);
    ld beyond = prb_norm_cdf(static_cast<double>(-std::fabs(z)));
    // Q = Phi(-|z|) - v for z > 0, and P = Phi(-|z|) + v otherwise.
    ld small = z > 0 ? beyond - v : beyond + v;
    bool small_is_upper = z > 0;
    if (small > 1 - small) {
        small = 1 - small;
        small_is_upper = !small_is_upper;
    }
    *is_upper = small_is_upper;
    return small;
}

ld clamp01(ld v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void incgamma_failure(double* lower, double* upper, double* density) {
    *lower = *upper = kPrbIncgammaNoTail;
    *density = 0;
}

// ---- gamma engine ------------------------------------------------------------------------------

// log(1 - e^t), with log1p(-1) standing as -1.3407807929943e154.
double prb_log1p_guard(ld t) {
    ld e = rt_expl(t);
    if (e == 1) return -1.3407807929943e154;
    return prb_log1p(static_cast<double>(-e));
}

// Asymptotic form for x/a >= 100: Q = x^(a-1) e^-x / Gamma(a) (1 + sum (a-1)...(a-k)/x^k).
int32_t prb_gamma_asymptotic(GammaEngine* e) {
    const ld a = e->shape, x = e->x;
    e->method = 5;
    ld g = 0, term = 1;
    int k = 1;
    bool settled = false;
    for (; k <= 99; ++k) {
        term *= (a - k) / x;
        g += term;
        if (std::fabs(g) * 1e-12L >= std::fabs(term)) {
            settled = k <= 98;
            break;
        }
    }
    if (!settled) return kPrbFailed;
    e->cf_value = static_cast<double>(g);
    ld log_upper = prb_log1p(static_cast<double>(g)) + (a - 1) * rt_safe_logl(x) - x - prb_lgamma(e->shape);
    e->log_upper = static_cast<double>(log_upper);
    e->log_lower = prb_log1p_guard(log_upper);
    return kPrbOk;
}

// Log tails by the series or a continued fraction (or the plain Wilson-Hilferty z).
int32_t prb_gamma_tails(GammaEngine* e) {
    const ld x = e->x;
    ld a = e->shape;
    const bool shifted = a < 1;
    e->shape_base = shifted ? e->shape : e->shape - 1;
    if (shifted) a += 1;
    ld d = log_density_of(x, a);
    e->log_density = static_cast<double>(d);
    const bool upper = x > a && x > 1;
    const ld tol = e->tolerance;
    ld value;
    if (a >= kHugeShape && std::fabs(x - a) <= 0.02L * a + 0.7L * std::sqrt(a)) {
        e->method = 2;
        ld z = std::sqrt(9 * a) * (std::cbrt(x / a) - 1 + 1 / (9 * a));
        double ll, lu, ldens;
        if (prb_norm_log_tails(static_cast<double>(z), &ll, &lu, &ldens) != kPrbOk) return kPrbFailed;
        e->log_lower = ll;
        e->log_upper = lu;
        return kPrbOk;
    }
    bool ok;
    if (upper) {
        e->method = 3;
        ok = upper_fraction(x, a, 1000, tol, &value);
    } else if (a >= kHugeShape) {
        e->method = 4;
        ok = lower_fraction(x, a, 1000, tol, &value);
    } else {
        e->method = 1;
        ok = prb_gamma_series(x, a, 2000, tol, &value);
        if (!ok) {
            e->method = 4;
            ok = lower_fraction(x, a, 1000, tol, &value);
        }
    }
    if (!ok) return kPrbFailed;
    e->cf_value = static_cast<double>(value);
    ld tail;
    if (!shifted) {
        tail = rt_safe_logl(value) + d;
    } else if (!upper) {
        tail = d + prb_log1p(static_cast<double>(value));
    } else {
        if (!(value > 1)) return kPrbFailed;
        tail = d + rt_safe_logl(value - 1);
    }
    if (shifted) e->log_density = static_cast<double>(d + rt_safe_logl(e->shape) - rt_safe_logl(x));
    double other = prb_log1p_guard(tail);
    e->log_upper = upper ? static_cast<double>(tail) : other;
    e->log_lower = upper ? other : static_cast<double>(tail);
    return kPrbOk;
}

struct GammaIntegrand {
    QuadBlock* block;
    ld shape;  // the working shape
};

// t^(a-1) e^-t scaled by e^-scale_req, the scale raised to the exponent's integer part.
int32_t prb_gamma_quad_integrand(double t, void* user, double* value) {
    auto* g = static_cast<GammaIntegrand*>(user);
    ld exponent = (g->shape - 1) * rt_safe_logl(t) - t;
    if (!(exponent >= -kQuadLargestExponent && exponent <= kQuadLargestExponent)) return kPrbFailed;
    *value = num_scaled_exp(g->block, exponent);
    return kPrbOk;
}

// The upper tail as the integral of t^(a-1) e^-t over [x, infinity), by the trapezoid rule.
int32_t prb_gamma_tail_quad(GammaEngine* e) {
    const ld x = e->x;
    ld a = e->shape;
    const bool shifted = a < 1;
    if (shifted) a += 1;
    QuadBlock block{};
    GammaIntegrand g{&block, a};
    e->quad = &block;
    e->method = 6;
    block.kind = 2;
    block.lo = e->x;
    block.tol = e->tolerance;
    block.max_halvings = 30;
    block.test = 1;
    block.strict = 1;
    block.abs_exit = 1;
    block.h0 = 1 / std::fmax(rt_safe_log(static_cast<double>(a)), 1.0);
    double centre = static_cast<double>(shifted ? e->shape : a - 1);
    if (!(centre > 0)) centre = 0;
    if (centre < e->x) centre = static_cast<double>(x * (1 / a + 1));
    block.centre = centre;
    num_log_scaled(&block, &g, prb_gamma_quad_integrand);
    double integral;
    int32_t status = num_trapezoid(&block, &integral);
    e->quad = nullptr;
    if (status != kPrbOk) return kPrbFailed;
    e->log_peak = block.scale_req;
    ld log_upper = block.scale_req + rt_safe_logl(integral) - prb_lgamma(static_cast<double>(a));
    if (log_upper > 0) log_upper = 0;
    if (shifted) {
        // Q(a, x) = Q(a + 1, x) - x^a e^-x / Gamma(a + 1).
        ld d = log_density_of(x, a);
        ld ratio = rt_expl(log_upper - d);
        if (!(ratio > 1)) return kPrbFailed;
        log_upper = d + rt_safe_logl(ratio - 1);
    }
    e->log_upper = static_cast<double>(log_upper);
    e->log_lower = prb_log1p_guard(log_upper);
    return kPrbOk;
}

int32_t prb_gamma_engine_cdf(GammaEngine* e) {
    const double x = e->x, a = e->shape;
    if (!(x >= 0) || !(a > 1e-9)) return kPrbFailed;
    if (x == 0) {
        e->log_lower = -kMaxDouble;
        e->log_upper = 0;
        e->log_density = a < 1 ? kMaxDouble : (a == 1 ? 0.0 : -kMaxDouble);
        return kPrbOk;
    }
    if (std::isinf(x) && std::isfinite(a)) {  // the mirror of x = 0: log 1 and "log 0"
        e->log_lower = 0;
        e->log_upper = -kMaxDouble;
        e->log_density = -kMaxDouble;
        return kPrbOk;
    }
    if (e->tolerance < 5.551115123125785e-16) e->tolerance = 5.551115123125785e-16;
    int32_t status = x / a >= 100 && a >= 0.5 ? prb_gamma_asymptotic(e) : prb_gamma_tails(e);
    if (status != kPrbOk) status = prb_gamma_tail_quad(e);
    if (status != kPrbOk) return kPrbFailed;
    return e->log_lower > 0 || e->log_upper > 0 ? kPrbFailed : kPrbOk;
}

// Start of the quantile: a + z_p sqrt(a), at least 1; sets the bracketing factors.
ld prb_gamma_start(GammaEngine* e) {
    e->grow = 1.5;
    e->shrink = 0.7;
    ld x = e->shape + prb_norm_quantile(e->p) * std::sqrt(static_cast<ld>(e->shape));
    return x < 1 ? 1 : x;
}

// Bracketing by factors and a secant in log x on the logit of the CDF (prob/log_secant.h).
int32_t prb_gamma_engine_quantile(GammaEngine* e) {
    const double a = e->shape, p = e->p;
    if (!(a > 1e-9) || !(p > 0 && p <= kRtTopProbability)) return kPrbFailed;
    const ld x = prb_gamma_start(e);
    const LogSecantSearch search{p, e->grow, e->shrink, e->x_floor, false};
    return prb_log_secant(search, x, [e](double at, double* lower, double* upper) {
        e->x = at;
        if (prb_gamma_engine_cdf(e) != kPrbOk) return false;
        *lower = e->log_lower;
        *upper = e->log_upper;
        return true;
    });
}

}  // namespace

int32_t prb_incgamma(double x, double a, double* lower, double* upper, double* density) {
    if (std::isnan(x) || std::isnan(a)) {
        *lower = *upper = *density = rt_module_missing();
        return kPrbFailed;
    }
    if (a < 0 || x < 0) {
        incgamma_failure(lower, upper, density);
        return kPrbFailed;
    }
    if (a == 0) {
        *lower = 1;
        *upper = 0;
        *density = 0;
        return kPrbOk;
    }
    if (x == 0) {
        *lower = 0;
        *upper = 1;
        *density = a == 1 ? 1 : 0;
        return kPrbOk;
    }
    if (std::isinf(x) && std::isfinite(a)) {  // the whole mass lies below an infinite x
        *lower = 1;
        *upper = 0;
        *density = 0;
        return kPrbOk;
    }
    const ld xl = x;
    ld wa = a;
    const bool shifted = wa < 1;
    if (shifted) wa += 1;
    const ld d = log_density_of(xl, wa);
    bool upper_tail = xl > wa && xl > 1;
    ld tail;
    if (wa >= kHugeShape && std::fabs(xl - wa) <= 0.02L * wa + 0.7L * std::sqrt(wa)) {
        tail = prb_incgamma_wh(xl, wa, &upper_tail);
    } else {
        ld value;
        bool ok;
        if (upper_tail) {
            ok = upper_fraction(xl, wa, 1001, kEpsTail, &value);
        } else if (wa >= kHugeShape) {
            ok = lower_fraction(xl, wa, 999, kEpsTail, &value);
        } else {
            ok = prb_gamma_series(xl, wa, 2000, kEpsTail, &value);
        }
        if (ok) {
            tail = rt_expl(rt_safe_logl(value) + d);
        } else if (prb_incgamma_uniform(xl, wa, upper_tail, &tail) != kPrbOk) {
            incgamma_failure(lower, upper, density);
            return kPrbFailed;
        }
    }
    ld dens = d < -kLogMaxDoubleExtended ? 0 : (d > kLogMaxDoubleExtended ? kMaxDouble : rt_expl(d));
    if (shifted) {
        ld correction = rt_expl(d);
        tail += upper_tail ? -correction : correction;
        dens *= (wa - 1) / xl;
    }
    tail = clamp01(tail);
    *density = static_cast<double>(dens);
    *lower = static_cast<double>(upper_tail ? 1 - tail : tail);
    *upper = static_cast<double>(upper_tail ? tail : 1 - tail);
    return kPrbOk;
}

double prb_chisq_tail_real_df(double x, double df) {
    double lower, upper, density;
    if (prb_incgamma(x / 2, df / 2, &lower, &upper, &density) != kPrbOk) return rt_module_missing();
    return upper;
}

double prb_chisq_tail(double x, int32_t df) { return prb_chisq_tail_real_df(x, df); }

double prb_chisq1_tail(double x) {
    if (x <= kSmallestNormal) return 1.0;
    return prb_chisq_tail_real_df(x, 1.0);
}

int32_t prb_chisq_quantile(double p, double df, double* out) {
    if (!(p >= 0 && p < 0.9999999999999) || !(df > 0 && df < 1e14)) return kPrbFailed;
    if (p == 0) {
        *out = 0;
        return kPrbOk;
    }
    const ld a = df / 2.0L;
    const ld q = p < 0.5 ? p : 1 - static_cast<ld>(p);
    ld t = std::sqrt(-2 * rt_safe_logl(q));
    ld z = t - (2.30753L + 0.27061L * t) / (1 + 0.99229L * t + 0.04481L * t * t);
    if (p < 0.5) z = -z;
    const ld tolerance = 1e-7L * q;
    ld v = 1 - 1 / (9 * a) + z / std::sqrt(9 * a);
    ld x = v > 0 ? a * v * v * v
                 : rt_expl((rt_safe_logl(p * a) + prb_lgamma(static_cast<double>(a))) / a);
    if (x <= kSmallestNormal) x = a;
    const ld c = a - 1 > 0 ? a - 1 : 0;
    for (int evaluation = 1; evaluation <= 11; ++evaluation) {
        if (x <= kSmallestNormal) return kPrbFailed;
        double f_lower, f_upper, dens;
        if (prb_incgamma(static_cast<double>(x), static_cast<double>(a), &f_lower, &f_upper, &dens) != kPrbOk) return kPrbFailed;
        if (f_upper == 0 || dens == 0) {
            x /= 2;
            continue;
        }
        if (f_lower == 0) {
            x *= 2;
            continue;
        }
        if (f_lower == 1) return kPrbFailed;
        const ld F = f_lower, f = dens;
        ld x_new;
        if (p < 0.2) {
            x_new = x * rt_pow(static_cast<double>(p / F), static_cast<double>(F / (x * f)));
        } else if (p > 0.8) {
            x_new = x - prb_log1p(static_cast<double>((F - p) / (1 - F))) * (1 - F) / f;
        } else {
            x_new = x + (p - F) / (f + (p - F) * 0.5L * (c / x - 1));
        }
        if (std::fabs(p - F) <= tolerance) {
            *out = static_cast<double>(2 * x_new);
            return kPrbOk;
        }
        x = x_new;
    }
    return kPrbFailed;
}

int32_t prb_gamma_log_density(double x, double a, double* out) {
    if (std::isnan(x) || std::isnan(a)) {
        *out = rt_module_missing();
        return kPrbFailed;
    }
    if (x < 0 || a <= 0) return kPrbFailed;
    if (x == 0) {
        // The density at 0 is 1 for a = 1, infinite or 0 otherwise: no finite log.
        *out = a == 1 ? 0.0 : rt_module_missing();
        return a == 1 ? kPrbOk : kPrbFailed;
    }
    if (std::isinf(x) && std::isfinite(a)) {  // the density vanishes: the engine's log 0
        *out = -kMaxDouble;
        return kPrbOk;
    }
    *out = static_cast<double>(log_density_of(x, a));
    return kPrbOk;
}

int32_t prb_gamma_engine(GammaEngine* e) {
    if (e->mode < 1 || e->mode > 7) return kPrbFailed;
    if (e->tolerance < 8.881784197001256e-16) e->tolerance = 8.881784197001256e-16;
    const double floor = 2.225073858507202e-305 / e->tolerance;
    if (e->x_floor < floor) e->x_floor = floor;
    if (e->mode & 4) return prb_gamma_engine_quantile(e);
    if ((e->mode & 1) && prb_gamma_engine_cdf(e) != kPrbOk) return kPrbFailed;
    if (e->mode & 2) return prb_gamma_log_density(e->x, e->shape, &e->log_density);
    return kPrbOk;
}
