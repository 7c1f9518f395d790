// zmaeig against the array solver la_sym_eigen (itself checked against LAPACK) for each option
// letter and input type, all at once in memory and one vector at a time under a memory limit
// that keeps the vector matrix out of memory beside the reduced input; the worked examples;
// argument errors; and the notes of catalogue 271 with their stops and EigenNote rows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "host/objcall.h"
#include "matrix/eigen_array.h"
#include "tests/matrix/eigen_test_util.h"
#include "tests/matrix/zma_test_util.h"
#include "zol/output.h"
#include "zol/output_component.h"

namespace zmatest {
namespace {

// Each run counts these two trace lines in the log to learn which path zmaeig took; both_ways
// expects exactly one of them per run, and a values-only request logs neither.
constexpr const char* kAllAtOnce = "zmaeig : process all eigenvectors.";
constexpr const char* kOneAtATime = "zmaeig : process one eigenvector at a time.";

// The package's stored form of a full symmetric matrix (column-major n x n).
Mat stored(const eigtest::Mat& full, int32_t n, char type = 's') {
    // make asks for each position the requested type stores, and the element is read from the full
    // column-major array, so any symmetric array gives the package's stored form of it.
    return make(type, n, n, [&](int32_t i, int32_t j) { return eigtest::at(full, n, i, j); });
}

// Expands a stored Mat into a dense column-major rows x cols array, reading every (i, j) through
// m.at, so the array solver and LAPACK see the matrix as the package means it.
eigtest::Mat full_of(const Mat& m) {
    eigtest::Mat f((size_t)m.rows * m.cols);
    for (int32_t j = 0; j < m.cols; ++j)
        for (int32_t i = 0; i < m.rows; ++i) eigtest::at(f, m.rows, i, j) = m.at(i, j);
    return f;
}

// la_sym_eigen of the matrix with its first nvec vectors.
struct ArrayEigen {
    // The return of la_sym_eigen: 0 when it succeeds, kLaEigBisectShort when bisection cannot
    // place the eigenvalues.
    int code;
    std::vector<double> values, vectors;
};
// Packs the full form of the input and calls la_sym_eigen with a 9n work array; with nvec 0 a null
// vector pointer is passed, so only the n values are computed. Vectors come back column-major, n x
// nvec.
ArrayEigen array_eigen(const Mat& in, int nvec) {
    const int n = in.rows;
    ArrayEigen r{0, std::vector<double>(n), std::vector<double>((size_t)n * nvec)};
    eigtest::Mat ap = eigtest::pack(full_of(in), n);
    // The same n x 9 work size that run's memory budget allows for beside the values.
    std::vector<double> work(9 * (size_t)n);
    r.code = la_sym_eigen(n, ap.data(), r.values.data(), nvec, nvec > 0 ? r.vectors.data() : nullptr, work.data());
    return r;
}

// The vectors oriented as la_sym_eigen leaves them (it orients every result).
std::vector<double> oriented(std::vector<double> z, int n) {
    // The column count is z.size() / n; std::max keeps the division defined when n is 0.
    la_eigvec_normalize(n, (int)(z.size() / std::max(n, 1)), z.data());
    return z;
}

// The first k columns of a column-major matrix with n rows are its leading n * k elements, e.g. 40
// * 13 = 520 for the singular case.
std::vector<double> first_columns(const std::vector<double>& z, int n, int k) {
    return std::vector<double>(z.begin(), z.begin() + (long)n * k);
}

// Sizes must match, then each element is compared with the scalar zmatest::same_bits, which the
// qualified name picks over this vector overload.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!zmatest::same_bits(a[k], b[k])) return false;
    return true;
}

// B = X X' with X n x k: rank k, eigenvalues 0 of multiplicity n - k.
eigtest::Mat low_rank(int n, int k, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x((size_t)n * k);
    for (double& v : x) v = u(g);
    eigtest::Mat b((size_t)n * n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < k; ++l) eigtest::at(b, n, i, j) += x[(size_t)l * n + i] * x[(size_t)l * n + j];
    return b;
}

class ZmaEigTest : public ZmaTest {
protected:
    // rc stays -1 unless zmaeig returned; the two counts are the trace lines above, taken right
    // after the call.
    struct Run {
        int rc = -1;
        Mat values, vectors, input;  // the input as zmaeig left it
        int all_at_once = 0, one_at_a_time = 0;
        zol::StepResult step;
    };

