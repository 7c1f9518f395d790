// Triple products A S A' and crossproducts X'X against the reference BLAS (dgemm, dsyrk,
// dspmv) on seeded random matrices, for every kernel triple and the element and disk paths,
// in memory and on the paging file; accumulation into an old output wherever it lives and
// whatever its type; and the worked examples.
#include <string>

#include "matrix/zma_packed.h"
#include "tests/matrix/zma_test_util.h"

namespace zmatest {
namespace {

constexpr double kClose = 1e-12;

// A S A' through dgemm, column-major n x n.
std::vector<double> reference_asat(const Mat& a, const Mat& s) {
    const int n = a.rows, m = a.cols;
    const std::vector<double> af = a.full_by_columns(), sf = s.full_by_columns();
    std::vector<double> as((size_t)n * m), c((size_t)n * n);
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &n, &m, &m, &one, af.data(), &n, sf.data(), &m, &zero, as.data(), &n, 1, 1);
    dgemm_("N", "T", &n, &n, &m, &one, as.data(), &n, af.data(), &n, &zero, c.data(), &n, 1, 1);
    return c;
}

// The stored part of a symmetric column-major n x n result in the output type.
Mat stored(const std::vector<double>& c, int32_t n, char type) {
    return make(type, n, n, [&](int32_t i, int32_t j) { return c[(size_t)j * n + i]; });
}

void expect_close(const Mat& got, const Mat& want, const std::string& what, double close = kClose) {
    ASSERT_EQ(got.type, want.type) << what;
    ASSERT_EQ(got.rows, want.rows) << what;
    ASSERT_EQ(got.cols, want.cols) << what;
    EXPECT_LT(relative_error(got.v, want.v), close) << what;
}

Mat random_of(std::mt19937_64& g, char type, int32_t rows, int32_t cols) {
    if (type != 'r' && type != 'c') cols = rows;
    return random_mat(g, type, rows, cols);
}

struct Triple {
    char out, a, s;
};

// The eight kernel triples, then triples that only the element path serves.
constexpr Triple kTriples[] = {
    {'d', 'c', 's'}, {'d', 'r', 's'}, {'s', 'c', 'd'}, {'s', 'c', 's'}, {'s', 'd', 's'}, {'s', 'r', 'd'},
    {'s', 'r', 's'}, {'s', 's', 's'}, {'s', 'l', 'b'}, {'d', 'u', 's'}, {'s', 'b', 'd'}, {'d', 'd', 'd'},
    {'s', 'r', 'b'}, {'d', 'c', 'd'}, {'s', 'u', 'd'},
};

TEST_F(ZmaOpsTest, TripleProductsMatchDgemm) {
    std::mt19937_64 g(31);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (const Triple& tr : kTriples) {
                const int32_t n = 5, m = (tr.a == 'r' || tr.a == 'c') ? 3 : 5;
                const Mat a = random_of(g, tr.a, n, m), s = random_of(g, tr.s, m, m);
                const Mat want = stored(reference_asat(a, s), n, tr.out);
                const std::string what = std::string(where_name(where)) + " " + tr.out + " = " + tr.a + tr.s;
                for (int variant = 0; variant < 3; ++variant) {
                    int32_t an = input(where, a), sn = input(where, s);
                    int32_t out = variant == 0 ? zmanum(1) : variant == 1 ? an : sn;
                    ASSERT_EQ(zmatrip(out, tr.out, an, sn, 0), 0) << what;
                    expect_close(get(cb, out), want, what + " variant " + std::to_string(variant));
                    EXPECT_TRUE(where != Where::paging || residence(out) == 'd') << what;
                    for (int32_t k : {an, sn, out}) zmakey(k, 'r');
                }
            }
            // The default type: 'd' for two diagonal matrices, else 's'.
            int32_t a = input(where, random_of(g, 'd', 3, 3)), s = input(where, random_of(g, 'd', 3, 3));
            int32_t b = input(where, random_of(g, 'r', 3, 3)), out = zmanum(1);
            zmatrip(out, ' ', a, s, 0);
            EXPECT_EQ(cb.table[out].type, 'd');
            zmatrip(out, ' ', b, s, 0);
            EXPECT_EQ(cb.table[out].type, 's');
        });
    }
}

