// The noncentral chi-square distribution (see noncentral_chisq.h).
//
// The series: with y = x/2, a = k/2, m = lambda/2, the Poisson weights pi_j = e^-m m^j / j!
// and the gamma terms D_i = y^(a+i) e^-y / Gamma(a + i + 1), for which
// P(a + i, y) - P(a + i + 1, y) = D_i, the distribution function is
// F = P(a + j0, y) + S with S = sum_(j != j0) pi_j (P(a + j, y) - P(a + j0, y)): downward terms
// pi_j (D_j + ... + D_(j0-1)) are added, upward terms pi_j (D_j0 + ... + D_(j-1)) subtracted,
// one of each per round, from a start index j0 near the largest term.
#include "prob/noncentral_chisq.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "prob/gamma.h"
#include "prob/log_secant.h"
#include "prob/normal.h"
#include "prob/quadrature.h"
#include "prob/special.h"

namespace {

using ld = long double;

constexpr ld kSmallestTerm = -708.3964185L;    // log of the smallest usable starting term
constexpr ld kRescale = 1.3407807929943e154L;  // a gamma term above it rescales the sums
constexpr int kMaxTerms = 999;
constexpr double kMixTolerance = 1.110223024625157e-16;
constexpr double kCdfTolerance = 5.551115123125785e-16;
constexpr double kSeriesLimit = 500;  // above this noncentrality only the quadrature
constexpr double kLogZero = -1.7976931348623157e308;  // the engines' log of 0
// The fewest degrees of freedom the engine takes: the CDF accepts k = kSmallestDf itself, the
// quantile only above it. Below, the Bessel order k/2 - 1 of the density is within 5e-9 of -1.
constexpr double kSmallestDf = 1e-8;

// The start index j0 of the series, or false when it exceeds kPrbLargestParameter.
bool start_index(double x, double k, double lambda, int32_t* j0) {
    if (lambda == 0) {
        *j0 = 0;
        return true;
    }
    const ld m = lambda / 2.0L, a = k / 2.0L;
    const ld u = m / (a + m);
    const ld v = (u + 1) * 0.11111111111L / (a + m);
    const ld w = std::pow(x / 2.0L / (a + m), 0.333333L);
    const ld big_a = std::fmax(1.0L, -1.2L * u * (w - 1 + v) / std::sqrt(v));
    const ld j = std::trunc(m / (1 + big_a * 0.5L / std::sqrt(m)));
    if (j > kPrbLargestParameter) return false;
    *j0 = static_cast<int32_t>(j);
    return true;
}

ld log_poisson(int32_t j, ld m) { return j * rt_safe_logl(m) - m - prb_lgamma(j + 1.0); }

// The sum S outwards from j0, its gamma terms carried as D_i e^-n. The sums and newest terms
// are brought down by e^-g (g added to n) whenever a newest gamma term passes 2^512.
struct PoissonSeries {
    ld sum = 0;  // S e^-n
    ld n = 0;    // the natural-log scale of the gamma terms
};

// 0, or -1 when more than 999 terms were needed.
int32_t poisson_series(ld y, ld a, ld m, int32_t j0, ld log_pi, ld log_gamma_term, ld tolerance, PoissonSeries* out) {
    const ld pi0 = rt_expl(log_pi), d0 = rt_expl(log_gamma_term - out->n);
    ld pi_down = pi0, d_down = d0, gamma_down = 0, sum_down = 0;
    ld pi_up = pi0, d_up = d0, gamma_up = 0, sum_up = 0;
    int32_t j_down = j0, j_up = j0;
    int count = 1;
    for (;;) {
        ld down = 0;
        if (j_down > 0) {
            pi_down *= j_down / m;
            d_down *= (a + j_down) / y;
            --j_down;
            gamma_down += d_down;
            down = pi_down * gamma_down;
            sum_down += down;
            ++count;
        }
        gamma_up += d_up;
        pi_up *= m / (j_up + 1.0L);
        ++j_up;
        const ld up = pi_up * gamma_up;
        sum_up += up;
        ++count;
        d_up *= y / (a + j_up);
        if (d_down > kRescale || d_up > kRescale) {
            const ld g = rt_safe_logl(std::fmax(gamma_down, gamma_up));
            const ld f = rt_expl(-g);
            gamma_down *= f;
            gamma_up *= f;
            d_down *= f;
            d_up *= f;
            sum_down *= f;
            sum_up *= f;
            out->n += g;
        }
        out->sum = sum_down - sum_up;
        if (count > kMaxTerms) return kPrbNotConverged;
        if (down + up < tolerance * std::fabs(out->sum)) return kPrbOk;
    }
}

// log(e^t + sign e^u) for a sum known to be positive.
ld log_add(ld t, ld u, int sign) {
    if (t > u) return t + prb_log1p_ext(sign * rt_expl(u - t));
    return u + rt_safe_logl(rt_expl(t - u) + sign);
}

// log(1 - e^t), with log1p(-1) standing as -1.3407807929943e154.
double log_complement(ld t) {
    const ld e = rt_expl(t);
    if (e == 1) return -1.3407807929943e154;
    return static_cast<double>(prb_log1p_ext(-e));
}

// ---- central chi-square through the gamma engine --------------------------------------------

int32_t prb_chisq_cdf_engine(NcChisqEngine* e) {
    GammaEngine g{};
    g.mode = 3;
    g.x = e->x / 2;
    g.shape = e->df / 2;
    g.tolerance = e->tolerance;
    if (prb_gamma_engine(&g) != kPrbOk) return kPrbFailed;
    e->log_lower = g.log_lower;
    e->log_upper = g.log_upper;
    e->log_density = static_cast<double>(g.log_density - kLn2);
    return kPrbOk;
}

// The Wilson-Hilferty start (in chi-square units: twice the gamma start a v^3).
double prb_chisq_start(double p, double k) {
    const ld a = k / 2.0L;
    const ld q = p < 0.5 ? p : 1 - static_cast<ld>(p);
    const ld t = std::sqrt(-2 * rt_safe_logl(q));
    ld z = t - (2.30753L + 0.27061L * t) / (1 + 0.99229L * t + 0.04481L * t * t);
    if (p < 0.5) z = -z;
    const ld v = 1 - 1 / (9 * a) + z / std::sqrt(9 * a);
    ld y = a * v * v * v;
    if (!(y > 0)) y = rt_expl((rt_safe_logl(a * p) + prb_lgamma(static_cast<double>(a))) / a);
    if (!(y > 0)) y = a;
    return static_cast<double>(2 * y);
}

// The central quantile of e->p with e->df degrees of freedom into e->x.
int32_t prb_chisq_quantile_engine(NcChisqEngine* e) {
    if (!(e->p > 0 && e->p < 1) || !(e->df > 0)) return kPrbFailed;
    const LogSecantSearch search{e->p, 1.5, 0.7, e->x_floor, false};
    return prb_log_secant(search, prb_chisq_start(e->p, e->df), [e](double at, double* lower, double* upper) {
        e->x = at;
        if (prb_chisq_cdf_engine(e) != kPrbOk) return false;
        *lower = e->log_lower;
        *upper = e->log_upper;
        return true;
    });
}

// ---- the noncentral CDF ---------------------------------------------------------------------------

int32_t prb_ncchisq_series(NcChisqEngine* e) {
    const ld y = e->x / 2.0L, a = e->df / 2.0L, m = e->nc / 2.0L;
    int32_t j0;
    if (!start_index(e->x, e->df, e->nc, &j0)) return kPrbFailed;
    GammaEngine g{};
    g.mode = 3;
    g.x = static_cast<double>(y);
    g.shape = static_cast<double>(a + j0);
    g.tolerance = e->tolerance;
    if (prb_gamma_engine(&g) != kPrbOk) return kPrbFailed;
    if (e->nc == 0) {
        e->log_lower = g.log_lower;
        e->log_upper = g.log_upper;
        e->log_density = static_cast<double>(g.log_density - kLn2);
        return kPrbOk;
    }
    const ld log_gamma_term = g.log_density + rt_safe_logl(y / (a + j0));
    const ld log_pi = log_poisson(j0, m);
    PoissonSeries series;
    series.n = std::trunc(log_gamma_term);
    if (log_gamma_term - series.n + log_pi <= kSmallestTerm) return kPrbFailed;
    if (poisson_series(y, a, m, j0, log_pi, log_gamma_term, e->tolerance, &series) != kPrbOk) return kPrbFailed;
    if (series.sum == 0) {
        e->log_lower = g.log_lower;
        e->log_upper = g.log_upper;
        return kPrbOk;
    }
    const ld log_s = rt_safe_logl(std::fabs(series.sum)) + series.n;
    const int sign = series.sum > 0 ? 1 : -1;
    e->log_lower = static_cast<double>(log_add(g.log_lower, log_s, sign));
    e->log_upper = static_cast<double>(log_add(g.log_upper, log_s, -sign));
    return kPrbOk;
}

// The density e^(log f + ln 2) scaled by e^-scale_req, the scale raised past the exponent.
int32_t prb_ncchisq_integrand(double t, void* user, double* value) {
    auto* e = static_cast<NcChisqEngine*>(user);
    QuadBlock* block = e->quad;
    block->strict = 0;
    double log_f;
    if (prb_ncchisq_log_density(t, e->df, e->nc, &log_f) != kPrbOk) return kPrbFailed;
    const ld exponent = log_f + kLn2;
    if (exponent > block->scale_req) {
        if (!(std::fabs(exponent) <= 2147483646.0L)) return kPrbFailed;
        block->scale_req = static_cast<int32_t>(exponent) + 1;
    }
    *value = static_cast<double>(0.5L * rt_expl(exponent - block->scale_req));
    return kPrbOk;
}

int32_t prb_ncchisq_quad(NcChisqEngine* e) {
    QuadBlock block{};
    num_log_scaled(&block, e, prb_ncchisq_integrand);
    e->quad = &block;
    e->bessel_order = (e->df - 2) / 2;
    e->half_order = e->bessel_order / 2;
    e->sqrt_nc = std::sqrt(e->nc);
    if (e->lower_side) {
        block.kind = 3;
        block.lo = 0;
        block.hi = e->x;
        block.centre = 0.999 * e->x;
    } else {
        block.kind = 2;
        block.lo = e->x;
        block.centre = std::fmax(e->nc, e->x + 1);
    }
    block.h0 = 1;
    block.tol = e->tolerance;
    block.max_halvings = 10;
    block.test = 1;
    block.strict = 1;
    double integral;
    const int32_t status = num_trapezoid(&block, &integral);
    e->quad = nullptr;
    if (status != kPrbOk) return kPrbFailed;
    const ld tail = rt_safe_logl(integral) + block.scale_req;
    const double other = log_complement(tail);
    e->log_lower = e->lower_side ? static_cast<double>(tail) : other;
    e->log_upper = e->lower_side ? other : static_cast<double>(tail);
    return kPrbOk;
}

int32_t prb_ncchisq_cdf_mode(NcChisqEngine* e) {
    const double x = e->x, k = e->df, lambda = e->nc;
    if (!(x > 0 && k >= kSmallestDf && lambda >= 0)) return kPrbFailed;
    if (e->tolerance < kCdfTolerance) e->tolerance = kCdfTolerance;
    if (lambda == 0) return prb_chisq_cdf_engine(e);
    if (std::isinf(x) && std::isfinite(lambda)) {  // the whole mass lies below
        e->log_lower = 0;
        e->log_upper = kLogZero;
        return kPrbOk;
    }
    const ld h = k + lambda;
    const ld l = (lambda / h + 1) * 0.2222222222222222L / h;
    e->lower_side = (std::sqrt(x / h) - 1 + l) / std::sqrt(l) <= -2 ? 1 : 0;
    if (lambda <= kSeriesLimit && prb_ncchisq_series(e) == kPrbOk) return kPrbOk;
    return prb_ncchisq_quad(e);
}

// ---- the quantile -----------------------------------------------------------------------------

// Patnaik's start: c times the central quantile with (k + lambda)/c degrees of freedom,
// c = 1 + lambda/(k + lambda).
double prb_ncchisq_start(NcChisqEngine* e) {
    e->grow = 1.5;
    e->shrink = 0.7;
    const double c = 1 + e->nc / (e->df + e->nc);
    NcChisqEngine central{};
    central.p = e->p;
    central.df = (e->df + e->nc) / c;
    central.tolerance = e->tolerance;
    central.x_floor = e->x_floor;
    if (prb_chisq_quantile_engine(&central) == kPrbOk) return c * central.x;
    return std::fabs(1 - 0.222222222222222 * c + prb_norm_quantile(e->p) * std::sqrt(2 * c));
}

int32_t prb_ncchisq_quantile_mode(NcChisqEngine* e) {
    const double k = e->df, lambda = e->nc, p = e->p;
    if (!(k > kSmallestDf && k <= kPrbLargestParameter) || !(lambda >= 0) || !(p > 0 && p <= kRtTopProbability)) return kPrbFailed;
    const double start = prb_ncchisq_start(e);
    const LogSecantSearch search{p, e->grow, e->shrink, e->x_floor, true};
    return prb_log_secant(search, start, [e](double at, double* lower, double* upper) {
        e->x = at;
        if (prb_ncchisq_cdf_mode(e) != kPrbOk) return false;
        *lower = e->log_lower;
        *upper = e->log_upper;
        return true;
    });
}

}  // namespace