    // zmaeig (values, vectors, in, nvec, options) in a started workspace. With short memory
    // the input starts on the paging file and the limit holds the larger of the reduced input
    // and the vector matrix (`columns` columns as allocated) beside the n x 9 work matrix and
    // the values, but not the reduced input and the vectors together.
    Run run(const Mat& in, int32_t nvec, const char* options, bool short_memory, int32_t columns,
            const std::string& more = "") {
        // zmacomflow is always set so the path lines can be counted; `more` adds switches such as
        // zmadetail.
        switches("zmacomflow " + more);
        Run out;
        const int32_t n = in.rows;
        // Worked budget for n 40: a = 820; with 40 columns vec = 1600 and the budget is 1600 + 400
        // + 16 = 2016, below a + vec = 2420; with 15 columns vec = 600 and the budget is 1236,
        // below 1420.
        const double a = (double)n * (n + 1) / 2, vec = (double)n * columns;
        const double budget = std::max(a, vec) + 10.0 * n + 16;
        if (short_memory) {
            // Guards the test itself: if the budget held both matrices, the one-at-a-time path
            // would not be forced.
            EXPECT_LT(budget, a + vec) << "the limit cannot separate the two";
        }
        out.step = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            // put's second argument places the input on the paging file when memory is short.
            const int32_t input = put(in, short_memory), values = zmanum(1), vectors = zmanum(1);
            // The limit is set only after the input and both outputs exist, measured from
            // cb.leave.
            if (short_memory) cb.limit = cb.leave + budget;
            // Cleared so the path counts and notes_issued see only what zmaeig logged.
            t.clear_log();
            out.rc = zmaeig(values, vectors, input, nvec, options);
            out.all_at_once = log_count(kAllAtOnce);
            out.one_at_a_time = log_count(kOneAtATime);
            // Room was made by paging out, never by going past the limit.
            EXPECT_EQ(cb.outside_allocations, 0);
            // The limit is cleared after the allocation check and before get reads the three
            // matrices back.
            cb.limit = 0;
            out.values = get(cb, values);
            out.vectors = get(cb, vectors);
            // Kept so tests can tell whether the input was reduced in place.
            out.input = get(cb, input);
            EXPECT_EQ(cb.error, 0);
            zmaend();
        });
        EXPECT_FALSE(out.step.stopped) << t.log_text();
        return out;
    }

    // The same decomposition in memory (all at once) and under short memory (one vector at a
    // time): both paths taken, bit for bit the same results.
    Run both_ways(const Mat& in, int32_t nvec, const char* options, int32_t columns) {
        // Each run starts its own workspace inside step, so the two paths share no state.
        Run memory = run(in, nvec, options, false, columns);
        Run paging = run(in, nvec, options, true, columns);
        EXPECT_EQ(memory.rc, 0);
        EXPECT_EQ(paging.rc, 0);
        EXPECT_EQ(memory.all_at_once, 1);
        EXPECT_EQ(memory.one_at_a_time, 0);
        EXPECT_EQ(paging.one_at_a_time, 1);
        EXPECT_EQ(paging.all_at_once, 0);
        // Paging must not change a single bit of the values or vectors; the memory run is returned
        // for further checks.
        EXPECT_TRUE(same_bits(memory.values.v, paging.values.v));
        EXPECT_TRUE(same_bits(memory.vectors.v, paging.vectors.v));
        return memory;
    }

    // An output object of the output system, as the procedure makes it; its notes are recorded.
    void* output_object() {
        // Asks the host's output manager, through method 147 with four attributes, for a new
        // object; the object comes back in the kAttrObject slot a[2].
        void* manager = nullptr;
        EXPECT_EQ(host_output_manager(&manager, 0), 0);
        ObjAttr a[4] = {};
        a[0].id = 143;
        a[0].type = kAttrText;
        a[0].ext.text = "vrn";
        a[0].text_len = 3;
        a[1].id = 146;
        a[1].type = kAttrText;
        a[1].ext.text = "manager";
        a[1].text_len = 7;
        a[2].id = 144;
        a[2].type = kAttrObject;
        a[3].id = 383;
        a[3].type = kAttrInt;
        a[3].value.i = 190;
        EXPECT_EQ(host_obj_call(manager, nullptr, 147, 4, a), 0);
        return a[2].value.p;
    }
    // The output system's recorder, whose notes() rows and recorded method numbers the note tests
    // inspect.
    const zol::Recorder& recorder() { return t.host().find<zol::Output>()->system().recorder(); }

    // The catalogue-271 numbers issued, in order.
    std::vector<int> notes_issued() const {
        std::vector<int> numbers;
        for (const std::string& line : t.log()) {
            // The number starts five characters after the match (space, "271", dash); std::stoi
            // stops at the first non-digit, so "... 271-4 ..." yields 4.
            size_t at = line.find(" 271-");
            if (at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + 5)));
        }
        return numbers;
    }
};

