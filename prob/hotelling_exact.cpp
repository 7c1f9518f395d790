// The exact distribution of the Hotelling-Lawley trace (see hotelling_exact.h).
//
// The ODE system: with b0 = s m / 2 and, for i = 1..s,
// A_0 = (s m - 2)/2, A_i = (2 i^2 + (s - 2i) m - 2 - n' i - i - s i)/2,
// B_0 = (m + n')/2, B_i = (m + n' - i)(i + 1)/2, D_i = -(s - i + 1)(m + 1 - i)/2 and
// K = sum_(i<s) [log Gamma((n' + m - i)/2) - log Gamma((n' - i)/2)] - log Gamma(b0),
// the density of U is e^K u^(b0 - 1) y_0(u), y an (s + 1)-vector with y(0) = (1, 0, ..., 0)
// solving (i + u) y_i' = A_i y_i + D_i y_(i-1) + B_i y_(i+1) once the factor is taken in. The
// first step expands y about 0; from its end on the integrator carries
// z = e^K u^(b0 - 1) y, whose first component is the density.
//
// The CDF does not try the expansion first: the integration answers every T, and the
// expansion's CDF stays available on its own (prb_hltrace_asym_cdf).
#include "prob/hotelling_exact.h"

#include <algorithm>
#include <cmath>

#include "host/rt_math.h"
#include "matrix/vector_kernels.h"
#include "prob/gamma.h"
#include "prob/special.h"

