// The array eigen solvers against LAPACK: la_sym_eigen over seeded symmetric matrices (random,
// diagonal, with decoupled rows, with repeated eigenvalues) by QL and by bisection, its result
// codes; la_gen_sym_eigen against the packed generalized solver, with singular B; and the
// Cholesky steps against the packed Cholesky factorisation and reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "matrix/eigen_array.h"
#include "matrix/vector_kernels.h"
#include "tests/matrix/eigen_test_util.h"

using namespace eigtest;

namespace {

constexpr double kResidualLimit = 30.0;  // on the scaled residual and orthonormality measures
const int kSizes[] = {0, 1, 2, 3, 4, 5, 10, 17, 32, 50, 73, 100};
const Kind kKinds[] = {Kind::Random, Kind::Diagonal, Kind::ZeroRows, Kind::Repeated};

struct SymResult {
    int code;
    std::vector<double> values;
    Mat vectors;
};

SymResult sym_eigen(const Mat& a, int n, int nvec, int ql_max_steps = kLaQlMaxSteps) {
    SymResult r{0, std::vector<double>(n), Mat((size_t)n * nvec)};
    Mat ap = pack(a, n);
    std::vector<double> work(9 * (size_t)n);
    r.code = la_sym_eigen(n, ap.data(), r.values.data(), nvec, nvec > 0 ? r.vectors.data() : nullptr, work.data(),
                          ql_max_steps);
    return r;
}

bool is_diagonal(const Mat& a, int n) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if (i != j && at(a, n, i, j) != 0.0) return false;
    return true;
}

// Compares with LAPACK: eigenvalues to 1e-12 times the norm, the scaled residual and
// orthonormality of the vectors, and, for every cluster of eigenvalues well separated from the
// rest, the projector onto its eigenspace (so repeated eigenvalues are judged by their
// eigenspaces, not by a basis).
void expect_matches_lapack(const Mat& a, int n, const SymResult& r, int nvec) {
    RefEigen ref = lapack_eigen(a, n);
    double an = std::max(norm1(a, n, n), DBL_MIN);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(r.values[k], ref.values[n - 1 - k], 1e-12 * an) << "value " << k;
    if (nvec == 0) return;
    EXPECT_LT(scaled_residual(a, n, r.values, r.vectors, nvec), kResidualLimit);
    EXPECT_LT(scaled_orthonormality(r.vectors, n, nvec), kResidualLimit);
    // LAPACK's vectors in descending order of their values.
    Mat refv((size_t)n * n);
    for (int c = 0; c < n; ++c)
        for (int i = 0; i < n; ++i) refv[(size_t)c * n + i] = ref.vectors[(size_t)(n - 1 - c) * n + i];
    double cluster_tol = 1e-9 * an, gap_min = 1e-3 * an;
    for (int first = 0, last; first < nvec; first = last + 1) {
        last = first;
        while (last + 1 < n && ref.values[n - 2 - last] > ref.values[n - 1 - last] - cluster_tol) ++last;
        double gap = std::numeric_limits<double>::infinity();
        if (first > 0) gap = std::min(gap, ref.values[n - first] - ref.values[n - 1 - first]);
        if (last + 1 < n) gap = std::min(gap, ref.values[n - 1 - last] - ref.values[n - 2 - last]);
        if (gap < gap_min || last >= nvec) continue;
        double diff = max_abs_diff(projector(r.vectors, n, first, last), projector(refv, n, first, last));
        EXPECT_LE(diff, 100.0 * n * kEps * (1.0 + an / gap)) << "eigenspace of values " << first << ".." << last;
    }
}

}  // namespace

TEST(SymEigen, AgreesWithLapackByQlAndByBisection) {
    for (Kind kind : kKinds) {
        for (int n : kSizes) {
            for (unsigned seed : {1u, 2u}) {
                Mat a = make_matrix(kind, n, seed);
                for (bool forced : {false, true}) {
                    SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n << " seed=" << seed
                                                    << (forced ? " bisection" : " QL"));
                    SymResult r = sym_eigen(a, n, n, forced ? 0 : kLaQlMaxSteps);
                    if (n == 0) {  // an empty matrix is refused, not taken for a 0 x 0 result
                        EXPECT_EQ(r.code, kLaEigBadArgs);
                        continue;
                    }
                    // A step cap of 0 fails the QL wherever a step is needed: always for the
                    // random kinds with a coupling left; matrices built with repeated eigenvalues
                    // may reduce to an already split T.
                    if (!forced || is_diagonal(a, n)) {
                        EXPECT_EQ(r.code, 0);
                    } else if (kind == Kind::Random || kind == Kind::ZeroRows) {
                        EXPECT_EQ(r.code, kLaEigQlFailed);
                    } else {
                        EXPECT_TRUE(r.code == 0 || r.code == kLaEigQlFailed) << r.code;
                    }
                    expect_matches_lapack(a, n, r, n);
                }
            }
        }
    }
}

