// The uniform asymptotic expansion of the incomplete gamma function (see gamma_uniform.h).
//
// The coefficients: lambda - 1 = sum m_n eta^n follows from (lambda - 1) dlambda/deta =
// eta lambda, which gives m_1 = 1 and (n + 1) m_n = m_(n-1) - sum over i = 2 .. n-1 of
// (n + 1 - i) m_i m_(n+1-i). Then eta / (lambda - 1) = sum r_n eta^n by series division, so
// C_0 = sum r_(n+1) eta^n, and C_k[n] = (n + 2) C_(k-1)[n + 2] + g_k r_(n+1) with
// g_k = -C_(k-1)[1], which cancels the pole 1/eta of the derivative term. Every step in k uses
// two more terms of the one before, so C_0 is carried 2 kOrders terms further than needed.
#include "prob/gamma_uniform.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "prob/normal.h"
#include "prob/polynomial.h"
#include "prob/results.h"
#include "prob/special.h"

namespace {

using ld = long double;

constexpr int kOrders = 7;   // C_0 to C_6: a^-7 <= 1e-21 from kUniformMinShape on
constexpr int kTerms = 26;   // Taylor terms of each C_k: 0.2^26 < 1e-18 at kUniformMaxEta
constexpr int kSeriesTerms = kTerms + 2 * kOrders + 2;

struct UniformCoefficients {
    ld c[kOrders][kTerms];  // c[k][n]: coefficient of eta^n in C_k
};

constexpr UniformCoefficients derive_coefficients() {
    ld m[kSeriesTerms + 1] = {};
    m[1] = 1;
    for (int n = 2; n <= kSeriesTerms; ++n) {
        ld s = m[n - 1];
        for (int i = 2; i <= n - 1; ++i) s -= (n + 1 - i) * m[i] * m[n + 1 - i];
        m[n] = s / (n + 1);
    }
    ld r[kSeriesTerms] = {};
    r[0] = 1;
    for (int n = 1; n < kSeriesTerms; ++n) {
        for (int j = 1; j <= n; ++j) r[n] -= m[j + 1] * r[n - j];
    }
    ld current[kSeriesTerms] = {};
    int length = kSeriesTerms - 1;
    for (int n = 0; n < length; ++n) current[n] = r[n + 1];
    UniformCoefficients out{};
    for (int k = 0;; ++k) {
        for (int n = 0; n < kTerms; ++n) out.c[k][n] = current[n];
        if (k + 1 == kOrders) break;
        const ld g = -current[1];
        for (int n = 0; n + 2 < length; ++n) current[n] = (n + 2) * current[n + 2] + g * r[n + 1];
        length -= 2;
    }
    return out;
}

constexpr UniformCoefficients kCoefficients = derive_coefficients();

// Known values: C_0(0) = -1/3, C_1(0) = -1/540, C_2(0) = 25/6048.
static_assert(kCoefficients.c[0][0] + 1.0L / 3 < 1e-18L && kCoefficients.c[0][0] + 1.0L / 3 > -1e-18L);
static_assert(kCoefficients.c[1][0] + 1.0L / 540 < 1e-18L && kCoefficients.c[1][0] + 1.0L / 540 > -1e-18L);
static_assert(kCoefficients.c[2][0] - 25.0L / 6048 < 1e-18L && kCoefficients.c[2][0] - 25.0L / 6048 > -1e-18L);

// mu - ln(1 + mu), which is eta^2 / 2 with mu = lambda - 1. Near 0 the two terms cancel, so
// there it is summed as mu^2/2 - mu^3/3 + mu^4/4 - ...
ld log1p_minus(ld mu) {
    if (std::fabs(mu) > 0.125L) return mu - prb_log1p_ext(mu);
    ld power = mu * mu, sum = 0;
    for (int k = 2; k < 40; ++k) {
        const ld term = power / k;
        sum += k % 2 == 0 ? term : -term;
        if (std::fabs(term) <= 1e-21L * sum) break;
        power *= mu;
    }
    return sum;
}

// C_0(eta) + C_1(eta) / a + ..., each C_k by Horner's rule.
ld correction_sum(ld eta, ld a) {
    ld sum = 0, scale = 1;
    for (const auto& row : kCoefficients.c) {
        sum += prb_horner(row, eta) * scale;
        scale /= a;
    }
    return sum;
}

}  // namespace

int32_t prb_incgamma_uniform(ld x, ld a, bool upper, ld* tail) {
    if (!(a >= kUniformMinShape) || !(x > 0)) return kPrbFailed;
    const ld mu = (x - a) / a;
    const ld half_eta2 = log1p_minus(mu);
    const ld eta = std::copysign(std::sqrt(2 * half_eta2), mu);
    if (!(std::fabs(eta) <= kUniformMaxEta)) return kPrbFailed;
    const ld r = rt_expl(-a * half_eta2 - kLnSqrt2Pi - 0.5L * rt_safe_logl(a)) * correction_sum(eta, a);
    const double y = static_cast<double>(eta * std::sqrt(a / 2));
    *tail = upper ? 0.5L * prb_erfc(y) + r : 0.5L * prb_erfc(-y) - r;
    return kPrbOk;
}
