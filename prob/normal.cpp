// The normal distribution (see normal.h).
//
// The error functions are rational Chebyshev approximations on three ranges of |x| (below
// 0.46875, up to 4, and beyond), evaluated in extended precision, so that e^(-y^2) can be
// taken directly. The quantile uses rational approximations in t = sqrt(-2 ln q) and, below
// p = 1e-16, Newton steps on log Phi.
#include "prob/normal.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "prob/polynomial.h"
#include "prob/special.h"

namespace {

using ld = long double;

constexpr ld kSqrtHalf = 0.70710678118654752440084436210484904L;   // 1/sqrt 2
constexpr ld kInvSqrtPi = 0.56418958354775628694807945156077259L;  // 1/sqrt pi
constexpr ld kInvSqrt2Pi = 0.39894228040143267793994605993438187L; // 1/sqrt(2 pi)
constexpr ld kExpUnderflowExtended = -708.3964185L;  // e^below this is under the smallest normal
// The tail quantile's Newton steps: at most 30 evaluations of the log tails, an answer taken
// only when the test is met at one of the first 29; otherwise the quantile is the fixed deep
// tail value.
constexpr int kTailEvaluations = 30;
constexpr int kTailAcceptedEvaluations = 29;

// factor P(v) / Q(v) in the form the error-function ranges share: with n the length of q, the
// numerator is p[n] v^n + p[0] v^(n-1) + ... + p[n-1] and the denominator v^n + q[0] v^(n-1) +
// ... + q[n-1], both by Horner's rule; the factor multiplies before the division.
template <size_t NP, size_t NQ>
ld scaled_ratio(ld factor, const ld (&p)[NP], const ld (&q)[NQ], ld v) {
    static_assert(NP == NQ + 1);
    ld num = p[NQ] * v;
    ld den = v;
    for (size_t i = 0; i + 1 < NQ; ++i) {
        num = (num + p[i]) * v;
        den = (den + q[i]) * v;
    }
    return factor * (num + p[NQ - 1]) / (den + q[NQ - 1]);
}

// Range 1, |x| <= 0.46875: erf(x) = x P(s) / Q(s), s = x^2.
ld erf_inner(ld x) {
    static constexpr ld a[5] = {3.16112374387056560e00L, 1.13864154151050156e02L, 3.77485237685302021e02L,
                                3.20937758913846947e03L, 1.85777706184603153e-1L};
    static constexpr ld b[4] = {2.36012909523441209e01L, 2.44024637934444173e02L, 1.28261652607737228e03L,
                                2.84423683343917062e03L};
    ld s = std::fabs(x) > 4.2e-16L ? x * x : 0.0L;
    return scaled_ratio(x, a, b, s);
}

// Outer range ratio R = z P(z) / Q(z), z = 1/y^2: erfc(y) = e^(-y^2)/y (1/sqrt(pi) - R), y > 4.
ld erfc_outer_ratio(ld z) {
    static constexpr ld p[6] = {3.05326634961232344e-1L, 3.60344899949804439e-1L, 1.25781726111229246e-1L,
                                1.60837851487422766e-2L, 6.58749161529837803e-4L, 1.63153871373020978e-2L};
    static constexpr ld q[5] = {2.56852019228982242e00L, 1.87295284992346725e00L, 5.27905102951428412e-1L,
                                6.05183413124413191e-2L, 2.33520497626869185e-3L};
    return scaled_ratio(z, p, q, z);
}

// erfc(y) for y > 0.46875: the middle range up to 4, the outer range beyond.
ld erfc_outer(ld y) {
    static constexpr ld c[9] = {5.64188496988670089e-1L, 8.88314979438837594e00L, 6.61191906371416295e01L,
                                2.98635138197400131e02L, 8.81952221241769090e02L, 1.71204761263407058e03L,
                                2.05107837782607147e03L, 1.23033935479799725e03L, 2.15311535474403846e-8L};
    static constexpr ld d[8] = {1.57449261107098347e01L, 1.17693950891312499e02L, 5.37181101862009858e02L,
                                1.62138957456669019e03L, 3.29079923573345963e03L, 4.36261909014324716e03L,
                                3.43936767414372164e03L, 1.23033935480374942e03L};
    if (y <= 4.0L) return scaled_ratio(rt_expl(-y * y), c, d, y);
    if (y > 1003.7843389117924L || -y * y < kExpUnderflowExtended) return 0.0L;
    return rt_expl(-y * y) / y * (kInvSqrtPi - erfc_outer_ratio(1.0L / (y * y)));
}

ld erf_l(ld x) {
    ld y = std::fabs(x);
    if (y <= 0.46875L) return erf_inner(x);
    ld r = 1.0L - erfc_outer(y);
    return x < 0 ? -r : r;
}

ld erfc_l(ld x) {
    ld y = std::fabs(x);
    if (y <= 0.46875L) return 1.0L - erf_inner(x);
    ld r = erfc_outer(y);
    return x < 0 ? 2.0L - r : r;
}

ld norm_cdf_l(ld x) {
    if (x > 0) return (1.0L + erf_l(x * kSqrtHalf)) / 2.0L;
    return erfc_l(-x * kSqrtHalf) / 2.0L;
}

// Newton steps on log Phi for p < 1e-16, from z0 = -sqrt(-2 log p).
double prb_norm_quantile_tail(double p) {
    ld target = rt_safe_logl(p);
    ld z = -std::sqrt(-2.0L * target);
    for (int evaluation = 1; evaluation <= kTailEvaluations; ++evaluation) {
        double log_lower, log_upper, log_density;
        if (prb_norm_log_tails(static_cast<double>(z), &log_lower, &log_upper, &log_density) != kPrbOk) break;
        ld diff = log_lower - target;
        ld z_new = z - rt_expl(static_cast<ld>(log_lower) - log_density) * diff;
        if (std::fabs(diff) < 1e-12L * std::fabs(target) && evaluation <= kTailAcceptedEvaluations) {
            return static_cast<double>(z_new);
        }
        z = z_new;
    }
    return -std::sqrt(-2.0 * rt_safe_log(2.225073858507202e-306));
}

// Continued fraction w / (1 + w^2 / (1 + 2 w^2 / (1 + ...))), w = 1/x, by its convergents:
// status 0 when two successive ones agree to 5.55e-16 within 100 steps, else 1 (the last
// convergent is stored all the same).
int32_t prb_mills_cf(double x, double* out) {
    ld w = 1.0L / x;
    ld w2 = w * w;
    ld a_prev = 0.0L, b_prev = 1.0L;  // A_(n-2), B_(n-2)
    ld a_cur = w, b_cur = 1.0L;        // A_(n-1), B_(n-1)
    ld k_cur = w;
    for (int n = 1; n <= 100; ++n) {
        ld a_next = a_cur + n * w2 * a_prev;
        ld b_next = b_cur + n * w2 * b_prev;
        a_prev = a_cur;
        b_prev = b_cur;
        a_cur = a_next;
        b_cur = b_next;
        ld k_next = a_cur / b_cur;
        bool settled = std::fabs(k_next - k_cur) <= 5.551115123125785e-16L * k_next;
        k_cur = k_next;
        if (settled) {
            *out = static_cast<double>(k_cur);
            return kPrbOk;
        }
    }
    *out = static_cast<double>(k_cur);
    return kPrbFailed;
}

}  // namespace

