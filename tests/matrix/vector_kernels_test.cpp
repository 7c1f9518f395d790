// Vector kernels against naive long-double loops at the lengths around every threshold
// (the BLAS dot product above 150 elements, the inline paths at 1 and 2), plus the packed
// symmetric kernels, the index helpers and the generator.
#include "matrix/vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const int kLengths[] = {0, 1, 2, 3, 4, 7, 8, 9, 150, 151, 152, 10007};
const double kEps = DBL_EPSILON;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> random_vector(int n, unsigned seed, double scale = 1.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v((size_t)n);
    for (auto& x : v) x = scale * dist(gen);
    return v;
}

// Error bound of a sum of n terms whose magnitudes add up to `magnitude`.
double sum_bound(int n, long double magnitude) { return (n + 2) * kEps * (double)magnitude + 1e-300; }

TEST(VectorKernels, DotAndInnerAgreeWithLongDoubleLoop) {
    for (int n : kLengths) {
        auto x = random_vector(n, 1 + n), y = random_vector(n, 1000 + n);
        long double ref = 0, mag = 0;
        for (int i = 0; i < n; ++i) {
            ref += (long double)x[i] * y[i];
            mag += std::fabs((long double)x[i] * y[i]);
        }
        EXPECT_NEAR(la_dot(x.data(), y.data(), n), (double)ref, sum_bound(n, mag)) << "n=" << n;
        EXPECT_NEAR(la_inner(x.data(), y.data(), n), (double)ref, sum_bound(n, mag)) << "n=" << n;
    }
    double one = 3.0;
    EXPECT_EQ(la_dot(&one, &one, 0), 0.0);
    EXPECT_EQ(la_dot(&one, &one, -5), 0.0);
}

TEST(VectorKernels, InnerIsExactWhereLongDoubleIsExact) {
    // Index-order extended accumulation: 1e17 + 1 - 1e17 keeps the 1 that double loses.
    for (int n : {3, 150}) {
        std::vector<double> x((size_t)n, 0.0), y((size_t)n, 1.0);
        x[0] = 1e17;
        x[1] = 1.0;
        x[2] = -1e17;
        EXPECT_EQ(la_inner(x.data(), y.data(), n), 1.0) << n;
        EXPECT_EQ(la_dot(x.data(), y.data(), n), 1.0) << n;
    }
}

// la_dots against la_dot one product at a time, bit for bit: lengths from 0 across the inline
// cases (1, 2) and the BLAS threshold, counts from 0 past a block of four, and terms that
// cancel, spread over a wide range of magnitudes, or are signed zeros.
TEST(VectorKernels, DotsMatchOneDotAtATime) {
    const int kMaxCount = 7;
    const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, 100, 149, 150, 151, 160};
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> pick(0, 4), exponent(-480, 480);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::function<double()> kinds[] = {
        [&] { return u(gen); },
        [&] { const double c[] = {1e17, -1e17, 1.0, -1.0, 3e-9}; return c[pick(gen)]; },
        [&] { return std::ldexp(u(gen), exponent(gen)); },
        [&] { const double c[] = {0.0, -0.0, -0.0, 1.0, -2.0}; return c[pick(gen)]; },
    };
    for (size_t kind = 0; kind < std::size(kinds); ++kind) {
        for (int n : lengths) {
            std::vector<std::vector<double>> xs, ys;
            std::vector<const double*> x, y;
            for (int c = 0; c < kMaxCount; ++c) {
                xs.emplace_back((size_t)n);
                ys.emplace_back((size_t)n);
                for (int k = 0; k < n; ++k) xs.back()[(size_t)k] = kinds[kind](), ys.back()[(size_t)k] = kinds[kind]();
            }
            for (int c = 0; c < kMaxCount; ++c) x.push_back(xs[(size_t)c].data()), y.push_back(ys[(size_t)c].data());
            y[1] = x[0];  // two products may share a vector
            for (int count = 0; count <= kMaxCount; ++count) {
                std::vector<double> got((size_t)count + 1, -3.0);
                la_dots(count, x.data(), y.data(), n, got.data());
                for (int c = 0; c < count; ++c) {
                    const double want = la_dot(x[(size_t)c], y[(size_t)c], n);
                    ASSERT_EQ(std::memcmp(&want, &got[(size_t)c], sizeof want), 0)
                        << "kind " << kind << " n " << n << " count " << count << " product " << c << ": "
                        << got[(size_t)c] << " against " << want;
                }
                ASSERT_EQ(got[(size_t)count], -3.0) << "nothing past the count is written";
            }
        }
    }
}