TEST_F(ZmaEigTest, AgreesWithTheArraySolverForEachOptionAllAtOnceAndOneVectorAtATime) {
    const int n = 40;
    const eigtest::Mat random = eigtest::make_matrix(eigtest::Kind::Random, n, 5);
    const eigtest::Mat repeated = eigtest::make_matrix(eigtest::Kind::Repeated, n, 6);
    const int rank = 13;
    const eigtest::Mat singular = low_rank(n, rank, 7);
    struct Case {
        const char* options;
        const eigtest::Mat* matrix;
        int32_t nvec;
    } cases[] = {
        {"", &random, -1},    {"s", &random, -1},     {"r", &random, 25},     {"sr", &repeated, -1},
        {"sf", &random, 30},  {"sn", &random, -1},    {"sz", &singular, -1},  {"s.", &singular, -1},
        {"sz.r", &singular, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("options \"") + c.options + "\"");
        const Mat in = stored(*c.matrix, n);
        // nvec -1 asks for all n vectors; e.g. option "r" with 25 gives k 25.
        const int32_t k = c.nvec < 0 ? n : c.nvec;
        const std::string opt = c.options;
        // With 'z' or '.', only vectors for eigenvalues above the tolerance are computed: "sz"
        // gives min(40, 13) = 13, "sz.r" with 20 gives 13, "sf" with 30 gives 30.
        const bool cut = opt.find('z') != std::string::npos || opt.find('.') != std::string::npos;
        const bool orient = opt.find('r') != std::string::npos;
        const int32_t computed = cut ? std::min(k, rank) : k;

        // The vector matrix is allocated with k columns, which also sets the short-memory budget.
        Run r = both_ways(in, c.nvec, c.options, k);
        ASSERT_EQ(r.vectors.type, 'c');
        ASSERT_EQ(r.vectors.rows, n);
        ASSERT_EQ(r.vectors.cols, k);
        ArrayEigen want = array_eigen(in, computed);
        ASSERT_EQ(want.code, 0);
        // The eigenvalues the pipeline gives; with 'z' / '.' those at or below the tolerance
        // (here the n - rank zero eigenvalues) are exactly 0.
        for (int i = 0; i < n; ++i) {
            // Without a cut every value must equal the array solver's exactly; with one, values
            // from index `computed` on (the 27 zero eigenvalues here) must be exactly 0.
            if (i < computed || !cut) {
                EXPECT_EQ(r.values.v[i], want.values[i]) << i;
            } else {
                EXPECT_EQ(r.values.v[i], 0.0) << i;
                EXPECT_LT(std::fabs(want.values[i]), 1e-12);
            }
        }
        const std::vector<double> got = first_columns(r.vectors.v, n, computed);
        // Without 'r' zmaeig leaves the vectors unoriented, so they are oriented here the way
        // la_sym_eigen orients its own before the bitwise comparison.
        EXPECT_TRUE(same_bits(orient ? got : oriented(got, n), want.vectors));
        // The columns past `computed` up to k hold zeros when 'z' is given (also in "sz.") and NaN
        // with '.' alone.
        for (long e = (long)n * computed; e < (long)n * k; ++e) {
            if (opt.find('z') != std::string::npos) {
                EXPECT_EQ(r.vectors.v[e], 0.0) << e;
            } else {
                EXPECT_TRUE(std::isnan(r.vectors.v[e])) << e;
            }
        }
        // Without 's' an 's' input is reduced in place; with it the input is kept.
        if (opt.find('s') == std::string::npos) {
            EXPECT_FALSE(same_bits(r.input.v, in.v));
        } else {
            EXPECT_TRUE(same_bits(r.input.v, in.v));
        }
        // Independently of the array solver: the scaled residual against the full matrix.
        EXPECT_LT(eigtest::scaled_residual(*c.matrix, n, r.values.v, got, computed), 30.0);
        EXPECT_LT(eigtest::scaled_orthonormality(got, n, computed), 30.0);
        // None of these cases may issue a catalogue-271 note.
        EXPECT_TRUE(notes_issued().empty());
    }
}

