// Symmetric and generalized symmetric eigenproblems on plain arrays, and the Cholesky steps
// behind them. la_sym_eigen runs the whole tridiagonal pipeline on a packed matrix with result
// codes; la_gen_sym_eigen solves A x = lambda B x by reducing it with the Cholesky factor of
// B (canonical analysis calls it with the between and total SSCP matrices); la_chol_row is the
// row step of the incremental Cholesky factorisation of the covariance helper.
//
// Matrices are packed symmetric or packed lower triangular, the lower triangle by rows.
// Eigenvalues come in descending order, eigenvectors as n x nvec column-major arrays. The
// caller supplies every array, including the work arrays; nothing here allocates.
#pragma once

#include "matrix/tridiag.h"

// Eigenvalues (n, descending) and the first nvec eigenvectors of packed symmetric A
// (overwritten). work: 9n doubles. The result is as matrix/results.h lists it.
// ql_max_steps bounds the QL steps per eigenvalue (tests lower it to exercise bisection).
int la_sym_eigen(int n, double* A, double* values, int nvec, double* vectors, double* work,
                 int ql_max_steps = kLaQlMaxSteps);

// A x = lambda B x for packed symmetric A and positive semi-definite B. On return A holds the
// Householder data of the reduced problem and B its Cholesky factor L; values gets all n
// eigenvalues, vectors min(n, nvec) eigenvectors normalised to x'Bx = 1 (0 in the coordinates
// of negligible pivots). work: 9n doubles. The number of pivots at or below tol times their
// initial diagonal (>= 0) on success; a negative value on failure (matrix/results.h).
int la_gen_sym_eigen(int n, double* A, double* B, double* values, int nvec, double* vectors, double* work,
                     double tol, int ql_max_steps = kLaQlMaxSteps);

// A := inv(L) A inv(L)', B := L (packed lower triangular, zero columns for negligible pivots).
// work: 3n doubles. The number of negligible pivots.
int la_chol_reduce(int n, double* A, double* B, double* work, double tol);

// x := inv(L') x for packed lower-triangular L; rows with a zero diagonal give 0.
void la_tri_backsub(int n, const double* L, double* x);

// Row i of the Cholesky factor of packed symmetric A, in place, rows 0..i-1 being factored
// already: L(i,i) = sqrt(s) when the residual s of the diagonal exceeds tol, else 0, and
// elements after a zero diagonal are 0. The residual s.
double la_chol_row(int i, double* A, double tol);
