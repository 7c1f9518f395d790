// Element-wise operations against a plain model: every operation letter of zmaelop and
// zmascop with missing values among the elements, the one-row and one-column operands, the
// output-type rules and zmareps, in memory, on the element paths and on the paging file, with
// the output equal to an input and different from both.
#include <cmath>
#include <string>

#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "tests/matrix/zma_test_util.h"

namespace zmatest {
namespace {


// ---- the model of zmaelop ----

double model_elop(char op, double l, double r) {
    const bool ml = std::isnan(l), mr = std::isnan(r), any = ml || mr;
    const double m = host_missing();
    switch (op) {
        case '+': return any ? m : l + r;
        case '-': return any ? m : l - r;
        case '*': return any ? m : l * r;
        case '/': return any ? m : l / r;
        case 'p': return std::fabs(l) <= kRtRootRoundoff ? 0.0 : rt_pow(l, r);
        case '<': return any ? 1 : (l < r ? 1 : 0);
        case '>': return any ? 0 : (l > r ? 1 : 0);
        case '=': return any ? 1 : (l == r ? 1 : 0);
        case 'l': return any ? 1 : (l <= r ? 1 : 0);
        case 'g': return any ? 0 : (l >= r ? 1 : 0);
        case 'n': return any ? 0 : (l != r ? 1 : 0);
        case 'b': return any ? r : std::max(l, r);
        case 's': return any ? l : std::min(l, r);
        case 'r': return mr ? r : l;
        case 'u': return ml ? l : r;
        case 'x': return ml ? l : mr ? r : l * r;
        case 'z': return any ? 0 : l * r;
        default: return m;
    }
}

// Element (i, j) of an operand, a single row or column applying to every row or column.
double operand(const Mat& a, int32_t i, int32_t j) { return a.at(a.rows == 1 ? 0 : i, a.cols == 1 ? 0 : j); }

Mat model_result(const Mat& l, char op, const Mat& r, char type) {
    const int32_t rows = std::max(l.rows, r.rows), cols = std::max(l.cols, r.cols);
    if (op == 'i') {
        double sum = 0.0;
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) sum += operand(l, i, j) * operand(r, i, j);
        return Mat{1, 1, type, {std::isnan(sum) ? host_missing() : sum}};
    }
    return make(type, rows, cols, [&](int32_t i, int32_t j) { return model_elop(op, operand(l, i, j), operand(r, i, j)); });
}

// Arithmetic results are compared as missing or not; a chosen operand keeps its bits.
void expect_result(const Mat& got, const Mat& want, char op, const std::string& what) {
    ASSERT_EQ(got.type, want.type) << what;
    ASSERT_EQ(got.rows, want.rows) << what;
    ASSERT_EQ(got.cols, want.cols) << what;
    const bool arithmetic = std::string("+-*/pi").find(op) != std::string::npos;
    for (size_t k = 0; k < want.v.size(); ++k) {
        const double a = got.v[k], b = want.v[k];
        if (op == 'i' && !std::isnan(b)) {
            ASSERT_NEAR(a, b, 1e-12 * std::max(1.0, std::fabs(b))) << what;
        } else if (arithmetic && std::isnan(b)) {
            ASSERT_TRUE(std::isnan(a)) << what << " at " << k << ": " << a;
        } else {
            ASSERT_TRUE(same_bits(a, b)) << what << " at " << k << ": " << a << " vs " << b;
        }
    }
}

// Small integers, so that comparisons meet ties, with zeros and both kinds of missing value.
Mat operand_values(std::mt19937_64& g, char type, int32_t rows, int32_t cols) {
    std::uniform_int_distribution<int> u(-3, 3);
    Mat m = make(type, rows, cols, [&](int32_t, int32_t) { return (double)u(g); });
    m.v[0] = host_missing();
    if (m.v.size() > 2) m.v[2] = host_missing('B');
    return m;
}

constexpr char kElopLetters[] = "+-*/p<>=bislgnruxz";

struct ElopCase {
    Mat left, right;
    char type;      // requested output type (' ': the default)
    char expected;  // the output type that results
};

}  // namespace

class ZmaElementwiseTest : public ZmaOpsTest {
protected:
    // Runs one operation with the output new, equal to the left and equal to the right operand.
    void check_elop(Where where, const ElopCase& c, char op) {
        const std::string what = std::string(where_name(where)) + " " + c.left.type + " " + op + " " +
                                 c.right.type + " (" + c.type + ")";
        // An inner product is 1 x 1, of the package default type unless one is asked for.
        const Mat want = model_result(c.left, op, c.right, op == 'i' && c.type == ' ' ? 'r' : c.expected);
        for (int variant = 0; variant < 3; ++variant) {
            int32_t l = input(where, c.left), r = input(where, c.right);
            int32_t out = variant == 0 ? zmanum(1) : variant == 1 ? l : r;
            ASSERT_EQ(zmaelop(out, c.type, l, op, r), 0) << what;
            expect_result(get(cb, out), want, op,
                          what + (variant == 0 ? "" : variant == 1 ? " into left" : " into right"));
            EXPECT_TRUE(where != Where::paging || op == 'i' || residence(out) == 'd') << what;
            EXPECT_EQ(cb.table[0].type, '.') << what;
            for (int32_t n : {l, r, out}) zmakey(n, 'r');
        }
    }
};