namespace {

constexpr double kHotellingCdfCap = 0.99999;
constexpr double kHotellingHMax = 0.8;
constexpr double kAlphaLow = 9.99999999995449e-06;
constexpr double kAcceptedLevel = 0.85;
constexpr double kSolveTolerance = 1e-10;
constexpr int kSolveSteps = 20;
constexpr double kLargeErrorDf = 100;

ExactHlTrace* owner(OdeContext* ode) { return static_cast<ExactHlTrace*>(ode->owner); }

bool is_whole(double x) { return std::floor(x) == x; }

// q times the expansion of the quantile of T at the chi-square point x (pq degrees of freedom).
long double hl_expansion(double p_, double q_, double v_, long double x) {
    const long double p = p_, q = q_, v = v_;
    const long double f = p * q;
    const long double f2 = f + 2, f4 = (f + 4) * f2 * f2, f6 = (f + 6) * f4, f8 = (f + 8) * f6 * f2,
                      f10 = (f + 10) * f8;
    const long double r = (p - 1) * (p + 2) * (q - 1) * (q + 2);
    const long double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x, x6 = x5 * x;
    const long double p2 = p * p, p3 = p2 * p, p4 = p3 * p, p5 = p4 * p;
    const long double q2 = q * q, q3 = q2 * q, q4 = q3 * q, q5 = q4 * q;
    const long double a1 = (p + q + 1) * x2 / f2 + (p + 1 - q) * x;
    const long double a2 = (4 * p3 * q + 2 * p2 * (3 * q2 + 3 * q + 10) + 2 * p * (2 * q3 + 3 * q2 + 17 * q + 18) +
                            4 * (5 * q2 + 9 * q + 2)) *
                               x3 / f4 +
                           (13 * p2 + 24 * p + 7 - 11 * q2) * x2 / f2 +
                           (7 * p2 + 7 * q2 - 12 * p * (q - 1) - 12 * q + 1) * x + 6 * r * x4 / f6;
    const long double g1 = 23 * p3 - (19 * q - 59) * p2 - (13 * q2 + 36 * q - 29) * p + 17 * q3 - 13 * q2 - 13 * q - 7;
    const long double g2 = 3 * p3 - 7 * p2 * (q - 1) + (7 * q2 - 12 * q + 1) * p - 3 * q3 + 7 * q2 - q - 3;
    const long double g3 = p2 * q + (q2 + 7 * q - 28) * p - 28 * q - 16;
    const long double g4 = p2 * q + (q2 + 4 * q - 10) * p - 10 * q - 4;
    const long double g5 = 7 * q * p4 + 2 * (2 * q2 + 8 * q + 17) * p3 - (2 * q3 - 9 * q2 - 29 * q - 88) * p2 -
                           (5 * q4 + 2 * q3 + 13 * q2 - 46 * q - 46) * p - 26 * q3 - 20 * q2 + 22 * q - 8;
    const long double g6 = q2 * p5 + 2 * q * (7 * q2 + 7 * q - 6) * p4 - (4 * q4 - 21 * q3 - 83 * q2 + 4) * p3 +
                           (q5 - 4 * q4 - 7 * q3 + 70 * q2 + 196 * q + 16) * p2 +
                           4 * (6 * q4 + 4 * q2 + 57 * q + 25) * p + 4 * (17 * q3 + 22 * q2 - 11 * q + 20);
    const long double a3 = g1 * x2 / f2 + 3 * g2 * x + 2 * g5 * x3 / f4 + 2 * g6 * x4 / (f6 * f2) -
                           4 * r * g3 * x5 / f8 + 8 * r * g4 * x6 / f10;
    return x + a1 / (2 * v) + a2 / (24 * v * v) + a3 / (48 * v * v * v);
}

// ---- hooks ----------------------------------------------------------------------------------------

void prb_hltrace_init(OdeContext* ode) {
    ExactHlTrace* r = owner(ode);
    const int32_t s = r->s;
    const double m = r->m, n = r->n_adj;
    r->dimension = s + 1;
    r->A = r->work2;
    r->B = r->A + s + 2;
    r->D = r->B + s + 2;
    r->b0 = s * m / 2;
    r->A[0] = (s * m - 2) / 2;
    r->B[0] = (m + n) / 2;
    r->D[0] = r->B[s] = rt_module_missing();  // never read
    for (int32_t i = 1; i <= s; ++i) {
        r->A[i] = (2.0 * i * i + (s - 2.0 * i) * m - 2 - n * i - i - static_cast<double>(s) * i) / 2;
        if (i < s) r->B[i] = (m + n - i) * (i + 1) / 2;
        r->D[i] = -(s - i + 1) * (m + 1 - i) / 2;
    }
    long double k = -prb_lgamma(r->b0);
    for (int32_t i = 0; i < s; ++i) k += prb_lgamma((n + m - i) / 2) - prb_lgamma((n - i) / 2);
    ode->family_value = static_cast<double>(k);
    ode->y[0] = 1;
}

void prb_hltrace_recur(OdeContext* ode) {
    const ExactHlTrace* r = owner(ode);
    const int32_t s = r->s;
    const int32_t k = ode->term_index;
    const double* A = r->A;
    const double* B = r->B;
    const double* D = r->D;
    const double* yk = ode->prev_coef;
    double* next = ode->next_coef;
    if (!ode->regular) {
        for (int32_t i = 1; i <= s; ++i) {
            const double d = 1 / (i * (r->b0 + k));
            double v = (A[i] + 1 - k - r->b0) * d * yk[i] + D[i] * d * yk[i - 1];
            if (i < s) v += B[i] * d * yk[i + 1];
            next[i] = v;
        }
        next[0] = B[0] * next[1] / (k + 1);
        return;
    }
    const double t0 = ode->t;
    for (int32_t i = 0; i <= s; ++i) {
        const double d = 1 / ((k + 1) * (i + t0));
        double v = (A[i] - k) * d * yk[i];
        if (i > 0) v += D[i] * d * yk[i - 1];
        if (i < s) v += B[i] * d * yk[i + 1];
        next[i] = v;
    }
}

void prb_hltrace_term(OdeContext* ode) {
    const ExactHlTrace* r = owner(ode);
    const int32_t k = ode->term_index;
    const double c = ode->regular ? k + 1 : k + r->b0;
    ode->term = prb_exact_power(ode->h, k + 1, &ode->term_exp) / c * ode->cur_coef[0];
}

void prb_hltrace_scale(OdeContext* ode) {
    const ExactHlTrace* r = owner(ode);
    if (!ode->regular)
        prb_exact_scale_first_step(ode, r->dimension, (r->b0 - 1) * rt_safe_log(ode->h) + ode->family_value);
    ode->dout = ode->work[0];
    if (ode->t_prev != 0) ode->dout_prev = ode->y[0];
}

int32_t hltrace_integrate(ExactHlTrace* r, uint32_t mode, double target, double t_end, OdeContext* ode) {
    if (!prb_exact_take(r->pool, &r->work2, r->size2) || !prb_exact_take(r->pool, &r->work1, r->size1))
        return kExactNoMemory;
    const ExactOdeSettings settings{r->s + 1, mode, 2, kHotellingCdfCap, kHotellingHMax, target, t_end, kExactHuge};
    return prb_exact_integrate(ode, settings, r->work1, r, prb_hltrace_hooks);
}

}  // namespace

