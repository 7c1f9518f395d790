// Tridiagonal eigen kernels against LAPACK: the Householder reduction, implicit QL, bisection
// and Sturm counts, inverse iteration with its convergence codes, the canonical basis of
// repeated eigenvalues and the sign convention. Every array is allocated at its exact size, so
// the address sanitizer reports any read past an end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "matrix/tridiag.h"
#include "tests/matrix/eigen_test_util.h"

using namespace eigtest;

namespace {

constexpr double kResidualLimit = 30.0;  // on the scaled residual and orthonormality measures
const int kSizes[] = {0, 1, 2, 3, 4, 7, 20, 50, 100};
const Kind kKinds[] = {Kind::Random, Kind::Diagonal, Kind::ZeroRows, Kind::Repeated};

struct Reduced {
    int n;
    Mat a;                  // the full input
    std::vector<double> T;  // d, e, e2
    Mat householder;        // the packed input as the reduction left it
};

Reduced reduce(const Mat& a, int n) {
    Reduced r{n, a, std::vector<double>(3 * (size_t)n), pack(a, n)};
    la_tridiagonalize(n, r.householder.data(), r.T.data());
    return r;
}

// The full tridiagonal matrix of d and e.
Mat tridiag_full(const std::vector<double>& T, int n) {
    Mat t((size_t)n * n, 0.0);
    for (int i = 0; i < n; ++i) at(t, n, i, i) = T[i];
    for (int i = 1; i < n; ++i) at(t, n, i, i - 1) = at(t, n, i - 1, i) = T[n + i];
    return t;
}

// LAPACK's eigenvalues of the tridiagonal T, in descending order.
std::vector<double> lapack_tridiag_values(const std::vector<double>& T, int n) {
    std::vector<double> d(T.begin(), T.begin() + n), e(n > 1 ? n - 1 : 1, 0.0);
    for (int i = 1; i < n; ++i) e[i - 1] = T[n + i];
    int one = 1, info = 0;
    double z = 0.0, work = 0.0;
    dstev_("N", &n, d.data(), e.data(), &z, &one, &work, &info, 1);
    EXPECT_EQ(info, 0);
    return std::vector<double>(d.rbegin(), d.rend());
}

double tridiag_norm(const std::vector<double>& T, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s = std::max(s, std::fabs(T[i]) + std::fabs(T[n + i]) + (i + 1 < n ? std::fabs(T[n + i + 1]) : 0.0));
    return std::max(s, DBL_MIN);
}

// Every tag names a block of T (split where e2 is 0) and holds as many eigenvalues as the
// block has rows.
void expect_tags_match_blocks(const std::vector<double>& T, int n, const std::vector<int>& ind, int count) {
    std::vector<int> block_size;
    for (int p = 0, q; p < n; p = q + 1) {
        q = p;
        while (q < n - 1 && T[2 * n + q + 1] != 0.0) ++q;
        block_size.push_back(q - p + 1);
    }
    std::vector<int> seen(block_size.size(), 0);
    for (int k = 0; k < count; ++k) {
        ASSERT_GE(ind[k], 1);
        ASSERT_LE(ind[k], (int)block_size.size());
        ++seen[ind[k] - 1];
    }
    if (count == n) {
        for (size_t b = 0; b < block_size.size(); ++b) EXPECT_EQ(seen[b], block_size[b]) << "block " << b + 1;
    }
}

}  // namespace

TEST(Tridiagonalize, IsAnOrthogonalSimilarityOfTheInput) {
    for (Kind kind : kKinds) {
        for (int n : kSizes) {
            SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n);
            Reduced r = reduce(make_matrix(kind, n, 1), n);
            // Q is the back-transformation of the identity; A must equal Q T Q'.
            Mat q((size_t)n * n, 0.0);
            for (int i = 0; i < n; ++i) at(q, n, i, i) = 1.0;
            la_tridiag_backtransform(n, n, r.householder.data(), q.data());
            Mat qtq = mul(mul(q, tridiag_full(r.T, n), n, n, n), transpose(q, n, n), n, n, n);
            for (size_t i = 0; i < qtq.size(); ++i) qtq[i] -= r.a[i];
            double an = std::max(norm1(r.a, n, n), DBL_MIN);
            EXPECT_LT(norm1(qtq, n, n) / (std::max(n, 1) * an * kEps), kResidualLimit);
            EXPECT_LT(scaled_orthonormality(q, n, n), kResidualLimit);
            for (int i = 1; i < n; ++i) EXPECT_DOUBLE_EQ(r.T[2 * n + i], r.T[n + i] * r.T[n + i]) << i;
        }
    }
}