TEST(VectorKernels, SumAgreesWithLongDoubleLoop) {
    for (int n : kLengths) {
        auto x = random_vector(n, 7 + n);
        long double ref = 0, mag = 0;
        for (double v : x) ref += v, mag += std::fabs(v);
        EXPECT_NEAR(la_sum(x.data(), n), (double)ref, sum_bound(n, mag)) << n;
    }
}

TEST(VectorKernels, MaxAbsFindsFirstLargestMagnitude) {
    for (int n : kLengths) {
        auto x = random_vector(n, 11 + n);
        double ref = 0;
        for (double v : x) ref = std::max(ref, std::fabs(v));
        EXPECT_EQ(la_max_abs(x.data(), n), ref) << n;
        // Strided over every third element of a longer vector.
        auto w = random_vector(3 * n, 13 + n);
        double sref = 0;
        for (int i = 0; i < n; ++i) sref = std::max(sref, std::fabs(w[(size_t)3 * i]));
        EXPECT_EQ(la_max_abs_strided(w.data(), 3, n), sref) << n;
    }
    double v[] = {1.0, -5.0, 5.0, 2.0};
    EXPECT_EQ(la_max_abs(v, 4), 5.0);
    EXPECT_EQ(la_max_abs(v, 0), 0.0);
}

TEST(VectorKernels, UpdatesAgreeWithNaiveLoops) {
    for (int n : kLengths) {
        auto x = random_vector(n, 21 + n), y = random_vector(n, 22 + n);
        const double a = -1.75;
        std::vector<double> ref((size_t)n), sum_ref((size_t)n);
        for (int i = 0; i < n; ++i) ref[i] = x[i] + a * y[i], sum_ref[i] = x[i] + y[i];

        std::vector<double> z((size_t)n, 99.0);
        la_axpy(z.data(), x.data(), y.data(), n, a);  // out of place: own kernel
        for (int i = 0; i < n; ++i) ASSERT_DOUBLE_EQ(z[i], ref[i]) << n << " " << i;

        auto in = x;
        la_axpy(in.data(), in.data(), y.data(), n, a);  // in place: BLAS above 2
        for (int i = 0; i < n; ++i) ASSERT_NEAR(in[i], ref[i], 4 * kEps) << n << " " << i;

        auto yy = x;
        la_axpy_inplace(yy.data(), y.data(), n, a);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(yy[i], ref[i], 4 * kEps) << n << " " << i;

        auto s = x;
        la_vadd(s.data(), s.data(), y.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(s[i], sum_ref[i]) << n << " " << i;
        std::vector<double> s2((size_t)n);
        la_vadd(s2.data(), x.data(), y.data(), n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(s2[i], sum_ref[i]) << n << " " << i;

        std::vector<double> sc((size_t)n), mu((size_t)n), ad((size_t)n);
        la_vscale(sc.data(), x.data(), n, a);
        la_vmul(mu.data(), x.data(), y.data(), n);
        la_vadd_scalar(ad.data(), x.data(), n, 0.5);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(sc[i], a * x[i]);
            ASSERT_EQ(mu[i], x[i] * y[i]);
            ASSERT_EQ(ad[i], x[i] + 0.5);
        }
    }
}

// la_vaxpy works on pairs of elements: every length from 0 (odd ones end on a single element)
// gives the scalar a y_i + x_i bit for bit, also when z is x or y.
TEST(VectorKernels, VaxpyMatchesScalarExpressionAtEveryLength) {
    const double a = -1.75;
    for (int n = 0; n <= 19; ++n) {
        const auto x = random_vector(n, 81 + n, 1e10), y = random_vector(n, 82 + n, 1e-7);
        std::vector<double> want((size_t)n);
        for (int i = 0; i < n; ++i) want[(size_t)i] = a * y[(size_t)i] + x[(size_t)i];
        std::vector<double> z((size_t)n, 5.0), on_x = x, on_y = y;
        la_vaxpy(z.data(), x.data(), y.data(), n, a);
        la_vaxpy(on_x.data(), on_x.data(), y.data(), n, a);
        la_vaxpy(on_y.data(), x.data(), on_y.data(), n, a);
        EXPECT_EQ(z, want) << n;
        EXPECT_EQ(on_x, want) << n << " in place of x";
        EXPECT_EQ(on_y, want) << n << " in place of y";
    }
}

TEST(VectorKernels, AxpyWithZeroOrMissingScalar) {
    for (int n : {0, 1, 2, 3, 200}) {
        auto x = random_vector(n, 31), y = random_vector(n, 32);
        for (double a : {0.0, kNaN}) {
            std::vector<double> z((size_t)n, 7.0);
            la_axpy(z.data(), x.data(), y.data(), n, a);  // copies x
            EXPECT_EQ(z, x);
            auto in = x;
            la_axpy(in.data(), in.data(), y.data(), n, a);  // leaves x alone
            EXPECT_EQ(in, x);
            auto yy = x;
            la_axpy_inplace(yy.data(), y.data(), n, a);
            EXPECT_EQ(yy, x);
        }
    }
}

TEST(VectorKernels, Norm2AgreesAndDoesNotOverflow) {
    for (int n : kLengths) {
        for (double scale : {1.0, 1e-300, 1e300}) {
            auto x = random_vector(n, 41 + n, scale);
            long double ss = 0;
            for (double v : x) ss += (long double)v * v;  // long double's range holds 1e600
            double ref = (double)std::sqrt(ss);
            EXPECT_NEAR(la_norm2(n, 1, x.data()), ref, (n + 4) * kEps * ref) << n << " " << scale;
        }
    }
    double v34[] = {3.0, 4.0};
    EXPECT_DOUBLE_EQ(la_norm2(2, 1, v34), 5.0);
    double zero[] = {0.0, 0.0};
    EXPECT_EQ(la_norm2(2, 1, zero), 0.0);
    double big[] = {1e300, 1e300};
    double naive = big[0] * big[0] + big[1] * big[1];
    EXPECT_TRUE(std::isinf(naive));
    EXPECT_NEAR(la_norm2(2, 1, big), std::sqrt(2.0) * 1e300, 4 * kEps * 1.5e300);
    // Strided: (3, x, 4, x) with stride 2.
    double strided[] = {3.0, 1e9, -4.0, 1e9};
    EXPECT_DOUBLE_EQ(la_norm2(2, 2, strided), 5.0);
}

// Full symmetric matrix from packed lower-by-rows storage.
std::vector<long double> unpack(const std::vector<double>& packed, int p) {
    std::vector<long double> full((size_t)p * p);
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) full[(size_t)i * p + j] = packed[(size_t)la_packed_index(i, j)];
    return full;
}

