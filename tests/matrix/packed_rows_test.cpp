// The packed products that take several rows' sums at a time (S x, L x, x'Ax and the block
// products built on them) against plain loops that form one sum at a time in index order:
// the results must be the same bits, for every order from 0 across a few row blocks and for
// data whose sums cancel, spread over a wide range of magnitudes, or hold signed zeros. Every
// array has its exact size, so the address sanitizer reports a read past an end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix/vector_kernels.h"
#include "matrix/zma_packed.h"

namespace {

constexpr int kMaxOrder = 130;
constexpr int kObservations = 5;  // rows of the block products: 0 .. kObservations

enum class Kind { Random, Cancelling, WideRange, SignedZeros };
const Kind kKinds[] = {Kind::Random, Kind::Cancelling, Kind::WideRange, Kind::SignedZeros};
const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Random: return "random";
        case Kind::Cancelling: return "cancelling";
        case Kind::WideRange: return "wide range";
        case Kind::SignedZeros: return "signed zeros";
    }
    return "?";
}

std::vector<double> values(Kind kind, size_t count, std::mt19937_64& g) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 4);
    std::uniform_int_distribution<int> exponent(-480, 480);
    std::vector<double> v(count);
    for (double& e : v) {
        switch (kind) {
            case Kind::Random: e = u(g); break;
            case Kind::Cancelling: {
                // Terms of 1e17 that cancel around terms that double alone would lose.
                const double choices[] = {1e17, -1e17, 1.0, -1.0, 3e-9};
                e = choices[pick(g)] * (1.0 + 0.125 * u(g));
                break;
            }
            case Kind::WideRange: e = std::ldexp(u(g), exponent(g)); break;  // sums may pass double's range
            case Kind::SignedZeros: {
                const double choices[] = {0.0, -0.0, -0.0, 1.0, -2.0};
                e = choices[pick(g)];
                break;
            }
        }
    }
    return v;
}

double at(const std::vector<double>& packed, int i, int j) { return packed[(size_t)la_packed_index(i, j)]; }

// ---- the references: one sum at a time, each in index order ----

std::vector<double> ref_sym(const std::vector<double>& S, const double* x, int p) {
    std::vector<double> out((size_t)p);
    for (int i = 0; i < p; ++i) {
        la_acc s = 0.0L;
        for (int k = 0; k < p; ++k) s += static_cast<la_acc>(at(S, i, k)) * x[k];
        out[(size_t)i] = static_cast<double>(s);
    }
    return out;
}

std::vector<double> ref_lower(const std::vector<double>& L, const double* x, int p) {
    std::vector<double> out((size_t)p);
    for (int i = 0; i < p; ++i) {
        la_acc s = 0.0L;
        for (int k = 0; k <= i; ++k) s += static_cast<la_acc>(at(L, i, k)) * x[k];
        out[(size_t)i] = static_cast<double>(s);
    }
    return out;
}

double ref_quad(const std::vector<double>& A, const double* x, int p) {
    double total = 0.0;
    for (int i = 0; i < p; ++i) {
        la_acc s = 0.0L;
        for (int j = 0; j < i; ++j) s += static_cast<la_acc>(at(A, i, j)) * x[j];
        total += x[i] * (at(A, i, i) * x[i] + 2.0 * static_cast<double>(s));
    }
    return total;
}

// The same with the rows' sums and the total kept in extended precision.
double ref_quad_extended(const std::vector<double>& A, const double* x, int p) {
    la_acc total = 0.0L;
    for (int i = 0; i < p; ++i) {
        la_acc s = 0.0L;
        for (int j = 0; j < i; ++j) s += static_cast<la_acc>(at(A, i, j)) * x[j];
        const la_acc xi = x[i];
        total += xi * (at(A, i, i) * xi + 2 * s);
    }
    return static_cast<double>(total);
}

