// The eigenvectors of la_gen_sym_eigen against those of LAPACK's packed generalized solver
// (itype 1, A x = lambda B x), which also normalises them to x'Bx = 1: the same vectors up to
// sign, for pencils whose eigenvalues are well apart.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "matrix/eigen_array.h"
#include "tests/matrix/eigen_test_util.h"

using namespace eigtest;

namespace {

// C'C + I with C uniform in (-1, 1): positive definite, not diagonal.
Mat positive_definite(int n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat c((size_t)n * n);
    for (double& x : c) x = u(g);
    Mat b = mul(transpose(c, n, n), c, n, n, n);
    for (int i = 0; i < n; ++i) at(b, n, i, i) += 1.0;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) at(b, n, j, i) = at(b, n, i, j);  // exact symmetry
    return b;
}

}  // namespace

TEST(GenSymEigenVectors, AgreeWithLapackUpToSign) {
    for (int n : {0, 1, 2, 3, 5, 12, 40}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
            const Mat a = make_matrix(Kind::Random, n, seed), b = positive_definite(n, 100 + seed);
            Mat ap = pack(a, n), bp = pack(b, n), vectors((size_t)n * n);
            std::vector<double> values(n), work(9 * (size_t)n);
            if (n == 0) {  // an empty pencil is refused
                EXPECT_EQ(la_gen_sym_eigen(n, ap.data(), bp.data(), values.data(), n, vectors.data(), work.data(),
                                           1e-10),
                          -kLaEigBadArgs);
                continue;
            }
            ASSERT_EQ(la_gen_sym_eigen(n, ap.data(), bp.data(), values.data(), n, vectors.data(), work.data(), 1e-10),
                      0);

            Mat lap = pack(a, n), lbp = pack(b, n), z((size_t)n * n);
            std::vector<double> w(n), lwork(3 * (size_t)n);
            int itype = 1, info = 0;
            dspgv_(&itype, "V", "U", &n, lap.data(), lbp.data(), w.data(), z.data(), &n, lwork.data(), &info, 1, 1);
            ASSERT_EQ(info, 0);

            // LAPACK's values ascend, ours descend; compare vector c with LAPACK's n - 1 - c
            // where its eigenvalue is apart from its neighbours by a margin of the spread.
            const double spread = std::max(w[n - 1] - w[0], 1.0);
            for (int c = 0; c < n; ++c) {
                const int r = n - 1 - c;
                EXPECT_NEAR(values[c], w[r], 1e-12 * spread) << c;
                double gap = spread;
                if (r > 0) gap = std::min(gap, w[r] - w[r - 1]);
                if (r + 1 < n) gap = std::min(gap, w[r + 1] - w[r]);
                if (gap < 1e-3 * spread) continue;
                const double* ours = &vectors[(size_t)c * n];
                const double* theirs = &z[(size_t)r * n];
                double dot = 0.0, scale = 0.0;
                for (int i = 0; i < n; ++i) {
                    dot += ours[i] * theirs[i];
                    scale = std::max(scale, std::fabs(theirs[i]));
                }
                const double sign = dot < 0.0 ? -1.0 : 1.0;
                for (int i = 0; i < n; ++i) {
                    EXPECT_NEAR(ours[i], sign * theirs[i], 1e-13 * scale * spread / gap) << "vector " << c << ", " << i;
                }
            }
        }
    }
}