TEST(SymEigen, FirstVectorsOnly) {
    for (Kind kind : {Kind::Random, Kind::Repeated}) {
        int n = 40;
        Mat a = make_matrix(kind, n, 3);
        SymResult all = sym_eigen(a, n, n);
        for (int nvec : {0, 1, 7, 39}) {
            SCOPED_TRACE(testing::Message() << kind_name(kind) << " nvec=" << nvec);
            SymResult r = sym_eigen(a, n, nvec);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.values, all.values);
            expect_matches_lapack(a, n, r, nvec);
        }
    }
}

TEST(SymEigen, TwoByTwoExample) {
    SymResult r = sym_eigen({2.0, 1.0, 1.0, 2.0}, 2, 2);
    ASSERT_EQ(r.code, 0);
    EXPECT_NEAR(r.values[0], 3.0, 1e-15);
    EXPECT_NEAR(r.values[1], 1.0, 1e-15);
    // The sign convention: positive sum, or (sum 0) a positive first largest element.
    const double h = M_SQRT1_2;
    const double want[] = {h, h, h, -h};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.vectors[i], want[i], 1e-15) << i;
}

TEST(SymEigen, InvalidArgumentsGive99) {
    std::vector<double> ap = {2.0, 1.0, 2.0}, values(2), vectors(4), work(18);
    struct Case {
        const char* what;
        int n, nvec;
        double *a, *values, *vectors, *work;
    } cases[] = {
        {"order 0", 0, 0, ap.data(), values.data(), vectors.data(), work.data()},
        {"nvec < 0", 2, -1, ap.data(), values.data(), vectors.data(), work.data()},
        {"nvec > n", 2, 3, ap.data(), values.data(), vectors.data(), work.data()},
        {"no matrix", 2, 2, nullptr, values.data(), vectors.data(), work.data()},
        {"no values", 2, 2, ap.data(), nullptr, vectors.data(), work.data()},
        {"no vectors", 2, 2, ap.data(), values.data(), nullptr, work.data()},
        {"no work", 2, 2, ap.data(), values.data(), vectors.data(), nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(la_sym_eigen(c.n, c.a, c.values, c.nvec, c.vectors, c.work), kLaEigBadArgs) << c.what;
    }
    // Values alone need no vector array.
    EXPECT_EQ(la_sym_eigen(2, ap.data(), values.data(), 0, nullptr, work.data()), 0);
}

TEST(SymEigen, BisectionShortOfEigenvaluesGives98) {
    // A missing value defeats the QL, and bisection then cannot place any eigenvalue.
    Mat a = make_matrix(Kind::Random, 5, 4);
    at(a, 5, 3, 1) = at(a, 5, 1, 3) = std::numeric_limits<double>::quiet_NaN();
    SymResult r = sym_eigen(a, 5, 5);
    EXPECT_EQ(r.code, kLaEigBisectShort);
}

namespace {

struct GenResult {
    int result;
    std::vector<double> values;
    Mat vectors;
    Mat factor;  // B as the solver left it
};

GenResult gen_eigen(const Mat& a, const Mat& b, int n, int nvec, double tol) {
    int k = std::min(n, nvec);
    GenResult r{0, std::vector<double>(n), Mat((size_t)n * std::max(k, 0)), pack(b, n)};
    Mat ap = pack(a, n);
    std::vector<double> work(9 * (size_t)n);
    r.result = la_gen_sym_eigen(n, ap.data(), r.factor.data(), r.values.data(), nvec, r.vectors.data(), work.data(),
                                tol);
    return r;
}

// Positive definite B = M M' / n + I.
Mat make_spd(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat m((size_t)n * n);
    for (double& x : m) x = u(rng);
    Mat b = mul(m, transpose(m, n, n), n, n, n);
    for (double& x : b) x /= n;
    for (int i = 0; i < n; ++i) at(b, n, i, i) += 1.0;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) at(b, n, j, i) = at(b, n, i, j);
    return b;
}

std::vector<double> lapack_gen_values(const Mat& a, const Mat& b, int n) {
    Mat ap = pack(a, n), bp = pack(b, n);
    std::vector<double> w(n), work(3 * (size_t)n);
    int itype = 1, one = 1, info = 0;
    double z = 0.0;
    dspgv_(&itype, "N", "U", &n, ap.data(), bp.data(), w.data(), &z, &one, work.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    return std::vector<double>(w.rbegin(), w.rend());
}

}  // namespace

TEST(GenSymEigen, AgreesWithLapackGeneralizedSolver) {
    for (Kind kind : {Kind::Random, Kind::Repeated, Kind::ZeroRows}) {
        for (int n : {0, 1, 2, 3, 6, 20, 64}) {
            SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n);
            Mat a = make_matrix(kind, n, 8), b = make_spd(n, 9 + n);
            GenResult r = gen_eigen(a, b, n, n, 1e-10);
            if (n == 0) {  // refused as la_sym_eigen refuses it
                EXPECT_EQ(r.result, -kLaEigBadArgs);
                continue;
            }
            ASSERT_EQ(r.result, 0);
            std::vector<double> ref = lapack_gen_values(a, b, n);
            double scale = std::max(norm1(a, n, n), DBL_MIN);  // B >= I, so |lambda| <= ||A||
            for (int k = 0; k < n; ++k) EXPECT_NEAR(r.values[k], ref[k], 1e-12 * scale) << k;
            // A X = B X L and X' B X = I.
            Mat ax = mul(a, r.vectors, n, n, n), bx = mul(b, r.vectors, n, n, n);
            for (int c = 0; c < n; ++c)
                for (int i = 0; i < n; ++i) ax[(size_t)c * n + i] -= r.values[c] * bx[(size_t)c * n + i];
            double bn = norm1(b, n, n);
            EXPECT_LT(norm1(ax, n, n) / (n * (scale + bn * scale) * kEps), kResidualLimit);
            Mat xbx = mul(transpose(r.vectors, n, n), bx, n, n, n);
            for (int i = 0; i < n; ++i) at(xbx, n, i, i) -= 1.0;
            EXPECT_LT(norm1(xbx, n, n) / (n * bn * kEps), kResidualLimit);
        }
    }
}