TEST_F(ZmaEigTest, DiagonalAndToeplitzInputsAreDecomposedFromACopy) {
    const int n = 30;
    std::mt19937_64 g(11);
    const Mat toeplitz = random_mat(g, 'b', n, n);
    // (7i mod 5) - 2 cycles through -2, 0, 2, -1, 1, so for n 30 each of the five values has
    // multiplicity 6.
    const Mat diagonal = make('d', n, n, [](int32_t i, int32_t) { return (i * 7) % 5 - 2.0; });  // values repeat
    for (const Mat* in : {&toeplitz, &diagonal}) {
        SCOPED_TRACE(std::string("type ") + in->type);
        Run r = both_ways(*in, -1, "r", n);
        ArrayEigen want = array_eigen(*in, n);
        ASSERT_EQ(want.code, 0);
        EXPECT_EQ(r.values.v, want.values);
        EXPECT_TRUE(same_bits(r.vectors.v, want.vectors));
        // Only the option "r" is given, without 's', yet the input is kept bit for bit.
        EXPECT_TRUE(same_bits(r.input.v, in->v));  // never reduced in place
        eigtest::RefEigen ref = eigtest::lapack_eigen(full_of(*in), n);
        // LAPACK's values are indexed from the end here, so they are compared in reverse order;
        // the tolerance is 1e-12 * 30 = 3e-11.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(r.values.v[i], ref.values[n - 1 - i], 1e-12 * n) << i;
    }
}

TEST_F(ZmaEigTest, ExtendedOverATieComputesTheCanonicalBasisAndReturnsTheRequestedColumns) {
    const int n = 40;
    const eigtest::Mat a = eigtest::make_matrix(eigtest::Kind::Repeated, n, 6);
    // The multiplicity of the largest eigenvalue, from LAPACK.
    eigtest::RefEigen ref = eigtest::lapack_eigen(a, n);
    int tied = 0;
    while (tied < n && ref.values[n - 1 - tied] > ref.values[n - 1] - 1e-9) ++tied;
    ASSERT_GE(tied, 12) << "the limit of the one-at-a-time run needs a wide tie";
    const Mat in = stored(a, n);
    // The reference computes the whole tied group of vectors; each run must return its leading
    // columns.
    ArrayEigen group = array_eigen(in, tied);
    // Vector matrices are allocated with `tied` columns, so the short budget is sized by the whole
    // group even when fewer columns are asked for.
    for (int32_t nvec : {1, tied - 3}) {
        SCOPED_TRACE(testing::Message() << "nvec " << nvec);
        Run r = both_ways(in, nvec, "sur", tied);
        ASSERT_EQ(r.vectors.cols, nvec);
        EXPECT_TRUE(same_bits(r.vectors.v, first_columns(group.vectors, n, nvec)));
    }
    // Without 'u' the one vector asked for is some unit vector of the eigenspace: the first
    // vector of the canonical basis only by chance.
    Run plain = run(in, 1, "sr", false, 1);
    // Only the residual is checked, since which vector of the eigenspace comes back is not fixed.
    EXPECT_LT(eigtest::scaled_residual(a, n, plain.values.v, plain.vectors.v, 1), 30.0);
}

TEST_F(ZmaEigTest, TwoByTwoExample) {
    // [[2, 1], [1, 2]] has eigenvalues 3 and 1, with eigenvectors along (1, 1) and (1, -1).
    const Mat in = make('s', 2, 2, [](int32_t i, int32_t j) { return i == j ? 2.0 : 1.0; });
    const double h = M_SQRT1_2;
    Run plain = run(in, -1, "s", false, 2);
    ASSERT_EQ(plain.rc, 0);
    EXPECT_NEAR(plain.values.v[0], 3.0, 1e-15);
    EXPECT_NEAR(plain.values.v[1], 1.0, 1e-15);
    // Unit vectors along (1, 1) and (1, -1), signs as inverse iteration left them.
    EXPECT_NEAR(std::fabs(plain.vectors.v[0]), h, 1e-15);
    EXPECT_NEAR(plain.vectors.v[0], plain.vectors.v[1], 1e-15);
    EXPECT_NEAR(std::fabs(plain.vectors.v[2]), h, 1e-15);
    EXPECT_NEAR(plain.vectors.v[2], -plain.vectors.v[3], 1e-15);
    // With 'r' the signs are fixed: (h, h) for 3 and (h, -h) for 1.
    Run oriented_run = run(in, -1, "sr", false, 2);
    const double want[] = {h, h, h, -h};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(oriented_run.vectors.v[i], want[i], 1e-15) << i;
}

