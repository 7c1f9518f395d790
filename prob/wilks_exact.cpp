// The exact distribution of Wilks' lambda (see wilks_exact.h).
//
// The ODE system: with U = 1 - lambda, b0 = s m / 2, a_i = (m + v' - i)/2 - 1,
// c_0 = -b0, c_i = (m - i)(s - i)/(2(i + 1)) and
// K = sum_i [log Gamma((m + v' - i)/2) - log Gamma((v' - i)/2)] - log Gamma(b0),
// the density of U is e^K u^(b0 - 1) sum_i y_i(u) with y an s-vector, y(0) = (1, 0, ..., 0).
// The first step expands y about 0; from its end on the integrator carries
// z(u) = e^K u^b0 y(u), whose density is sum_i z_i(u) / u.
#include "prob/wilks_exact.h"

#include <algorithm>
#include <cmath>

#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "matrix/vector_kernels.h"
#include "prob/beta.h"
#include "prob/gamma.h"
#include "prob/special.h"

namespace {

constexpr double kWilksCdfCap = 0.999999;
constexpr double kFloor = 1 - kWilksCdfCap;  // 1.0000000000287557e-06
constexpr double kWilksHMax = 0.1;
constexpr int32_t kHugeK = 32767;
constexpr int kOmegaTerms = 10;
constexpr int kSeriesTerms = 11;
constexpr int kMaxJTerms = 1000;

// The hooks reach the request record through the context's owner pointer, which is the record that
// wilks_integrate hands to the integrator.
ExactWilks* owner(OdeContext* ode) { return static_cast<ExactWilks*>(ode->owner); }

// work2 begins with the three s-long arrays a, b and c, then holds the ten omega coefficients,
// then the eleven series coefficients.
double* omega_of(ExactWilks* r) { return r->work2 + 3 * r->s; }
double* series_of(ExactWilks* r) { return omega_of(r) + kOmegaTerms; }

// The coefficients of Box's expansion into work2; the eleven series coefficients.
const double* expansion(ExactWilks* r) {
    // omega must be filled first because the series coefficients are computed from it.
    prb_wilks_omega(r, omega_of(r));
    prb_wilks_series(omega_of(r), series_of(r));
    return series_of(r);
}

// The asymptotic branch answers when the error degrees of freedom are large.
bool asymptotic_applies(const ExactWilks* r) { return std::abs(r->v_adj - r->m) >= 50 && r->v_adj >= 100; }

// For example, with s = 2, m = 3 and v' = 120, k = 120 - (2 - 3 + 1)/2 = 120.
double wilks_k(const ExactWilks* r) { return r->v_adj - (r->s - r->m + 1) / 2.0; }

// Bernoulli numbers B_0..B_21.
constexpr long double kBernoulli[22] = {1.0L,           -0.5L, 1.0L / 6,       0, -1.0L / 30,       0, 1.0L / 42, 0,
                                        -1.0L / 30,     0,     5.0L / 66,      0, -691.0L / 2730,   0, 7.0L / 6,  0,
                                        -3617.0L / 510, 0,     43867.0L / 798, 0, -174611.0L / 330, 0};

// B_n(y) = sum_k C(n, k) B_k y^(n - k).
long double bernoulli_polynomial(int n, long double y) {
    // The binomial is carried forward as C(n, k+1) = C(n, k)(n - k)/(k + 1), giving 1, 3, 3, 1 for
    // n = 3. The omega caller never asks for n above 21, so k stays inside the 22-entry table.
    long double sum = 0, binomial = 1;
    for (int k = 0; k <= n; ++k) {
        sum += binomial * kBernoulli[k] * std::pow(y, n - k);
        binomial = binomial * (n - k) / (k + 1);
    }
    return sum;
}

// P(a, x), Q(a, x) and the density; false when the incomplete gamma fails.
bool gamma_tails(double x, double a, double* lower, double* upper, double* density) {
    // Only kPrbOk counts as success; any other status of the incomplete gamma is reported as
    // false.
    return prb_incgamma(x, a, lower, upper, density) == kPrbOk;
}

// ---- hooks ----------------------------------------------------------------------------------------

void prb_wilks_init(OdeContext* ode) {
    ExactWilks* r = owner(ode);
    const int32_t s = r->s, m = r->m, v = r->v_adj;
    // a, b and c are laid out one after another at the start of work2, each s doubles long.
    r->a = r->work2;
    r->b = r->a + s;
    r->c = r->b + s;
    const double b0 = s * m / 2.0;
    r->b[0] = b0;  // b holds b0 only: the recurrences read nothing else of it
    // K is summed in long double and left in family_value. The scale hook adds it on the first
    // step, together with b0 log h.
    long double k = -prb_lgamma(b0);
    for (int32_t i = 0; i < s; ++i) {
        r->a[i] = (m + v - i) / 2.0 - 1;
        // For example, s = 2 and m = 3 give b0 = 3, c_0 = -3 and c_1 = (3 - 1)(2 - 1)/4 = 0.5.
        r->c[i] = i == 0 ? -b0 : (m - i) * (s - i) / (2.0 * (i + 1));
        k += prb_lgamma((m + v - i) / 2.0) - prb_lgamma((v - i) / 2.0);
    }
    ode->family_value = static_cast<double>(k);
    ode->y[0] = 1;
}

void prb_wilks_recur(OdeContext* ode) {
    const ExactWilks* r = owner(ode);
    const int32_t s = r->s;
    const int32_t k = ode->term_index;
    const double* a = r->a;
    const double* c = r->c;
    const double b0 = r->b[0];
    const double* yk = ode->prev_coef;
    double* next = ode->next_coef;
    // The first step expands about u = 0. There next[1..s-1] must be formed before next[0],
    // because next[0] reads their sum.
    if (!ode->regular) {
        for (int32_t i = 1; i < s; ++i) next[i] = ((k + b0 - a[i]) * yk[i] - c[i] * yk[i - 1]) / (b0 + 1 + k);
        next[0] = ((k + b0 - a[0]) * yk[0] + b0 * la_sum(next + 1, s - 1)) / (k + 1);
        return;
    }
    const double t0 = ode->t;
    // d vanishes at t0 = 0 and t0 = 1, the singular points of the system. A step expanded that
    // close to either point stops with status 1 instead of dividing.
    const double d = (t0 - 1) * t0 * (k + 1);
    if (std::fabs(d) < kRtRootRoundoff) {
        ode->status = 1;
        return;
    }
    // Earlier coefficients are stored row by row with stride s, and row k - 1 is read here. For k
    // = 0 there is no such row, so those terms drop out.
    const double* ykm1 = k >= 1 ? ode->coefs + static_cast<int64_t>(k - 1) * s : nullptr;
    const double slope = k * (1 - 2 * t0);
    for (int32_t i = 0; i < s; ++i) {
        double v = (slope + a[i] * t0) * yk[i];
        v += i == 0 ? c[0] * la_sum(yk, s) : c[i] * t0 * yk[i - 1];
        if (ykm1 != nullptr) {
            v += (a[i] + 1 - k) * ykm1[i];
            if (i > 0) v += c[i] * ykm1[i - 1];
        }
        next[i] = v / d;
    }
}

// J = int_0^h x^k / (t0 + x) dx = (h^(k+1) / t0) sum_j (-h/t0)^j / (k + 1 + j), as a mantissa
// (the power of h split off into *e); false when the series does not settle in 1000 terms.
bool wilks_step_integral(double h, double t0, int32_t k, double* mantissa, int32_t* e) {
    // A negative ratio makes the series alternate. It settles only while h is below t0.
    const long double ratio = -static_cast<long double>(h) / t0;
    long double power = 1, sum = 0;
    for (int j = 0; j < kMaxJTerms; ++j) {
        const long double term = power / (k + 1 + j);
        sum += term;
        // For example, with h = 0.05, t0 = 0.5 and k = 0, the ratio is -0.1. J = 0.1(1 - 0.05 +
        // 0.0033 - ...) ≈ 0.0953, which is ln(1.1), the exact integral of 1/(0.5 + x) over [0,
        // 0.05].
        if (std::fabs(term) <= 1e-15L * std::fabs(sum)) {
            *mantissa = static_cast<double>(prb_exact_power(h, k + 1, e) * sum / t0);
            return true;
        }
        power *= ratio;
    }
    return false;
}

void prb_wilks_term(OdeContext* ode) {
    const ExactWilks* r = owner(ode);
    const int32_t k = ode->term_index;
    const double sum = la_sum(ode->cur_coef, r->s);
    // On the first step, term k integrates u^(b0 - 1 + k) from 0 to h, giving h^(k + b0)/(k + b0).
    // The factor h^b0 and e^K are applied later, in the scale hook.
    if (!ode->regular) {
        ode->term = prb_exact_power(ode->h, k, &ode->term_exp) / (k + r->b[0]) * sum;
        return;
    }
    double j;
    // On later steps the integrand is sum z_i / u, with z expanded in powers of x = u - t0. Each
    // term therefore integrates x^k/(t0 + x). A series that does not settle stops the integration.
    if (!wilks_step_integral(ode->h, ode->t, k, &j, &ode->term_exp)) {
        ode->status = 1;
        ode->term = 0;
        return;
    }
    ode->term = sum * j;
}

void prb_wilks_scale(OdeContext* ode) {
    const ExactWilks* r = owner(ode);
    const int32_t s = r->s;
    // Only the first step rescales, by e^K h^b0, turning y into z. From then on the integrator
    // carries z.
    if (!ode->regular) prb_exact_scale_first_step(ode, s, r->b[0] * rt_safe_log(ode->h) + ode->family_value);
    ode->dout = la_sum(ode->work, s) / ode->t;
    // The density at the step's start is formed only when t_prev is not 0, since it divides by
    // t_prev.
    if (ode->t_prev != 0) ode->dout_prev = la_sum(ode->y, s) / ode->t_prev;
}

// The integration of the density of U: mode 2 to `t_end` or mode 1 to `target`.
int32_t wilks_integrate(ExactWilks* r, uint32_t mode, double target, double t_end, OdeContext* ode) {
    // work1 comes from the pool at each integration and is given back with work2 by the caller.
    if (!prb_exact_take(r->pool, &r->work1, r->size1)) return kExactNoMemory;
    const ExactOdeSettings settings{r->s, mode, 0, kWilksCdfCap, kWilksHMax, target, t_end, kRtTopProbability};
    return prb_exact_integrate(ode, settings, r->work1, r, prb_wilks_hooks);
}

}  // namespace

