// Product kernels of the matrix package (see zma_packed.h): A S A' and X'X over plain arrays
// for each pair of storage layouts. Each layout is an element accessor, so one loop nest
// serves every combination and the compiler specialises it per layout.
#include "matrix/zma_packed.h"

#include <cassert>
#include <cstring>

#include "matrix/vector_kernels.h"

namespace {

// Element accessors of the layouts.
struct RowMajor {
    const double* a;
    int cols;
    // Row i starts at i*cols; the int64_t cast keeps i*cols from overflowing int on large blocks,
    // e.g. i=3, cols=4, j=1 reads a[13].
    double operator()(int i, int j) const { return a[static_cast<int64_t>(i) * cols + j]; }
};
struct ColMajor {
    const double* a;
    // rows is the column stride: element (2,1) of a 3-row matrix is at 2 + 1*3 = 5.
    int rows;
    double operator()(int i, int j) const { return a[i + static_cast<int64_t>(j) * rows]; }
};
struct Symmetric {
    const double* a;
    double operator()(int i, int j) const { return a[la_packed_index(i, j)]; }
};

// Rows 0..i-1 of a packed lower triangle hold 1+2+...+i = i(i+1)/2 values, so row 3 starts at
// offset 6; the product is formed in int64_t.
inline double* packed_row(double* out, int i) {
    assert(i >= 0);
    return out + static_cast<int64_t>(i) * (i + 1) / 2;
}

// Zeroes all n(n+1)/2 doubles of a packed result, e.g. 6 for n=3.
void clear_packed(double* out, int n) { std::memset(out, 0, sizeof(double) * static_cast<size_t>(n) * (n + 1) / 2); }

// (A S)(i,j) with S packed symmetric m x m.
template <typename Left>
la_acc times_sym(Left a, const double* S, int i, int j, int m) {
    // The sum is returned in la_acc, unrounded, so asat_diag can keep its outer sum in la_acc too.
    la_acc t = 0.0L;
    for (int k = 0; k < m; ++k) t += static_cast<la_acc>(a(i, k)) * S[la_packed_index(k, j)];
    return t;
}

// Only the diagonal is formed: out[i] is the sum over j of (A S)(i,j) B(i,j), giving n plain
// values rather than a packed triangle, at m*m products per element.
template <typename Left, typename Right>
void asat_diag(double* out, Left a, const double* S, Right b, int n, int m) {
    for (int i = 0; i < n; ++i) {
        la_acc sum = 0.0L;
        for (int j = 0; j < m; ++j) sum += times_sym(a, S, i, j, m) * b(i, j);
        out[i] = static_cast<double>(sum);
    }
}

// With D diagonal, element (i,l) reduces to one sum over k of A(i,k) D_k B(l,k), so no S lookups
// are needed; only l <= i is stored, in the packed lower layout.
template <typename Left, typename Right>
void adat(double* out, Left a, const double* D, Right b, int n, int m) {
    for (int i = 0; i < n; ++i) {
        double* row = packed_row(out, i);
        for (int l = 0; l <= i; ++l) {
            la_acc sum = 0.0L;
            // a(i,k) is widened first, so the whole three-way product is formed in la_acc.
            for (int k = 0; k < m; ++k) sum += static_cast<la_acc>(a(i, k)) * D[k] * b(l, k);
            row[l] = static_cast<double>(sum);
        }
    }
}

// Row i of the result gets, for each column j of A S, B(l,j) (A S)(i,j) added for l <= i.
template <typename Left, typename Right>
void asat(double* out, Left a, const double* S, Right b, int n, int m) {
    // Required because the loop below adds into row[l] instead of assigning it.
    clear_packed(out, n);
    for (int i = 0; i < n; ++i) {
        double* row = packed_row(out, i);
        for (int j = 0; j < m; ++j) {
            // (A S)(i,j) is computed once and reused for every l <= i, so it is rounded to double
            // here; the sums into row[l] then run over j in double.
            double t = static_cast<double>(times_sym(a, S, i, j, m));
            for (int l = 0; l <= i; ++l) row[l] += b(l, j) * t;
        }
    }
}

}  // namespace

// Column-major n x m blocks have column stride n, so ColMajor gets n; the row-major variants pass
// m as the row stride.
void la_asat_diag_col(double* out, const double* A, const double* S, const double* B, int n, int m) {
    assert(n >= 0 && m >= 0);
    asat_diag(out, ColMajor{A, n}, S, ColMajor{B, n}, n, m);
}

void la_asat_diag_row(double* out, const double* A, const double* S, const double* B, int n, int m) {
    assert(n >= 0 && m >= 0);
    asat_diag(out, RowMajor{A, m}, S, RowMajor{B, m}, n, m);
}

void la_adat_col(double* out, const double* A, const double* D, const double* B, int n, int m) {
    assert(n >= 0 && m >= 0);
    adat(out, ColMajor{A, n}, D, ColMajor{B, n}, n, m);
}

void la_adat_row(double* out, const double* A, const double* D, const double* B, int n, int m) {
    assert(n >= 0 && m >= 0);
    adat(out, RowMajor{A, m}, D, RowMajor{B, m}, n, m);
}