TEST(VectorKernels, SymRowDotAndQuadFormAgreeWithFullProducts) {
    for (int p : {1, 2, 3, 9, 40}) {
        auto A = random_vector(p * (p + 1) / 2, 51 + p);
        auto full = unpack(A, p);
        const int m = 4;
        auto X = random_vector(m * p, 52 + p);
        for (int i = 0; i < p; ++i) {
            long double ref = 0;
            for (int j = 0; j < p; ++j) ref += full[(size_t)i * p + j] * X[j];
            EXPECT_NEAR(la_sym_row_dot(A.data() + la_packed_index(i, 0), i, X.data(), p), (double)ref,
                        sum_bound(p, p)) << p << " " << i;
        }
        // m = 1: x'Ax, stored and then added.
        double q = -1.0;
        la_quad_form(A.data(), p, X.data(), 1, &q, nullptr, 0);
        long double qref = 0;
        for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j) qref += X[i] * full[(size_t)i * p + j] * X[j];
        EXPECT_NEAR(q, (double)qref, sum_bound(p * p, p * p));
        la_quad_form(A.data(), p, X.data(), 1, &q, nullptr, 1);
        EXPECT_NEAR(q, 2 * (double)qref, 2 * sum_bound(p * p, p * p));
        // m > 1: X A X' packed.
        std::vector<double> out((size_t)m * (m + 1) / 2, 0.0), work((size_t)p);
        la_quad_form(A.data(), p, X.data(), m, out.data(), work.data(), 0);
        for (int r = 0; r < m; ++r)
            for (int s = 0; s <= r; ++s) {
                long double ref = 0;
                for (int i = 0; i < p; ++i)
                    for (int j = 0; j < p; ++j) ref += X[(size_t)r * p + i] * full[(size_t)i * p + j] * X[(size_t)s * p + j];
                EXPECT_NEAR(out[(size_t)la_packed_index(r, s)], (double)ref, sum_bound(p * p, p * p));
            }
    }
    // Identity of order 2 with rows (1, 2) and (3, 4): 5, 11, 25.
    double I[] = {1, 0, 1}, X[] = {1, 2, 3, 4}, out[3], work[2];
    la_quad_form(I, 2, X, 2, out, work, 0);
    EXPECT_EQ(out[0], 5.0);
    EXPECT_EQ(out[1], 11.0);
    EXPECT_EQ(out[2], 25.0);
}