TEST(GenSymEigen, IdentityBGivesTheOrdinaryProblem) {
    int n = 12;
    Mat a = make_matrix(Kind::Random, n, 10), b((size_t)n * n, 0.0);
    for (int i = 0; i < n; ++i) at(b, n, i, i) = 1.0;
    GenResult g = gen_eigen(a, b, n, n, 1e-10);
    SymResult s = sym_eigen(a, n, n);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.values, s.values);
    EXPECT_EQ(g.vectors, s.vectors);
}

TEST(GenSymEigen, DiagonalPencil) {
    GenResult r = gen_eigen({2.0, 0.0, 0.0, 8.0}, {1.0, 0.0, 0.0, 4.0}, 2, 2, 1e-10);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.values[0], 2.0);
    EXPECT_EQ(r.values[1], 2.0);
}

TEST(GenSymEigen, SingularBRemovesItsDirection) {
    // B with row and column 2 zero: one negligible pivot; the eigenvectors are 0 there and the
    // other eigenvalues are those of the pencil without that coordinate, plus 0.
    int n = 5, gone = 2;
    Mat a = make_matrix(Kind::Random, n, 12), b = make_spd(n, 13);
    for (int j = 0; j < n; ++j) at(b, n, gone, j) = at(b, n, j, gone) = 0.0;
    GenResult r = gen_eigen(a, b, n, n, 1e-10);
    EXPECT_EQ(r.result, 1);
    for (int c = 0; c < n; ++c) EXPECT_EQ(at(r.vectors, n, gone, c), 0.0) << c;
    Mat a4, b4;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if (i != gone && j != gone) {
                a4.push_back(at(a, n, i, j));
                b4.push_back(at(b, n, i, j));
            }
    std::vector<double> ref = lapack_gen_values(a4, b4, n - 1);
    ref.push_back(0.0);
    std::sort(ref.rbegin(), ref.rend());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(r.values[k], ref[k], 1e-12 * norm1(a, n, n)) << k;
}

