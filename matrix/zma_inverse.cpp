// The inverse of a matrix of the package (zmainv) and its factorisations: a diagonal element
// by element, a triangle in place, a symmetric matrix through L D L', and a row- or
// column-major matrix through Householder QR with column pivoting, which gives its
// least-squares inverse.
//
// The procedure's covariance-inverse helper calls zmainv after setting ZMAPROC.tolerance.
// Every path compares pivots or column norms with that tolerance and reports a singular
// matrix by a negative result, not by an error; its output is then not set. The deliberate
// numerical choices, kept as the procedure's results depend on them:
//   - a diagonal element within the tolerance of 0 inverts to 0 (a generalized inverse of a
//     diagonal, so a constant variable drops out instead of failing the inverse);
//   - L D L' takes the rows in their order, without pivoting, and accepts negative pivots: the
//     test is on a pivot's magnitude relative to the largest element of the matrix;
//   - the QR rank test compares a column's remaining norm with the tolerance itself, an
//     absolute threshold, whatever the scale of the matrix.
#include <cmath>
#include <cstring>
#include <utility>

#include "matrix/vector_kernels.h"
#include "matrix/zma_ops.h"
#include "matrix/zma_packed.h"

namespace {

inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }  // first element of packed row i

}  // namespace

int la_sym_inv_inplace(double* L, int n, double* work, double tol) {
    const int64_t count = tri(n);
    const double r = la_norm2(static_cast<int>(count), 1, L);
    if (r == 0.0) return 1;
    bool unit = true;
    for (int i = 0; i < n && unit; ++i) unit = std::fabs(L[tri(i) + i] - 1.0) <= tol * r;
    if (!unit) {
        // L = U D with U unit lower triangular: column i is divided by its diagonal.
        for (int i = 0; i < n; ++i) {
            const double d = L[tri(i) + i];
            if (std::fabs(d) < tol * r) return 1;
            work[i] = 1.0 / d;
            L[tri(i) + i] = 1.0;
            for (int k = i + 1; k < n; ++k) L[tri(k) + i] *= work[i];
        }
    }
    // The unit triangle in place, column by column.
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = j + 1; i < n; ++i) {
            double* row = L + tri(i);
            row[j] = -row[j];
            la_axpy_inplace(row, L + tri(j), j, row[j]);
        }
    }
    if (!unit) {
        for (int i = 0; i < n; ++i) la_vscale(L + tri(i), L + tri(i), i + 1, work[i]);  // D^-1 U^-1
    }
    return 0;
}

int la_ldl(double* A, int n, double tol) {
    const double largest = la_max_abs(A, static_cast<int>(tri(n)));
    const double limit = largest * tol;
    if (limit == 0.0) return 1;
    // The rows in their order, no pivoting; a negative pivot is accepted (magnitude test).
    for (int i = 0; i < n; ++i) {
        double* ri = A + tri(i);
        for (int j = 0; j < i; ++j) {
            const double* rj = A + tri(j);
            la_acc s = ri[j];
            for (int k = 0; k < j; ++k) s -= static_cast<la_acc>(ri[k]) * A[tri(k) + k] * rj[k];
            ri[j] = static_cast<double>(s / rj[j]);
        }
        la_acc d = ri[i];
        for (int k = 0; k < i; ++k) d -= static_cast<la_acc>(ri[k]) * ri[k] * A[tri(k) + k];
        ri[i] = static_cast<double>(d);
        if (std::fabs(ri[i]) < limit) return i + 1;
    }
    return 0;
}

void la_tri_inverse(const double* F, double* X, int n) {
    std::memset(X, 0, sizeof(double) * static_cast<size_t>(tri(n)));
    for (int i = n - 1; i >= 0; --i) {
        double* xi = X + tri(i);
        la_acc s = 1.0L / F[tri(i) + i];
        for (int k = i + 1; k < n; ++k) s -= static_cast<la_acc>(F[tri(k) + i]) * X[tri(k) + i];
        xi[i] = static_cast<double>(s);
        for (int j = i - 1; j >= 0; --j) {
            la_acc t = 0.0L;
            for (int k = i + 1; k < n; ++k)
                t += static_cast<la_acc>(F[tri(k) + j]) * X[tri(k) + i];                       // X(k,i), rows done
            for (int k = j + 1; k <= i; ++k) t += static_cast<la_acc>(F[tri(k) + j]) * xi[k];  // X(i,k), this row
            xi[j] = static_cast<double>(-t);
        }
    }
}

namespace {

// Moves column `from` of the QR state to position `to`, the columns between shifting by one.
void move_column(int M, int lda, double* A, int32_t* pivots, double* diag, double* work, int from, int to) {
    const int step = from < to ? 1 : -1;
    for (int i = 0; i < M; ++i) {
        double* row = A + static_cast<int64_t>(i) * lda;
        const double keep = row[from];
        for (int j = from; j != to; j += step) row[j] = row[j + step];
        row[to] = keep;
    }
    const auto rotate = [&](auto* v) {
        const auto keep = v[from];
        for (int j = from; j != to; j += step) v[j] = v[j + step];
        v[to] = keep;
    };
    if (pivots != nullptr) rotate(pivots);
    rotate(diag);
    rotate(work);
}

void swap_columns(int M, int lda, double* A, int32_t* pivots, double* diag, double* work, int a, int b) {
    for (int i = 0; i < M; ++i) std::swap(A[static_cast<int64_t>(i) * lda + a], A[static_cast<int64_t>(i) * lda + b]);
    if (pivots != nullptr) std::swap(pivots[a], pivots[b]);
    std::swap(diag[a], diag[b]);
    std::swap(work[a], work[b]);
}

}  // namespace

