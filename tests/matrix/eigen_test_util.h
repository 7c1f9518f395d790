// Shared fixtures of the eigen solver tests: seeded test matrices, the LAPACK routines they
// are checked against, and the scaled measures (residual, orthonormality, projectors) by
// which results are judged.
//
// Matrices are held full (n x n, column-major) in the tests and packed (lower triangle by
// rows) for the solvers. That packed layout is, element for element, LAPACK's packed upper
// triangle ('U', by columns), so packed arrays go to LAPACK unchanged.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

extern "C" {
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z, const int* ldz,
            double* work, int* info, size_t, size_t);
void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
            int* info, size_t);
void dspgv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* ap, double* bp,
            double* w, double* z, const int* ldz, double* work, int* info, size_t, size_t);
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, size_t);
void dspgst_(const int* itype, const char* uplo, const int* n, double* ap, const double* bp, int* info, size_t);
}

namespace eigtest {

using Mat = std::vector<double>;  // column-major n x n (or n x m)

inline double& at(Mat& a, int n, int i, int j) { return a[(size_t)j * n + i]; }
inline double at(const Mat& a, int n, int i, int j) { return a[(size_t)j * n + i]; }

inline Mat pack(const Mat& a, int n) {
    Mat p;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) p.push_back(at(a, n, i, j));
    return p;
}

// C (n x m) = A (n x k) B (k x m), all column-major.
inline Mat mul(const Mat& a, const Mat& b, int n, int k, int m) {
    Mat c((size_t)n * m, 0.0);
    for (int j = 0; j < m; ++j)
        for (int l = 0; l < k; ++l)
            for (int i = 0; i < n; ++i) c[(size_t)j * n + i] += a[(size_t)l * n + i] * b[(size_t)j * k + l];
    return c;
}

inline Mat transpose(const Mat& a, int n, int m) {
    Mat t((size_t)n * m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) t[(size_t)i * m + j] = a[(size_t)j * n + i];
    return t;
}

// Largest column sum of magnitudes of an n x m matrix.
inline double norm1(const Mat& a, int n, int m) {
    double best = 0.0;
    for (int j = 0; j < m; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::fabs(a[(size_t)j * n + i]);
        best = std::max(best, s);
    }
    return best;
}

inline double max_abs_diff(const Mat& a, const Mat& b) {
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

inline constexpr double kEps = DBL_EPSILON;

// Random orthogonal n x n matrix: a product of n random Householder reflections.
inline Mat random_orthogonal(int n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    Mat q((size_t)n * n, 0.0);
    for (int i = 0; i < n; ++i) at(q, n, i, i) = 1.0;
    std::vector<double> v(n);
    for (int k = 0; k < n; ++k) {
        double vv = 0.0;
        for (double& x : v) {
            x = g(rng);
            vv += x * x;
        }
        for (int i = 0; i < n; ++i) {  // rows of q times (I - 2 v v' / v'v)
            double s = 0.0;
            for (int j = 0; j < n; ++j) s += at(q, n, i, j) * v[j];
            for (int j = 0; j < n; ++j) at(q, n, i, j) -= 2.0 * s * v[j] / vv;
        }
    }
    return q;
}

enum class Kind { Random, Diagonal, ZeroRows, Repeated };

inline const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Random: return "random";
        case Kind::Diagonal: return "diagonal";
        case Kind::ZeroRows: return "zero-off-diagonal-rows";
        case Kind::Repeated: return "repeated";
    }
    return "?";
}

// Seeded symmetric test matrix of order n.
// - Random: elements uniform in (-1, 1).
// - Diagonal: integers -3..3 on the diagonal (so values repeat), nothing else.
// - ZeroRows: Random with the off-diagonal elements of every third row (and column) cleared;
//   every sixth of those rows is cleared entirely.
// - Repeated: Q diag(l) Q' with Q random orthogonal and l drawn from {-2, 1, 1, 3, 3, 3}, so
//   eigenvalues of multiplicity up to about n/2 occur.
inline Mat make_matrix(Kind kind, int n, unsigned seed) {
    std::mt19937_64 rng(seed * 7919u + (unsigned)n * 31u + (unsigned)kind);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat a((size_t)n * n, 0.0);
    switch (kind) {
        case Kind::Random:
        case Kind::ZeroRows:
            for (int j = 0; j < n; ++j)
                for (int i = j; i < n; ++i) at(a, n, i, j) = at(a, n, j, i) = u(rng);
            if (kind == Kind::ZeroRows) {
                for (int r = 0; r < n; r += 3) {
                    for (int j = 0; j < n; ++j)
                        if (j != r) at(a, n, r, j) = at(a, n, j, r) = 0.0;
                    if (r % 6 == 0) at(a, n, r, r) = 0.0;
                }
            }
            break;
        case Kind::Diagonal: {
            std::uniform_int_distribution<int> v(-3, 3);
            for (int i = 0; i < n; ++i) at(a, n, i, i) = v(rng);
            break;
        }
        case Kind::Repeated: {
            static const double pool[] = {-2.0, 1.0, 1.0, 3.0, 3.0, 3.0};
            std::uniform_int_distribution<int> pick(0, 5);
            Mat q = random_orthogonal(n, rng);
            std::vector<double> l(n);
            for (double& x : l) x = pool[pick(rng)];
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    double s = 0.0;
                    for (int k = 0; k < n; ++k) s += at(q, n, i, k) * l[k] * at(q, n, j, k);
                    at(a, n, i, j) = s;
                }
            for (int j = 0; j < n; ++j)  // exact symmetry
                for (int i = j + 1; i < n; ++i) at(a, n, j, i) = at(a, n, i, j);
            break;
        }
    }
    return a;
}

// LAPACK's eigenvalues (ascending) and eigenvectors of full symmetric a.
struct RefEigen {
    std::vector<double> values;
    Mat vectors;
};

inline RefEigen lapack_eigen(const Mat& a, int n) {
    RefEigen r;
    Mat ap = pack(a, n);
    r.values.resize(n);
    r.vectors.resize((size_t)n * n);
    std::vector<double> work(3 * (size_t)n);
    int info = 0;
    dspev_("V", "U", &n, ap.data(), r.values.data(), r.vectors.data(), &n, work.data(), &info, 1, 1);
    return r;
}

// ||A V - V diag(values)||_1 / (n ||A||_1 eps) over the m columns of V.
inline double scaled_residual(const Mat& a, int n, const std::vector<double>& values, const Mat& v, int m) {
    Mat av = mul(a, v, n, n, m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) av[(size_t)j * n + i] -= values[j] * v[(size_t)j * n + i];
    double an = std::max(norm1(a, n, n), DBL_MIN);
    return norm1(av, n, m) / (n * an * kEps);
}

// ||V'V - I||_1 / (n eps) for the m columns of V.
inline double scaled_orthonormality(const Mat& v, int n, int m) {
    Mat g = mul(transpose(v, n, m), v, m, n, m);
    for (int i = 0; i < m; ++i) g[(size_t)i * m + i] -= 1.0;
    return norm1(g, m, m) / (std::max(n, 1) * kEps);
}

// V_c V_c' for the columns first..last of V.
inline Mat projector(const Mat& v, int n, int first, int last) {
    Mat p((size_t)n * n, 0.0);
    for (int c = first; c <= last; ++c)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) p[(size_t)j * n + i] += v[(size_t)c * n + i] * v[(size_t)c * n + j];
    return p;
}

}  // namespace eigtest
