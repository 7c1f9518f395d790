// Vector kernels (see vector_kernels.h). The BLAS routines take every argument by reference
// and 32-bit integers; we always pass increments of 1.
#include "matrix/vector_kernels.h"

#include "host/rt_math.h"
#include "host/rt_text.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <type_traits>

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
int idamax_(const int* n, const double* x, const int* incx);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, size_t transa_len, size_t transb_len);
}

namespace {

const int kOne = 1;

// y := y + a x through the BLAS for n > 2, inline below.
void axpy_inplace_any(double* y, const double* x, int n, double a) {
    if (n <= 0) return;
    if (n == 1) {
        y[0] += a * x[0];
    } else if (n == 2) {
        y[0] += a * x[0];
        y[1] += a * x[1];
    } else {
        daxpy_(&n, &a, x, &kOne, y, &kOne);
    }
}

// Rows of the packed products are taken kLaRowBlock at a time: each row keeps its own sum
// in index order, and the blocks' sums are independent chains of additions that the unit
// overlaps, where one sum alone waits for every addition before the next.
constexpr int kLaRowBlock = 4;

// Adds to s[r], for the rows first + r (r < R) of the packed lower triangle L, the terms
// L(first + r, k) x_k of the columns k left of the diagonal, and of the diagonal too when
// Diagonal; each row's terms in index order.
template <int R, bool Diagonal>
inline void lower_rows(const double* L, int first, const double* x, la_acc* s) {
    const double* row[R];
    for (int r = 0; r < R; ++r) row[r] = L + la_packed_index(first + r, 0);
    // The columns every row of the block holds.
    const int shared = Diagonal ? first + 1 : first;
    for (int k = 0; k < shared; ++k) {
        const la_acc xk = x[k];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) s[r] += row[r][k] * xk;
    }
    // The staircase: column shared + t is held by the rows below row t.
#pragma GCC unroll 8
    for (int t = 0; t + 1 < R; ++t) {
        const la_acc xk = x[shared + t];
#pragma GCC unroll 8
        for (int r = t + 1; r < R; ++r) s[r] += row[r][shared + t] * xk;
    }
}

// Adds to s[r] the terms S(first + r, k) x_k, k > first + r, of the packed symmetric S
// (n x n): column first + r below the diagonal, which row k holds at offset first + r, so
// that one row k serves the whole block.
template <int R>
inline void upper_rows(const double* S, int first, const double* x, int n, la_acc* s) {
#pragma GCC unroll 8
    for (int t = 1; t < R; ++t) {
        const double* rk = S + la_packed_index(first + t, first);
        const la_acc xk = x[first + t];
#pragma GCC unroll 8
        for (int r = 0; r < t; ++r) s[r] += rk[r] * xk;
    }
    // Row k + 1 starts k + 1 elements after row k.
    int64_t at = la_packed_index(first + R, first);
    for (int k = first + R; k < n; at += ++k) {
        const la_acc xk = x[k];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) s[r] += S[at + r] * xk;
    }
}

template <int R>
inline void sym_rows(const double* S, int first, const double* x, int n, double* out) {
    la_acc s[R] = {};
    lower_rows<R, true>(S, first, x, s);
    upper_rows<R>(S, first, x, n, s);
    for (int r = 0; r < R; ++r) out[first + r] = static_cast<double>(s[r]);
}

template <int R>
inline void lower_rows_out(const double* L, int first, const double* x, double* out) {
    la_acc s[R] = {};
    lower_rows<R, true>(L, first, x, s);
    for (int r = 0; r < R; ++r) out[first + r] = static_cast<double>(s[r]);
}

// x'Ax over rows first .. first + R - 1 of the packed symmetric A, each row's term added to
// total in row order, in the total's type: double, or la_acc to keep the rows' terms and the
// total in extended precision.
template <int R, typename Total>
inline Total quad_rows(const double* A, int first, const double* x, Total total) {
    la_acc s[R] = {};
    lower_rows<R, false>(A, first, x, s);
    for (int r = 0; r < R; ++r) {
        const int i = first + r;
        const Total xi = x[i];
        total += xi * (A[la_packed_index(i, i)] * xi + 2 * static_cast<Total>(s[r]));
    }
    return total;
}

// out[r] := x[r] . y[r] for r < R, each sum in index order, the R chains side by side.
template <int R>
inline void inner_rows(const double* const* x, const double* const* y, int n, double* out) {
    la_acc s[R] = {};
    for (int k = 0; k < n; ++k) {
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) s[r] += static_cast<la_acc>(x[r][k]) * y[r][k];
    }
    for (int r = 0; r < R; ++r) out[r] = static_cast<double>(s[r]);
}