void la_asat_col(double* out, const double* A, const double* S, const double* B, int n, int m) {
    assert(n >= 0 && m >= 0);
    asat(out, ColMajor{A, n}, S, ColMajor{B, n}, n, m);
}

void la_asat_row(double* out, const double* A, const double* S, const double* B, int n, int m) {
    assert(n >= 0 && m >= 0);
    asat(out, RowMajor{A, m}, S, RowMajor{B, m}, n, m);
}

// S's row i starts at the same packed offset as out's row i, so s[j] is S(i,j); for n=2 this gives
// out = {D0 S00 E0, D1 S10 E1... } no: out[1] = D1 S10 E0 and out[2] = D1 S11 E1.
void la_dsd(double* out, const double* D, const double* S, const double* E, int n) {
    assert(n >= 0);
    for (int i = 0; i < n; ++i) {
        double* row = packed_row(out, i);
        const double* s = S + static_cast<int64_t>(i) * (i + 1) / 2;
        for (int j = 0; j <= i; ++j) row[j] = D[i] * s[j] * E[j];
    }
}

// Passing n as both orders reuses the asat loop, with both factors read element by element through
// la_packed_index.
void la_asat_sym(double* out, const double* A, const double* S, const double* B, int n) {
    assert(n >= 0);
    asat(out, Symmetric{A}, S, Symmetric{B}, n, n);
}

// X and Y are row-major with p columns, so column i is read with stride p: X(k,i) sits at k*p + i.
void la_xtx_row(double* out, const double* X, const double* Y, int p, int n) {
    assert(p >= 0 && n >= 0);
    for (int i = 0; i < p; ++i) {
        double* row = packed_row(out, i);
        for (int j = 0; j <= i; ++j) {
            la_acc sum = 0.0L;
            for (int k = 0; k < n; ++k)
                sum += static_cast<la_acc>(X[static_cast<int64_t>(k) * p + i]) * Y[static_cast<int64_t>(k) * p + j];
            row[j] = static_cast<double>(sum);
        }
    }
}

// Here column i is the n contiguous doubles starting at i*n, so each element is a plain dot
// product of xi and yj.
void la_xtx_col(double* out, const double* X, const double* Y, int p, int n) {
    assert(p >= 0 && n >= 0);
    for (int i = 0; i < p; ++i) {
        double* row = packed_row(out, i);
        const double* xi = X + static_cast<int64_t>(i) * n;
        for (int j = 0; j <= i; ++j) {
            const double* yj = Y + static_cast<int64_t>(j) * n;
            la_acc sum = 0.0L;
            for (int k = 0; k < n; ++k) sum += static_cast<la_acc>(xi[k]) * yj[k];
            row[j] = static_cast<double>(sum);
        }
    }
}

void la_ltl(double* out, const double* L, const double* M, int p) {
    assert(p >= 0);
    for (int i = 0; i < p; ++i) {
        double* row = packed_row(out, i);
        for (int j = 0; j <= i; ++j) {
            la_acc sum = 0.0L;
            for (int k = i; k < p; ++k) {  // k >= max(i, j) = i
                // lk and mk are row k of each packed triangle, so lk[i] is L(k,i) and mk[j] is
                // M(k,j); for p=3, element (1,0) sums L(1,1)M(1,0) + L(2,1)M(2,0).
                const double* lk = L + static_cast<int64_t>(k) * (k + 1) / 2;
                const double* mk = M + static_cast<int64_t>(k) * (k + 1) / 2;
                sum += static_cast<la_acc>(lk[i]) * mk[j];
            }
            row[j] = static_cast<double>(sum);
        }
    }
}

void la_sym_square(double* out, const double* S, const double* T, int p) {
    assert(p >= 0);
    for (int i = 0; i < p; ++i) {
        double* row = packed_row(out, i);
        for (int j = 0; j <= i; ++j) {
            la_acc sum = 0.0L;
            // Both factors are read by index through la_packed_index, at p products per stored
            // element.
            for (int k = 0; k < p; ++k) sum += static_cast<la_acc>(S[la_packed_index(i, k)]) * T[la_packed_index(k, j)];
            row[j] = static_cast<double>(sum);
        }
    }
}

void la_mul_lower_t(double* out, const double* L, const double* X, int p, int n) {
    assert(p >= 0 && n >= 0 && (out != X || int64_t{n} * p == 0));  // an empty block may have no memory
    // Each of the n rows of X, p contiguous doubles at stride p, goes through la_lower_mul_vec
    // into the matching row of out.
    for (int i = 0; i < n; ++i) la_lower_mul_vec(L, X + static_cast<int64_t>(i) * p, p, out + static_cast<int64_t>(i) * p);
}

void la_mul_sym(double* out, const double* S, const double* X, int p, int n) {
    assert(p >= 0 && n >= 0 && (out != X || int64_t{n} * p == 0));  // an empty block may have no memory
    for (int i = 0; i < n; ++i) la_sym_mul_vec(S, X + static_cast<int64_t>(i) * p, p, out + static_cast<int64_t>(i) * p);
}