void prb_wilks_hooks(OdeContext* ode) {
    // The hooks are passed in the order after-sum, generator, initialiser, evaluator.
    prb_exact_hooks(ode, prb_wilks_scale, prb_wilks_recur, prb_wilks_init, prb_wilks_term);
}

int32_t prb_wilks_check(ExactWilks* r) {
    if (r->p <= 0 || r->q <= 0 || r->v <= 0) return kExactFailed;
    // For example, p = 5, q = 2 and v = 20 give v' = 17, s = 2 and m = 5.
    r->v_adj = r->q < r->p ? r->v + r->q - r->p : r->v;
    r->s = std::min(r->p, r->q);
    r->m = std::max(r->p, r->q);
    if (r->s > kExactMaxDim) return kExactTooLarge;
    // v' >= s keeps (v' - i)/2 positive for every i < s, so each log Gamma in K has a positive
    // argument.
    if (r->v_adj - r->s < 0) return kExactFailed;
    r->validated = 1;
    r->size1 = 47 * r->s + 63;
    r->size2 = 6 * r->s + 16;
    return kExactDelivered;
}

void prb_wilks_omega(const ExactWilks* r, double* omega) {
    const long double half_k = wilks_k(r) / 2;
    for (int rr = 1; rr <= kOmegaTerms; ++rr) {
        long double sum = 0;
        // Each omega_r has the factor (k/2)^(-2r), so the corrections shrink quickly as k grows.
        for (int32_t i = 1; i <= r->s; ++i) sum += bernoulli_polynomial(2 * rr + 1, (r->s + r->m + 3 - 2.0L * i) / 4);
        omega[rr - 1] = static_cast<double>(sum / (std::pow(half_k, 2 * rr) * rr * (2 * rr + 1)));
    }
}