TEST_F(ZmaEigTest, OrdersZeroAndOne) {
    // Order 0: the values matrix is 0 x 1 and the vector matrix is left with type '.'.
    Run none = run(make('s', 0, 0, [](int32_t, int32_t) { return 0.0; }), -1, "s", false, 0);
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.values.rows, 0);
    EXPECT_EQ(none.values.cols, 1);
    EXPECT_EQ(none.vectors.type, '.');
    // Order 1: the eigenvalue is the element itself and the eigenvector is 1.
    Run one = run(make('s', 1, 1, [](int32_t, int32_t) { return -2.5; }), -1, "", false, 1);
    ASSERT_EQ(one.rc, 0);
    EXPECT_EQ(one.values.v, std::vector<double>{-2.5});
    EXPECT_EQ(one.vectors.v, std::vector<double>{1.0});
}

TEST_F(ZmaEigTest, RankOneMatrixWithZeroOrMissingColumns) {
    // (1, 2, 2)(1, 2, 2)': eigenvalues 9, 0, 0.
    const double x[] = {1.0, 2.0, 2.0};
    // x x' has eigenvalue x'x = 1 + 4 + 4 = 9 with unit vector x / 3, so its first element has
    // magnitude 1/3.
    const Mat in = make('s', 3, 3, [&](int32_t i, int32_t j) { return x[i] * x[j]; });
    for (const char* options : {"z", "."}) {
        SCOPED_TRACE(options);
        Run r = run(in, -1, options, false, 3);
        ASSERT_EQ(r.rc, 0);
        EXPECT_NEAR(r.values.v[0], 9.0, 1e-14);
        EXPECT_EQ(r.values.v[1], 0.0);
        EXPECT_EQ(r.values.v[2], 0.0);
        EXPECT_NEAR(std::fabs(r.vectors.v[0]), 1.0 / 3.0, 1e-15);
        EXPECT_NEAR(r.vectors.v[1], 2.0 * r.vectors.v[0], 1e-15);
        EXPECT_NEAR(r.vectors.v[2], 2.0 * r.vectors.v[0], 1e-15);
        // Elements 3 to 8 are the second and third columns, which belong to the two zero
        // eigenvalues.
        for (int e = 3; e < 9; ++e) {
            if (*options == 'z') {
                EXPECT_EQ(r.vectors.v[e], 0.0) << e;
            } else {
                EXPECT_TRUE(std::isnan(r.vectors.v[e])) << e;
            }
        }
    }
}

TEST_F(ZmaEigTest, NoVectorsComputesValuesOnly) {
    const int n = 12;
    const eigtest::Mat a = eigtest::make_matrix(eigtest::Kind::Random, n, 9);
    Run r = run(stored(a, n), 0, "s", false, 0);
    ASSERT_EQ(r.rc, 0);
    // The values must match the values-only array solve exactly.
    EXPECT_EQ(r.values.v, array_eigen(stored(a, n), 0).values);
    EXPECT_EQ(r.vectors.type, '.');
    // No vectors requested means neither path line is logged.
    EXPECT_EQ(r.all_at_once + r.one_at_a_time, 0);
    EXPECT_TRUE(notes_issued().empty());
}

