// Polynomials by Horner's rule in extended precision, for the rational approximations and
// series of the distributions: c[0] + c[1] x + ... + c[n-1] x^(n-1), coefficients constant term
// first. The order of the operations is fixed (one multiply and one add per coefficient, from
// the highest down), so every caller rounds the same way.
#pragma once

#include <cstddef>

// For n >= 1 coefficients.
inline long double prb_horner(const long double* c, size_t n, long double x) {
    long double s = c[n - 1];
    for (size_t i = n - 1; i-- > 0;) s = s * x + c[i];
    return s;
}

template <size_t N>
long double prb_horner(const long double (&c)[N], long double x) {
    static_assert(N >= 1);
    return prb_horner(c, N, x);
}