void prb_wilks_series(const double* omega, double* series) {
    // e_j of exp(W(z)) with W = sum omega_r z^r: j e_j = sum_r r omega_r e_(j-r).
    long double e[kSeriesTerms];
    long double total = 0;
    e[0] = 1;
    for (int j = 1; j < kSeriesTerms; ++j) {
        long double sum = 0;
        // For example, e_1 = omega_1 and e_2 = omega_1^2/2 + omega_2.
        for (int rr = 1; rr <= j; ++rr) sum += rr * static_cast<long double>(omega[rr - 1]) * e[j - rr];
        e[j] = sum / j;
    }
    for (int rr = 0; rr < kOmegaTerms; ++rr) total += omega[rr];
    // With all terms the e_j would sum to exp(sum omega_r). Multiplying by exp(-total) therefore
    // makes the coefficients add up to about 1.
    const long double factor = rt_expl(-total);
    for (int j = 0; j < kSeriesTerms; ++j) series[j] = static_cast<double>(e[j] * factor);
}

int32_t prb_wilks_asym_cdf(ExactWilks* r, const double* series) {
    const double k = wilks_k(r);
    const double f = static_cast<double>(r->s) * r->m;
    // P(lambda <= X) equals P(-k log lambda >= -k log X), so upper tails of the gamma are taken at
    // half of -k log X.
    const double half_x = -k * rt_safe_log(r->value) / 2;
    double lower, upper, density;
    if (!gamma_tails(half_x, f / 2, &lower, &upper, &density)) return kExactFailed;
    long double sum = series[0] * static_cast<long double>(upper);
    // For k above kHugeK the corrections are negligible, and the leading chi-square tail alone is
    // used.
    if (k > kHugeK) {
        r->probability = static_cast<double>(sum);
        return kExactDelivered;
    }
    long double last = 0;
    for (int j = 1; j < kSeriesTerms; ++j) {
        // Term j is the upper tail with s m + 4j degrees of freedom, that is, a gamma of shape f/2
        // + 2j.
        if (!gamma_tails(half_x, f / 2 + 2 * j, &lower, &upper, &density)) return kExactFailed;
        last = series[j] * static_cast<long double>(upper);
        sum += last;
    }
    // A last term above 0.1% of the sum counts as unsettled. The CDF then falls back to
    // integration.
    if (std::fabs(last) > 0.001L * std::fabs(sum)) return kExactFailed;
    r->probability = static_cast<double>(sum);
    return kExactDelivered;
}