// Each element is one extended sum in index order, bit for bit; the scores of a block rely on
// it being what la_dot gives from 2 to 150 terms. Row counts cover the blocks of rows and
// every tail.
TEST(VectorKernels, MatmulIsOneIndexOrderSumPerElement) {
    const struct { int n, k, m; } shapes[] = {{5, 160, 3}, {1, 2, 4}, {2, 3, 1}, {3, 7, 5}, {9, 150, 3}, {4, 33, 2}};
    for (const auto& s : shapes) {
        auto A = random_vector(s.n * s.k, 61 + s.k), B = random_vector(s.k * s.m, 62 + s.n);
        std::vector<double> out((size_t)s.n * s.m), column((size_t)s.k);
        la_matmul(out.data(), A.data(), B.data(), s.n, s.k, s.m);
        for (int j = 0; j < s.m; ++j) {
            for (int l = 0; l < s.k; ++l) column[(size_t)l] = B[(size_t)l * s.m + j];
            for (int i = 0; i < s.n; ++i) {
                const double* row = A.data() + (size_t)i * s.k;
                long double ref = 0;
                for (int l = 0; l < s.k; ++l) ref += (long double)row[l] * column[(size_t)l];
                const double got = out[(size_t)i * s.m + j];
                EXPECT_EQ(got, (double)ref) << s.n << "x" << s.k << "x" << s.m << " (" << i << ", " << j << ")";
                if (s.k <= kLaDotBlasThreshold) {
                    EXPECT_EQ(got, la_dot(row, column.data(), s.k)) << s.k;
                }
            }
        }
    }
}

TEST(VectorKernels, SymRank1UpdatesPackedTriangle) {
    double x[] = {1, 0, 2};
    double A[6] = {0};
    EXPECT_EQ(la_sym_rank1(x, 3, 1.0, A), 1);
    const double expect[] = {1, 0, 0, 2, 0, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(A[i], expect[i]) << i;

    // Against the full product for a longer vector (rows above 2 go through the BLAS).
    const int n = 12;
    auto v = random_vector(n, 71);
    auto P = random_vector(n * (n + 1) / 2, 72);
    auto before = P;
    EXPECT_EQ(la_sym_rank1(v.data(), n, -0.5, P.data()), 1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            size_t k = (size_t)la_packed_index(i, j);
            EXPECT_NEAR(P[k], before[k] - 0.5 * v[i] * v[j], 4 * kEps);
        }

    // Refusals leave A unchanged.
    double missing[] = {1, kNaN, 2};
    double B[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(la_sym_rank1(missing, 3, 1.0, B), 0);
    EXPECT_EQ(la_sym_rank1(x, 3, 0.0, B), 0);
    EXPECT_EQ(la_sym_rank1(x, 3, kNaN, B), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(B[i], i + 1.0);
}

// The block update against long-double sums of the rows, for p from 0 across the panel width
// (several panels, a last partial one) and m from 0; the work is exactly p x min(p, panel)
// doubles, fenced by NaNs, and elements outside the packed triangle stay untouched.
TEST(VectorKernels, SymBlockUpdateAddsTheRowsCrossProducts) {
    const int kPanel = kLaBlockPanel;
    for (int p : {0, 1, 2, 3, 10, kPanel - 1, kPanel, kPanel + 1, 2 * kPanel + 5}) {
        for (int m : {0, 1, 2, 7, 33}) {
            SCOPED_TRACE("p " + std::to_string(p) + " m " + std::to_string(m));
            const auto X = random_vector(m * p, 91 + p + m, 3.0);
            const size_t packed = (size_t)p * (p + 1) / 2;
            auto A = random_vector((int)packed + 1, 92);
            A[packed] = kNaN;  // the element after the triangle
            const auto before = A;
            const size_t work_size = (size_t)p * std::min(p, kPanel);
            std::vector<double> work(work_size + 2, kNaN);
            la_sym_block_update(X.data(), m, p, work.data() + 1, A.data());
            EXPECT_TRUE(std::isnan(work.front()) && std::isnan(work.back())) << "the work stays in bounds";
            EXPECT_TRUE(std::isnan(A[packed]));
            for (int i = 0; i < p; ++i)
                for (int j = 0; j <= i; ++j) {
                    long double ref = before[(size_t)la_packed_index(i, j)], magnitude = std::fabs(ref);
                    for (int r = 0; r < m; ++r) {
                        const long double t = (long double)X[(size_t)r * p + i] * X[(size_t)r * p + j];
                        ref += t;
                        magnitude += std::fabs(t);
                    }
                    EXPECT_NEAR(A[(size_t)la_packed_index(i, j)], (double)ref, sum_bound(m + 1, magnitude))
                        << i << "," << j;
                }
        }
    }
}

TEST(VectorKernels, IndexHelpers) {
    EXPECT_EQ(la_packed_index(0, 0), 0);
    EXPECT_EQ(la_packed_index(2, 1), 4);
    EXPECT_EQ(la_packed_index(1, 2), 4);
    EXPECT_EQ(la_packed_index(3, 3), 9);
    const struct { uint64_t n; int log; } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1024, 10}, {1025, 11}, {~uint64_t{0}, 63}};
    for (auto c : cases) EXPECT_EQ(la_ceil_log2(c.n), c.log) << c.n;
}

TEST(VectorKernels, UniformGeneratorIsExactModularProduct) {
    uint32_t seed = 1;
    EXPECT_DOUBLE_EQ(la_uniform(&seed), 397204094.0 / 2147483647.0);
    EXPECT_EQ(seed, 397204094u);
    // Against plain 64-bit modular arithmetic over a run and near the top of the range.
    for (uint32_t start : {1u, 12345u, 2147483646u, 4294967295u}) {
        uint32_t s = start;
        uint64_t ref = start;
        for (int i = 0; i < 1000; ++i) {
            ref = ref * 397204094u % 2147483647u;
            double u = la_uniform(&s);
            ASSERT_EQ(s, (uint32_t)ref);
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
        }
    }
    uint32_t zero = 0;
    EXPECT_EQ(la_uniform(&zero), 0.0);
    EXPECT_EQ(zero, 0u);
}

}  // namespace

