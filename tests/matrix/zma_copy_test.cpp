// Copy with a change of storage type and the in-place type change: every (output, input)
// pair of types against the plain model, in memory, on the element paths and on the paging
// file, into another matrix and into the input itself; the chunked disk copy; and the type
// changes zmatype allows and refuses.
#include <string>

#include "tests/matrix/zma_test_util.h"

namespace zmatest {
namespace {

// What zmacopy must give: element (i, j) of the input at each position the output type
// stores (the lower triangle for 's', column 0 for 'b'); zero outside the input's structure.
Mat copied(const Mat& in, char type) {
    return make(type, in.rows, in.cols, [&](int32_t i, int32_t j) { return in.at(i, j); });
}

void expect_same(const Mat& got, const Mat& want, const std::string& what) {
    ASSERT_EQ(got.type, want.type) << what;
    ASSERT_EQ(got.rows, want.rows) << what;
    ASSERT_EQ(got.cols, want.cols) << what;
    for (size_t k = 0; k < want.v.size(); ++k)
        ASSERT_TRUE(same_bits(got.v[k], want.v[k])) << what << " at " << k << ": " << got.v[k] << " vs " << want.v[k];
}

bool rectangular(char a, char b) { return (a == 'r' || a == 'c') && (b == 'r' || b == 'c'); }

TEST_F(ZmaOpsTest, EveryPairOfTypesCopiesAsTheModelSays) {
    std::mt19937_64 g(20240611);
    for (Where where : kEverywhere) {
        run_in(where, [&] {
            for (char from : std::string(kTypes)) {
                for (char to : std::string(kTypes)) {
                    const int32_t rows = rectangular(from, to) ? 5 : 4, cols = rectangular(from, to) ? 3 : 4;
                    Mat in = random_mat(g, from, rows, cols);
                    in.v[1] = host_missing('A');  // a special missing value keeps its bits
                    const std::string what = std::string(where_name(where)) + " " + to + " = " + from;
                    // Into another matrix.
                    int32_t a = input(where, in), b = zmanum(1);
                    ASSERT_EQ(zmacopy(b, to, a), 0) << what;
                    expect_same(get(cb, b), copied(in, to), what);
                    expect_same(get(cb, a), in, what + " (input)");
                    if (where == Where::paging) {
                        EXPECT_EQ(residence(b), 'd') << what;
                        EXPECT_EQ(residence(a), 'd') << what;
                    }
                    // Into the input itself.
                    ASSERT_EQ(zmacopy(a, to, a), 0) << what;
                    expect_same(get(cb, a), copied(in, to), what + " in place");
                    EXPECT_EQ(cb.table[0].type, '.') << what;
                    if (where == Where::paging) {
                        EXPECT_EQ(residence(a), 'd') << what;
                    }
                    zmakey(a, 'r');
                    zmakey(b, 'r');
                }
            }
        });
    }
}

TEST_F(ZmaOpsTest, WorkedCopies) {
    run_in(Where::memory, [&] {
        Mat r = make('r', 4, 4, [](int32_t i, int32_t j) { return 10.0 * i + j; });
        int32_t a = put(r, false);
        // The same type into itself: nothing to do.
        ASSERT_EQ(zmacopy(a, ' ', a), 0);
        EXPECT_EQ(get(cb, a).v, r.v);
        // A square 'r' re-stored packed in place: the lower triangle, rows of 1, 2, 3, 4.
        ASSERT_EQ(zmacopy(a, 's', a), 0);
        Mat s = get(cb, a);
        EXPECT_EQ(s.type, 's');
        EXPECT_EQ(s.v, (std::vector<double>{0, 10, 11, 20, 21, 22, 30, 31, 32, 33}));
        // The diagonal of a packed symmetric matrix: positions 0, 2, 5, 9.
        int32_t d = zmanum(1);
        ASSERT_EQ(zmacopy(d, 'd', a), 0);
        EXPECT_EQ(get(cb, d).v, (std::vector<double>{0, 11, 22, 33}));
    }, "zmacomflow=3");
    EXPECT_EQ(log_count("zmacopy: no work required."), 1);
}

// A row-major matrix and its copy both too large for memory move through the paging file in
// chunks of rows; the chunk shrinks until the buffer fits.
TEST_F(ZmaOpsTest, LargeRowMajorCopiesMoveInChunksThroughThePagingFile) {
    std::mt19937_64 g(7);
    const struct {
        double budget;
        char to;
        const char* trace;
    } cases[] = {
        {80, 'r', "zmacopy: special r = r disk code, chunk = 15."},  // 2 chunks of 15 x 4
        {80, 'c', "zmacopy: special c = r disk code, chunk = 15."},  // 15 x (4 + 1)
        {50, 'r', "zmacopy: special r = r disk code, chunk = 10."},  // 15 x 4 does not fit
        {50, 'c', "zmacopy: special c = r disk code, chunk = 8."},   // nor 10 x 5
    };
    for (const auto& c : cases) {
        switches("zmacomflow=3");
        t.clear_log();
        auto r = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            cb.limit = cb.leave + c.budget;
            Mat in = random_mat(g, 'r', 30, 4);
            int32_t a = put(in, true), b = zmanum(1);
            ASSERT_EQ(zmacopy(b, c.to, a), 0);
            expect_same(get(cb, b), copied(in, c.to), c.trace);
            EXPECT_EQ(residence(b), 'd');
            zmaend();
        });
        EXPECT_FALSE(r.stopped) << t.log_text();
        EXPECT_EQ(log_count(c.trace), 1) << t.log_text();
    }
}