namespace {

TEST_F(ZmaElementwiseTest, EveryLetterOnOperandsOfEqualShape) {
    std::mt19937_64 g(11);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (char type : std::string(kTypes)) {
                const int32_t rows = 4, cols = (type == 'r' || type == 'c') ? 3 : 4;
                ElopCase c{operand_values(g, type, rows, cols), operand_values(g, type, rows, cols), ' ', type};
                c.right.v[1] = host_missing('C');
                for (char op : std::string(kElopLetters)) check_elop(where, c, op);
            }
        });
    }
}

// One-row and one-column operands, mixed types and the output-type rules.
TEST_F(ZmaElementwiseTest, RowsColumnsAndMixedTypes) {
    std::mt19937_64 g(12);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            const auto v = [&](char type, int32_t rows, int32_t cols) { return operand_values(g, type, rows, cols); };
            const ElopCase cases[] = {
                {v('r', 4, 3), v('r', 1, 3), ' ', 'r'},  // each row with the row
                {v('r', 1, 3), v('r', 4, 3), ' ', 'r'},
                {v('c', 4, 3), v('c', 4, 1), ' ', 'c'},  // each column with the column
                {v('c', 4, 1), v('c', 4, 3), ' ', 'c'},
                {v('c', 4, 3), v('r', 1, 3), ' ', 'c'},  // the matrix that is not a vector decides
                {v('c', 4, 1), v('r', 4, 3), ' ', 'r'},
                {v('r', 4, 3), v('c', 1, 3), ' ', 'r'},
                {v('r', 1, 3), v('c', 1, 3), ' ', 'c'},  // two vectors of one shape
                {v('s', 4, 4), v('d', 4, 4), ' ', 'r'},  // otherwise the package default
                {v('r', 4, 3), v('c', 4, 3), ' ', 'r'},
                {v('r', 4, 4), v('r', 4, 4), 's', 's'},  // a requested type keeps its stored part
                {v('b', 4, 4), v('r', 4, 4), 'l', 'l'},
                {v('r', 4, 4), v('u', 4, 4), 'b', 'b'},
            };
            for (const ElopCase& c : cases)
                for (char op : std::string("+-*/rbx")) check_elop(where, c, op);
        });
    }
}

// The inner product counts every element pair of the full matrices, whichever path runs: a
// packed element off the diagonal stands for two elements, and a Toeplitz value k for the
// 2(n - k) elements of its two off-diagonals.
TEST_F(ZmaElementwiseTest, InnerProductOfEveryTypeIsThatOfTheFullMatrices) {
    std::mt19937_64 g(13);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (char type : std::string(kTypes)) {
                const int32_t rows = 5, cols = (type == 'r' || type == 'c') ? 3 : 5;
                ElopCase c{random_mat(g, type, rows, cols), random_mat(g, type, rows, cols), ' ', 'r'};
                check_elop(where, c, 'i');
            }
            ElopCase mixed{random_mat(g, 's', 4, 4), random_mat(g, 'b', 4, 4), ' ', 'r'};
            check_elop(where, mixed, 'i');
            ElopCase typed{random_mat(g, 'b', 4, 4), random_mat(g, 'b', 4, 4), 'd', 'd'};
            check_elop(where, typed, 'i');
            // A missing element makes the product missing.
            ElopCase with_missing{operand_values(g, 's', 4, 4), random_mat(g, 's', 4, 4), ' ', 'r'};
            check_elop(where, with_missing, 'i');
        });
    }
}

TEST_F(ZmaElementwiseTest, WorkedComparisonsWithMissingValues) {
    run_in(Where::memory, [&] {
        int32_t l = put(Mat{1, 3, 'r', {host_missing(), 1, 2}}, false);
        int32_t r = put(Mat{1, 3, 'r', {1, host_missing('A'), 2}}, false);
        int32_t out = zmanum(1);
        zmaelop(out, ' ', l, '=', r);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{1, 1, 1}));
        zmaelop(out, ' ', l, '>', r);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0, 0, 0}));
        zmaelop(out, ' ', l, 'n', r);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0, 0, 0}));
    });
}