int32_t prb_ncchisq_mix(double x, double k, double lambda, double* lower, double* upper) {
    *lower = *upper = rt_module_missing();
    if (!(x >= 0) || !(k > 0) || !(lambda >= 0)) return kPrbFailed;
    if (x == 0 || (std::isinf(x) && std::isfinite(lambda))) {  // no mass below 0, all below inf
        *lower = x == 0 ? 0 : 1;
        *upper = 1 - *lower;
        return kPrbOk;
    }
    int32_t j0;
    if (!start_index(x, k, lambda, &j0)) return kPrbFailed;
    const ld y = x / 2.0L, a = k / 2.0L, m = lambda / 2.0L;
    double p0, q0, density;
    if (prb_incgamma(x / 2, static_cast<double>(a + j0), &p0, &q0, &density) != kPrbOk) return kPrbFailed;
    if (lambda == 0) {
        *lower = p0;
        *upper = q0;
        return kPrbOk;
    }
    ld log_gamma_term;
    if (a + j0 > 15) {
        const ld c = a + j0 + 1;
        log_gamma_term = (c - 0.5L) * rt_safe_logl(y / c) - kLnSqrt2Pi - y + c - 0.5L * rt_safe_logl(y) -
                prb_stirling_rem(static_cast<double>(c));
    } else {
        log_gamma_term = (a + j0) * rt_safe_logl(y) - y - prb_lgamma(static_cast<double>(a + j0 + 1));
    }
    const ld log_pi = log_poisson(j0, m);
    if (log_gamma_term + log_pi <= kSmallestTerm) return kPrbFailed;
    PoissonSeries series;
    if (poisson_series(y, a, m, j0, log_pi, log_gamma_term, kMixTolerance, &series) != kPrbOk) return kPrbNotConverged;
    const ld f = p0 + series.sum * rt_expl(series.n);
    *lower = static_cast<double>(f < 0 ? 0 : (f > 1 ? 1 : f));
    *upper = 1 - *lower;
    return kPrbOk;
}