double prb_erf(double x) {
    if (std::isnan(x)) return rt_module_missing();
    return static_cast<double>(erf_l(x));
}

double prb_erfc(double x) {
    if (std::isnan(x)) return rt_module_missing();
    return static_cast<double>(erfc_l(x));
}

double prb_norm_cdf(double x) {
    if (std::isnan(x)) return rt_module_missing();
    return static_cast<double>(norm_cdf_l(x));
}

int32_t prb_norm_log_tails(double z, double* log_lower, double* log_upper, double* log_density) {
    if (std::isnan(z)) {
        *log_lower = *log_upper = *log_density = rt_module_missing();
        return kPrbFailed;
    }
    ld density = -static_cast<ld>(z) * z / 2.0L - kLnSqrt2Pi;
    *log_density = static_cast<double>(density);
    ld y = std::fabs(z);
    ld tail;
    if (y >= 5.0L) {
        double mills;
        if (prb_mills_ratio(static_cast<double>(y), &mills) != kPrbOk) return kPrbFailed;
        tail = rt_safe_logl(mills) + density;
    } else {
        tail = rt_safe_logl(erfc_l(y * kSqrtHalf) * 0.5L);
    }
    double other = prb_log1p(static_cast<double>(-rt_expl(tail)));
    if (z > 0) {
        *log_upper = static_cast<double>(tail);
        *log_lower = other;
    } else {
        *log_lower = static_cast<double>(tail);
        *log_upper = other;
    }
    return kPrbOk;
}