// ---- which lengths reach the BLAS ----
// The three BLAS routines are interposed in this executable: each call is counted and
// forwarded to the library's own routine.
#include <dlfcn.h>

namespace {
int ddot_calls = 0, idamax_calls = 0, daxpy_calls = 0;

template <typename Fn>
Fn* next_symbol(const char* name) {
    return reinterpret_cast<Fn*>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy) {
    static auto* real = next_symbol<double(const int*, const double*, const int*, const double*, const int*)>("ddot_");
    ++ddot_calls;
    return real(n, x, incx, y, incy);
}
extern "C" int idamax_(const int* n, const double* x, const int* incx) {
    static auto* real = next_symbol<int(const int*, const double*, const int*)>("idamax_");
    ++idamax_calls;
    return real(n, x, incx);
}
extern "C" void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy) {
    static auto* real =
        next_symbol<void(const int*, const double*, const double*, const int*, double*, const int*)>("daxpy_");
    ++daxpy_calls;
    real(n, a, x, incx, y, incy);
}

namespace {

TEST(VectorKernels, BlasIsCalledExactlyAboveItsThresholds) {
    std::vector<double> x(200, 0.5), y(200, 2.0), z(200, 0.0);
    const struct { int n; int ddot, daxpy_in_place; } cases[] = {
        {1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {150, 0, 1}, {151, 1, 1}, {200, 1, 1}};
    for (auto c : cases) {
        ddot_calls = idamax_calls = daxpy_calls = 0;
        la_dot(x.data(), y.data(), c.n);
        EXPECT_EQ(ddot_calls, c.ddot) << c.n;
        la_max_abs(x.data(), c.n);
        EXPECT_EQ(idamax_calls, 1) << c.n;
        la_axpy(z.data(), x.data(), y.data(), c.n, 3.0);  // out of place: never the BLAS
        EXPECT_EQ(daxpy_calls, 0) << c.n;
        la_axpy(z.data(), z.data(), y.data(), c.n, 3.0);
        la_axpy_inplace(z.data(), y.data(), c.n, 3.0);
        la_vadd(z.data(), z.data(), y.data(), c.n);
        EXPECT_EQ(daxpy_calls, 3 * c.daxpy_in_place) << c.n;
    }
}

}  // namespace