void prb_hltrace_hooks(OdeContext* ode) {
    prb_exact_hooks(ode, prb_hltrace_scale, prb_hltrace_recur, prb_hltrace_init, prb_hltrace_term);
}

int32_t prb_hltrace_check(ExactHlTrace* r) {
    const double p = r->p, q = r->q, v = r->v;
    // v < p leaves E singular: there is no distribution (and the log gammas of K would fail).
    if (!(p > 0 && q > 0 && v > 0) || !is_whole(q) || !is_whole(v) || v < p) return kExactHlBadArgument;
    if (p <= q) {
        r->m = q;
        r->n_adj = v;
        r->s = r->p;
    } else {
        r->m = p;
        r->n_adj = q + v - p;
        r->s = static_cast<int32_t>(q);
    }
    if (r->s > kExactMaxDim) return kExactTooLarge;
    const double larger = std::max(p, q);
    r->size1 = static_cast<int32_t>(47 * (larger + 2) + 16);
    r->size2 = static_cast<int32_t>(4 * (larger + 2) + 10);
    r->validated = 1;
    return kExactDelivered;
}

int32_t prb_hltrace_asym_quantile(const ExactHlTrace* r, double pi, double* t) {
    double x;
    if (prb_chisq_quantile(pi, r->p * r->q, &x) != kPrbOk) return kExactHlChisqFailed;
    *t = static_cast<double>(hl_expansion(r->p, r->q, r->v, x) / r->q);
    return kExactDelivered;
}

int32_t prb_hltrace_asym_solve(const ExactHlTrace* r, double* x) {
    const long double goal = r->q * r->value;
    long double x0 = goal, x1 = 1.1L * x0;
    long double g0 = hl_expansion(r->p, r->q, r->v, x0), g1 = hl_expansion(r->p, r->q, r->v, x1);
    for (int step = 0; step < kSolveSteps; ++step) {
        const long double next = x1 + (x0 - x1) * (goal - g1) / (g0 - g1);
        const long double change = std::fabs(next - x1);
        x0 = x1;
        g0 = g1;
        x1 = next;
        g1 = hl_expansion(r->p, r->q, r->v, x1);
        if (change <= kSolveTolerance * std::fabs(x1)) {
            *x = static_cast<double>(x1);
            return kExactDelivered;
        }
    }
    *x = static_cast<double>(x1);
    return kExactHlChisqFailed;
}

int32_t prb_hltrace_asym_cdf(ExactHlTrace* r) {
    double x, lower, upper, density;
    prb_hltrace_asym_solve(r, &x);  // an unsettled solve still gives the CDF's best point
    if (prb_incgamma(x / 2, r->p * r->q / 2, &lower, &upper, &density) != kPrbOk) return kExactNotAccurate;
    r->probability = lower;
    return lower >= kAcceptedLevel ? 0 : kExactNotAccurate;
}

int32_t prb_hltrace_cdf(ExactHlTrace* r) {
    const double t = r->value;
    if (!(t >= 0)) return kExactHlBadArgument;
    if (t == 0) {
        r->probability = 0;
        return kExactDelivered;
    }
    OdeContext ode;
    const int32_t status = hltrace_integrate(r, kOdeIntegrate, -1.0, t * r->q / r->v, &ode);
    if (status != 0) return status;
    r->probability = ode.out;
    prb_exact_give_back(r->pool, &r->work1, &r->work2);
    return kExactDelivered;
}

int32_t prb_hltrace_quantile(ExactHlTrace* r) {
    const double alpha = r->probability;
    if (!(alpha >= kAlphaLow && alpha <= kHotellingCdfCap)) return kExactHlBadArgument;
    if (r->n_adj > kLargeErrorDf || r->asymptotic_only) return prb_hltrace_asym_quantile(r, alpha, &r->value);
    // The quantile integrates with the caller's p and q as they stand.
    r->m = r->q;
    r->n_adj = r->v;
    r->s = r->p;
    OdeContext ode;
    const int32_t status = hltrace_integrate(r, kOdeLocate, alpha, 1.7976931348623157e308, &ode);
    if (status != 0) return status;
    r->value = ode.t * r->v / r->q;
    prb_exact_give_back(r->pool, &r->work1, &r->work2);
    return kExactDelivered;
}

int32_t prb_hltrace_exact(ExactHlTrace* r) {
    return prb_exact_entry(r, prb_hltrace_check, prb_hltrace_cdf, prb_hltrace_quantile);
}
