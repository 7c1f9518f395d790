// The inverse of each storage type against LAPACK on seeded random matrices (dpptrf/dpptri
// for symmetric positive definite and Toeplitz matrices, dgelsd for indefinite symmetric and
// for least-squares inverses, dtptri for triangles), in memory, on the element paths and on
// the paging file, into another matrix and in place; singular matrices; the worked examples
// and the deliberate numerical choices.
#include <string>

#include "host/rt_tolerance.h"
#include "matrix/zma_packed.h"
#include "tests/matrix/zma_test_util.h"

namespace zmatest {
namespace {

constexpr double kClose = 1e-10;

// B'B + n I: well conditioned, positive definite.
Mat positive_definite(std::mt19937_64& g, int32_t n) {
    const Mat b = random_mat(g, 'r', n, n);
    return make('s', n, n, [&](int32_t i, int32_t j) {
        double s = i == j ? n : 0.0;
        for (int32_t k = 0; k < n; ++k) s += b.at(k, i) * b.at(k, j);
        return s;
    });
}

// The inverse of a positive definite packed matrix by Cholesky (our lower by rows is the
// upper by columns).
Mat lapack_spd_inverse(const Mat& a) {
    Mat x = a;
    int info = 0;
    dpptrf_("U", &a.rows, x.v.data(), &info, 1);
    EXPECT_EQ(info, 0);
    dpptri_("U", &a.rows, x.v.data(), &info, 1);
    EXPECT_EQ(info, 0);
    x.type = 's';
    return x;
}

// The minimum-norm least-squares solution of A X = I: the (pseudo-)inverse, cols x rows,
// column-major.
std::vector<double> lapack_pinv(const Mat& a) {
    int m = a.rows, n = a.cols, nrhs = a.rows, ldb = std::max(m, n), rank = 0, info = 0;
    std::vector<double> af = a.full_by_columns(), b((size_t)ldb * nrhs, 0.0), s((size_t)std::min(m, n));
    for (int i = 0; i < m; ++i) b[(size_t)i * ldb + i] = 1.0;
    const double rcond = -1.0;
    double size = 0.0;
    int iwork_size = 0, query = -1;
    dgelsd_(&m, &n, &nrhs, af.data(), &m, b.data(), &ldb, s.data(), &rcond, &rank, &size, &query, &iwork_size, &info);
    int lwork = (int)size;
    std::vector<double> work((size_t)lwork);
    std::vector<int> iwork((size_t)std::max(1, iwork_size));
    dgelsd_(&m, &n, &nrhs, af.data(), &m, b.data(), &ldb, s.data(), &rcond, &rank, work.data(), &lwork, iwork.data(),
            &info);
    EXPECT_EQ(info, 0);
    std::vector<double> x((size_t)n * m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) x[(size_t)j * n + i] = b[(size_t)j * ldb + i];
    return x;
}

Mat lapack_triangle_inverse(const Mat& a) {
    Mat x = a;
    int info = 0;
    // Both 'l' (lower by rows) and 'u' (upper by columns) lie as LAPACK's packed upper.
    dtptri_("U", "N", &a.rows, x.v.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    return x;
}

// A triangle with its diagonal away from zero.
Mat triangle(std::mt19937_64& g, char type, int32_t n) {
    std::uniform_real_distribution<double> u(-1, 1);
    return make(type, n, n, [&](int32_t i, int32_t j) { return i == j ? (u(g) < 0 ? -1.5 : 1.5) + u(g) : u(g); });
}

void expect_inverse(const Mat& got, const Mat& want, const std::string& what) {
    ASSERT_EQ(got.type, want.type) << what;
    ASSERT_EQ(got.rows, want.rows) << what;
    ASSERT_EQ(got.cols, want.cols) << what;
    EXPECT_LT(relative_error(got.full(), want.full()), kClose) << what;
}

struct InverseCase {
    std::string name;
    Mat in, want;
};

std::vector<InverseCase> inverse_cases(std::mt19937_64& g) {
    std::vector<InverseCase> cases;
    for (int32_t n : {1, 2, 3, 6}) {  // n = 0: la_ldl takes it for all zero (FactorKernels)
        Mat a = positive_definite(g, n);
        cases.push_back({"s positive definite " + std::to_string(n), a, lapack_spd_inverse(a)});
    }
    // Indefinite but with no small leading pivot: LDL' without pivoting serves it.
    {
        Mat a = make('s', 4, 4, [](int32_t i, int32_t j) { return i == j ? (i % 2 ? -4.0 : 5.0) : 0.3 * (i + j); });
        const std::vector<double> x = lapack_pinv(a);
        cases.push_back({"s indefinite", a, make('s', 4, 4, [&](int32_t i, int32_t j) { return x[(size_t)j * 4 + i]; })});
    }
    // A positive definite Toeplitz matrix: value k is 0.6^k.
    {
        Mat b = make('b', 5, 5, [](int32_t i, int32_t) { return std::pow(0.6, i); });
        Mat packed = make('s', 5, 5, [&](int32_t i, int32_t j) { return b.at(i, j); });
        cases.push_back({"b", b, lapack_spd_inverse(packed)});
    }
    for (char type : {'l', 'u'}) {
        for (int32_t n : {1, 3, 6}) {  // n = 0 is all zero, so singular, like the empty s matrix
            Mat a = triangle(g, type, n);
            cases.push_back({std::string(1, type) + " " + std::to_string(n), a, lapack_triangle_inverse(a)});
        }
    }
    // A unit triangle takes the unit path.
    {
        Mat a = triangle(g, 'l', 4);
        for (int32_t i = 0; i < 4; ++i) a.v[(size_t)i * (i + 3) / 2] = 1.0;
        cases.push_back({"l unit", a, lapack_triangle_inverse(a)});
    }
    {
        Mat d{4, 4, 'd', {2.0, -0.5, 4.0, 1e-9}};  // within the tolerance of 0: 0
        cases.push_back({"d", d, Mat{4, 4, 'd', {0.5, -2.0, 0.25, 0.0}}});
    }
    const struct {
        char type;
        int32_t rows, cols;
    } rectangles[] = {{'r', 6, 3}, {'c', 6, 3}, {'r', 4, 4}, {'c', 3, 3}, {'r', 2, 5}, {'c', 3, 7}, {'r', 1, 1}};
    for (const auto& r : rectangles) {
        Mat a = random_mat(g, r.type, r.rows, r.cols);
        const std::vector<double> x = lapack_pinv(a);  // cols x rows, column-major
        const bool tall = r.rows >= r.cols;
        Mat want = make(tall ? 'c' : 'r', r.cols, r.rows, [&](int32_t i, int32_t j) { return x[(size_t)j * r.cols + i]; });
        cases.push_back({std::string(1, r.type) + " " + std::to_string(r.rows) + "x" + std::to_string(r.cols), a, want});
    }
    return cases;
}

TEST_F(ZmaOpsTest, InversesMatchLapack) {
    std::mt19937_64 g(41);
    const std::vector<InverseCase> cases = inverse_cases(g);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (const InverseCase& c : cases) {
                const std::string what = std::string(where_name(where)) + " " + c.name;
                for (bool in_place : {false, true}) {
                    int32_t a = input(where, c.in), out = in_place ? a : zmanum(1);
                    ASSERT_EQ(zmainv(out, a), 0) << what;
                    expect_inverse(get(cb, out), c.want, what + (in_place ? " in place" : ""));
                    EXPECT_EQ(cb.table[0].type, '.') << what;
                    if (!in_place) {
                        expect_inverse(get(cb, a), c.in, what + " input kept");
                        // (In place, the result arrives after the unlocks, in the second pool.)
                        EXPECT_TRUE(where != Where::paging || residence(out) == 'd') << what;
                    }
                    zmakey(a, 'r');
                    zmakey(out, 'r');
                }
            }
        });
    }
}

