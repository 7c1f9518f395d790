// The beta family (see beta.h).
//
// The incomplete beta function runs one continued fraction on the smaller-looking tail (the
// parameters exchanged and x replaced by 1 - x for the upper one), with a first parameter
// below 1 raised by one and corrected afterwards. Internally the point travels together with
// its complement, so that the F front ends can hand over 1 - w = ndf f / (ddf + ndf f)
// exactly where w lies next to 1 (huge denominator degrees of freedom).
#include "prob/beta.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "prob/normal.h"
#include "prob/quadrature.h"
#include "prob/special.h"

namespace {

using ld = long double;

constexpr ld kDensityUnderflow = -708.3964185L;
constexpr int kMaxFractionSteps = 399;
constexpr double kNewtonTinyDensity = 5.562684646268004e-305;
// The quantile's convergence: Newton stops at |F - p| < kNewtonTolerance p, a test on the
// probability, not on x; the secant fallback stops when y moves by less than kSecantTolerance
// |y|. The fallback runs on y = -log(-log x) only for shapes a >= kSecantSmallestA and
// b >= kSecantSmallestB; smaller ones fail the quantile.
constexpr double kNewtonTolerance = 1e-7;
constexpr double kSecantTolerance = 1e-7;
constexpr double kSecantSmallestA = 1e-12;
constexpr double kSecantSmallestB = 0.001;

// Statuses of the quantile's bracket and of a clamped evaluation, besides kPrbOk and
// kPrbFailed: p lies below the CDF at the lower end, or above it at the upper end.
constexpr int32_t kBeyondLowerEnd = 2;
constexpr int32_t kBeyondUpperEnd = 3;

// log x and log(1 - x) from the pair (x, y = 1 - x), each from the more accurate member.
ld log_of(ld x, ld y) { return x <= 0.5L ? rt_safe_logl(x) : static_cast<ld>(prb_log1p(static_cast<double>(-y))); }

// The continued fraction for the working parameters a, b (a already raised when shifted) at
// the working point x, y = 1 - x. Stores the last convergent in *value; false when it did not
// settle within 399 steps.
bool beta_fraction(ld a, ld b, ld x, ld y, ld tolerance, ld* value) {
    ld r = y / x;
    ld p = 1, q = 1, rr = 1, s = 0;
    ld k_prev = 1;
    for (int n = 1; n <= kMaxFractionSteps; ++n) {
        ld u = (a + n - 1) * (n - b) / (r * (a + 2 * n - 2) * (a + 2 * n - 1));
        ld h = n * (a + b + n - 1) / (r * (a + 2 * n - 1) * (a + 2 * n));
        q = u * q + p;
        p = q + h * p;
        s = rr + u * s;
        rr = s + h * rr;
        ld k = kMaxDouble;
        if (p != 0) {
            int e;
            std::frexp(p, &e);
            if (e >= 355 || e <= -355) {
                p = std::ldexp(p, -e);
                q = std::ldexp(q, -e);
                rr = std::ldexp(rr, -e);
                s = std::ldexp(s, -e);
            }
            k = rr / p;
        }
        if (std::fabs(k - k_prev) < tolerance * k) {
            *value = k;
            return true;
        }
        k_prev = k;
    }
    *value = k_prev;
    return false;
}

// The fraction runs on the upper tail when x lies above the lower tail's comfortable range.
bool upper_tail_first(ld x, ld a, ld b) {
    ld s = x * (a + b);
    return s > a + 2 * std::sqrt(a * b / (a + b + 1)) || s + 6 * x > a + 3;
}

// The working tail from the convergent: K x density / a, or with the shift
// ((1 - x) + x K (a + b - 1)/a) / (a - 1) x density, a being the raised value.
ld fraction_tail(ld k, ld a, ld b, ld x, ld y, bool shifted, ld density) {
    if (!shifted) return k * x * density / a;
    return (y + x * k * (a + b - 1) / a) / (a - 1) * x * density;
}

ld clamp01(ld v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// I_x(a, b) with y = 1 - x supplied by the caller.
int32_t incbeta_pair(ld x, ld y, double a, double b, double* lower, double* density) {
    if (a > kPrbLargestParameter || b > kPrbLargestParameter) return kPrbIncbetaTooLarge;
    if (std::isnan(x) || std::isnan(a) || std::isnan(b)) {
        *lower = *density = rt_module_missing();
        return kPrbIncbetaBadArgument;
    }
    if (x < 0 || x > 1 || a <= 0 || b <= 0) {
        *lower = kPrbIncbetaNoLower;
        *density = 0;
        return kPrbIncbetaBadArgument;
    }
    if (x == 0 || y == 0) {
        *lower = x == 0 ? 0.0 : 1.0;
        *density = 0;
        return kPrbOk;
    }
    ld log_density = (a - 1.0L) * log_of(x, y) + (b - 1.0L) * log_of(y, x) - prb_lbeta(a, b);
    if (log_density < kDensityUnderflow) {
        *density = 0;
        *lower = x > static_cast<ld>(a) / (static_cast<ld>(a) + b) ? 1.0 : 0.0;
        return kPrbOk;
    }
    ld dens = rt_expl(log_density);
    *density = static_cast<double>(dens);

    bool swapped = upper_tail_first(x, a, b);
    ld wa = swapped ? b : a, wb = swapped ? a : b;
    ld wx = swapped ? y : x, wy = swapped ? x : y;
    bool shifted = wa < 1;
    if (shifted) wa += 1;
    ld k;
    if (!beta_fraction(wa, wb, wx, wy, 8.881784197001256e-16L, &k)) {
        // Large parameters on both sides: the cube-root normal approximation.
        if ((a > 5000 && b > 100) || (b > 5000 && a > 100)) {
            ld c = std::cbrt(b * x / (a * y));
            ld z = (c * (1 - 1 / (9.0L * b)) - (1 - 1 / (9.0L * a))) / std::sqrt(1 / (9.0L * a) + c * c / (9.0L * b));
            *lower = static_cast<double>(clamp01(prb_norm_cdf(static_cast<double>(z))));
            return kPrbOk;
        }
        *lower = kPrbIncbetaNoLower;
        *density = 0;
        return kPrbIncbetaBadArgument;
    }
    ld tail = fraction_tail(k, wa, wb, wx, wy, shifted, dens);
    *lower = static_cast<double>(clamp01(swapped ? 1 - tail : tail));
    return kPrbOk;
}

// ---- quantile --------------------------------------------------------------------------------

// Start of the quantile: the working p, a, b (exchanged for p > 0.5), the complement flag,
// the Halley flag, and the start value.
double prb_beta_start(double p, double a, double b, double* wp, double* wa, double* wb, uint8_t* complement,
                  int32_t* halley) {
    *complement = p > 0.5;
    *wp = *complement ? 1 - p : p;
    *wa = *complement ? b : a;
    *wb = *complement ? a : b;
    ld pp = *wp, aa = *wa, bb = *wb;
    ld t = std::sqrt(-2 * rt_safe_logl(pp));
    ld g = t - (2.30753L + 0.27061L * t) / (1 + 0.99229L * t + 0.04481L * t * t);
    ld x0;
    *halley = aa > 1 && bb > 1;
    if (*halley) {
        ld r = (g * g - 3) / 6;
        ld s = 1 / (2 * aa - 1);
        ld u = 1 / (2 * bb - 1);
        ld h = 2 / (s + u);
        ld w = g * std::sqrt(h + r) / h - (u - s) * (r + 0.8333L - 0.6666L / h);
        x0 = aa / (aa + bb * rt_expl(2 * w));
    } else {
        x0 = aa / (aa + bb) - g * std::sqrt(aa * bb / ((aa + bb) * (aa + bb + 1)));
        if (x0 < 1e-9L) x0 = rt_expl(rt_safe_logl(pp) / aa);
    }
    return static_cast<double>(x0);
}

// Newton (or Halley) steps on I_x(a, b) = p from x0, at most `iterations`, stopping when
// |F - p| < kNewtonTolerance p. The root goes to *root (1 minus it under complement); false on failure.
bool prb_beta_newton(double p, double a, double b, bool halley, double x0, bool complement, int iterations,
                 double* root) {
    const double tolerance = kNewtonTolerance * p;
    ld x = x0;
    for (int i = 0; i < iterations; ++i) {
        double f, d;
        if (incbeta_pair(x, 1 - x, a, b, &f, &d) != kPrbOk) return false;
        ld x_new;
        if (d >= kNewtonTinyDensity) {
            ld correction = halley ? (p - f) * 0.5L * ((a - 1) / x - (b - 1) / (1 - x)) : 0;
            x_new = x - (f - p) / (d + correction);
        } else {
            x_new = f > p ? 0 : 1;
        }
        if (x_new >= 1) x_new = (1 + x) / 2;
        if (x_new <= 0) x_new = x / 2;
        if (std::fabs(p - f) < tolerance) {
            *root = static_cast<double>(complement ? 1 - x_new : x_new);
            return true;
        }
        x = x_new;
    }
    return false;
}

// ---- engine ------------------------------------------------------------------------------------

int32_t prb_beta_check(const BetaEngine* e, int32_t mode) {
    if (!(e->a > 0) || !(e->b > 0)) return kPrbFailed;
    if ((mode & 1) && !(e->x >= 0 && e->x <= 1)) return kPrbFailed;
    if ((mode & 4) && !(e->p >= 0 && e->p <= 1)) return kPrbFailed;
    return kPrbOk;
}

// The engine's continued fraction on its own fields: exchanges the tails when `swapped` is
// set, raises a below 1. kPrbFailed when the steps ran out (the last convergent is kept).
int32_t prb_beta_cf(BetaEngine* e) {
    if (e->swapped) {
        double t = e->a;
        e->a = e->b;
        e->b = t;
        t = e->x;
        e->x = e->one_minus_x;
        e->one_minus_x = t;
    }
    if (e->a < 1) {
        e->a_shift_base = e->a;
        e->a += 1;
        e->shifted = 1;
    }
    ld k;
    bool settled = beta_fraction(e->a, e->b, e->x, e->one_minus_x, e->tolerance, &k);
    e->cf_value = static_cast<double>(k);
    return settled ? kPrbOk : kPrbFailed;
}

void restore_engine_point(BetaEngine* e) {
    e->x = e->saved_x;
    e->a = e->saved_a;
    e->b = e->saved_b;
    e->one_minus_x = 1 - e->saved_x;
    e->shifted = 0;
    e->swapped = 0;
}

// Stores the computed log tail in its own field and log(1 - e^tail) in the other.
void store_log_tails(BetaEngine* e, ld tail, bool upper) {
    double other = prb_log1p(static_cast<double>(-rt_expl(tail)));
    e->log_upper = upper ? static_cast<double>(tail) : other;
    e->log_lower = upper ? other : static_cast<double>(tail);
}

// Both log tails by the continued fraction. A fraction that does not settle is a failure:
// its last convergent is no answer.
int32_t prb_beta_cf_tails(BetaEngine* e) {
    const double a = e->a, b = e->b, x = e->x;
    e->one_minus_x = 1 - x;
    e->a_plus_b = a + b;
    e->b_minus_1 = b - 1;
    e->log_beta = prb_lbeta(a, b);
    e->log_density = static_cast<double>((a - 1.0L) * rt_safe_logl(x) + (b - 1.0L) * prb_log1p(-x) - e->log_beta);
    e->swapped = upper_tail_first(x, a, b);
    int32_t status = prb_beta_cf(e);
    if (status == kPrbOk) {
        ld wa = e->a;
        ld t = e->shifted ? (e->cf_value * e->x * e->a_plus_b / wa + e->one_minus_x) / e->a_shift_base
                          : e->cf_value / wa;
        ld tail = rt_safe_logl(t) + rt_safe_logl(e->x) + e->log_density;
        e->cf_value = static_cast<double>(tail);
        store_log_tails(e, tail, e->swapped);
    }
    restore_engine_point(e);
    return status;
}

int32_t prb_beta_engine_cdf(BetaEngine* e) {
    e->saved_x = e->x;
    e->saved_a = e->a;
    e->saved_b = e->b;
    if (e->tolerance < 5.551115123125785e-16) e->tolerance = 5.551115123125785e-16;
    e->a_shift_base = e->a - 1;
    const double a = e->a, b = e->b, x = e->x;
    if (a > kPrbLargestParameter || b > kPrbLargestParameter || !(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) return kPrbFailed;
    if ((x == 0 && a != 1) || (x == 1 && b != 1)) return kPrbFailed;
    // At an end the tails are exact (log 0 stands as the most negative double).
    if (x == 0) {
        e->log_density = rt_safe_log(b);
        e->log_lower = -kMaxDouble;
        e->log_upper = 0;
        return kPrbOk;
    }
    if (x == 1) {
        e->log_density = rt_safe_log(a);
        e->log_lower = 0;
        e->log_upper = -kMaxDouble;
        return kPrbOk;
    }
    return prb_beta_cf_tails(e);
}

// kPrbOk when the quantile is bracketed in [x_lo, x_hi]; kBeyondLowerEnd or kBeyondUpperEnd
// when p lies beyond one end; kPrbFailed when the CDF fails.
int32_t prb_beta_bracket(BetaEngine* e) {
    e->log_p = rt_safe_log(e->p);
    e->x = e->x_lo = 2.225073858507202e-293;
    if (prb_beta_engine_cdf(e) != kPrbOk) return kPrbFailed;
    if (e->log_lower > e->log_p) return kBeyondLowerEnd;
    e->x = e->x_hi = 0.999999999999889;
    if (prb_beta_engine_cdf(e) != kPrbOk) return kPrbFailed;
    if (e->log_lower < e->log_p) return kBeyondUpperEnd;
    return kPrbOk;
}

// CDF at x = exp(-exp(-y)), clamped into [x_lo, x_hi]: kPrbOk, kPrbFailed, or kBeyondLowerEnd
// or kBeyondUpperEnd when clamped beyond p.
int32_t prb_beta_eval_cll(BetaEngine* e, ld y) {
    ld x = rt_expl(-rt_expl(-y));
    e->clamp_side = 0;
    if (x < e->x_lo) {
        x = e->x_lo;
        e->clamp_side = 1;
    } else if (x > e->x_hi) {
        x = e->x_hi;
        e->clamp_side = 2;
    }
    e->x = static_cast<double>(x);
    e->complement = 0;
    if (prb_beta_engine_cdf(e) != kPrbOk) return kPrbFailed;
    if (e->clamp_side == 1 && e->log_lower > e->log_p) return kBeyondLowerEnd;
    if (e->clamp_side == 2 && e->log_lower < e->log_p) return kBeyondUpperEnd;
    return kPrbOk;
}

// Secant steps on the logit of the CDF in y = -log(-log x).
int32_t prb_beta_secant(BetaEngine* e) {
    if (!(e->a >= kSecantSmallestA) || !(e->b >= kSecantSmallestB) || !(e->p > 0 && e->p <= kRtTopProbability)) return kPrbFailed;
    e->secant_tol = kSecantTolerance;
    ld y = -rt_safe_logl(-rt_safe_logl(e->start_x));
    if (prb_beta_eval_cll(e, y) != kPrbOk) return kPrbFailed;
    if (e->log_lower == e->log_p) return kPrbOk;
    // Unit steps until the target is bracketed.
    const bool below = e->log_lower < e->log_p;
    ld y_prev = y, g_prev = e->log_lower - e->log_upper;
    ld g = g_prev;
    for (int i = 0; i < 30 && (e->log_lower < e->log_p) == below; ++i) {
        y_prev = y;
        g_prev = g;
        y += below ? 1 : -1;
        if (prb_beta_eval_cll(e, y) != kPrbOk) return kPrbFailed;
        g = e->log_lower - e->log_upper;
    }
    const ld target = rt_safe_logl(e->p / (1.0L - e->p));
    ld y_p = y_prev, g_p = g_prev;  // P: the point before the last unit step
    ld y_c = y, g_c = g;            // C: the last point
    for (int i = 0; i < 30; ++i) {
        if (std::fabs(g_c - g_p) < e->tolerance * std::fabs(target)) return kPrbOk;
        ld y_new = y_p + (target - g_p) / (g_c - g_p) * (y_c - y_p);
        if (std::fabs(y_new - y_p) < e->secant_tol * std::fabs(y_new)) return kPrbOk;
        if (prb_beta_eval_cll(e, y_new) != kPrbOk) return kPrbFailed;
        y_c = y_p;
        g_c = g_p;
        y_p = y_new;
        g_p = e->log_lower - e->log_upper;
    }
    return kPrbFailed;
}

int32_t prb_beta_engine_quantile(BetaEngine* e) {
    if (e->p == 0 || e->p == 1) {
        e->x = e->p;
        return kPrbOk;
    }
    if (prb_beta_bracket(e) != kPrbOk) return kPrbFailed;
    e->start_x = prb_beta_start(e->p, e->a, e->b, &e->work_p, &e->work_a, &e->work_b, &e->complement, &e->halley);
    double root;
    // At most 30 iterations, convergence accepted only within the first 29.
    if (prb_beta_newton(e->work_p, e->work_a, e->work_b, e->halley, e->start_x, e->complement, 29, &root)) {
        e->x = root;
        return kPrbOk;
    }
    return prb_beta_secant(e);
}

// ---- quadrature form ------------------------------------------------------------------------

struct BetaPrimeIntegrand {
    QuadBlock* block;
    ld c, d;       // the working pair
    ld log_beta;   // log B(c, d)
};

// The beta-prime density t^(d-1) (1 + t)^-(c+d) / B(c, d), scaled by e^-scale_req.
int32_t prb_beta_quad_integrand(double t, void* user, double* value) {
    auto* g = static_cast<BetaPrimeIntegrand*>(user);
    ld exponent = (g->d - 1) * rt_safe_logl(t) - (g->c + g->d) * static_cast<ld>(prb_log1p(t)) - g->log_beta;
    if (!(std::fabs(exponent) < kQuadLargestExponent)) return kPrbFailed;
    *value = num_scaled_exp(g->block, exponent);
    return kPrbOk;
}

// P(F > f) as the lower tail of the beta at w = ddf / (ddf + ndf f), with 1 - w formed exactly.
int32_t f_upper_tail(double f, double ndf, double ddf, double* out) {
    ld scaled = static_cast<ld>(ndf) * f;
    ld total = ddf + scaled;
    return incbeta_pair(ddf / total, scaled / total, ddf / 2, ndf / 2, out, out + 1);
}

}  // namespace

int32_t prb_incbeta(double x, double a, double b, double* lower, double* density) {
    return incbeta_pair(x, 1.0L - x, a, b, lower, density);
}

int32_t prb_beta_log_density(double x, double a, double b, double* out) {
    if (std::isnan(x) || std::isnan(a) || std::isnan(b)) {
        *out = rt_module_missing();
        return kPrbFailed;
    }
    if (x < 0 || x > 1 || a <= 0 || b <= 0) return kPrbFailed;
    // At an end the density is 0 or infinite unless the matching shape is 1: no finite log.
    if (x == 0 || x == 1) {
        bool finite = x == 0 ? a == 1 : b == 1;
        *out = finite ? rt_safe_log(x == 0 ? b : a) : rt_module_missing();
        return finite ? kPrbOk : kPrbFailed;
    }
    *out = static_cast<double>((a - 1.0L) * rt_safe_logl(x) + (b - 1.0L) * prb_log1p(-x) - prb_lbeta(a, b));
    return kPrbOk;
}

int32_t prb_beta_engine(BetaEngine* e) {
    int32_t mode = e->mode == 0 ? 1 : e->mode;
    if (prb_beta_check(e, mode) != kPrbOk) return kPrbFailed;
    if (mode & 1) return prb_beta_engine_cdf(e);
    if (mode & 4) return prb_beta_engine_quantile(e);
    if (mode & 2) return prb_beta_log_density(e->x, e->a, e->b, &e->log_density);
    return kPrbFailed;
}

int32_t prb_beta_quantile(double p, double a, double b, double* out) {
    if (std::isnan(p) || std::isnan(a) || std::isnan(b)) {
        *out = rt_module_missing();
        return kPrbFailed;
    }
    if (p == 0 || p == 1) {
        *out = p;
        return kPrbOk;
    }
    double wp, wa, wb;
    uint8_t complement;
    int32_t halley;
    double x0 = prb_beta_start(p, a, b, &wp, &wa, &wb, &complement, &halley);
    *out = kPrbIncbetaNoLower;
    double root;
    if (!prb_beta_newton(wp, wa, wb, halley, x0, complement, 30, &root)) return kPrbFailed;
    *out = root;
    return kPrbOk;
}

int32_t prb_beta_tail_quad(BetaEngine* e) {
    const double x = e->saved_x, a = e->saved_a, b = e->saved_b;
    // x below the mean: the integral over [x/(1-x), inf) of the beta-prime (a, b) density is the
    // upper tail; otherwise that over [(1-x)/x, inf) of the (b, a) density is the lower tail.
    const bool upper = a / (a + b) > x;
    QuadBlock block{};
    BetaPrimeIntegrand g{&block, upper ? b : a, upper ? a : b, 0};
    g.log_beta = prb_lbeta(static_cast<double>(g.c), static_cast<double>(g.d));
    e->a_plus_b_quad = static_cast<double>(g.c + g.d);
    block.kind = 2;
    block.lo = upper ? x / (1 - x) : (1 - x) / x;
    block.centre = 1.1 * (upper ? x : 1 - x);
    block.h0 = 1.0;
    block.tol = 1e-13;
    block.max_halvings = 10;
    block.test = 1;
    num_log_scaled(&block, &g, prb_beta_quad_integrand);
    double integral;
    if (num_trapezoid(&block, &integral) != kPrbOk) return kPrbFailed;
    ld tail = rt_safe_logl(integral) + block.scale_req;
    store_log_tails(e, tail, upper);
    return kPrbOk;
}

double prb_f_tail(double f, double ndf, double ddf) {
    if (std::isnan(f) || std::isnan(ndf) || std::isnan(ddf)) return rt_module_missing();
    if (f < 0 || ddf <= 0 || ndf <= 0) return kPrbTailBadArgument;
    if (f == 0) return 1.0;
    if (ddf / (ddf + static_cast<ld>(ndf) * f) == 0) return 0.0;
    double out[2];
    return f_upper_tail(f, ndf, ddf, out) == kPrbOk ? out[0] : kPrbTailFailed;
}

int32_t prb_f_tail_with_status(double f, double ndf, double ddf, double* out) {
    if (std::isnan(f) || std::isnan(ndf) || std::isnan(ddf) || f < 0 || ddf <= 0 || ndf <= 0) {
        *out = rt_module_missing();
        return kPrbBadArgument;
    }
    if (f == 0) {
        *out = 1.0;
        return kPrbOk;
    }
    // w = 0 (an infinite f or ndf f): the tail is 0, as prb_f_tail gives.
    if (ddf / (ddf + static_cast<ld>(ndf) * f) == 0) {
        *out = 0.0;
        return kPrbOk;
    }
    *out = rt_module_missing();
    double pair[2];
    if (f_upper_tail(f, ndf, ddf, pair) != kPrbOk) return kPrbTailNotFound;
    *out = pair[0];
    return kPrbOk;
}

double prb_f1_tail_real_df(double x, double nu) {
    if (std::isnan(x) || std::isnan(nu)) return rt_module_missing();
    double out[2];
    ld total = static_cast<ld>(nu) + x;
    if (incbeta_pair(nu / total, x / total, nu / 2, 0.5, out, out + 1) != kPrbOk) return kPrbTailFailed;
    return out[0];
}

double prb_f1_tail(double x, int32_t nu) { return prb_f1_tail_real_df(x, nu); }

int32_t prb_f1_tail_with_status(double x, double nu, double* out) {
    *out = rt_module_missing();
    if (std::isnan(x) || std::isnan(nu) || x < 0 || nu <= 0) return kPrbBadArgument;
    double p = prb_f1_tail_real_df(x, nu);
    if (p == kPrbTailFailed) {
        *out = kPrbIncbetaNoLower;
        return kPrbTailNotFound;
    }
    *out = p;
    return kPrbOk;
}