// A column-major A that lives only on disk streams column by column into an output in memory.
TEST_F(ZmaOpsTest, ADAFromDiskColumnByColumn) {
    switches("zmacomflow=3");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        cb.limit = cb.leave + 40;  // the 21-element result and one column, not A (120) nor D
        std::mt19937_64 g(32);
        const Mat a = random_mat(g, 'c', 6, 20), d = random_mat(g, 'd', 20, 20);
        int32_t an = put(a, true), dn = put(d, true), out = zmanum(1);
        ASSERT_EQ(zmatrip(out, 's', an, dn, 0), 0);
        EXPECT_EQ(residence(an), 'd');
        expect_close(get(cb, out), stored(reference_asat(a, d), 6, 's'), "from disk");
        zmaend();
    });
    EXPECT_FALSE(r.stopped) << t.log_text();
    EXPECT_EQ(log_count("zmatrip: special product from disk column-wise."), 1);
}

// out + A S A' keeps the old output whether it is in memory, only on the paging file, of
// another storage type, or one of the factors.
TEST_F(ZmaOpsTest, AccumulationKeepsTheOldOutputWhereverItLives) {
    std::mt19937_64 g(33);
    const struct {
        char type, old_type;
        bool old_on_disk;
    } cases[] = {
        {'s', 's', false}, {'s', 's', true}, {'s', 'd', false}, {'s', 'd', true},
        {'s', 'r', false}, {'d', 's', true}, {'d', 'd', true},  {'s', 'b', true},
    };
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            const int32_t n = 4, m = 3;
            for (const auto& c : cases) {
                const Mat a = random_mat(g, 'r', n, m), s = random_of(g, 's', m, m);
                const Mat old = random_of(g, c.old_type, n, n);
                const std::vector<double> product = reference_asat(a, s);
                const Mat want = make(c.type, n, n, [&](int32_t i, int32_t j) {
                    return old.at(i, j) + product[(size_t)j * n + i];
                });
                const std::string what = std::string(where_name(where)) + " " + c.type + " onto " + c.old_type +
                                         (c.old_on_disk ? " on disk" : "");
                int32_t an = input(where, a), sn = input(where, s), out = put(old, c.old_on_disk || where == Where::paging);
                ASSERT_EQ(zmatrip(out, c.type, an, sn, 1), 0) << what;
                expect_close(get(cb, out), want, what);
                for (int32_t k : {an, sn, out}) zmakey(k, 'r');
            }
            // Into one of the factors: S + A S A' with a square A.
            const Mat a = random_of(g, 'r', 3, 3), s = random_of(g, 's', 3, 3);
            const std::vector<double> product = reference_asat(a, s);
            int32_t an = input(where, a), sn = input(where, s);
            ASSERT_EQ(zmatrip(sn, 's', an, sn, 1), 0);
            expect_close(get(cb, sn), make('s', 3, 3, [&](int32_t i, int32_t j) { return s.at(i, j) + product[(size_t)j * 3 + i]; }),
                         "S + A S A'");
        });
    }
}