bool same_bits(const std::vector<double>& a, const double* b) {
    return a.empty() || std::memcmp(a.data(), b, sizeof(double) * a.size()) == 0;
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Case {
    int p;
    Kind kind;
    std::vector<double> matrix;  // packed, p(p+1)/2
    std::vector<double> X;       // kObservations x p, row-major
};

template <typename Body>
void for_each_case(Body body) {
    for (Kind kind : kKinds) {
        std::mt19937_64 g(1234 + static_cast<int>(kind));
        for (int p = 0; p <= kMaxOrder; ++p) {
            Case c{p, kind, values(kind, (size_t)p * (p + 1) / 2, g), values(kind, (size_t)kObservations * p, g)};
            SCOPED_TRACE(std::string(kind_name(kind)) + " p " + std::to_string(p));
            body(c);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(PackedRows, SymTimesVectorMatchesOneSumAtATime) {
    for_each_case([](const Case& c) {
        std::vector<double> out((size_t)c.p);
        for (int r = 0; r < kObservations; ++r) {
            const double* x = c.X.data() + (size_t)r * c.p;
            la_sym_mul_vec(c.matrix.data(), x, c.p, out.data());
            const std::vector<double> want = ref_sym(c.matrix, x, c.p);
            ASSERT_TRUE(same_bits(want, out.data())) << "observation " << r;
            // la_sym_row_dot, the single-row kernel, forms the same sums.
            for (int i = 0; i < c.p; ++i)
                ASSERT_TRUE(same_bits(want[(size_t)i], la_sym_row_dot(c.matrix.data() + la_packed_index(i, 0), i, x, c.p)))
                    << "row " << i;
        }
    });
}

TEST(PackedRows, LowerTimesVectorMatchesOneSumAtATime) {
    for_each_case([](const Case& c) {
        std::vector<double> out((size_t)c.p);
        for (int r = 0; r < kObservations; ++r) {
            const double* x = c.X.data() + (size_t)r * c.p;
            la_lower_mul_vec(c.matrix.data(), x, c.p, out.data());
            ASSERT_TRUE(same_bits(ref_lower(c.matrix, x, c.p), out.data())) << "observation " << r;
        }
    });
}

// x'Ax stored and added (m = 1), also with every sum in extended precision, and the packed
// X A X' of two and three rows, whose rows are la_dot of the S x products.
TEST(PackedRows, QuadFormMatchesOneSumAtATime) {
    for_each_case([](const Case& c) {
        const int p = c.p;
        std::vector<double> work((size_t)p);
        for (int r = 0; r < kObservations; ++r) {
            const double* x = c.X.data() + (size_t)r * p;
            const double want = ref_quad(c.matrix, x, p);
            double q = -7.0;
            la_quad_form(c.matrix.data(), p, x, 1, &q, nullptr, 0);
            ASSERT_TRUE(same_bits(want, q)) << "observation " << r << ": " << q << " against " << want;
            const double before = 0.25;
            q = before;
            la_quad_form(c.matrix.data(), p, x, 1, &q, nullptr, 1);
            ASSERT_TRUE(same_bits(before + want, q)) << "observation " << r << " added";
            const double extended = la_quad_form_extended(c.matrix.data(), p, x);
            ASSERT_TRUE(same_bits(ref_quad_extended(c.matrix, x, p), extended)) << "observation " << r << " extended";
        }
        for (int m : {2, 3}) {
            std::vector<double> out((size_t)m * (m + 1) / 2, -1.0), want(out.size());
            for (int r = 0; r < m; ++r) {
                const std::vector<double> v = ref_sym(c.matrix, c.X.data() + (size_t)r * p, p);
                for (int s = 0; s <= r; ++s)
                    want[(size_t)la_packed_index(r, s)] = la_dot(v.data(), c.X.data() + (size_t)s * p, p);
            }
            la_quad_form(c.matrix.data(), p, c.X.data(), m, out.data(), work.data(), 0);
            ASSERT_TRUE(same_bits(want, out.data())) << "m " << m;
        }
    });
}

// X S and X L' over blocks of 0 .. kObservations rows: each row of the result is that row's
// product with the matrix.
TEST(PackedRows, BlockProductsMatchRowByRow) {
    for_each_case([](const Case& c) {
        const int p = c.p;
        for (int n = 0; n <= kObservations; ++n) {
            std::vector<double> sym((size_t)n * p), lower((size_t)n * p), want_sym, want_lower;
            for (int r = 0; r < n; ++r) {
                const std::vector<double> s = ref_sym(c.matrix, c.X.data() + (size_t)r * p, p);
                const std::vector<double> l = ref_lower(c.matrix, c.X.data() + (size_t)r * p, p);
                want_sym.insert(want_sym.end(), s.begin(), s.end());
                want_lower.insert(want_lower.end(), l.begin(), l.end());
            }
            la_mul_sym(sym.data(), c.matrix.data(), c.X.data(), p, n);
            la_mul_lower_t(lower.data(), c.matrix.data(), c.X.data(), p, n);
            ASSERT_TRUE(same_bits(want_sym, sym.data())) << "X S, n " << n;
            ASSERT_TRUE(same_bits(want_lower, lower.data())) << "X L', n " << n;
        }
    });
}

// The sums are extended: 1e17 + 1 - 1e17 keeps the 1 that double loses, wherever the three
// terms fall in a row (left of its diagonal, in a block's staircase, or below the diagonal).
TEST(PackedRows, SumsKeepExtendedPrecisionInEveryRowOfABlock) {
    for (int p : {4, 5, 8, 9, 13}) {
        for (int i = 0; i < p; ++i) {
            // Row i of S holds 1e17, 1, -1e17 in index order in the three columns after i
            // (cyclically); x is all ones, so (S x)_i = 1 and each of those rows k gets S(k, i).
            int cols[3] = {(i + 1) % p, (i + 2) % p, (i + 3) % p};
            std::sort(cols, cols + 3);
            const double terms[3] = {1e17, 1.0, -1e17};
            std::vector<double> S((size_t)p * (p + 1) / 2, 0.0), x((size_t)p, 1.0), out((size_t)p, -1.0);
            std::vector<double> want((size_t)p, 0.0);
            for (int t = 0; t < 3; ++t) {
                S[(size_t)la_packed_index(i, cols[t])] = terms[t];
                want[(size_t)cols[t]] = terms[t];
            }
            want[(size_t)i] = 1.0;
            la_sym_mul_vec(S.data(), x.data(), p, out.data());
            EXPECT_EQ(out, want) << "p " << p << " row " << i;
        }
    }
}

}  // namespace