TEST(Tridiagonalize, DiagonalInputGivesSplitRows) {
    int n = 5;
    Reduced r = reduce(make_matrix(Kind::Diagonal, n, 3), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(r.T[i], at(r.a, n, i, i));
        EXPECT_EQ(r.T[n + i], 0.0);
        EXPECT_EQ(r.T[2 * n + i], 0.0);
    }
}

TEST(TridiagQl, DescendingEigenvaluesWithTheirBlockTags) {
    for (Kind kind : kKinds) {
        for (int n : kSizes) {
            SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n);
            Reduced r = reduce(make_matrix(kind, n, 2), n);
            std::vector<double> ref = lapack_tridiag_values(r.T, n);
            std::vector<double> w(n), rv(n);
            std::vector<int> ind(n);
            ASSERT_EQ(la_tridiag_ql(n, r.T.data(), w.data(), ind.data(), rv.data()), 0);
            double tn = tridiag_norm(r.T, n);
            for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], ref[k], 1e-12 * tn) << k;
            for (int k = 1; k < n; ++k) EXPECT_GE(w[k - 1], w[k]);
            if (n > 0) {
                EXPECT_EQ(r.T[2 * n], 2.0);
            }
            expect_tags_match_blocks(r.T, n, ind, n);
        }
    }
}

TEST(TridiagQl, StepLimitReportsTheUnconvergedEigenvalue) {
    int n = 6;
    Reduced r = reduce(make_matrix(Kind::Random, n, 4), n);
    std::vector<double> w(n), rv(n);
    std::vector<int> ind(n);
    std::vector<double> T = r.T;
    EXPECT_EQ(la_tridiag_ql(n, T.data(), w.data(), ind.data(), rv.data(), 0), -1);
    // A diagonal matrix needs no step at all, so no limit can make it fail.
    Reduced diag = reduce(make_matrix(Kind::Diagonal, n, 4), n);
    EXPECT_EQ(la_tridiag_ql(n, diag.T.data(), w.data(), ind.data(), rv.data(), 0), 0);
    for (int k = 0; k < n; ++k) EXPECT_EQ(diag.T[k] , diag.a[(size_t)k * n + k]);
}

TEST(TridiagQl, MissingValueEndsWithAFailureCode) {
    int n = 4;
    std::vector<double> T = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0, 3.0,  // d
                             0.0, 1.0, 1.0, 1.0,                                          // e
                             0.0, 1.0, 1.0, 1.0};                                         // e2
    std::vector<double> w(n), rv(n);
    std::vector<int> ind(n);
    EXPECT_LT(la_tridiag_ql(n, T.data(), w.data(), ind.data(), rv.data()), 0);
}

TEST(TridiagBisect, AllEigenvaluesAgreeWithLapack) {
    for (Kind kind : kKinds) {
        for (int n : kSizes) {
            SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n);
            Reduced r = reduce(make_matrix(kind, n, 5), n);
            std::vector<double> ref = lapack_tridiag_values(r.T, n);
            std::vector<double> w(n), rv(2 * (size_t)n);
            std::vector<int> ind(n);
            ASSERT_EQ(la_tridiag_bisect(n, n, 0.0, r.T.data(), w.data(), ind.data(), rv.data()), n);
            double tn = tridiag_norm(r.T, n);
            for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], ref[k], 1e-12 * tn) << k;
            if (n > 0) {
                EXPECT_EQ(r.T[2 * n], 2.0);
            }
            expect_tags_match_blocks(r.T, n, ind, n);
        }
    }
}