TEST(GenSymEigen, MoreVectorsThanTheOrderComputesAll) {
    int n = 4;
    Mat a = make_matrix(Kind::Random, n, 14), b = make_spd(n, 15);
    GenResult r = gen_eigen(a, b, n, 9, 1e-10);
    EXPECT_EQ(r.result, 0);
    Mat bx = mul(b, r.vectors, n, n, n), xbx = mul(transpose(r.vectors, n, n), bx, n, n, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(at(xbx, n, i, i), 1.0, 1e-13);
}

TEST(GenSymEigen, SolverFailuresComeBackNegative) {
    // The eigen solver's own failure codes (here 98 for a matrix holding a missing value, 99
    // for order 0) are failures of the generalized problem too, never a pivot count.
    int n = 4;
    Mat a = make_matrix(Kind::Random, n, 16), b = make_spd(n, 17);
    at(a, n, 2, 0) = at(a, n, 0, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(gen_eigen(a, b, n, n, 1e-10).result, -kLaEigBisectShort);
    EXPECT_EQ(gen_eigen({}, {}, 0, 0, 1e-10).result, -kLaEigBadArgs);
}

TEST(CholReduce, MatchesLapackFactorAndReduction) {
    for (int n : {0, 1, 2, 3, 8, 30}) {
        SCOPED_TRACE(n);
        Mat a = make_matrix(Kind::Random, n, 18), b = make_spd(n, 19 + n);
        Mat ap = pack(a, n), bp = pack(b, n);
        std::vector<double> work(3 * (size_t)n);
        EXPECT_EQ(la_chol_reduce(n, ap.data(), bp.data(), work.data(), 1e-10), 0);
        Mat rap = pack(a, n), rbp = pack(b, n);
        int info = 0, itype = 1;
        dpptrf_("U", &n, rbp.data(), &info, 1);
        ASSERT_EQ(info, 0);
        dspgst_(&itype, "U", &n, rap.data(), rbp.data(), &info, 1);
        ASSERT_EQ(info, 0);
        EXPECT_LE(max_abs_diff(bp, rbp), 1e-14 * norm1(b, n, n));
        EXPECT_LE(max_abs_diff(ap, rap), 1e-13 * norm1(a, n, n));
    }
}

TEST(TriBacksub, SolvesWithTheTransposedFactor) {
    int n = 7;
    Mat b = make_spd(n, 20), lp = pack(b, n);
    int info = 0;
    dpptrf_("U", &n, lp.data(), &info, 1);
    ASSERT_EQ(info, 0);
    std::vector<double> x = {1, -2, 3, 0.5, -1, 2, 4}, y = x;
    la_tri_backsub(n, lp.data(), y.data());
    // L' y must give x back.
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int k = i; k < n; ++k) s += lp[la_packed_index(k, i)] * y[k];
        EXPECT_NEAR(s, x[i], 1e-13) << i;
    }
    // A zero diagonal gives 0 in its row.
    std::vector<double> l = {2.0, 1.0, 0.0, 1.0, 0.0, 1.0}, z = {1.0, 1.0, 1.0};
    la_tri_backsub(3, l.data(), z.data());
    EXPECT_EQ(z[1], 0.0);
    EXPECT_EQ(z[2], 1.0);
    EXPECT_EQ(z[0], (1.0 - 1.0 * 0.0 - 1.0 * 1.0) / 2.0);
}

TEST(CholRow, FactorsRowByRow) {
    std::vector<double> a = {4.0, 2.0, 5.0};
    EXPECT_EQ(la_chol_row(0, a.data(), 1e-10), 4.0);
    EXPECT_EQ(la_chol_row(1, a.data(), 1e-10), 4.0);
    EXPECT_EQ(a, (std::vector<double>{2.0, 1.0, 2.0}));

    int n = 9;
    Mat b = make_spd(n, 21), lp = pack(b, n), ref = lp;
    for (int i = 0; i < n; ++i) la_chol_row(i, lp.data(), 1e-10);
    int info = 0;
    dpptrf_("U", &n, ref.data(), &info, 1);
    EXPECT_LT(max_abs_diff(lp, ref), 1e-14 * norm1(b, n, n));

    // Rank one: the second residual is 0, its diagonal and everything after it are 0.
    std::vector<double> s = {1.0, 1.0, 1.0, 2.0, 2.0, 5.0};
    EXPECT_EQ(la_chol_row(0, s.data(), 1e-10), 1.0);
    EXPECT_EQ(la_chol_row(1, s.data(), 1e-10), 0.0);
    EXPECT_EQ(la_chol_row(2, s.data(), 1e-10), 1.0);
    EXPECT_EQ(s, (std::vector<double>{1.0, 1.0, 0.0, 2.0, 0.0, 1.0}));
}