TEST_F(ZmaOpsTest, WorkedInverses) {
    run_in(Where::memory, [&] {
        int32_t out = zmanum(1);
        int32_t s = put(Mat{2, 2, 's', {4, 2, 3}}, false);
        ASSERT_EQ(zmainv(out, s), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0.375, -0.25, 0.5}));
        int32_t d = put(Mat{2, 2, 'd', {2, 0}}, false);
        ASSERT_EQ(zmainv(out, d), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0.5, 0.0}));
        int32_t l = put(Mat{2, 2, 'l', {2, 1, 4}}, false);
        ASSERT_EQ(zmainv(out, l), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0.5, -0.125, 0.25}));
        int32_t r = put(Mat{3, 2, 'r', {1, 0, 0, 1, 0, 0}}, false);
        ASSERT_EQ(zmainv(out, r), 0);
        Mat x = get(cb, out);
        EXPECT_EQ(x.type, 'c');
        EXPECT_EQ(x.rows, 2);
        EXPECT_EQ(x.cols, 3);
        EXPECT_EQ(x.full(), (std::vector<double>{1, 0, 0, 0, 1, 0}));
    });
}

// Singular matrices give negative results and raise no error.
TEST_F(ZmaOpsTest, SingularMatricesGiveNegativeResults) {
    run_in(Where::memory, [&] {
        const struct {
            const char* name;
            Mat in;
            int rc;
        } cases[] = {
            {"s second pivot 0", Mat{2, 2, 's', {1, 1, 1}}, -2},
            {"s zero", Mat{3, 3, 's', std::vector<double>(6, 0.0)}, -1},
            {"l zero diagonal", Mat{2, 2, 'l', {1, 5, 0}}, -1},
            {"u zero", Mat{2, 2, 'u', {0, 0, 0}}, -1},
            {"r equal columns", Mat{3, 2, 'r', {1, 1, 2, 2, 3, 3}}, -1},
            {"c two zero columns", Mat{4, 3, 'c', {0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}}, -2},
            {"r wide, rank 1", Mat{2, 3, 'r', {1, 2, 3, 2, 4, 6}}, -1},
        };
        for (const auto& c : cases) {
            int32_t a = put(c.in, false), out = zmanum(1);
            EXPECT_EQ(zmainv(out, a), c.rc) << c.name;
            zmakey(a, 'r');
            zmakey(out, 'r');
        }
    });
}

