// The debug print of matrices through the listing printer, against small golden listings,
// and the printer's own helpers.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "matrix/zpm.h"
#include "tests/matrix/zma_fixture.h"

namespace {

// Trailing blanks are cut from each listing line, so the golden texts need no padding. The result
// is the whole listing so far, so callers take the newest part with substr past what they already
// captured.
std::string listing_text(const zol::test::TestHost& t) {
    std::string all;
    for (const std::string& line : t.listing()) {
        std::string trimmed = line;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        all += trimmed + "\n";
    }
    return all;
}

TEST_F(ZmaTest, PrintsEmptyDiagonalAndBandedMatrices) {
    std::string empty, diagonal, banded;
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t e = zmanum(1), d = zmanum(1), b = zmanum(1);
        // A matrix with zero rows still prints: zmapmat returns 0 and writes a single line ending
        // in "zero rows or columns".
        ASSERT_EQ(zmaallo(e, 0, 3, 'r'), 0);
        EXPECT_EQ(zmapmat(e, "no rows"), 0);
        empty = listing_text(t);

        ASSERT_EQ(zmaallo(d, 3, 3, 'd'), 0);
        zmaname(d, "DIAG", 0, 0, 0, 0);
        // 3e-13 is too small for the printed width and appears as 0 in the golden listing below.
        const double diag[] = {1.5, -2.25, 3e-13};
        for (int k = 0; k < 3; ++k) zma_put_elem(d, k, k, diag[k]);
        EXPECT_EQ(zmapmat(d, "diagonal"), 0);
        // zmapmat changes the diagonal matrix's description to print it as a row vector; type 'd'
        // and 3 rows afterwards show it was put back.
        EXPECT_EQ(cb.table[d].type, 'd');  // changed back after the print
        EXPECT_EQ(cb.table[d].rows, 3);
        diagonal = listing_text(t).substr(empty.size());

        ASSERT_EQ(zmaallo(b, 4, 4, 'b'), 0);
        zmaname(b, "BAND", 0, 0, 0, 0);
        const double band[] = {4, 1, 0.5, 0};
        // Four stored values fill all sixteen printed elements: element (i, j) shows band[|i-j|],
        // for example (0,2) and (2,0) both show band[2] = 0.5.
        for (int k = 0; k < 4; ++k) zma_put_linear(b, k, band[k]);
        EXPECT_EQ(zmapmat(b, nullptr), 0);
        banded = listing_text(t).substr(empty.size() + diagonal.size());
        // Table entries -2 and -1 hold the print's work matrices for the labels; numused 0 and
        // depth 0 show they were released once the print ended.
        EXPECT_EQ(cb.table[-2].numused, 0);  // the label work matrices were given back
        EXPECT_EQ(cb.table[-1].numused, 0);
        EXPECT_EQ(cb.depth, 0);
        zmaend();
    });
    EXPECT_FALSE(r.stopped) << t.log_text();
    EXPECT_EQ(empty, "Matrix number    1(r): no rows -- zero rows or columns\n");
    // A diagonal matrix prints as a row vector; 3e-13 shows as 0.
    EXPECT_EQ(diagonal, R"(NOTE: zmapmat: Diagonal matrix will print as a row vector for debugging.


                                                  Matrix number    2(d): diagonal

                                           DIAG          Col0          Col1          Col2

                                           Row0           1.5         -2.25             0
)");
    // A symmetric Toeplitz (banded) matrix: four stored values, every element shown.
    EXPECT_EQ(banded, R"(

                                                       Matrix number    3(b)

                                    BAND          Col0          Col1          Col2          Col3

                                    Row0             4             1           0.5             0
                                    Row1             1             4             1           0.5
                                    Row2           0.5             1             4             1
                                    Row3             0           0.5             1             4
)");
}