// An invalid letter is reported and gives missing values.
TEST_F(ZmaElementwiseTest, InvalidLettersGiveMissingValues) {
    switches("zmaabort=5");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t a = put(Mat{2, 2, 'r', {1, 2, 3, 4}}, false), out = zmanum(1);
        zmaelop(out, ' ', a, 'q', a);
        for (double v : get(cb, out).v) EXPECT_TRUE(std::isnan(v));
        zmascop(out, 1.0, 'q', a);
        for (double v : get(cb, out).v) EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(cb.error, 2);
        // Operands that do not conform are refused and leave the output alone.
        int32_t b = put(Mat{3, 3, 'r', std::vector<double>(9, 1.0)}, false);
        zmaelop(out, ' ', a, '+', b);
        EXPECT_EQ(cb.error, 3);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(log_count("zmaelop: invalid operation: q."), 1);
    EXPECT_EQ(log_count("zmascop: invalid operation q."), 1);
    EXPECT_EQ(log_count("do not conform."), 1);
}

// ---- zmascop ----

double model_scop(char op, double x, double s, int32_t k) {
    const bool m = std::isnan(x);
    switch (op) {
        case '.': return !m && x >= s ? 1.0 : host_missing();
        case '+': return x + s;
        case '-': return s - x;
        case '*': return x * s;
        case '/': return std::fabs(x) <= kRtRootRoundoff ? 0.0 : s / x;
        case '2': return x * x;
        case '<': return m || x < s ? x : s;
        case '>': return x > s ? x : s;
        case 'a': return std::fabs(x);
        case 'b': return s == 0 ? rt_safe_log(x) : (rt_pow(x, s) - 1) / s;
        case 'c': return s;
        case 'e': return s == 0 ? rt_exp(x) : rt_pow(s, x);
        case 'f': {
            const double r = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
            return std::fabs(x - r) <= std::fabs(s) ? r : x;
        }
        case 'i': return k + s;
        case 'l': return s == 0 ? rt_safe_log(x) : rt_safe_log(x) / rt_safe_log(s);
        case 'm': return m ? 0.0 : 1.0;
        case 'n': return m ? s : x;
        case 'p':
            if (s == 0.5) return std::sqrt(x);
            if (s == -0.5) return std::fabs(x) <= kRtRootRoundoff ? 0.0 : 1.0 / std::sqrt(x);
            if (s < 0) return std::fabs(x) <= kRtRootRoundoff ? 0.0 : rt_pow(x, s);
            return rt_pow(x, s);
        case 'r': {
            const double q = x / s;
            return s * (q >= 0 ? std::floor(q + 0.5) : std::ceil(q - 0.5));
        }
        case 's': return m ? 0.0 : x > kRtRootRoundoff ? 1.0 : x < -kRtRootRoundoff ? -1.0 : 0.0;
        case 't': return std::floor(x);
        case 'x': return m ? x : x + s;
        case 'y': return m ? x : x * s;
        case 'z': return !m && x >= s ? x : 0.0;
        default: return host_missing();
    }
}

// Values at the edges of the rules: halves, the tolerance, zero, negatives, missing values.
Mat scalar_values(char type, int32_t rows, int32_t cols) {
    const double values[] = {2.5, -2.5, 1e-9, 0.0, -1.0, 3.7, host_missing(), 0.5, 4.0, host_missing('Z'), -0.3, 9.0};
    int k = 0;
    return make(type, rows, cols, [&](int32_t, int32_t) { return values[k++ % 12]; });
}

constexpr char kScopLetters[] = ".+-*/2<>abcefilmnprstxyz";

TEST_F(ZmaElementwiseTest, EveryScalarLetterOnEveryType) {
    const double scalars[] = {2.0, 0.5, -0.5, 0.0, -2.0, -1e-6, 2.5};
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (char type : std::string(kTypes)) {
                const int32_t rows = 4, cols = (type == 'r' || type == 'c') ? 3 : 4;
                const Mat in = scalar_values(type, rows, cols);
                for (char op : std::string(kScopLetters)) {
                    for (double s : scalars) {
                        Mat want = in;
                        for (size_t k = 0; k < want.v.size(); ++k) want.v[k] = model_scop(op, in.v[k], s, (int32_t)k);
                        const std::string what = std::string(where_name(where)) + " " + type + " " + op + " " +
                                                 std::to_string(s);
                        for (bool in_place : {false, true}) {
                            int32_t a = input(where, in), out = in_place ? a : zmanum(1);
                            ASSERT_EQ(zmascop(out, s, op, a), 0) << what;
                            Mat got = get(cb, out);
                            ASSERT_EQ(got.type, type) << what;
                            for (size_t k = 0; k < want.v.size(); ++k) {
                                ASSERT_TRUE(same_bits(got.v[k], want.v[k]) || (std::isnan(got.v[k]) && std::isnan(want.v[k])))
                                    << what << (in_place ? " in place" : "") << " at " << k << ": " << got.v[k]
                                    << " vs " << want.v[k];
                            }
                            EXPECT_TRUE(where != Where::paging || residence(out) == 'd') << what;
                            zmakey(a, 'r');
                            zmakey(out, 'r');
                        }
                    }
                }
            }
        });
    }
}

