// Tridiagonal eigen kernels: the array steps from which both symmetric eigen drivers are
// assembled. A packed symmetric matrix is reduced to tridiagonal form by Householder
// reflections, its eigenvalues are found by implicit QL (bisection when QL fails), its
// eigenvectors by inverse iteration, and the vectors are carried back to the input matrix;
// groups of nearly equal eigenvalues then get a canonical basis and the vectors a sign.
//
// Arrays (all supplied by the caller; nothing here allocates):
// - A: packed symmetric n x n, the lower triangle by rows (n(n+1)/2 doubles). After
//   la_tridiagonalize it holds the Householder data that la_tridiag_backtransform reads.
// - T: the tridiagonal block, 3n doubles: d (diagonal), e (subdiagonal, e[0] = 0, e[i]
//   couples rows i-1 and i) and e2 (squares of e). e2[i] == 0 marks a split between diagonal
//   blocks; e2[0] is the order flag, 2.0 when the eigenvalues come in descending order.
// - w (n doubles) eigenvalues; ind (n ints) the 1-based diagonal block of each eigenvalue,
//   counted from the top.
// - Z: n x m column-major eigenvectors, vector r at Z + r n.
// Failures come back as results (matrix/results.h); none of these kernels issues a message.
#pragma once

#include "matrix/results.h"

// Steps of implicit QL allowed per eigenvalue before it is declared unconverged.
inline constexpr int kLaQlMaxSteps = 50;
// Eigenvalues closer than this times the matrix norm are treated as one (1000 x 2^-53).
inline constexpr double kLaEigGroupTol = 1.110223024625157e-13;

// Householder reduction of packed A to tridiagonal T (3n out).
void la_tridiagonalize(int n, double* A, double* T);

// Eigenvalues of T in descending order into w with their block tags. rv: n doubles of work.
// Marks the splits it finds in e2 and sets e2[0] to 2.0. kLaOk, or la_ql_failure(l) when
// eigenvalue l (0-based) did not converge within max_steps steps; callers pass kLaQlMaxSteps.
int la_tridiag_ql(int n, double* T, double* w, int* ind, double* rv, int max_steps = kLaQlMaxSteps);

// Bisection: m > 0 asks for the m largest eigenvalues (descending, e2[0] := 2.0), m < 0 for
// the -m smallest (ascending, e2[0] := 0). eps1 > 0 is the absolute accuracy, otherwise a
// default relative to each block's size. rv: 2n doubles of work. The number of eigenvalues
// delivered into w and ind; it can differ from |m| when the wanted range cannot be separated
// from its neighbours.
int la_tridiag_bisect(int n, int m, double eps1, double* T, double* w, int* ind, double* rv);
// p plus the number of eigenvalues of rows p..q of T below x (negative pivots of T - x I).
int la_sturm_count(int n, const double* T, int p, int q, double x);
// Gershgorin interval [lo, hi] of rows p..q of T.
void la_gershgorin(int n, const double* T, int p, int q, double* lo, double* hi);
// Halves [lo, hi] until the Sturm count of the whole T at the midpoint is k, or the midpoint
// meets an end; *x gets the last midpoint and the result is the count there.
int la_bisect_kth(int n, const double* T, int k, double lo, double hi, double* x);

// Inverse iteration: the eigenvectors of w[0..m-1] (tagged by ind as left by the QL or the
// bisection) into Z (n x m). rv: 5n doubles of work. The worst code met: kLaOk, kLaIterSlow
// or kLaIterSlower for slow convergence, kLaIterWeakest for a vector accepted on the weakest
// test or not found at all (its column is then zero).
int la_inverse_iter(int n, int m, const double* T, const double* w, int* ind, double* Z, double* rv);

// Z := the Householder transformations that la_tridiagonalize left in A, applied to the m
// vectors of Z.
void la_tridiag_backtransform(int n, int m, const double* A, double* Z);

// Replaces each group of two or more consecutive eigenvalues closer than kLaEigGroupTol times
// the norm of T by the canonical basis of its eigenspace (la_qr_reorth). work: 3n doubles
// followed by 2n ints (4n doubles in all). kLaOk, or kLaGroupPivot when a group met a
// negligible pivot.
int la_eig_group_orth(int n, int m, const double* T, const double* w, double* Z, double* work);
// The k vectors Z + list[v] n (v < k), taken as the rows of a k x n matrix M, are replaced by
// the rows of Q'M from the Householder QR decomposition of M with pivoting over coordinates.
// pivot: k ints; norms, saved, work: n doubles each. The number of negligible pivots.
int la_qr_reorth(int k, int n, const int* list, int* pivot, double* Z, double* norms, double* saved,
                 double* work);

// Sign convention: tiny elements become 0 and each vector is turned so that its elements sum
// to a positive value, or, when the sum is about 0, so that its first largest element is
// positive.
void la_eigvec_normalize(int n, int m, double* Z);