TEST_F(ZmaOpsTest, WorkedTripleProducts) {
    run_in(Where::memory, [&] {
        int32_t a = put(Mat{2, 2, 'd', {2, 3}}, false), s = put(Mat{2, 2, 'd', {1, 4}}, false), out = zmanum(1);
        ASSERT_EQ(zmatrip(out, ' ', a, s, 0), 0);
        EXPECT_EQ(get(cb, out).type, 'd');
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{4, 36}));
        ASSERT_EQ(zmatrip(out, ' ', a, s, 1), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{8, 72}));
        ASSERT_EQ(zmatrip(s, ' ', a, s, 0), 0);  // from the old S, into S
        EXPECT_EQ(get(cb, s).v, (std::vector<double>{4, 36}));
        // The diagonal of A S A' for a 3 x 2 column-major A.
        int32_t c = put(Mat{3, 2, 'c', {1, 2, 3, 4, 5, 6}}, false), p = put(Mat{2, 2, 's', {2, 1, 3}}, false);
        ASSERT_EQ(zmatrip(out, 'd', c, p, 0), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{58, 103, 162}));
    });
}

TEST_F(ZmaOpsTest, TripleProductArgumentsAreChecked) {
    switches("zmaabort=10");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t a = put(Mat{2, 3, 'r', {1, 2, 3, 4, 5, 6}}, false), s = put(Mat{2, 2, 'r', {1, 0, 0, 1}}, false);
        int32_t out = put(Mat{3, 3, 's', {1, 1, 1, 1, 1, 1}}, false);
        EXPECT_EQ(zmatrip(out, 'x', a, s, 1), 1);
        EXPECT_EQ(cb.error, 1);  // four faults, one error
        EXPECT_EQ(get(cb, out).v, (std::vector<double>(6, 1.0)));
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    for (const char* line : {"must be a symmetric type.", "output type x must be 'd' or 's'.",
                             "has wrong number of rows for accumulating in", "do not conform."})
        EXPECT_EQ(log_count(line), 1) << line;
}

// ---- X'X ----

std::vector<double> reference_xtx(const Mat& x) {
    const int n = x.rows, p = x.cols;
    std::vector<double> c((size_t)p * p), xf = x.full_by_columns();
    const double one = 1.0, zero = 0.0;
    dsyrk_("U", "T", &p, &n, &one, xf.data(), &n, &zero, c.data(), &p, 1, 1);
    for (int j = 0; j < p; ++j)
        for (int i = j + 1; i < p; ++i) c[(size_t)j * p + i] = c[(size_t)i * p + j];  // the lower half
    return c;
}

TEST_F(ZmaOpsTest, CrossproductsOfEveryTypeMatchDsyrk) {
    std::mt19937_64 g(34);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (char type : std::string(kTypes)) {
                const Mat x = random_of(g, type, 6, 4);
                const int32_t p = x.cols;
                const std::vector<double> xtx = reference_xtx(x);
                const std::string what = std::string(where_name(where)) + " " + type;
                for (bool in_place : {false, true}) {
                    int32_t xn = input(where, x), out = in_place ? xn : zmanum(1);
                    ASSERT_EQ(zmaxpx(out, xn, 0), 0) << what;
                    expect_close(get(cb, out), stored(xtx, p, 's'), what + (in_place ? " in place" : ""));
                    EXPECT_TRUE(where != Where::paging || residence(out) == 'd') << what;
                    zmakey(xn, 'r');
                    zmakey(out, 'r');
                }
                // Added to an old packed output, in memory or on disk.
                const Mat old = random_of(g, 's', p, p);
                int32_t xn = input(where, x), out = input(where, old);
                ASSERT_EQ(zmaxpx(out, xn, 1), 0) << what;
                expect_close(get(cb, out), make('s', p, p, [&](int32_t i, int32_t j) {
                                 return old.at(i, j) + xtx[(size_t)j * p + i];
                             }),
                             what + " accumulated");
                zmakey(xn, 'r');
                zmakey(out, 'r');
            }
            // Into the input itself: the old square input, packed, plus X'X.
            const Mat x = random_of(g, 's', 4, 4);
            const std::vector<double> xtx = reference_xtx(x);
            int32_t xn = input(where, x);
            ASSERT_EQ(zmaxpx(xn, xn, 1), 0);
            expect_close(get(cb, xn), make('s', 4, 4, [&](int32_t i, int32_t j) { return x.at(i, j) + xtx[(size_t)j * 4 + i]; }),
                         "X + X'X");
        });
    }
}