// Rows first .. first + R - 1 of out (n x m) := A (n x k) B (k x m), all row-major: each
// element one sum over k in index order, the R rows' sums of a column side by side.
template <int R>
inline void product_rows(double* out, const double* A, const double* B, int first, int k, int m) {
    const double* row[R];
    for (int r = 0; r < R; ++r) row[r] = A + static_cast<int64_t>(first + r) * k;
    for (int j = 0; j < m; ++j) {
        la_acc s[R] = {};
        for (int l = 0; l < k; ++l) {
            const la_acc b = B[static_cast<int64_t>(l) * m + j];
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) s[r] += row[r][l] * b;
        }
        for (int r = 0; r < R; ++r) out[static_cast<int64_t>(first + r) * m + j] = static_cast<double>(s[r]);
    }
}

// Calls body(std::integral_constant<int, count>) for the count (0 < count < R) rows or
// products left after the whole blocks, so that they too are summed side by side.
template <int R, typename Body>
inline void for_tail(int count, Body body) {
    if constexpr (R > 1) {
        if (count == R - 1) {
            body(std::integral_constant<int, R - 1>{});
        } else {
            for_tail<R - 1>(count, body);
        }
    }
}

}  // namespace

double la_inner(const double* x, const double* y, int n) {
    if (n <= 0) return 0.0;
    la_acc sum = 0.0L;
    int i = 0;
    // One accumulator in index order; the remainder first (1, 2, 4), then blocks of 8.
    if (n & 1) {
        sum += static_cast<la_acc>(x[i]) * y[i];
        i += 1;
    }
    if (n & 2) {
        sum += static_cast<la_acc>(x[i]) * y[i];
        sum += static_cast<la_acc>(x[i + 1]) * y[i + 1];
        i += 2;
    }
    if (n & 4) {
        for (int k = 0; k < 4; ++k) sum += static_cast<la_acc>(x[i + k]) * y[i + k];
        i += 4;
    }
    for (; i < n; i += 8) {
        for (int k = 0; k < 8; ++k) sum += static_cast<la_acc>(x[i + k]) * y[i + k];
    }
    return static_cast<double>(sum);
}

double la_dot(const double* x, const double* y, int n) {
    if (n <= 0) return 0.0;
    if (n == 1) return x[0] * y[0];
    if (n == 2) return static_cast<double>(static_cast<la_acc>(x[0]) * y[0] + static_cast<la_acc>(x[1]) * y[1]);
    if (n <= kLaDotBlasThreshold) return la_inner(x, y, n);
    return ddot_(&n, x, &kOne, y, &kOne);
}

void la_dots(int count, const double* const* x, const double* const* y, int n, double* out) {
    if (n <= 2 || n > kLaDotBlasThreshold) {
        for (int c = 0; c < count; ++c) out[c] = la_dot(x[c], y[c], n);
        return;
    }
    int c = 0;
    for (; c + kLaRowBlock <= count; c += kLaRowBlock) inner_rows<kLaRowBlock>(x + c, y + c, n, out + c);
    for_tail<kLaRowBlock>(count - c, [&](auto r) { inner_rows<r.value>(x + c, y + c, n, out + c); });
}

double la_max_abs(const double* x, int n) {
    if (n < 1) return 0.0;
    int k = idamax_(&n, x, &kOne);
    if (k < 1 || k > n) return 0.0;
    return std::fabs(x[k - 1]);
}

double la_max_abs_strided(const double* x, int stride, int n) {
    double best = 0.0;
    for (int i = 0; i < n; ++i) {
        double v = std::fabs(x[static_cast<int64_t>(i) * stride]);
        if (v > best) best = v;
    }
    return best;
}

void la_vaxpy(double* z, const double* x, const double* y, int n, double a) {
    // Two elements per SSE2 operation, each rounded as the scalar a y_i + x_i would be, two
    // pairs at a time. Every pair is read before the pairs of z are written, so z may be x or y.
    using pair = double __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        pair x0, x1, y0, y1;
        std::memcpy(&x0, x + i, sizeof x0);
        std::memcpy(&x1, x + i + 2, sizeof x1);
        std::memcpy(&y0, y + i, sizeof y0);
        std::memcpy(&y1, y + i + 2, sizeof y1);
        const pair z0 = a * y0 + x0;
        const pair z1 = a * y1 + x1;
        std::memcpy(z + i, &z0, sizeof z0);
        std::memcpy(z + i + 2, &z1, sizeof z1);
    }
    for (; i < n; ++i) z[i] = a * y[i] + x[i];
}