TEST_F(ZmaTest, PrintsNoArgumentAndNamedLabels) {
    std::string text;
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        // ZMA_NOARG is accepted without a matrix: the result is 0 and the listing gets "(noarg) --
        // nothing".
        EXPECT_EQ(zmapmat(ZMA_NOARG, "nothing"), 0);
        int32_t m = zmanum(1), names = zmanum(1);
        ASSERT_EQ(zmaallo(names, 2, 1, 'r'), 0);
        char* labels = reinterpret_cast<char*>(zmawrit(names));
        // The 2x1 names matrix gives 16 bytes, one 8-character label per double, padded with
        // blanks: "alpha   " and "beta    ".
        std::memcpy(labels, "alpha   beta    ", 16);
        ASSERT_EQ(zmaallo(m, 2, 2, 'r'), 0);
        zmaname(m, "M", names, 0, 0, 0);
        // The linear writes fill the 2x2 matrix with 0.5, 1.5, 2.5 and 3.5.
        for (int k = 0; k < 4; ++k) zma_put_linear(m, k, k + 0.5);
        EXPECT_EQ(zmapmat(m, "named rows"), 0);
        zmaend();
    });
    text = listing_text(t);
    EXPECT_NE(text.find("(noarg) -- nothing"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha"), std::string::npos) << text;
    EXPECT_NE(text.find("beta"), std::string::npos) << text;
    EXPECT_NE(text.find("Col0"), std::string::npos) << text;
}

TEST_F(ZmaTest, PrintWithoutRoomForLabelsGivesBackItsWorkMatrices) {
    // The column labels (30 elements) no longer fit under the limit, and the quiet failure
    // (ignoremem) gives zmapmat's result 4 with the work numbers and the depth restored.
    switches("zmalimit=600");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t m = zmanum(1);
        // The 1x30 matrix itself fits in the main pool (what_pool 0); only the labels the print
        // asks for later go past the limit.
        ASSERT_EQ(zmaallo(m, 1, 30, 'r'), 0);
        ASSERT_EQ(cb.table[m].what_pool, 0);
        cb.ignoremem = 1;
        EXPECT_EQ(zmapmat(m, "no room"), 4);
        cb.ignoremem = 0;
        EXPECT_EQ(cb.depth, 0);
        EXPECT_EQ(cb.table[-2].numused, 0);
        EXPECT_EQ(cb.table[-1].numused, 0);
        // A '.' type on work entry -2 together with error 0 shows the failed label allocation left
        // neither a half-made work matrix nor a counted error.
        EXPECT_EQ(cb.table[-2].type, '.');
        EXPECT_EQ(cb.error, 0);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
}

TEST_F(ZmaTest, PrinterHelpers) {
    step([&] {
        // zpmscale(12, 4) gives 10 and zpmscale(12, 40) gives 0; EXPECT_DOUBLE_EQ covers 0.01 and
        // 1e-31, which are not exact in binary.
        EXPECT_EQ(zpmscale(12, 4), 10.0);
        EXPECT_DOUBLE_EQ(zpmscale(8, 3), 0.01);
        EXPECT_EQ(zpmscale(12, 40), 0.0);
        EXPECT_DOUBLE_EQ(zpmscale(7, 32), 1e-31);
        char field[8] = {};
        // With width 6 and 4 decimals, a value below 0.0001 prints as "<.0001" with result 0; 0.5
        // in a width of 2 fills the field with stars and gives 1.
        EXPECT_EQ(zpmpval(0.00003, 6, 4, field), 0);
        EXPECT_EQ(std::string(field, 6), "<.0001");
        EXPECT_EQ(zpmpval(0.5, 2, 4, field), 1);
        EXPECT_EQ(std::string(field, 2), "**");
        char zero[8] = {}, negative[8] = {};
        zpmpval(0.0, 6, 4, zero);
        zpmpval(-0.2, 6, 4, negative);
        EXPECT_EQ(std::string(negative, 6), std::string(zero, 6));
        // Twelve title lines keep ten.
        std::string title;
        for (int k = 0; k < 12; ++k) title += "line " + std::to_string(k) + "\n";
        EXPECT_EQ(zpmtsplit(0x20000, title.c_str()), 11);
        // A null title gives 0.
        EXPECT_EQ(zpmtsplit(0x20000, nullptr), 0);
        // The debug print's element routine.
        ZMAPROC& c = cb;
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t m = zmanum(1);
        ASSERT_EQ(zmaallo(m, 1, 2, 'r'), 0);
        zma_put_linear(m, 0, 3e-13);
        zma_put_linear(m, 1, std::numeric_limits<double>::quiet_NaN());
        // The zeroed block needs only its context set to the matrix number; zma_pmat_value then
        // reads elements by row and column from it.
        ZpmBlock block{};
        block.context = m;
        // 3e-13 comes back as 0.0, matching the 0 in the diagonal listing, while NaN passes
        // through unchanged.
        EXPECT_EQ(zma_pmat_value(&block, 0, 0), 0.0);
        EXPECT_TRUE(std::isnan(zma_pmat_value(&block, 0, 1)));
        (void)c;
        zmaend();
    });
}

}  // namespace