// The choices the procedure's results depend on.
TEST_F(ZmaOpsTest, DeliberateChoicesOfTheInverse) {
    run_in(Where::memory, [&] {
        int32_t out = zmanum(1);
        // No pivoting in L D L': an invertible matrix whose first pivot is 0 counts as singular.
        int32_t swap = put(Mat{2, 2, 's', {0, 1, 0}}, false);
        EXPECT_EQ(zmainv(out, swap), -1);
        // The pivot test is relative to the largest element: a uniformly tiny matrix inverts.
        int32_t tiny = put(Mat{2, 2, 's', {4e-12, 2e-12, 3e-12}}, false);
        ASSERT_EQ(zmainv(out, tiny), 0);
        EXPECT_LT(relative_error(get(cb, out).v, {0.375e12, -0.25e12, 0.5e12}), 1e-14);
        // The rank test of QR is absolute: columns whose norms are below the tolerance are
        // negligible however well conditioned the matrix is.
        int32_t small = put(Mat{3, 2, 'r', {1e-9, 0, 0, 1e-9, 0, 0}}, false);
        EXPECT_EQ(zmainv(out, small), -2);
        // A tiny diagonal element inverts to 0.
        int32_t d = put(Mat{2, 2, 'd', {1e-9, 2}}, false);
        ASSERT_EQ(zmainv(out, d), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0.0, 0.5}));
    });
}

// The factorisation kernels on their own: L D L' reproduces the matrix, QR with pivoting
// reproduces A P from Q' and R.
TEST(FactorKernels, LdlAndQrReproduceTheirMatrices) {
    std::mt19937_64 g(42);
    for (int n : {0, 1, 2, 5, 9}) {
        const Mat a = positive_definite(g, n);
        std::vector<double> f = a.v;
        if (n == 0) {  // an empty matrix counts as all zero, as la_ldl's contract says
            EXPECT_EQ(la_ldl(f.data(), n, kRtRootRoundoff), 1);
            continue;
        }
        ASSERT_EQ(la_ldl(f.data(), n, kRtRootRoundoff), 0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                double s = 0.0;  // (L D L')(i,j)
                for (int k = 0; k <= j; ++k) {
                    const double lik = k == i ? 1.0 : f[(size_t)i * (i + 1) / 2 + k];
                    const double ljk = k == j ? 1.0 : f[(size_t)j * (j + 1) / 2 + k];
                    s += lik * f[(size_t)k * (k + 3) / 2] * ljk;
                }
                EXPECT_NEAR(s, a.at(i, j), 1e-12 * n * n) << n;
            }
    }
    for (auto [m, n] : {std::pair{1, 1}, std::pair{4, 2}, std::pair{7, 5}, std::pair{6, 6}}) {
        const Mat a = random_mat(g, 'r', m, n);
        std::vector<double> qr = a.v, q((size_t)m * m, 0.0), diag(m), work(m);
        std::vector<int32_t> pivots(n, 0);
        for (int i = 0; i < m; ++i) q[(size_t)i * m + i] = 1.0;
        ASSERT_EQ(la_qr_pivot(m, n, m, n, m, pivots.data(), kRtRootRoundoff, qr.data(), q.data(), diag.data(),
                              work.data()),
                  0);
        // Q' A P = R: row i of Q' times column pivots[j] of A is R(i, j).
        for (int i = 0; i < std::min(m, n); ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int k = 0; k < m; ++k) s += q[(size_t)i * m + k] * a.at(k, pivots[j]);
                const double r = j < i ? 0.0 : j == i ? diag[i] : qr[(size_t)i * n + j];
                EXPECT_NEAR(s, r, 1e-12) << m << "x" << n << " (" << i << ", " << j << ")";
            }
        // The pivoted norms of R's diagonal do not increase.
        for (int i = 1; i < std::min(m, n); ++i) EXPECT_GE(std::fabs(diag[i - 1]) + 1e-12, std::fabs(diag[i]));
    }
}

}  // namespace
}  // namespace zmatest