TEST_F(ZmaEigTest, OutputThatIsAlsoTheInputReceivesItsResult) {
    const int n = 8;
    const eigtest::Mat a = eigtest::make_matrix(eigtest::Kind::Random, n, 10);
    const Mat in = stored(a, n);
    ArrayEigen want = array_eigen(in, n);
    for (bool values_in_place : {true, false}) {
        SCOPED_TRACE(values_in_place ? "values over the input" : "vectors over the input");
        Mat values, vectors;
        auto s = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            const int32_t input = put(in, false), other = zmanum(1);
            // One output is the input matrix itself, the other a fresh matrix, in each of the two
            // arrangements.
            const int32_t v = values_in_place ? input : other, z = values_in_place ? other : input;
            ASSERT_EQ(zmaeig(v, z, input, -1, "r"), 0);
            values = get(cb, v);
            vectors = get(cb, z);
            EXPECT_EQ(cb.table[0].type, '.');  // matrix 0 went into its output
            zmaend();
        });
        ASSERT_FALSE(s.stopped) << t.log_text();
        // Values come back as a single-row 'r' matrix and vectors as column-major 'c', whichever
        // output overlaps the input.
        EXPECT_EQ(values.type, 'r');
        EXPECT_EQ(values.v, want.values);
        EXPECT_EQ(vectors.type, 'c');
        EXPECT_TRUE(same_bits(vectors.v, want.vectors));
    }
}

TEST_F(ZmaEigTest, OneVectorAtATimePrintsEachVectorUnderDetail) {
    const int n = 40;
    const Mat in = stored(eigtest::make_matrix(eigtest::Kind::Random, n, 12), n);
    // Short memory with 15 requested and allocated columns forces one vector at a time, and
    // zmadetail prints each vector.
    Run r = run(in, 15, "s", true, 15, "zmadetail");
    ASSERT_EQ(r.one_at_a_time, 1);
    int trid = 0, back = 0;
    for (const std::string& line : t.listing()) {
        // rfind with position 0 only matches the prefix at the start of a listing line.
        trid += line.rfind("zmaeig: trid vector:", 0) == 0;
        back += line.rfind("zmaeig: back vector:", 0) == 0;
    }
    // One tridiagonal and one back-transformed vector line for each of the 15 vectors.
    EXPECT_EQ(trid, 15);
    EXPECT_EQ(back, 15);
}

TEST_F(ZmaEigTest, ArgumentErrors) {
    const Mat sym = make('s', 3, 3, [](int32_t i, int32_t j) { return 1.0 + (i == j); });
    const Mat full = make('r', 3, 3, [](int32_t i, int32_t j) { return 1.0 + (i == j); });
    {
        SCOPED_TRACE("not symmetric");
        // An 'r' input stops the step with return code 1012; ADD_FAILURE runs only if zmaeig
        // returns.
        auto s = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            const int32_t input = put(full, false), values = zmanum(1), vectors = zmanum(1);
            zmaeig(values, vectors, input, -1, "");
            ADD_FAILURE() << "the step went on";
        });
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(s.return_code, 1012);
        EXPECT_TRUE(t.log_contains("ERROR: zmaeig: input matrix 1 is not symmetric."));
        EXPECT_TRUE(t.log_contains("210-54"));
    }
    // With zmaabort=10 set, the errors below set cb.error and return instead of stopping the step.
    switches("zmaabort=10");
    struct Case {
        const char* what;
        int32_t nvec;
        bool same_outputs;
        int rc;
        const char* line;
    } cases[] = {
        {"too many vectors", 5, false, 0, "ERROR: zmaeig: invalid number of eigenvectors: 5."},
        {"one output for both", 2, true, 1, "ERROR: zmaeig: output matrices must be different."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.clear_log();
        int rc = -1;
        int32_t columns = -1;
        auto s = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            const int32_t input = put(sym, false), values = zmanum(1), vectors = c.same_outputs ? values : zmanum(1);
            rc = zmaeig(values, vectors, input, c.nvec, "s");
            // Read before zmaend, while the table entry still exists.
            columns = cb.table[vectors].cols;
            EXPECT_EQ(cb.error, 1);
            zmaend();
        });
        EXPECT_FALSE(s.stopped);
        EXPECT_EQ(rc, c.rc);
        EXPECT_TRUE(t.log_contains(c.line)) << t.log_text();
        if (c.rc == 0) {
            EXPECT_EQ(columns, 3);  // cut to the order
        }
    }
}