// A row-major X that lives only on disk streams row by row into an output in memory.
TEST_F(ZmaOpsTest, CrossproductFromDiskRowByRow) {
    switches("zmacomflow=3");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        cb.limit = cb.leave + 40;
        std::mt19937_64 g(35);
        const Mat x = random_mat(g, 'r', 40, 3);
        int32_t xn = put(x, true), out = zmanum(1);
        ASSERT_EQ(zmaxpx(out, xn, 0), 0);
        EXPECT_EQ(residence(xn), 'd');
        expect_close(get(cb, out), stored(reference_xtx(x), 3, 's'), "from disk");
        zmaend();
    });
    EXPECT_FALSE(r.stopped) << t.log_text();
    EXPECT_EQ(log_count("zmaxpx : special xpx from disk row-wise."), 1);
}

TEST_F(ZmaOpsTest, WorkedCrossproducts) {
    switches("zmaabort=10");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t x = put(Mat{3, 2, 'r', {1, 2, 3, 4, 5, 6}}, false), out = zmanum(1);
        ASSERT_EQ(zmaxpx(out, x, 0), 0);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{35, 44, 56}));
        // Accumulating into an output of the wrong order is refused and leaves it alone.
        int32_t wrong = put(Mat{3, 3, 's', std::vector<double>(6, 1.0)}, false);
        EXPECT_EQ(zmaxpx(wrong, x, 1), 1);
        EXPECT_EQ(cb.error, 1);
        EXPECT_EQ(get(cb, wrong).v, std::vector<double>(6, 1.0));
        int32_t full = put(Mat{2, 2, 'r', {1, 2, 3, 4}}, false);
        EXPECT_EQ(zmaxpx(full, x, 1), 1);
        EXPECT_EQ(cb.error, 2);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(log_count("zmaxpx: output does not conform."), 1);
    EXPECT_EQ(log_count("must be symmetric."), 1);
    double out[3];
    const double l[3] = {1, 2, 3};
    la_ltl(out, l, l, 2);
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{5, 6, 9}));
}

// ---- the products with a row-major block ----

TEST(PackedKernels, ProductsWithABlockMatchDgemmAndDspmv) {
    std::mt19937_64 g(36);
    for (int p : {1, 2, 3, 7}) {
        for (int n : {0, 1, 4}) {
            const Mat x = random_mat(g, 'r', n, p), l = random_mat(g, 'l', p, p), s = random_mat(g, 's', p, p);
            std::vector<double> out((size_t)n * p);
            // X L' against dgemm on the full matrices.
            la_mul_lower_t(out.data(), l.v.data(), x.v.data(), p, n);
            const std::vector<double> xf = x.full_by_columns(), lf = l.full_by_columns();
            std::vector<double> c((size_t)n * p);
            const double one = 1.0, zero = 0.0;
            dgemm_("N", "T", &n, &p, &p, &one, xf.data(), &n, lf.data(), &p, &zero, c.data(), &n, 1, 1);
            Mat got{n, p, 'r', out}, want{n, p, 'c', c};
            EXPECT_LT(relative_error(got.full(), want.full()), kClose) << "X L' " << n << " x " << p;
            // X S row by row against dspmv (our packed lower by rows is the upper by columns).
            la_mul_sym(out.data(), s.v.data(), x.v.data(), p, n);
            for (int i = 0; i < n; ++i) {
                std::vector<double> y(p);
                const int inc = 1;
                dspmv_("U", &p, &one, s.v.data(), x.v.data() + (size_t)i * p, &inc, &zero, y.data(), &inc, 1);
                EXPECT_LT(relative_error(std::vector<double>(out.begin() + (long)i * p, out.begin() + (long)(i + 1) * p), y),
                          kClose)
                    << "X S " << n << " x " << p;
            }
        }
    }
}

}  // namespace
}  // namespace zmatest