int la_qr_pivot(int M, int N, int qrows, int lda, int ldq, int32_t* pivots, double tol, double* A, double* Q,
                double* diag, double* work) {
    const bool pivoting = pivots != nullptr;
    if (pivoting) {
        for (int j = 0; j < N; ++j)
            if (pivots[j] != 0) return -(j + 1);
        for (int j = 0; j < N; ++j) pivots[j] = j;
    }
    const auto at = [&](int i, int j) -> double& { return A[static_cast<int64_t>(i) * lda + j]; };
    for (int j = 0; j < N; ++j) diag[j] = work[j] = la_norm2(M, lda, A + j);
    int last = N - 1;  // the last column not moved to the end as negligible
    int negligible = 0;
    const int steps = M < N ? M : N;
    for (int l = 0; l < steps; ++l) {
        if (pivoting && l < last) {
            int best = l;
            for (int j = l + 1; j <= last; ++j)
                if (diag[j] >= diag[best]) best = j;  // ties go to the later column
            if (best != l) swap_columns(M, lda, A, pivots, diag, work, l, best);
        }
        double nrm = 0.0;
        for (;;) {
            diag[l] = 0.0;
            nrm = la_norm2(M - l, lda, &at(l, l));
            if (nrm > tol || !(pivoting && l < last)) break;  // an absolute threshold, by design
            move_column(M, lda, A, pivots, diag, work, l, N - 1);  // negligible: to the end
            last -= 1;
        }
        if (!(nrm > tol)) {
            negligible += 1;
            at(l, l) = 0.0;
            continue;
        }
        // The reflection that takes column l below the diagonal to zero.
        if (at(l, l) < 0.0) nrm = -nrm;
        for (int i = l; i < M; ++i) at(i, l) /= nrm;
        at(l, l) += 1.0;
        diag[l] = -nrm;
        if (pivoting) work[l] = -at(l, l);
        const double head = at(l, l);
        for (int j = l + 1; j < N; ++j) {
            la_acc s = 0.0L;
            for (int i = l; i < M; ++i) s += static_cast<la_acc>(at(i, l)) * at(i, j);
            const double t = static_cast<double>(-s / head);
            for (int i = l; i < M; ++i) at(i, j) += t * at(i, l);
            if (pivoting && l + 1 < M && diag[j] != 0.0) {
                // The norm of the rest of column j, downdated, or recomputed when it cancelled.
                const double ratio = std::fabs(at(l, j)) / diag[j];
                double rest = 1.0 - ratio * ratio;
                if (rest < 0.0) rest = 0.0;
                if (std::fabs(at(l, j)) < std::fabs(diag[j])) {
                    diag[j] *= std::sqrt(rest);
                } else {
                    diag[j] = work[j] = la_norm2(M - l - 1, lda, &at(l + 1, j));
                }
            }
        }
        for (int c = 0; c < qrows; ++c) {
            la_acc s = 0.0L;
            for (int i = l; i < M; ++i) s += static_cast<la_acc>(Q[static_cast<int64_t>(i) * ldq + c]) * at(i, l);
            const double t = static_cast<double>(s) * (-1.0 / head);
            for (int i = l; i < M; ++i) Q[static_cast<int64_t>(i) * ldq + c] += t * at(i, l);
        }
    }
    return negligible;
}

int la_qr_solve(int mode, int N, int M, int lda, int ldq, int ldx, const int32_t* pivots, const double* A,
                const double* Q, double* X, const double* diag, double* work) {
    if (mode != 1) return -1;  // mode 1 is the only mode
    if (M <= 0) return 0;
    int zeros = 0;
    for (int c = 0; c < M; ++c) {
        double* column = X + static_cast<int64_t>(c) * ldx;
        double* x = pivots != nullptr ? work : column;
        for (int i = N - 1; i >= 0; --i) {
            la_acc s = Q[static_cast<int64_t>(i) * ldq + c];
            for (int k = i + 1; k < N; ++k) s -= static_cast<la_acc>(A[static_cast<int64_t>(i) * lda + k]) * x[k];
            if (diag[i] == 0.0) {
                x[i] = 0.0;
                zeros += 1;
            } else {
                x[i] = static_cast<double>(s / diag[i]);
            }
        }
        if (pivots != nullptr)
            for (int i = 0; i < N; ++i) column[pivots[i]] = work[i];
    }
    return zeros / M;
}

// ---- zmainv ----

