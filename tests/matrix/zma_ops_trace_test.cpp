// The operations under every trace and print switch: the same results, their trace lines in
// the log and their captions on the listing.
#include <string>

#include "tests/matrix/zma_test_util.h"

namespace zmatest {
namespace {

// One call of every operation; the results in order.
std::vector<double> run_operations(ZMAPROC& cb) {
    // A fixed seed makes both calls of run_operations build the same random r and s, so the plain
    // and traced results can be compared element by element.
    std::mt19937_64 g(51);
    std::vector<double> seen;
    // After each operation keep appends every element of out, so seen holds the thirteen results
    // one after another in call order.
    const auto keep = [&](int32_t n) {
        Mat m = get(cb, n);
        seen.insert(seen.end(), m.v.begin(), m.v.end());
    };
    // r is 4x3 and s is 3x3 with random values; d is a 3x3 diagonal holding 1, 2 and 4; out is the
    // single number that every operation writes into.
    int32_t r = put(random_mat(g, 'r', 4, 3), false), s = put(random_mat(g, 's', 3, 3), false);
    int32_t d = put(Mat{3, 3, 'd', {1, 2, 4}}, false), out = zmanum(1);
    zmacopy(out, 'c', r);
    keep(out);
    zmacopy(out, 'b', s);
    keep(out);
    zmatype(out, 'd');
    keep(out);
    zmaelop(out, ' ', r, '*', r);
    keep(out);
    zmaelop(out, ' ', s, 'i', s);
    keep(out);
    zmascop(out, 2.0, 'p', r);
    keep(out);
    zmascop(out, 1.0, 'i', s);
    keep(out);
    zmareps(out, 0.5, 0, 2, 0, 2, 'l');
    keep(out);
    zmatrip(out, 's', r, s, 0);
    keep(out);
    zmatrip(out, 's', r, d, 1);
    keep(out);
    zmaxpx(out, r, 0);
    keep(out);
    // out as both input and result runs zmainv on a matrix in place; the next call inverts r into
    // out.
    zmainv(out, out);
    keep(out);
    zmainv(out, r);
    keep(out);
    return seen;
}

TEST_F(ZmaOpsTest, TracesAndPrintsChangeNoResult) {
    std::vector<double> plain, traced;
    run_in(Where::memory, [&] { plain = run_operations(cb); });
    // Clearing the log here means the trace counts below come from the traced run alone.
    t.clear_log();
    run_in(Where::memory, [&] { traced = run_operations(cb); }, "zmamemflow=3 zmacomflow=4 zmaprint=2 zmadetail");
    ASSERT_EQ(traced.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_TRUE(same_bits(traced[k], plain[k])) << k;
    for (const char* line :
         {"zmacopy: ", "zmacopy: general b = s.", "zmacopy: rc=0.", "zmatype: ", "zmatype: return.",
          "zmaelop: rc=0.", "zmascop: ", "zmascop input not shown, operate = i.", "zmareps: ", "zmareps: rc=0.",
          "zmatrip: ", "acc=1.", "zmatrip: general s = r*d*r'.", "zmatrip: rc=0.", "zmaxpx : ", "zmaxpx : rc=0.",
          "zmainv : inverse=", "zmainv : rc=0."}) {
        // Each text must appear at least once; the order of the trace lines is not checked.
        EXPECT_GT(log_count(line), 0) << line;
    }
    std::string listing;
    // Joining every listing line into one string lets each caption be found wherever the printer
    // put it.
    for (const std::string& l : t.listing()) listing += l + "\n";
    for (const char* caption : {"zmacopy input", "zmacopy result", "zmaelop left input", "zmaelop right input",
                                "zmaelop result", "zmascop input", "zmascop result", "zmareps result",
                                "zmatrip inrec", "zmatrip insym", "zmatrip outnum (at input)", "zmatrip result",
                                "zmaxpx input", "zmaxpx result", "zmainv input", "zmainv inverse"}) {
        EXPECT_NE(listing.find(caption), std::string::npos) << caption;
    }
}

}  // namespace
}  // namespace zmatest
