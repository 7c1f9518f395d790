// Symmetric and generalized symmetric eigenproblems on plain arrays (see eigen_array.h).
//
// la_sym_eigen's 9n work doubles: T (3n), the block tags (n doubles holding n ints), then the
// kernels' work (5n), whose elements n..4n-1 keep a copy of T until the eigenvalues are known
// so that a failed QL can be followed by bisection without repeating the reduction.
#include "matrix/eigen_array.h"

#include <cmath>
#include <cstring>

#include "matrix/vector_kernels.h"

namespace {

double& packed(double* A, int i, int j) { return A[la_packed_index(i, j)]; }

void copy_doubles(double* to, const double* from, int count) {
    std::memcpy(to, from, sizeof(double) * static_cast<size_t>(count));
}

}  // namespace

int la_sym_eigen(int n, double* A, double* values, int nvec, double* vectors, double* work, int ql_max_steps) {
    if (n < 1 || nvec < 0 || nvec > n || !A || !values || !work || (nvec > 0 && !vectors)) return kLaEigBadArgs;
    double* T = work;
    int* ind = reinterpret_cast<int*>(work + 3 * n);
    double* kw = work + 4 * n;
    double* T_copy = kw + n;

    la_tridiagonalize(n, A, T);
    copy_doubles(T_copy, T, 3 * n);
    int code = kLaOk;
    if (la_tridiag_ql(n, T, values, ind, kw, ql_max_steps) != kLaOk) {
        copy_doubles(T, T_copy, 3 * n);
        if (la_tridiag_bisect(n, n, 0.0, T, values, ind, kw) < n) return kLaEigBisectShort;
        code = kLaEigQlFailed;
    }
    if (nvec > 0) {
        code += la_inverse_iter(n, nvec, T, values, ind, vectors, kw);
        la_tridiag_backtransform(n, nvec, A, vectors);
        if (nvec > 1 && la_eig_group_orth(n, nvec, T, values, vectors, kw) != kLaOk) return kLaEigGroupPivot;
        la_eigvec_normalize(n, nvec, vectors);
    }
    return code;
}

int la_gen_sym_eigen(int n, double* A, double* B, double* values, int nvec, double* vectors, double* work,
                     double tol, int ql_max_steps) {
    int count = n > 0 ? la_chol_reduce(n, A, B, work, tol) : 0;
    int k = nvec < n ? nvec : n;
    int code = la_sym_eigen(n, A, values, k, vectors, work, ql_max_steps);
    // The positive codes are failures too: they reach the caller as negative results, which
    // no pivot count can be mistaken for.
    if (code > 0) return -code;
    if (code <= kLaIterWeakest) return code;
    for (int r = 0; r < k; ++r) la_tri_backsub(n, B, vectors + static_cast<long>(r) * n);
    return count;
}

int la_chol_reduce(int n, double* A, double* B, double* work, double tol) {
    double* lcol = work;           // column k of L below the diagonal
    double* arow = work + n;       // row k, then column k, of A scaled by 1/l
    double* bdiag = work + 2 * n;  // the initial diagonal of B
    for (int k = 0; k < n; ++k) bdiag[k] = packed(B, k, k);
    int negligible = 0;
    for (int k = 0; k < n; ++k) {
        double p = packed(B, k, k);
        if (!(p > tol * bdiag[k])) {
            ++negligible;
            for (int j = 0; j < n; ++j) packed(A, k, j) = 0.0;
            for (int i = k; i < n; ++i) packed(B, i, k) = 0.0;
            continue;
        }
        double l = std::sqrt(p);
        packed(B, k, k) = l;
        for (int i = k + 1; i < n; ++i) {
            packed(B, i, k) /= l;
            lcol[i] = packed(B, i, k);
        }
        for (int i = k + 1; i < n; ++i) {
            for (int j = k + 1; j <= i; ++j) packed(B, i, j) -= lcol[i] * lcol[j];
        }
        // Rows: A := E A with E = inv of the elementary factor of step k.
        for (int j = 0; j < n; ++j) arow[j] = packed(A, k, j) / l;
        for (int j = 0; j <= k; ++j) packed(A, k, j) = arow[j];
        for (int i = k + 1; i < n; ++i) {
            for (int j = 0; j <= i; ++j) packed(A, i, j) -= arow[j] * lcol[i];
        }
        // Columns: A := A E'.
        for (int i = k; i < n; ++i) {
            packed(A, i, k) /= l;
            arow[i] = packed(A, i, k);
        }
        for (int i = k + 1; i < n; ++i) {
            for (int j = k + 1; j <= i; ++j) packed(A, i, j) -= arow[i] * lcol[j];
        }
    }
    return negligible;
}

void la_tri_backsub(int n, const double* L, double* x) {
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int k = i + 1; k < n; ++k) s -= L[la_packed_index(k, i)] * x[k];
        double lii = L[la_packed_index(i, i)];
        x[i] = lii != 0.0 ? s / lii : 0.0;
    }
}

double la_chol_row(int i, double* A, double tol) {
    double* ri = A + la_packed_index(i, 0);
    double s = 0.0;
    for (int j = 0; j <= i; ++j) {
        const double* rj = A + la_packed_index(j, 0);
        s = ri[j] - la_dot(ri, rj, j);
        if (j < i) {
            ri[j] = rj[j] != 0.0 ? s / rj[j] : 0.0;
        } else {
            ri[i] = s > tol ? std::sqrt(s) : 0.0;
        }
    }
    return s;
}