int32_t prb_wilks_asym_quantile(ExactWilks* r, const double* series) {
    const double k = wilks_k(r);
    const double f = static_cast<double>(r->s) * r->m;
    // -k log lambda is large when lambda is small. The quantile of lambda at alpha therefore
    // matches the chi-square-like quantile at 1 - alpha.
    const double level = 1 - r->probability;
    double x;
    if (prb_chisq_quantile(level, f, &x) != kPrbOk) return kExactFailed;
    if (k > kHugeK) {
        r->value = rt_exp(-x / k);
        return kExactDelivered;
    }
    bool settled = false;
    for (int step = 0; step < 50 && !settled; ++step) {
        long double value = 0, slope = 0;
        for (int j = 0; j < kSeriesTerms; ++j) {
            double lower, upper, density;
            if (!gamma_tails(x / 2, f / 2 + 2 * j, &lower, &upper, &density)) return kExactFailed;
            value += series[j] * static_cast<long double>(lower);
            // The derivative of P(a, x/2) with respect to x is the gamma density at x/2 divided by
            // 2. This gives Newton's method its slope.
            slope += series[j] * static_cast<long double>(density) / 2;
        }
        const long double change = (value - level) / slope;
        x = static_cast<double>(x - change);
        settled = std::fabs(change) <= kRtRootRoundoff * std::fabs(x);
    }
    r->value = rt_exp(-x / k);
    return settled ? 0 : kExactFailed;
}