int32_t prb_bessel_i_any(BesselIRequest* r) {
    const double nu = r->order;
    if (!(nu > -1 && nu < 0)) return prb_bessel_i(r);
    // I_nu = I_(nu+2) + (2 (nu + 1) / x) I_(nu+1), in the caller's form.
    BesselIRequest one{}, two{};
    one.x = two.x = r->x;
    one.order = nu + 1;
    two.order = nu + 2;
    one.form = two.form = r->form;
    const int32_t status = prb_bessel_i(&one) | prb_bessel_i(&two);
    const ld factor = 2 * (nu + 1) / static_cast<ld>(r->x);
    if (r->form == 2) {
        r->result = static_cast<double>(log_add(two.result, rt_safe_logl(factor) + one.result, 1));
    } else {
        r->result = static_cast<double>(two.result + factor * one.result);
    }
    r->status = status != kPrbOk ? kPrbFailed : kPrbOk;
    return r->status;
}

int32_t prb_ncchisq_log_density(double x, double k, double lambda, double* out) {
    if (!(x > 0) || !(k > 0) || !(lambda >= 0)) {
        *out = rt_module_missing();
        return kPrbFailed;
    }
    if (lambda == 0) {
        const int32_t status = prb_gamma_log_density(x / 2, k / 2, out);
        *out = static_cast<double>(*out - kLn2);
        return status;
    }
    const ld nu = k / 2.0L - 1;
    const ld root = std::sqrt(static_cast<ld>(lambda) * x);
    BesselIRequest bessel{};
    bessel.x = static_cast<double>(root);
    bessel.order = static_cast<double>(nu);
    bessel.form = 2;
    const int32_t status = prb_bessel_i_any(&bessel);
    const ld gap = std::sqrt(static_cast<ld>(lambda)) - std::sqrt(static_cast<ld>(x));
    *out = static_cast<double>(nu / 2 * rt_safe_logl(x / static_cast<ld>(lambda)) - gap * gap / 2 - kLn2 +
                               bessel.result - root);
    return status;
}