void la_axpy(double* z, const double* x, const double* y, int n, double a) {
    if (n <= 0) return;
    if (z == x) {
        if (a == 0.0 || rt_is_missing(a)) return;
        axpy_inplace_any(z, y, n, a);
    } else if (a != 0.0 && !rt_is_missing(a)) {
        la_vaxpy(z, x, y, n, a);
    } else {
        std::memmove(z, x, sizeof(double) * static_cast<size_t>(n));
    }
}

void la_axpy_inplace(double* y, const double* x, int n, double a) {
    if (a == 0.0 || rt_is_missing(a)) return;
    axpy_inplace_any(y, x, n, a);
}

void la_vadd(double* z, const double* x, const double* y, int n) {
    if (n <= 0) return;
    if (z == x) {
        axpy_inplace_any(z, y, n, 1.0);
    } else {
        la_vaxpy(z, x, y, n, 1.0);
    }
}

void la_vscale(double* y, const double* x, int n, double a) {
    int i = 0;
    if (n >= 8) {
        for (; i + 8 <= n; i += 8) {
            for (int k = 0; k < 8; ++k) y[i + k] = a * x[i + k];
        }
    }
    for (; i < n; ++i) y[i] = a * x[i];
}

void la_vmul(double* z, const double* x, const double* y, int n) {
    for (int i = 0; i < n; ++i) z[i] = x[i] * y[i];
}

void la_vadd_scalar(double* z, const double* x, int n, double s) {
    for (int i = 0; i < n; ++i) z[i] = x[i] + s;
}

double la_sum(const double* x, int n) {
    la_acc sum = 0.0L;
    for (int i = 0; i < n; ++i) sum += x[i];
    return static_cast<double>(sum);
}

double la_norm2(int n, int stride, const double* x) {
    if (n <= 0) return 0.0;
    double a = stride == 1 ? la_max_abs(x, n) : la_max_abs_strided(x, stride, n);
    if (a == 0.0 || rt_is_missing(a)) return a;
    // Terms too small to move the scaled sum are skipped; the scaled terms are at most 1, so
    // the sum cannot overflow where the plain sum of squares would.
    double b = a <= 1.0 ? a : std::sqrt(a);
    la_acc sum = 0.0L;
    for (int i = 0; i < n; ++i) {
        double c = std::fabs(x[static_cast<int64_t>(i) * stride]);
        if (b + c == b) continue;
        c = c / a;
        if (1.0 + c == 1.0) continue;
        sum += static_cast<la_acc>(c) * c;
    }
    return static_cast<double>(a * std::sqrt(sum));
}

double la_sym_row_dot(const double* S, int i, const double* x, int n) {
    la_acc sum = 0.0L;
    int stored = n < i + 1 ? n : i + 1;
    for (int j = 0; j < stored; ++j) sum += static_cast<la_acc>(S[j]) * x[j];
    // Past the diagonal, walk down column i: element (j, i) is j places after (j - 1, i).
    const double* down = S + i;
    for (int j = i + 1; j < n; ++j) {
        down += j;
        sum += static_cast<la_acc>(*down) * x[j];
    }
    return static_cast<double>(sum);
}

void la_quad_form(const double* A, int p, const double* X, int m, double* out, double* work, int add) {
    if (m == 1) {
        double total = 0.0;
        int i = 0;
        for (; i + kLaRowBlock <= p; i += kLaRowBlock) total = quad_rows<kLaRowBlock>(A, i, X, total);
        for_tail<kLaRowBlock>(p - i, [&](auto r) { total = quad_rows<r.value>(A, i, X, total); });
        out[0] = add ? out[0] + total : total;
        return;
    }
    for (int r = 0; r < m; ++r) {
        const double* xr = X + static_cast<int64_t>(r) * p;
        la_sym_mul_vec(A, xr, p, work);
        double* dst = out + la_packed_index(r, 0);
        for (int s = 0; s <= r; ++s) {
            double v = la_dot(work, X + static_cast<int64_t>(s) * p, p);
            dst[s] = add ? dst[s] + v : v;
        }
    }
}

double la_quad_form_extended(const double* A, int p, const double* x) {
    la_acc total = 0.0L;
    int i = 0;
    for (; i + kLaRowBlock <= p; i += kLaRowBlock) total = quad_rows<kLaRowBlock>(A, i, x, total);
    for_tail<kLaRowBlock>(p - i, [&](auto r) { total = quad_rows<r.value>(A, i, x, total); });
    return static_cast<double>(total);
}