namespace {

// The array to factor: `in` itself (overwritten), or a copy of it with the given type in
// `work`; locked, for writing. Null when the copy or the lock fails.
double* zma_inv_prepare(ZMAPROC* cb, int32_t work, int32_t in, char type, bool copy) {
    int32_t number = in;
    if (copy) {
        if (zmacopy(work, type, in) != 0 || zma_rec(cb, work)->type != type) return nullptr;
        zmakey(in, 'p');
        number = work;
    }
    if (zmakey(number, 'l') != 0) return nullptr;
    return zmawrit(number);
}

int invert_triangle(ZMAPROC* cb, int32_t target, int32_t in, int32_t work) {
    const ZMAMAT* r = zma_rec(cb, in);
    const int32_t n = r->rows;
    const char type = r->type;
    if (zmacopy(target, type, in) != 0 || !zma_has_shape(cb, target, n, n, type)) return 1;
    zmakey(in, 'p');
    if (zmaallo(work, n, 1, 'r') != 0 || zmakey(target, 'l') != 0) return 1;
    return -la_sym_inv_inplace(zmawrit(target), n, zmawrit(work), cb->tolerance);
}

int invert_symmetric(ZMAPROC* cb, int32_t target, int32_t out, int32_t in, int32_t work) {
    const int32_t n = zma_rec(cb, in)->rows;
    double* factor = zma_inv_prepare(cb, work, in, 's', zma_rec(cb, in)->type == 'b' || out != in);
    if (factor == nullptr || zmaallo(target, n, n, 's') != 0) return 1;
    int rc = -la_ldl(factor, n, cb->tolerance);
    if (rc == 0) la_tri_inverse(factor, zmawrit(target), n);
    return rc;
}

// The least-squares inverse: the M x N row-major array is the input when it is tall or
// square and its transpose when it is wide; the inverse comes out N x M column by column,
// which for a wide input is the row-major layout of its (cols x rows) inverse.
int invert_rectangular(ZMAPROC* cb, int32_t target, int32_t out, int32_t in, int32_t work) {
    const ZMAMAT* r = zma_rec(cb, in);
    const int32_t rows = r->rows, cols = r->cols;
    const bool tall = rows >= cols;
    const int32_t M = tall ? rows : cols, N = tall ? cols : rows;
    const char as = tall ? 'r' : 'c';
    double* a = zma_inv_prepare(cb, work, in, as, r->type != as || out != in);
    if (a == nullptr || zmaallo(target, cols, rows, tall ? 'c' : 'r') != 0) return 1;
    const int32_t block = zmanum(-2);
    if (block == ZMA_NOARG) return 1;
    zmareps(block, 0.0, 0, M, 0, M + 3, 'r');
    if (!zma_has_shape(cb, block, M, M + 3, 'r') || zmakey(block, 'l') != 0) return 1;
    // Q (M x M), then the diagonal of R, the norm work vector and the pivots (ints, all 0).
    double* q = zmawrit(block);
    double* diag = q + static_cast<int64_t>(M) * M;
    double* norms = diag + M;
    int32_t* pivots = reinterpret_cast<int32_t*>(norms + M);
    std::memset(pivots, 0, sizeof(int32_t) * static_cast<size_t>(N));  // every column free
    for (int32_t i = 0; i < M; ++i) q[static_cast<int64_t>(i) * M + i] = 1.0;
    int rc = -la_qr_pivot(M, N, M, N, M, pivots, cb->tolerance, a, q, diag, norms);
    if (rc == 0) rc = -la_qr_solve(1, N, M, N, M, N, pivots, a, q, zmawrit(target), diag, norms);
    return rc;
}

int zmainv_body(ZMAPROC* cb, int32_t out, int32_t in, int32_t* target) {
    if (!zma_check_numbers(cb, "zmainv", {out, in})) return 1;
    zmakeyl('m', 2, in, out);
    *target = out == in ? 0 : out;
    const char type = zma_rec(cb, in)->type;
    const int32_t work = zmanum(-2);
    if (work == ZMA_NOARG) return 1;
    zma_op_print(cb, 2, in, "zmainv input");
    if (cb->zmacomflow > 3) zma_dump(in);
    switch (type) {
        case 'd': return zmascop(*target, 1.0, '/', in);  // within the tolerance of 0: 0
        case 'l':
        case 'u': return invert_triangle(cb, *target, in, work);
        case 's':
        case 'b': return invert_symmetric(cb, *target, out, in, work);
        case 'r':
        case 'c': return invert_rectangular(cb, *target, out, in, work);
        default:
            zma_fault(cb, "%1zzmainv: matrix %d has type %c.", in, type);
            zmakeyl('p', 2, in, out);
            return 1;
    }
}

}  // namespace

int zmainv(int32_t out, int32_t in) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmainv : inverse=%i %s input=%i %s", out, zma_name(c, out), in, zma_name(c, in));
    });
    if (cb == nullptr) return 1;
    int32_t target = ZMA_NOARG;
    int rc = zmainv_body(cb, out, in, &target);
    if (rc == 0) {
        zma_op_print(cb, 1, target, "zmainv inverse");
        if (cb->zmacomflow > 3) zma_dump(target);
    }
    return zma_op_return(cb, out, "zmainv ", rc);
}
