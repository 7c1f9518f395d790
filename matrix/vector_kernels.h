// Vector kernels of the matrix package, the solvers, the distributions and the estimators:
// dot products, updates, scaling, norms, sums, packed symmetric forms, a plain product, the
// packed rank-one and block updates, two index helpers and the self-tests' uniform generator.
//
// Vectors are contiguous doubles; a length of 0 or less does nothing (an empty dot product,
// sum or maximum is 0). Sums run in index order in extended precision (la_acc) and are
// rounded to double when stored. The kernels that form several sums (la_dots, la_sym_mul_vec,
// la_lower_mul_vec, la_quad_form) add them side by side, a few at a time, each still in its
// own index order: the results are those of one sum at a time, bit for bit, and the sums'
// chains of additions overlap, where a single sum waits for each addition. Long dot
// products, the largest magnitude and in-place updates of more than two elements go to the
// system BLAS; the rest runs in our own kernels.
// Packed symmetric storage is the lower triangle by rows: (i, j) at la_packed_index(i, j).
#pragma once

#include <cstdint>

// The accumulator of sums: x87 extended precision on x86-64.
using la_acc = long double;

// Dot products longer than this go to the BLAS.
inline constexpr int kLaDotBlasThreshold = 150;

double la_dot(const double* x, const double* y, int n);
double la_inner(const double* x, const double* y, int n);
// out[c] := la_dot(x[c], y[c], n) for c < count, bit for bit; the products of one call are
// summed side by side, so that their chains of additions overlap.
void la_dots(int count, const double* const* x, const double* const* y, int n, double* out);
// abs(x_k) for the first largest magnitude (BLAS idamax); 0 for n < 1.
double la_max_abs(const double* x, int n);
double la_max_abs_strided(const double* x, int stride, int n);
// z := x + a y (z may be x).
void la_axpy(double* z, const double* x, const double* y, int n, double a);
// y := y + a x.
void la_axpy_inplace(double* y, const double* x, int n, double a);
// z := x + y (z may be x).
void la_vadd(double* z, const double* x, const double* y, int n);
// z_i := a y_i + x_i (own kernel; z may be x or y).
void la_vaxpy(double* z, const double* x, const double* y, int n, double a);
// y_i := a x_i.
void la_vscale(double* y, const double* x, int n, double a);
// z_i := x_i y_i.
void la_vmul(double* z, const double* x, const double* y, int n);
// z_i := x_i + s.
void la_vadd_scalar(double* z, const double* x, int n, double s);
double la_sum(const double* x, int n);
// Euclidean norm of n elements taken every stride-th, scaled so that it cannot overflow.
double la_norm2(int n, int stride, const double* x);
// Row i of packed symmetric S (S points at its first stored element) times x.
double la_sym_row_dot(const double* S, int i, const double* x, int n);
// out := S x for packed symmetric S (n x n); out[i] is what la_sym_row_dot(row i, i, x, n)
// gives, bit for bit. out must not overlap x.
void la_sym_mul_vec(const double* S, const double* x, int n, double* out);
// out := L x for the packed lower triangle L (n x n); out[i] = sum over k <= i of L(i,k) x_k in
// index order. out must not overlap x.
void la_lower_mul_vec(const double* L, const double* x, int n, double* out);
// m = 1: x'Ax with x = X; m > 1: the packed m x m matrix X A X' (X row-major m x p, work holds
// p doubles). add 0 stores into out, add 1 adds to it.
void la_quad_form(const double* A, int p, const double* X, int m, double* out, double* work, int add);
// x'Ax for the packed symmetric A (p x p), with the rows' sums and their total in extended
// precision, where la_quad_form rounds each row's sum to double: its error stays a few units of
// extended precision of the terms' size, which for an ill-conditioned A lie far above the form.
double la_quad_form_extended(const double* A, int p, const double* x);
// out (n x m) := A (n x k) B (k x m), all row-major.
void la_matmul(double* out, const double* A, const double* B, int n, int k, int m);
// A := A + a x x' (packed); 1, or 0 with A unchanged when x holds a missing value or a is
// missing or 0.
int la_sym_rank1(const double* x, int n, double a, double* A);
// Columns of one panel of la_sym_block_update: its work holds p x min(p, kLaBlockPanel) doubles.
inline constexpr int kLaBlockPanel = 128;
// A := A + X'X (packed p x p), X row-major m x p: one BLAS product per panel of at most
// kLaBlockPanel columns, summing the m rows in the BLAS's order; work as above. Nothing for
// m < 1. Missing values are not looked for: the caller passes complete rows.
void la_sym_block_update(const double* X, int m, int p, double* work, double* A);
// P := X'X (packed p x p), the same elements la_sym_block_update would add to A, so that adding
// P to A later gives A the same bits; P zero for m < 1.
void la_sym_block_product(const double* X, int m, int p, double* work, double* P);
int64_t la_packed_index(int64_t i, int64_t j);
// The smallest i with 2^i >= n, at most 63; 0 for n <= 1.
int la_ceil_log2(uint64_t n);
// Next uniform number in [0, 1) of the multiplicative generator modulo 2^31 - 1.
inline constexpr uint32_t kUniformModulus = 2147483647u;
double la_uniform(uint32_t* seed);