void la_sym_mul_vec(const double* S, const double* x, int n, double* out) {
    int first = 0;
    for (; first + kLaRowBlock <= n; first += kLaRowBlock) sym_rows<kLaRowBlock>(S, first, x, n, out);
    for_tail<kLaRowBlock>(n - first, [&](auto r) { sym_rows<r.value>(S, first, x, n, out); });
}

void la_lower_mul_vec(const double* L, const double* x, int n, double* out) {
    int first = 0;
    for (; first + kLaRowBlock <= n; first += kLaRowBlock) lower_rows_out<kLaRowBlock>(L, first, x, out);
    for_tail<kLaRowBlock>(n - first, [&](auto r) { lower_rows_out<r.value>(L, first, x, out); });
}

void la_matmul(double* out, const double* A, const double* B, int n, int k, int m) {
    int first = 0;
    for (; first + kLaRowBlock <= n; first += kLaRowBlock) product_rows<kLaRowBlock>(out, A, B, first, k, m);
    for_tail<kLaRowBlock>(n - first, [&](auto r) { product_rows<r.value>(out, A, B, first, k, m); });
}

int la_sym_rank1(const double* x, int n, double a, double* A) {
    if (a == 0.0 || rt_is_missing(a) || rt_has_nan(x, n)) return 0;
    for (int i = 1; i <= n; ++i) {
        double xi = x[i - 1];
        if (xi == 0.0) continue;
        double* row = A + la_packed_index(i - 1, 0);
        la_axpy(row, row, x, i, a * xi);
    }
    return 1;
}

namespace {

// Hands each column j of the packed lower triangle of X'X (X row-major m x p) to
// store(j, column) as the BLAS gives it: column[i], i <= j, is element (i, j).
template <typename Store>
void each_block_column(const double* X, int m, int p, double* work, Store store) {
    if (m < 1 || p < 1) return;
    const double one = 1.0;
    const double zero = 0.0;
    // Column-major, X is the p x m matrix X' (leading dimension p). For the panel of columns
    // [j0, j1) the product X'[0:j1, :] X'[j0:j1, :]' holds every stored element (i, j), i <= j,
    // of those columns; column j of the packed lower triangle by rows is contiguous.
    for (int j0 = 0; j0 < p; j0 += kLaBlockPanel) {
        const int j1 = p - j0 < kLaBlockPanel ? p : j0 + kLaBlockPanel;
        const int width = j1 - j0;
        dgemm_("N", "T", &j1, &width, &m, &one, X, &p, X + j0, &p, &zero, work, &j1, 1, 1);
        for (int j = j0; j < j1; ++j) store(j, work + static_cast<int64_t>(j - j0) * j1);
    }
}

}  // namespace

void la_sym_block_update(const double* X, int m, int p, double* work, double* A) {
    each_block_column(X, m, p, work, [A](int j, const double* column) {
        double* packed = A + la_packed_index(j, 0);
        for (int i = 0; i <= j; ++i) packed[i] += column[i];
    });
}

void la_sym_block_product(const double* X, int m, int p, double* work, double* P) {
    const int64_t n = static_cast<int64_t>(p) * (p + 1) / 2;
    for (int64_t k = 0; k < n; ++k) P[k] = 0.0;
    each_block_column(X, m, p, work, [P](int j, const double* column) {
        double* packed = P + la_packed_index(j, 0);
        for (int i = 0; i <= j; ++i) packed[i] = column[i];
    });
}

int64_t la_packed_index(int64_t i, int64_t j) {
    assert(i >= 0 && j >= 0);
    int64_t hi = i > j ? i : j;
    int64_t lo = i > j ? j : i;
    return lo + hi * (hi + 1) / 2;
}

int la_ceil_log2(uint64_t n) {
    int i = 0;
    while (i < 63 && (uint64_t{1} << i) < n) ++i;
    return i;
}

double la_uniform(uint32_t* seed) {
    const uint64_t modulus = kUniformModulus;
    uint64_t product = static_cast<uint64_t>(*seed) * 397204094u;
    // 2^31 = 1 modulo 2^31 - 1: fold the high part onto the low 31 bits.
    uint64_t r = (product & 0x7fffffffu) + (product >> 31);
    if (r >= modulus) r -= modulus;
    *seed = static_cast<uint32_t>(r);
    return static_cast<double>(r) / kUniformModulus;
}
