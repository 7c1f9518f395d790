// Array kernels behind the matrix package's products and inverse: the symmetric triple
// products A S A' and crossproducts X'X for each combination of storage types, two products
// of a row-major block with a packed matrix, and the factorisations of the inverse (the
// triangular inverse, the LDL' factorisation and its inverse, Householder QR with column
// pivoting and its least-squares solve).
//
// zmatrip, zmaxpx and zmainv call them on the memory of locked matrices; the procedure's
// covariance helper calls la_mul_lower_t and la_mul_sym directly on its arrays.
//
// Layouts: row-major A(i,j) at i*cols + j; column-major at i + j*rows; packed symmetric and
// packed lower triangular by rows, (i,j) with j <= i at i(i+1)/2 + j; a diagonal as its n
// values. Every element's sum of products runs in index order in la_acc and is stored as a
// double. Results are packed symmetric (p(p+1)/2 doubles) unless said otherwise. Orders
// (n, m, p) are never negative, which every kernel asserts on entry.
#pragma once

#include <cstdint>

// ---- triple products A S B' (zmatrip passes A twice, as the left and the right factor) ----
// A and B are n x m, S m x m; out gets the n diagonal values of A S B'.
void la_asat_diag_col(double* out, const double* A, const double* S, const double* B, int n, int m);
void la_asat_diag_row(double* out, const double* A, const double* S, const double* B, int n, int m);
// Packed A D B' with D diagonal (m values).
void la_adat_col(double* out, const double* A, const double* D, const double* B, int n, int m);
void la_adat_row(double* out, const double* A, const double* D, const double* B, int n, int m);
// Packed A S B' with S packed symmetric.
void la_asat_col(double* out, const double* A, const double* S, const double* B, int n, int m);
void la_asat_row(double* out, const double* A, const double* S, const double* B, int n, int m);
// Packed D S E: element (i,j) = D_i S(i,j) E_j (D, E diagonal, n values).
void la_dsd(double* out, const double* D, const double* S, const double* E, int n);
// Packed A S B with A, S and B packed symmetric n x n.
void la_asat_sym(double* out, const double* A, const double* S, const double* B, int n);

// ---- crossproducts X'Y (zmaxpx passes X twice) ----
// X and Y n x p; element (i,j) = sum over k of X(k,i) Y(k,j).
void la_xtx_row(double* out, const double* X, const double* Y, int p, int n);
void la_xtx_col(double* out, const double* X, const double* Y, int p, int n);
// L'M of packed lower triangles p x p: element (i,j) = sum over k >= max(i,j) of L(k,i) M(k,j).
void la_ltl(double* out, const double* L, const double* M, int p);
// S T of packed symmetric p x p matrices (their product is symmetric when T is S).
void la_sym_square(double* out, const double* S, const double* T, int p);

// ---- products with a row-major block X (n x p); out is n x p row-major, apart from X ----
// out := X L' with L packed lower triangular p x p.
void la_mul_lower_t(double* out, const double* L, const double* X, int p, int n);
// out := X S with S packed symmetric p x p.
void la_mul_sym(double* out, const double* S, const double* X, int p, int n);

// ---- factorisations (zma_inverse.cpp) ----
// Inverts the packed lower triangle L (n x n) in place; work holds n doubles. 0, or 1 when L
// is zero or a diagonal element is below tol times the norm of L.
int la_sym_inv_inplace(double* L, int n, double* work, double tol);
// Factors packed symmetric A in place as L D L' (unit L below the diagonal, D on it), without
// pivoting. 0; the 1-based index of the first pivot whose magnitude is below tol times the
// largest magnitude of A; or 1 when A is zero.
int la_ldl(double* A, int n, double tol);
// X (packed, n(n+1)/2 doubles) := the inverse of L D L' from the factor F of la_ldl.
void la_tri_inverse(const double* F, double* X, int n);
// Householder QR with column pivoting of the row-major M x N array A (row stride lda); each
// reflection is also applied to the qrows columns of Q (row stride ldq), so that Q, started
// as the identity, ends as Q'. diag gets the diagonal of R, work and pivots (N entries, all 0
// on entry: every column free) are the pivoting state; pivots ends as the original column
// index of each position. A column whose remaining norm is not above tol is negligible. The
// result is the number of negligible columns, or -k when pivot entry k (1-based) was not 0.
int la_qr_pivot(int M, int N, int qrows, int lda, int ldq, int32_t* pivots, double tol, double* A, double* Q,
                double* diag, double* work);
// Mode 1, the only mode: for each of the M columns c of Q' solves R x = (first N rows of
// column c) by back-substitution and stores x, un-pivoted, as column c of X (X + c*ldx); work
// holds N doubles. A zero divisor gives 0 for that element and is counted; the result is the
// count divided by M; -1 for another mode (nothing solved).
int la_qr_solve(int mode, int N, int M, int lda, int ldq, int ldx, const int32_t* pivots, const double* A,
                const double* Q, double* X, const double* diag, double* work);