TEST_F(ZmaEigTest, NotesOfEachCodeAndTheStopsTheyGive) {
    struct Case {
        int32_t code;
        std::vector<int> notes;
        bool stops;
    } cases[] = {
        {0, {}, false},           {5, {}, false},           {-1, {1}, false},          {-10, {4}, false},
        {-11, {1, 4}, false},     {-20, {5}, false},        {-21, {1, 5}, false},      {-30, {6}, true},
        {-31, {1, 6}, true},      {-100, {100}, false},     {-101, {100, 1}, false},   {-110, {100, 4}, false},
        {-121, {100, 1, 5}, false}, {-130, {100, 6}, true}, {97, {7}, true},           {98, {3}, true},
        {99, {2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        t.clear_log();
        TextHandle last = nullptr;
        // Set only if zma_eig_note returned, which a stopping code prevents.
        bool returned = false;
        auto s = step([&] {
            last = zma_eig_note(c.code, nullptr);
            returned = true;
        });
        EXPECT_EQ(notes_issued(), c.notes);
        EXPECT_EQ(s.stopped, c.stops);
        EXPECT_EQ(returned, !c.stops);
        // A stop ends the step with return code 9999; otherwise the step ends with 0.
        EXPECT_EQ(s.return_code, c.stops ? 9999 : 0);
        if (!c.stops) {
            // A handle comes back exactly when at least one note was issued.
            EXPECT_EQ(last != nullptr, !c.notes.empty());
        }
    }
}

TEST_F(ZmaEigTest, NotesBecomeEigenNoteRowsOfAnOutputObject) {
    size_t before = 0;
    auto s = step([&] {
        void* object = output_object();
        before = recorder().notes().size();
        // Recorded before the call so only zma_eig_note's own method calls are compared.
        const size_t calls = recorder().calls().size();
        zma_eig_note(-110, object);
        std::vector<uint32_t> methods = recorder().methods();
        methods.erase(methods.begin(), methods.begin() + (long)calls);
        // Code -110 issues two notes: one call of 435, then one 358 for each note.
        EXPECT_EQ(methods, (std::vector<uint32_t>{435, 358, 358}));
    });
    ASSERT_FALSE(s.stopped) << t.log_text();
    const auto& notes = recorder().notes();
    // Each of the two notes adds one recorded row.
    ASSERT_EQ(notes.size(), before + 2);
    const zol::MessageEntry* retry = t.messages().find(271, 100);
    const zol::MessageEntry* slow = t.messages().find(271, 4);
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(notes[before].name, "EigenNote");
    EXPECT_EQ(notes[before].text, retry->text);
    // The row's text is that of message 271-100, centred.
    EXPECT_EQ(notes[before].alignment, 'c');
    EXPECT_EQ(notes[before + 1].text, slow->text);
}

TEST_F(ZmaEigTest, ShortBisectionStopsTheStepWithItsNote) {
    // A missing value defeats the QL, and bisection then cannot place the eigenvalues: the
    // failure reaches the log and stops the step instead of passing for a result.
    const int n = 6;
    eigtest::Mat a = eigtest::make_matrix(eigtest::Kind::Random, n, 4);
    // Both mirror positions get the NaN, so the input still passes the symmetry check.
    eigtest::at(a, n, 3, 1) = eigtest::at(a, n, 1, 3) = std::numeric_limits<double>::quiet_NaN();
    const Mat in = stored(a, n);
    // The reference solver fails the same way on this input.
    ASSERT_EQ(array_eigen(in, n).code, kLaEigBisectShort);
    // The notes go to the control block's object unless 'n' is given; "zmaeignote" overrides.
    struct Case {
        const char* options;
        const char* more_switches;
        size_t rows;
    } cases[] = {{"s", "", 1}, {"sn", "", 0}, {"sn", "zmaeignote", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.options << " " << c.more_switches);
        switches(c.more_switches);
        t.clear_log();
        size_t before = 0, after = 0;
        auto s = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            // The object zmaeig sends notes to when 'n' is absent or zmaeignote is set.
            cb.eig_note_object = output_object();
            before = recorder().notes().size();
            const int32_t input = put(in, false);
            zmaeig(zmanum(1), zmanum(1), input, -1, c.options);
            ADD_FAILURE() << "the step went on";
        });
        // Read outside step, since the step stops inside zmaeig.
        after = recorder().notes().size();
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(s.return_code, 9999);
        // Note 3 alone, with the stop and return code 9999, matches code 98 in the notes table
        // above.
        EXPECT_EQ(notes_issued(), std::vector<int>{3});
        EXPECT_EQ(after - before, c.rows);
    }
}

}  // namespace
}  // namespace zmatest
