// Special functions in extended precision (see special.h).
//
// Log gamma reduces its argument into [1, 2] and uses a rational approximation there, or
// Stirling's series from 15 on. The Bessel function I chooses among its power series, a
// backward recurrence started from two log values, Debye's uniform expansion and the
// large-argument expansion by the size of the argument against the order.
#include "prob/special.h"

#include <array>
#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "prob/polynomial.h"

namespace {

using ld = long double;

constexpr ld kLnGammaOneHalf = -0.12078223763524522234551844578164721L;  // log Gamma(1.5)
constexpr double kTwoTo512 = 1.3407807929943e154;    // overflow guard of the recurrences
// The large-argument expansion of I is asymptotic: its k-th term is about k / (2x) times the
// one before, so the terms shrink only up to k near 2x (34 at the smallest x it is used for,
// 17). It is cut at kLargeArgumentTerms terms, and a sum not settled by then is flagged.
constexpr int kLargeArgumentTerms = 50;

// Stirling remainder R(x) = w (1/12 - w^2/360 + ...), six terms, Horner's rule in w^2.
ld stirling_rem(ld x) {
    constexpr ld c[6] = {0.08333333333333333L, -0.002777777777777778L, 0.0007936507936507937L,
                         -0.0005952380952380953L, 0.0008417508417508417L, -0.0019175269175269176L};
    ld w = 1.0L / x;
    return w * prb_horner(c, w * w);
}

// log Gamma(z) for z in [1, 2]: h P(h) / Q(h) about 2 (z >= 1.5) or about 1.
ld lgamma_unit(ld z, ld* h_out) {
    static constexpr ld p2[7] = {0.42278433509846713L, 0.9712118746069075L,   0.8058203645027399L,
                                 0.3098673634213962L,  0.05678875296955259L,  0.004410493669232917L,
                                 0.00009627912858833401L};
    static constexpr ld q2[7] = {1.0L,                  1.5344580849517535L,   0.8949255863507323L,
                                 0.24611091348667924L,  0.03194668377437606L,  0.0016767266689027731L,
                                 0.000021326962979603636L};
    static constexpr ld p1[7] = {-0.5772156649015329L, -0.8017986934675778L, 0.2079812846119617L,
                                 0.7494577256954738L,  0.36252537533106266L, 0.05692342633165193L,
                                 0.002126546376940967L};
    static constexpr ld q1[7] = {1.0L,                 2.8139668163177345L,  2.9550965510668346L,
                                 1.4276752135116328L,  0.31469269123782706L, 0.026724016735058816L,
                                 0.0005124543681927987L};
    if (z >= 1.5L) {
        ld h = z - 2.0L;
        *h_out = h;
        return h * prb_horner(p2, h) / prb_horner(q2, h);
    }
    ld h = z - 1.0L;
    *h_out = h;
    return h * prb_horner(p1, h) / prb_horner(q1, h);
}

ld lgamma_l(ld x) {
    if (x >= 15.0L) return (x - 0.5L) * rt_safe_logl(x) - x + kLnSqrt2Pi + stirling_rem(x);
    // Reduce to z in [1, 2] with d = Gamma(x) / Gamma(z).
    ld z = x;
    ld d = 1.0L;
    while (z < 1.0L) {
        d /= z;
        z += 1.0L;
    }
    while (z > 2.0L) {
        z -= 1.0L;
        d *= z;
    }
    if (std::fabs(x - (std::floor(x) + 0.5L)) < kEpsHalf) return rt_safe_logl(d) + kLnGammaOneHalf;
    ld h;
    ld g = lgamma_unit(z, &h);
    return rt_safe_logl(d) + g;
}

ld log1p_l(ld x) {
    if (std::fabs(x) > 0.03125L) return rt_safe_logl(1.0L + x);
    ld u = x / (1.0L + x / 2.0L);
    ld v = u * u;
    return u + u * v * (0.08333333333333427L - 0.0023812878804825234L * v) / (1.0L - 0.178575454351365L * v);
}

// ---- Bessel function I --------------------------------------------------------------------

// Debye's polynomials u_1 .. u_11 of the uniform expansion, coefficients of t^0 .. t^33, from
// u_(k+1)(t) = t^2 (1 - t^2) u_k'(t) / 2 + (1/8) integral_0^t (1 - 5 s^2) u_k(s) ds, u_0 = 1.
constexpr int kDebyeTerms = 11;
constexpr int kDebyeDegree = 3 * kDebyeTerms;
using DebyeTable = std::array<std::array<ld, kDebyeDegree + 1>, kDebyeTerms + 1>;

constexpr DebyeTable make_debye() {
    DebyeTable u{};
    u[0][0] = 1.0L;
    for (int k = 0; k < kDebyeTerms; ++k) {
        for (int j = 0; j + 3 <= kDebyeDegree; ++j) {
            ld c = u[k][j];
            u[k + 1][j + 1] += 0.5L * j * c + c / (8.0L * (j + 1));
            u[k + 1][j + 3] += -0.5L * j * c - 5.0L * c / (8.0L * (j + 3));
        }
    }
    return u;
}
constexpr DebyeTable kDebye = make_debye();

ld debye_poly(int k, ld t) { return prb_horner(kDebye[k].data(), static_cast<size_t>(3 * k + 1), t); }

// log I_v(x) by Debye's uniform expansion; all eleven terms are summed.
ld prb_bessel_i_debye(BesselIRequest* r, ld v) {
    r->work_order = static_cast<double>(v);
    ld x = r->x;
    ld z = x / v;
    ld s = std::sqrt(1.0L + z * z);
    ld t = 1.0L / s;
    ld eta = s + rt_safe_logl(z / (1.0L + s));
    ld sum = 0.0L;
    ld vk = 1.0L;
    for (int k = 1; k <= kDebyeTerms; ++k) {
        vk *= v;
        sum += debye_poly(k, t) / vk;
    }
    return log1p_l(sum) + v * eta - 0.5L * rt_safe_logl(2.0L * 3.14159265358979323846264338327950288L * v * s);
}

// log I_v(x) by its power series (x/2)^v / Gamma(v + 1) * (1 + t_1 + t_2 + ...).
ld prb_bessel_i_series(BesselIRequest* r, ld v) {
    r->work_order = static_cast<double>(v);
    ld half_x = r->half_x;
    ld b;
    if (v < 15.0L) {
        b = v * rt_safe_logl(half_x) - lgamma_l(v + 1.0L);
    } else {
        b = (v + 0.5L) * (rt_safe_logl(half_x / (v + 1.0L)) + 1.0L) - kLnSqrt2Pi -
            0.5L * (rt_safe_logl(half_x) - 1.0L) - stirling_rem(v + 1.0L);
    }
    constexpr ld kExtendedEpsilon = 1.110223024625157e-17L;
    ld sum = 0.0L;
    if (1.0L > kExtendedEpsilon * std::fabs(b)) {
        ld term = 1.0L;
        int added = 0;
        for (int k = 1; k <= 100; ++k) {
            term *= r->quarter_x_sq / (k * (v + k));
            sum += term;
            added = k;
            if (!(std::fabs(term) > kExtendedEpsilon * (std::fabs(b) + sum))) break;
        }
        if (added >= 99) r->status = 1;
    }
    return b + log1p_l(sum);
}

// log(e^-x I_nu(x)) by the large-argument expansion; sets `scaled`.
ld prb_bessel_i_large(BesselIRequest* r) {
    ld x = r->x;
    ld m = 4.0L * static_cast<ld>(r->order) * r->order;
    ld a = -(m - 1.0L) / (8.0L * x);
    ld sum = 1.0L + a;
    int k = 1;
    while (!(std::fabs(a) <= 1e-12L * std::fabs(sum)) && k < kLargeArgumentTerms) {
        ++k;
        ld odd = 2.0L * k - 1.0L;
        a *= -(m - odd * odd) / (8.0L * x * k);
        sum += a;
    }
    if (k >= kLargeArgumentTerms) r->status = 1;
    r->scaled = 1;
    return rt_safe_logl(sum) - kLnSqrt2Pi - 0.5L * rt_safe_logl(x);
}

// log I_nu(x) by the backward recurrence I_(v-1) = I_(v+1) + (2v/x) I_v from two start orders.
ld prb_bessel_i_recur(BesselIRequest* r) {
    ld frac = r->order_frac;
    ld x = r->x;
    int g;
    if (x > 12.0L) {
        g = 35;
        r->start_upper = static_cast<double>(prb_bessel_i_debye(r, 36.0L + frac));
        r->start_lower = static_cast<double>(prb_bessel_i_debye(r, 35.0L + frac));
    } else {
        g = static_cast<int>(std::ceil(r->quarter_x_sq + 1.0));
        r->start_upper = static_cast<double>(prb_bessel_i_series(r, g + 1.0L + frac));
        r->start_lower = static_cast<double>(prb_bessel_i_series(r, g + frac));
    }
    r->start_index = g;
    ld offset = r->start_upper > r->start_lower ? r->start_upper : r->start_lower;
    ld above = rt_expl(r->start_upper - offset);  // I at frac + i + 1
    ld value = rt_expl(r->start_lower - offset);  // I at frac + i
    for (int i = g; i >= r->order_int + 1; --i) {
        ld next = above + (2.0L * (frac + i) / x) * value;
        above = value;
        value = next;
        if (value > kTwoTo512) {
            int32_t e;
            value = rt_frexp(static_cast<double>(value), &e);
            above = rt_ldexp(static_cast<double>(above), -e);
            offset += e * kLn2;
        }
    }
    return rt_safe_logl(value) + offset;
}

}  // namespace