// An input that cannot come back into memory is read straight from its slot into an output
// that has memory.
TEST_F(ZmaOpsTest, PagedOutInputIsReadFromItsSlot) {
    switches("");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        cb.limit = cb.leave + 40;
        std::mt19937_64 g(3);
        Mat in = random_mat(g, 'r', 6, 6);
        int32_t a = put(in, true), b = zmanum(1);
        ASSERT_EQ(zmacopy(b, 'r', a), 0);
        EXPECT_EQ(residence(a), 'd');
        EXPECT_EQ(residence(b), 'm');
        expect_same(get(cb, b), in, "from the slot");
        zmaend();
    });
    EXPECT_FALSE(r.stopped) << t.log_text();
}

// ---- zmatype ----

TEST_F(ZmaOpsTest, TransposeSwapsTheShapeAndTheLabels) {
    run_in(Where::memory, [&] {
        Mat r = make('r', 3, 5, [](int32_t i, int32_t j) { return 10.0 * i + j; });
        int32_t a = put(r, false);
        zmaname(a, "A", 11, 12, 13, 14);
        zmatype(a, 't');
        EXPECT_EQ(cb.table[a].type, 'c');
        EXPECT_EQ(cb.table[a].rows, 5);
        EXPECT_EQ(cb.table[a].cols, 3);
        EXPECT_STREQ(cb.table[a].name, "A");
        EXPECT_EQ(cb.table[a].row_names, 12);
        EXPECT_EQ(cb.table[a].col_names, 11);
        EXPECT_EQ(cb.table[a].row_labels, 14);
        EXPECT_EQ(cb.table[a].col_labels, 13);
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(zma_get_elem(&cb, a, i, j), r.at(j, i));
        // A lower triangle becomes the upper one; a symmetric matrix only swaps its labels.
        Mat l = make('l', 3, 3, [](int32_t i, int32_t j) { return 10.0 * i + j; });
        int32_t b = put(l, false);
        zmatype(b, 't');
        EXPECT_EQ(cb.table[b].type, 'u');
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(zma_get_elem(&cb, b, i, j), l.at(j, i));
        int32_t s = put(make('s', 3, 3, [](int32_t i, int32_t j) { return i + j; }), false);
        zmaname(s, "S", 1, 2, 3, 4);
        zmatype(s, 't');
        EXPECT_EQ(cb.table[s].type, 's');
        EXPECT_EQ(cb.table[s].row_names, 2);
        EXPECT_EQ(cb.table[s].col_names, 1);
    });
}

// Re-labelling keeps every stored value: the n values of a Toeplitz matrix become the
// diagonal of an n x n diagonal matrix and back, a vector becomes a diagonal and back.
TEST_F(ZmaOpsTest, TypeChangesKeepEveryValue) {
    run_in(Where::memory, [&] {
        const std::vector<double> values{1, 2, 3, 4, 5};
        const struct {
            char from;
            int32_t rows, cols;
            char to;
            int32_t new_rows, new_cols;
        } cases[] = {
            {'b', 5, 5, 'd', 5, 5}, {'d', 5, 5, 'b', 5, 5}, {'r', 1, 5, 'd', 5, 5}, {'c', 5, 1, 'b', 5, 5},
            {'d', 5, 5, 'r', 1, 5}, {'d', 5, 5, 'c', 5, 1}, {'r', 1, 5, 'c', 5, 1}, {'s', 2, 2, 'l', 2, 2},
        };
        for (const auto& c : cases) {
            Mat m{c.rows, c.cols, c.from, std::vector<double>(values.begin(), values.begin() + (c.from == 's' ? 3 : 5))};
            int32_t a = put(m, false);
            zmatype(a, c.to);
            const std::string what = std::string(1, c.from) + " to " + c.to;
            EXPECT_EQ(cb.table[a].type, c.to) << what;
            EXPECT_EQ(cb.table[a].rows, c.new_rows) << what;
            EXPECT_EQ(cb.table[a].cols, c.new_cols) << what;
            EXPECT_EQ(get(cb, a).v, m.v) << what;
            zmakey(a, 'r');
        }
    });
}

TEST_F(ZmaOpsTest, TypeChangeTheStorageCannotCarryIsRefused) {
    switches("zmaabort=5");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        Mat m = make('r', 3, 3, [](int32_t i, int32_t j) { return i - j; });
        int32_t a = put(m, false);
        zmatype(a, 'l');
        EXPECT_EQ(cb.error, 1);
        zmatype(a, 'x');
        EXPECT_EQ(cb.error, 2);
        int32_t s = put(make('s', 3, 3, [](int32_t, int32_t) { return 1.0; }), false);
        zmatype(s, 'r');
        EXPECT_EQ(cb.error, 3);
        EXPECT_EQ(get(cb, a).type, 'r');
        EXPECT_EQ(get(cb, a).v, m.v);
        EXPECT_EQ(cb.table[s].type, 's');
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(log_count("zmatype: cannot create a l matrix from a r matrix."), 1) << t.log_text();
    EXPECT_EQ(log_count("zmatype: cannot create a r matrix from a s matrix."), 1);
}

}  // namespace
}  // namespace zmatest
