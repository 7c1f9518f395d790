// The inverse of a covariance-like matrix (pooled or within-class) with its rank and log
// determinant, and products of data vectors with the result. The later phases need them even
// when the matrix is singular or nearly so:
//   - full rank: a Cholesky factorisation with its pivots guarded by SINGULAR= (times the
//     variable's total variance in the matrix's units: 1 for raw data), then the
//     inverse of the triangular factor F = inv(L), and for the inverse F'F;
//   - a pivot at or below that floor: the result is rebuilt from the eigen-decomposition,
//     the eigenvalues beyond the rank raised to a floor of SINGULAR= times the mean of the
//     accepted ones (of the pivot scales when none was accepted). A matrix far from 1 in
//     size is decomposed after an exact scaling by a power of two.
// The rank goes to ProcState::cov_rank_last, and ProcState::cov_not_psd is set when the eigen
// path meets an eigenvalue below minus the floor. Work matrices 1 and 2 serve as scratch.
//
//     txm_cov_inverse(p, pooled, inverse, &logdet, 0);     // inverse, type 's'
//     txm_cov_inverse(p, pooled, factor, &logdet, 1);      // F'F = inverse
//     const char type = proc_state()->cov_rank_last == p ? 'l' : 's';
//     txm_packed_product(factor, X, Y, p, n, type);         // Y = X F' (or X S)
#pragma once

#include <cstdint>

// Inverse (factor 0, type 's') or factor F with F'F = inverse (factor 1: type 'l' at full
// rank, else 's') of the n x n symmetric matrix `in` into `out`. *logdet, when given, gets the
// log determinant of the matrix (floored in the singular case; missing when the floor is not
// positive). Always 0; errors of the matrix package are handled by the package.
int32_t txm_cov_inverse(int32_t n, int32_t in, int32_t out, double* logdet, int32_t factor);

// Y = X F' when letter is 'l' (F packed lower triangular), else Y = X S (S packed symmetric).
// X and Y are row-major n x p arrays.
void txm_packed_product(int32_t matrix, const double* X, double* Y, int32_t p, int32_t n, char letter);