double prb_stirling_rem(double x) { return static_cast<double>(stirling_rem(x)); }

double prb_lgamma(double x) {
    if (std::isnan(x)) return rt_module_missing();
    if (x <= kSmallestNormal) return kPrbLgammaDomain;
    if (std::fabs(x - 1.0) < kEpsHalf || std::fabs(x - 2.0) < kEpsHalf) return 0.0;
    if (std::isinf(x)) return x;
    return static_cast<double>(lgamma_l(x));
}

double prb_lbeta(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return rt_module_missing();
    if (a <= 0.0 || b <= 0.0) return kPrbLbetaDomain;
    // Every intermediate is rounded to double.
    double p = a < b ? a : b;
    double q = a < b ? b : a;
    if (q < 15.0) return prb_lgamma(p) + prb_lgamma(q) - prb_lgamma(p + q);
    double s = p + q;
    double corr = prb_stirling_rem(q) - prb_stirling_rem(s);
    double lq = rt_safe_log(q);
    return prb_lgamma(p) + p + (s - 0.5) * prb_log1p(-p / s) - p * lq + corr;
}

double prb_log1p(double x) {
    if (std::isnan(x)) return rt_module_missing();
    return static_cast<double>(log1p_l(x));
}

long double prb_log1p_ext(long double x) { return log1p_l(x); }

