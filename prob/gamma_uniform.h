// The uniform asymptotic expansion of the regularized incomplete gamma function for large
// shapes: the tail the incomplete gamma of prob/gamma.h takes where its series and continued
// fraction run out of steps near the mean (shapes in the tens of thousands and more).
//
// With lambda = x / a and eta the signed root of eta^2 / 2 = lambda - 1 - ln lambda (the sign of
// lambda - 1):
//     Q(a, x) = erfc(eta sqrt(a / 2)) / 2 + R,   P(a, x) = erfc(-eta sqrt(a / 2)) / 2 - R,
//     R = e^(-a eta^2 / 2) / sqrt(2 pi a) (C_0(eta) + C_1(eta) / a + C_2(eta) / a^2 + ...),
// where C_0 = 1/(lambda - 1) - 1/eta and C_k = C_(k-1)'(eta) / eta + g_k / (lambda - 1), g_k the
// constant that keeps C_k finite at eta = 0. Each C_k is summed from its Taylor series in eta,
// whose coefficients are derived once, at compile time, from the series of lambda in eta. Cost:
// a few dozen multiplications and one erfc, whatever the shape.
#pragma once

#include <cstdint>

// Shapes from which the expansion's first terms in 1/a reach the precision of a double.
inline constexpr long double kUniformMinShape = 1000.0L;
// The largest |eta| at which the Taylor series of the C_k are summed (their radius is about 2.5).
inline constexpr long double kUniformMaxEta = 0.5L;

// Q(a, x) when `upper`, else P(a, x), into *tail. kPrbOk; kPrbFailed (tail untouched) when a is below
// kUniformMinShape or |eta| above kUniformMaxEta (x outside about 0.58a to 1.58a).
int32_t prb_incgamma_uniform(long double x, long double a, bool upper, long double* tail);