TEST_F(ZmaElementwiseTest, WorkedScalarOperations) {
    run_in(Where::memory, [&] {
        int32_t a = put(Mat{1, 4, 'r', {1e-8, -1e-8, 4.0, 2e-8}}, false), out = zmanum(1);
        zmascop(out, -0.5, 'p', a);  // within the tolerance of zero: 0
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0.0, 0.0, 0.5, 1.0 / std::sqrt(2e-8)}));
        zmascop(out, 1.0, '/', a);
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{0.0, 0.0, 0.25, 1.0 / 2e-8}));
        int32_t f = put(Mat{1, 3, 'r', {2.0000005, 2.5, -3.0000002}}, false);
        zmascop(out, -1e-6, 'f', f);  // the tolerance is 1e-6
        EXPECT_EQ(get(cb, out).v, (std::vector<double>{2.0, 2.5, -3.0}));
        int32_t b = put(Mat{1, 2, 'r', {-1.0, std::exp(1.0)}}, false);
        zmascop(out, 0.0, 'b', b);  // natural logarithm; missing for a negative element
        EXPECT_TRUE(std::isnan(get(cb, out).v[0]));
        EXPECT_DOUBLE_EQ(get(cb, out).v[1], 1.0);
        int32_t d = put(Mat{3, 3, 'd', {1, 2, 3}}, false);
        zmascop(d, 7.0, 'c', d);  // only the diagonal is stored
        EXPECT_EQ(zma_get_elem(&cb, d, 1, 1), 7.0);
        EXPECT_EQ(zma_get_elem(&cb, d, 0, 1), 0.0);
    });
}

// ---- zmareps ----

TEST_F(ZmaElementwiseTest, BlocksAndNewMatricesOfAScalar) {
    std::mt19937_64 g(14);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (char type : std::string(kTypes)) {
                const int32_t rows = 5, cols = (type == 'r' || type == 'c') ? 4 : 5;
                const std::string what = std::string(where_name(where)) + " " + type;
                const Mat in = random_mat(g, type, rows, cols);
                // The whole matrix (positions below the base), then rows 1..3 of columns 2..3.
                int32_t a = input(where, in);
                zmareps(a, 3.5, -1, -1, -1, -1, ' ');
                Mat want = make(type, rows, cols, [](int32_t, int32_t) { return 3.5; });
                EXPECT_EQ(get(cb, a).v, want.v) << what;
                int32_t b = input(where, in);
                zmareps(b, -1.0, 1, 3, 2, 3, ' ');
                want = in;
                for (int32_t i = 1; i <= 3; ++i)
                    for (int32_t j = 2; j <= 3; ++j) {
                        int64_t p = position(type, rows, cols, i, j);
                        if (p >= 0) want.v[(size_t)p] = -1.0;
                    }
                EXPECT_EQ(get(cb, b).v, want.v) << what;
                // A new matrix of the type.
                int32_t c = zmanum(1);
                zmareps(c, 0.25, 0, rows, 0, cols, type);
                Mat fresh = get(cb, c);
                EXPECT_EQ(fresh.type, type) << what;
                EXPECT_EQ(fresh.v, make(type, rows, cols, [](int32_t, int32_t) { return 0.25; }).v) << what;
                EXPECT_TRUE(where != Where::paging || residence(c) == 'd') << what;
                for (int32_t n : {a, b, c}) zmakey(n, 'r');
            }
            // Positions counted from 1.
            cb.base = 1;
            int32_t d = input(where, make('r', 3, 3, [](int32_t, int32_t) { return 0.0; }));
            zmareps(d, 1.0, 2, 3, 1, 1, ' ');
            EXPECT_EQ(get(cb, d).v, (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 0, 0}));
            cb.base = 0;
        });
    }
}

TEST_F(ZmaElementwiseTest, BlockOutsideTheMatrixIsRefused) {
    switches("zmaabort=5");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t a = put(Mat{2, 2, 'r', {1, 2, 3, 4}}, false);
        zmareps(a, 9.0, 0, 2, 0, 1, ' ');
        zmareps(a, 9.0, 1, 0, 0, 1, ' ');
        EXPECT_EQ(cb.error, 2);
        EXPECT_EQ(get(cb, a).v, (std::vector<double>{1, 2, 3, 4}));
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(log_count("zmareps: index out of range: rows=0 2, cols=0 1."), 1) << t.log_text();
}

}  // namespace
}  // namespace zmatest