double prb_log_sum_exp(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return rt_module_missing();
    if (a > b) return static_cast<double>(a + log1p_l(rt_expl(static_cast<ld>(b) - a)));
    if (a == b) return static_cast<double>(a + kLn2);
    return static_cast<double>(b + log1p_l(rt_expl(static_cast<ld>(a) - b)));
}

int32_t prb_mv_lgamma(double a, int32_t p, double* out) {
    *out = rt_module_missing();
    if (p <= 0) return kPrbFailed;
    ld y = a - (p - 1) / 2.0L;
    if (!(y > 0.0L)) return kPrbFailed;
    ld total = 0.25L * p * (p - 1.0L) * kLnPi;
    double g0 = prb_lgamma(static_cast<double>(y));
    if (g0 == kPrbLgammaDomain) return kPrbFailed;
    ld terms[2] = {g0, 0.0L};
    if (p > 1) {
        double g1 = prb_lgamma(static_cast<double>(y + 0.5L));
        if (g1 == kPrbLgammaDomain) return kPrbFailed;
        terms[1] = g1;
    }
    // log Gamma(z + 1) = log Gamma(z) + log z carries the two start terms upward in steps of 1.
    for (int j = 0; j < p; ++j) {
        ld& term = terms[j % 2];
        if (j >= 2) term += rt_safe_logl(y + (j - 2) / 2.0L);
        total += term;
    }
    *out = static_cast<double>(total);
    return kPrbOk;
}

int32_t prb_mv_lbeta(double a, double b, int32_t p, double* out) {
    double half = (p - 1) / 2.0;
    if (!(a > half) || !(b > half) || p < 1) return kPrbFailed;
    if (p == 1) {
        *out = prb_lbeta(a, b);
        return kPrbOk;
    }
    double ga, gb, gab;
    if (prb_mv_lgamma(a, p, &ga) != kPrbOk || prb_mv_lgamma(b, p, &gb) != kPrbOk || prb_mv_lgamma(a + b, p, &gab) != kPrbOk)
        return kPrbFailed;
    *out = ga + gb - gab;
    return kPrbOk;
}

int32_t prb_bessel_i(BesselIRequest* r) {
    r->half_x = r->x / 2.0;
    r->quarter_x_sq = r->half_x * r->half_x;
    r->scaled = 0;
    r->status = 0;
    const double x = r->x;
    const double nu = r->order;
    if (std::isnan(x) || std::isnan(nu)) {
        r->result = rt_module_missing();
        r->status = 1;
        return kPrbFailed;
    }
    if (nu < 0.0 || x < 0.0) {
        r->result = -1.7976931348623157e308;
        r->status = 1;
        return kPrbFailed;
    }
    ld log_value;
    if (x == 0.0) {
        log_value = nu == 0.0 ? 0.0L : -kTwoTo512;
    } else {
        // The integer part matters only to the recurrence (nu <= 35); a huge order keeps the
        // largest integer.
        r->order_int = nu < INT32_MAX ? static_cast<int32_t>(nu) : INT32_MAX;
        r->order_frac = nu - std::floor(nu);
        r->two_over_x = 2.0 / x;
        double f = 1.348 * std::sqrt(x);
        bool moderate = x < 17.0 || nu >= f;
        if (x < 2.0 || r->quarter_x_sq < nu + 1.0) {
            log_value = prb_bessel_i_series(r, nu);
        } else if (moderate && nu <= 35.0) {
            log_value = prb_bessel_i_recur(r);
        } else if (moderate) {
            log_value = prb_bessel_i_debye(r, nu);
        } else {
            log_value = prb_bessel_i_large(r);
        }
    }
    if (r->scaled == 1 && r->form != 1) log_value += x;
    if (r->scaled == 0 && r->form == 1) log_value -= x;
    if (r->form == 2) {
        r->result = static_cast<double>(log_value);
    } else if (log_value >= kLogMaxDouble) {
        r->result = static_cast<double>(log_value);
        r->status = 1;
    } else {
        r->result = static_cast<double>(rt_expl(log_value));
    }
    return r->status;
}