int32_t prb_ncchisq_engine(NcChisqEngine* e) {
    if (e->mode < 1 || e->mode > 7) return kPrbFailed;
    if (e->tolerance < 8.881784197001256e-16) e->tolerance = 8.881784197001256e-16;
    const double floor = 2.225073858507202e-308 / e->tolerance;
    if (e->x_floor < floor) e->x_floor = floor;
    if (e->mode & 4) return prb_ncchisq_quantile_mode(e);
    if ((e->mode & 1) && prb_ncchisq_cdf_mode(e) != kPrbOk) return kPrbFailed;
    if (e->mode & 2) return prb_ncchisq_log_density(e->x, e->df, e->nc, &e->log_density) != kPrbOk ? kPrbFailed : kPrbOk;
    return kPrbOk;
}

int32_t prb_chisq_quantile_via_nc_engine(double p, double k, double* out) {
    if (!(p >= 0 && p < 1) || !(k > 0)) return kPrbFailed;
    if (p == 0) {
        *out = 0;
        return kPrbOk;
    }
    NcChisqEngine e{};
    e.mode = 4;
    e.p = p;
    e.df = k;
    if (prb_ncchisq_engine(&e) != kPrbOk) return kPrbFailed;
    *out = e.x;
    return kPrbOk;
}