int32_t prb_wilks_cdf(ExactWilks* r) {
    const double x = r->value;
    // A NaN statistic yields the host's missing value.
    if (std::isnan(x)) {
        r->probability = rt_module_missing();
        return kExactFailed;
    }
    if (x < 0) {
        r->probability = -1.0;
        return kExactFailed;
    }
    if (x == 0 || x >= 1) {
        r->probability = x == 0 ? 0.0 : 1.0;
        return kExactDelivered;
    }
    if (r->s == 1) {
        double density;
        // For s = 1, lambda is beta(v'/2, m/2), and the incomplete beta's status is returned as it
        // stands.
        return prb_incbeta(x, r->v_adj / 2.0, r->m / 2.0, &r->probability, &density);
    }
    // work2 is taken before the asymptotic branch because the expansion coefficients, and later a,
    // b and c, live in it.
    if (!prb_exact_take(r->pool, &r->work2, r->size2)) return kExactNoMemory;
    int32_t status = kExactFailed;
    if (asymptotic_applies(r)) status = prb_wilks_asym_cdf(r, expansion(r));
    if (status != 0) {
        OdeContext ode;
        // The density of U is integrated from 0 to 1 - x, which gives P(lambda >= x). For example,
        // x = 0.3 integrates to 0.7.
        status = wilks_integrate(r, kOdeIntegrate, -1.0, 1 - x, &ode);
        // Reaching the cap means the integral exceeded 0.999999, so the CDF lies below the floor.
        if (status == kOdeReachedCap) {
            r->probability = kFloor;
            status = kExactBelowFloor;
        } else if (status != kExactNoMemory) {
            r->probability = 1 - ode.out;
        }
    }
    prb_exact_give_back(r->pool, &r->work1, &r->work2);
    return status;
}

int32_t prb_wilks_quantile(ExactWilks* r) {
    const double alpha = r->probability;
    // The negated test also rejects a NaN alpha.
    if (!(alpha >= kFloor && alpha <= kWilksCdfCap)) return kExactFailed;
    if (r->s == 1) return prb_beta_quantile(alpha, r->v_adj / 2.0, r->m / 2.0, &r->value);
    if (!prb_exact_take(r->pool, &r->work2, r->size2)) return kExactNoMemory;
    if (asymptotic_applies(r)) return prb_wilks_asym_quantile(r, expansion(r));
    OdeContext ode;
    // Locate mode searches for the u at which the mass of U reaches 1 - alpha. The end is set to
    // the largest double so that it never bounds the search. For example, alpha = 0.05 gives the
    // target 0.95.
    const int32_t status = wilks_integrate(r, kOdeLocate, 1 - alpha, 1.7976931348623157e308, &ode);
    if (status == kExactNoMemory) return status;
    if (status != 0) return kExactFailed;
    // The located u is 1 - lambda.
    r->value = 1 - ode.t;
    return kExactDelivered;
}

int32_t prb_wilks_exact(ExactWilks* r) {
    // The entry runs the check and then the CDF or quantile path.
    return prb_exact_entry(r, prb_wilks_check, prb_wilks_cdf, prb_wilks_quantile);
}