double prb_norm_quantile(double p) {
    if (!(p >= 0.0 && p <= 1.0)) return rt_module_missing();
    if (p == 0.0) return -37.64030867301701;
    if (p == 1.0) return 7.941345326170997;
    if (p < 1e-16) return prb_norm_quantile_tail(p);
    static constexpr ld a[8] = {1.4756646266356057L,  3.827787912267809L,   3.926527220876258L,
                                2.0524292014826053L,  0.5906175347671243L,  0.09433047102597236L,
                                0.007748014532123519L, 0.00023850990628812184L};
    static constexpr ld b[8] = {1.0L,                  2.757985744718407L,  3.0193046324086072L,
                                1.6853868285749263L,   0.5155497927835685L, 0.08675117268832777L,
                                0.007472090148248392L, 0.00023846672191006805L};
    static constexpr ld n[9] = {1.3896718225467155e-05L, 0.0009933095513250212L, 0.021322238814693088L,
                                0.1971184884114817L,     0.9208235553699621L,    2.302486886454419L,
                                2.9349133839409465L,     1.4756630668977935L,    2.2366406817573622e-07L};
    static constexpr ld d[8] = {1.389640654034189e-05L, 0.000977052221781334L, 0.020255719894916695L,
                                0.1775558927085442L,    0.7785719242838022L,   1.8195065884540687L,
                                2.152916059924272L,     1.0L};
    ld q = p < 0.5 ? p : 1.0L - p;
    ld t = std::sqrt(-2.0L * rt_safe_logl(q)) - 1.1774100225154746910115693264596996L;
    ld z;
    if (q > 0.01L) {
        z = t * prb_horner(a, t) / prb_horner(b, t);
    } else {
        ld u = 1.0L / t;
        z = t * prb_horner(n, u) / prb_horner(d, u);
    }
    return static_cast<double>(p > 0.5 ? z : -z);
}

int32_t prb_mills_ratio(double x, double* out) {
    if (std::isnan(x)) {
        *out = rt_module_missing();
        return kPrbFailed;
    }
    if (x >= 5.0) return prb_mills_cf(x, out);
    ld factor = rt_expl(static_cast<ld>(x) * x / 2.0L + kLnSqrt2Pi);
    *out = static_cast<double>(x < -10.0 ? factor : factor * prb_norm_cdf(-x));
    return kPrbOk;
}

double prb_norm_interval(double a, double b, double c) {
    if (std::isnan(a) || std::isnan(b) || std::isnan(c)) return rt_module_missing();
    if (std::fabs(a - b) >= 0.0001) {
        if (a > 0 && b > 0) return static_cast<double>(norm_cdf_l(-static_cast<ld>(b)) - norm_cdf_l(-static_cast<ld>(a)));
        return static_cast<double>(norm_cdf_l(a) - norm_cdf_l(b));
    }
    // Taylor expansion of Phi(b + c) - Phi(b) about b to the fifth order.
    ld bl = b, cl = c, b2 = bl * bl;
    ld series = 1.0L - bl * cl / 2.0L + (b2 - 1.0L) * cl * cl / 6.0L + (3.0L * bl - b2 * bl) * cl * cl * cl / 24.0L +
                (b2 * b2 - 6.0L * b2 + 3.0L) * cl * cl * cl * cl / 120.0L;
    return static_cast<double>(kInvSqrt2Pi * rt_expl(-b2 / 2.0L) * cl * series);
}

double prb_invgauss_cdf(double x, double lambda) {
    if (std::isnan(x) || std::isnan(lambda) || !(lambda > 0.0)) return rt_module_missing();
    if (x <= 0.0) return 0.0;
    ld r = std::sqrt(static_cast<ld>(x));
    ld s = std::sqrt(static_cast<ld>(lambda));
    ld u = s * (r + 1.0L / r) * kSqrtHalf;
    ld gap = (x - 1.0L) / r;  // r - 1/r, with x - 1 exact: no cancellation near x = 1
    ld second;
    if (u > 4.0L) {
        // 0.5 e^(2 lambda) erfc(u) with the exponentials combined, so that neither overflows.
        // The exponent u^2 - 2 lambda is formed as lambda (r - 1/r)^2 / 2, never negative: as
        // a difference it cancels to noise (and below 0) for a large lambda near x = 1.
        ld e = lambda * gap * gap / 2.0L;
        second = e > -kExpUnderflowExtended ? 0.0L
                                    : 0.5L * rt_expl(-e) / u * (kInvSqrtPi - erfc_outer_ratio(1.0L / (u * u)));
    } else {
        second = 0.5L * rt_expl(2.0L * lambda) * erfc_l(u);
    }
    return static_cast<double>(norm_cdf_l(s * gap) + second);
}