TEST(TridiagBisect, LargestAndSmallestFew) {
    int n = 20;
    Reduced r = reduce(make_matrix(Kind::Random, n, 6), n);
    std::vector<double> ref = lapack_tridiag_values(r.T, n);  // descending
    double tn = tridiag_norm(r.T, n);
    std::vector<double> w(n), rv(2 * (size_t)n);
    std::vector<int> ind(n);
    std::vector<double> T = r.T;
    ASSERT_EQ(la_tridiag_bisect(n, 3, 0.0, T.data(), w.data(), ind.data(), rv.data()), 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], ref[k], 1e-12 * tn);
    EXPECT_EQ(T[2 * n], 2.0);
    T = r.T;
    ASSERT_EQ(la_tridiag_bisect(n, -3, 0.0, T.data(), w.data(), ind.data(), rv.data()), 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], ref[n - 1 - k], 1e-12 * tn);
    EXPECT_EQ(T[2 * n], 0.0);
    // An absolute accuracy given by the caller bounds the error instead.
    T = r.T;
    ASSERT_EQ(la_tridiag_bisect(n, n, 1e-6, T.data(), w.data(), ind.data(), rv.data()), n);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(w[k], ref[k], 2e-6);
}

TEST(TridiagBisect, RangeCuttingThroughATieDeliversWholeTies) {
    // Eigenvalues 1, 2, 2, 3: the two largest cannot be separated from the third.
    int n = 4;
    std::vector<double> T = {2.0, 1.0, 3.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::vector<double> w(n), rv(2 * (size_t)n);
    std::vector<int> ind(n);
    int found = la_tridiag_bisect(n, 2, 0.0, T.data(), w.data(), ind.data(), rv.data());
    ASSERT_TRUE(found == 1 || found == 3) << found;
    const double want[] = {3.0, 2.0, 2.0};
    for (int k = 0; k < found; ++k) EXPECT_EQ(w[k], want[k]);
}

TEST(TridiagBisect, MissingValuesEndTheSearch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int n = 4;
    std::vector<double> w(n), rv(2 * (size_t)n);
    std::vector<int> ind(n);
    for (int m : {n, 2, -2}) {
        std::vector<double> T = {1.0, nan, 2.0, 3.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0};
        EXPECT_LE(la_tridiag_bisect(n, m, 0.0, T.data(), w.data(), ind.data(), rv.data()), n) << m;
    }
    std::vector<double> T = {1.0, 2.0, 3.0, 4.0, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0};
    double x;
    la_bisect_kth(n, T.data(), 2, nan, nan, &x);
    EXPECT_TRUE(std::isnan(x));
}

TEST(SturmCount, CountsTheEigenvaluesBelowAPoint) {
    int n = 30;
    Reduced r = reduce(make_matrix(Kind::Random, n, 7), n);
    std::vector<double> ref = lapack_tridiag_values(r.T, n);  // descending
    for (int k = 0; k + 1 < n; ++k) {
        double x = 0.5 * (ref[k] + ref[k + 1]);
        EXPECT_EQ(la_sturm_count(n, r.T.data(), 0, n - 1, x), n - 1 - k) << x;
    }
    double lo, hi;
    la_gershgorin(n, r.T.data(), 0, n - 1, &lo, &hi);
    EXPECT_LE(lo, ref[n - 1]);
    EXPECT_GE(hi, ref[0]);
    double x;
    EXPECT_EQ(la_bisect_kth(n, r.T.data(), 10, lo, hi, &x), 10);
    EXPECT_EQ(la_sturm_count(n, r.T.data(), 0, n - 1, x), 10);
}

namespace {

// Eigenvalues by QL, then vectors by inverse iteration, of the tridiagonal T; checks the
// residual and orthonormality against the full tridiagonal matrix.
void check_inverse_iteration(std::vector<double> T, int n) {
    Mat t = tridiag_full(T, n);
    std::vector<double> w(n), rv(5 * (size_t)n);
    std::vector<int> ind(n);
    ASSERT_EQ(la_tridiag_ql(n, T.data(), w.data(), ind.data(), rv.data()), 0);
    Mat z((size_t)n * n);
    EXPECT_EQ(la_inverse_iter(n, n, T.data(), w.data(), ind.data(), z.data(), rv.data()), 0);
    EXPECT_LT(scaled_residual(t, n, w, z, n), kResidualLimit);
    EXPECT_LT(scaled_orthonormality(z, n, n), kResidualLimit);
}

std::vector<double> tridiag_from(const std::vector<double>& d, const std::vector<double>& e) {
    int n = (int)d.size();
    std::vector<double> T(3 * (size_t)n, 0.0);
    for (int i = 0; i < n; ++i) T[i] = d[i];
    for (int i = 1; i < n; ++i) {
        T[n + i] = e[i - 1];
        T[2 * n + i] = e[i - 1] * e[i - 1];
    }
    return T;
}

}  // namespace

TEST(InverseIter, CloseEigenvaluesGetOrthonormalVectors) {
    // The Wilkinson matrix W21+ has pairs of eigenvalues that agree to about 1e-14.
    int n = 21;
    std::vector<double> d(n), e(n - 1, 1.0);
    for (int i = 0; i < n; ++i) d[i] = std::fabs(10.0 - i);
    check_inverse_iteration(tridiag_from(d, e), n);
    // Three copies of W21+ glued by 1e-10 give clusters of six.
    std::vector<double> d3, e3;
    for (int c = 0; c < 3; ++c) {
        d3.insert(d3.end(), d.begin(), d.end());
        e3.insert(e3.end(), e.begin(), e.end());
        if (c < 2) e3.push_back(1e-10);
    }
    check_inverse_iteration(tridiag_from(d3, e3), 3 * n);
    // Split blocks: zero couplings in the middle and at the ends.
    std::vector<double> ds = {4, 1, 1, 2, 5, 3, 3}, es = {0, 1, 0.5, 0, 2, 0};
    check_inverse_iteration(tridiag_from(ds, es), 7);
}

TEST(InverseIter, SlowConvergenceLowersTheCode) {
    // T = [0 1; 1 0], eigenvalue 1 with vector (1, 1)/sqrt 2, the starting direction. An
    // approximation off by delta grows the iterate by about 2.2e-16 / delta per step, so the
    // distance decides which acceptance test passes.
    // The vector error shrinks by the ratio of the distances to the two eigenvalues per step:
    // at delta 0.5 ten steps leave about 5^-10.
    struct Case {
        double delta;
        int code;
        double vector_tol;
    } cases[] = {{0.0, 0, 1e-12}, {1e-14, -10, 1e-12}, {1e-13, -20, 1e-12}, {1e-11, -30, 1e-12}, {0.5, -30, 1e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        std::vector<double> T = tridiag_from({0.0, 0.0}, {1.0});
        T[4] = 2.0;  // descending order
        std::vector<double> w = {1.0 + c.delta}, rv(10);
        std::vector<int> ind = {1};
        std::vector<double> z(2);
        EXPECT_EQ(la_inverse_iter(2, 1, T.data(), w.data(), ind.data(), z.data(), rv.data()), c.code);
        EXPECT_NEAR(std::fabs(z[0]), M_SQRT1_2, c.vector_tol);
        EXPECT_NEAR(z[0], z[1], c.vector_tol);
    }
}

TEST(InverseIter, MissingValuesEndWithFailureInsteadOfLooping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> T = tridiag_from({1.0, 2.0, 3.0}, {1.0, 1.0});
    T[6] = 2.0;
    std::vector<double> rv(15), z(6);
    std::vector<int> ind = {1, 1};
    std::vector<double> w = {nan, 1.0};
    EXPECT_EQ(la_inverse_iter(3, 2, T.data(), w.data(), ind.data(), z.data(), rv.data()), -30);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(z[i], 0.0);  // no vector for the missing eigenvalue
    // A missing element of T itself.
    T[1] = nan;
    w = {3.5, 1.0};
    EXPECT_EQ(la_inverse_iter(3, 2, T.data(), w.data(), ind.data(), z.data(), rv.data()), -30);
}

namespace {

// Columns of z (n x m) agree up to sign.
void expect_equal_up_to_sign(const Mat& a, const Mat& b, int n, int m, double tol) {
    for (int c = 0; c < m; ++c) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += a[(size_t)c * n + i] * b[(size_t)c * n + i];
        double sign = s < 0.0 ? -1.0 : 1.0;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(a[(size_t)c * n + i], sign * b[(size_t)c * n + i], tol) << c << "," << i;
    }
}

}  // namespace

TEST(EigGroupOrth, DoubleEigenvalueGetsTheCanonicalBasisOfItsEigenspace) {
    int n = 4;
    std::mt19937_64 rng(11);
    Mat q = random_orthogonal(n, rng);
    // Eigenvalues 5, 2, 2, -1; the eigenspace of 2 is spanned by columns 1 and 2 of q.
    std::vector<double> T = tridiag_from({5.0, 2.0, 2.0, -1.0}, {0.0, 0.0, 0.0});
    std::vector<double> w = {5.0, 2.0, 2.0, -1.0};
    std::vector<double> work(4 * (size_t)n);
    Mat results[2];
    for (int variant = 0; variant < 2; ++variant) {
        Mat z = q;
        if (variant == 1) {  // another orthonormal basis of the same eigenspace
            double c = std::cos(0.7), s = std::sin(0.7);
            for (int i = 0; i < n; ++i) {
                double a = at(q, n, i, 1), b = at(q, n, i, 2);
                at(z, n, i, 1) = c * a - s * b;
                at(z, n, i, 2) = s * a + c * b;
            }
        }
        ASSERT_EQ(la_eig_group_orth(n, n, T.data(), w.data(), z.data(), work.data()), 0);
        EXPECT_LT(scaled_orthonormality(z, n, n), kResidualLimit);
        EXPECT_LT(max_abs_diff(projector(z, n, 1, 2), projector(q, n, 1, 2)), 1e-14);
        for (int c : {0, 3})  // single eigenvalues keep their vectors
            for (int i = 0; i < n; ++i) EXPECT_EQ(at(z, n, i, c), at(q, n, i, c));
        // The first pivot is the coordinate the eigenspace weighs most; the second vector is 0
        // there.
        Mat p = projector(q, n, 1, 2);
        int pivot = 0;
        for (int i = 1; i < n; ++i)
            if (at(p, n, i, i) > at(p, n, pivot, pivot)) pivot = i;
        EXPECT_EQ(at(z, n, pivot, 2), 0.0);
        results[variant] = z;
    }
    expect_equal_up_to_sign(results[0], results[1], n, n, 1e-14);
}

TEST(EigGroupOrth, DependentVectorsMeetANegligiblePivot) {
    int n = 3;
    std::vector<double> T = tridiag_from({1.0, 1.0, 0.0}, {0.0, 0.0});
    std::vector<double> w = {1.0, 1.0, 0.0};
    Mat z = {M_SQRT1_2, M_SQRT1_2, 0.0, M_SQRT1_2, M_SQRT1_2, 0.0, 0.0, 0.0, 1.0};
    std::vector<double> work(4 * (size_t)n);
    EXPECT_EQ(la_eig_group_orth(n, n, T.data(), w.data(), z.data(), work.data()), 1);
    int list[] = {0, 1}, pivot[2];
    std::vector<double> norms(n), saved(n), wk(n);
    z = {M_SQRT1_2, M_SQRT1_2, 0.0, M_SQRT1_2, M_SQRT1_2, 0.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(la_qr_reorth(2, n, list, pivot, z.data(), norms.data(), saved.data(), wk.data()), 1);
}

TEST(EigvecNormalize, SignFollowsTheSumThenTheFirstLargestElement) {
    const double h = M_SQRT1_2;
    struct Case {
        std::vector<double> in, out;
    } cases[] = {
        {{h, h}, {h, h}},
        {{-h, -h}, {h, h}},
        {{-h, h}, {h, -h}},  // sum 0, equal magnitudes: the first decides
        {{0.6, -0.8, 0.2}, {-0.6, 0.8, -0.2}},
        {{0.8, -0.6, -0.2}, {0.8, -0.6, -0.2}},
        {{1e-15, -1.0}, {0.0, 1.0}},  // below n x 1.1e-14 an element becomes 0
        // Sum about 0: a later element leads only when larger by more than 1.05e-8.
        {{-0.5, 0.5 + 5e-9}, {0.5, -0.5 - 5e-9}},
        {{-0.5, 0.5 + 2e-8, -1.5e-8}, {-0.5, 0.5 + 2e-8, -1.5e-8}},
    };
    for (const Case& c : cases) {
        std::vector<double> z = c.in;
        la_eigvec_normalize((int)z.size(), 1, z.data());
        for (size_t i = 0; i < z.size(); ++i) EXPECT_EQ(z[i], c.out[i]) << c.in[0] << " " << i;
    }
}
