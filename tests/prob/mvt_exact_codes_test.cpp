// The exact codes of the multivariate tests ('1' Wilks, '3' Hotelling-Lawley, '4' Roy): the
// Part's worked row p = 4, q = 3, v = 40, what each family is asked, and how each status
// becomes a p-value: a failure of Wilks or Roy is the missing value (never 1 or 0), while the
// genuine bounds stay (Wilks below 1e-6 is 0, Hotelling-Lawley past its cap is 0, Roy's floor
// is 1e-6).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "exact_fixture.h"
#include "prob/mvt_exact.h"
#include "prob/mvt_stats.h"

namespace {

constexpr double kRoyFloor = 1.0000000000287557e-06;  // 1 - 0.999999

class MvtExactCodes : public ExactDistribution {
protected:
    // The p-value of `code` at the statistic for p variables, q hypothesis and v error
    // degrees of freedom; F and DenDF must stay missing and NumDF be pq.
    double p_value(int32_t code, double statistic, int32_t p, int32_t q, double v) {
        double f = 0, num_df = 0, den_df = 0, result = 0;
        host_.run([&] { result = mvt_f_approx(code, statistic, v + q + 1, q, p, &f, &num_df, &den_df); });
        EXPECT_TRUE(std::isnan(f));
        EXPECT_TRUE(std::isnan(den_df));
        EXPECT_EQ(num_df, p * q);
        return result;
    }
    bool is_host_missing(double x) {
        return std::isnan(x) && std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(host_.context()->values->missing);
    }
};

ExactCall wilks_cdf(int32_t p, int32_t q, int32_t v, double x) {
    ExactWilks r{};
    r.p = p;
    r.q = q;
    r.v = v;
    return exact_call(r, kExactCdf, x, prb_wilks_exact);
}

TEST_F(MvtExactCodes, TheWorkedRowAsksEachFamilyForItsCdf) {
    // '1' at 0.75: the Wilks CDF itself (0.51113803 by a product of betas).
    EXPECT_NEAR(p_value('1', 0.75, 4, 3, 40), 0.51113803, 5e-9);
    // '3' at U = 1.2 asks for T = U v / q = 16; the p-value is 1 - CDF.
    ExactHlTrace hl{};
    hl.p = 4;
    hl.q = 3;
    hl.v = 40;
    const ExactCall t = exact_call(hl, kExactCdf, 16.0, prb_hltrace_exact);
    ASSERT_EQ(t.status, 0);
    EXPECT_DOUBLE_EQ(p_value('3', 1.2, 4, 3, 40), 1 - t.result);
    // '4' at Theta = 0.8 asks for theta = 0.8 / 1.8 with s 3, M 0, N 17.5.
    ExactRoy roy{};
    roy.s = 3;
    roy.m = 0;
    roy.n = 17.5;
    const ExactCall r = exact_call(roy, kExactCdf, 0.8 / 1.8, prb_roy_exact);
    ASSERT_EQ(r.status, 0);
    EXPECT_DOUBLE_EQ(p_value('4', 0.8, 4, 3, 40), 1 - r.result);
    // p > q exchanges nothing in the request: (5, 2, 30) is Roy's s 2, M 1, N 12.
    roy.s = 2;
    roy.m = 1;
    roy.n = 12;
    const ExactCall wide = exact_call(roy, kExactCdf, 0.5 / 1.5, prb_roy_exact);
    EXPECT_DOUBLE_EQ(p_value('4', 0.5, 5, 2, 30), 1 - wide.result);
}

TEST_F(MvtExactCodes, AWilksOrRoyFailureIsMissingNotAnEnd) {
    // v = 2 with p = 4 and q = 3: Wilks' v' = 1 < s (status 1), Roy's n = -1.5 (status 1).
    ASSERT_EQ(wilks_cdf(4, 3, 2, 0.3).status, kExactFailed);
    EXPECT_TRUE(is_host_missing(p_value('1', 0.3, 4, 3, 2)));
    EXPECT_TRUE(is_host_missing(p_value('4', 0.8, 4, 3, 2)));
}

TEST_F(MvtExactCodes, TheGenuineBoundsStay) {
    // Wilks below its floor of 1e-6: p-value 0.
    ASSERT_EQ(wilks_cdf(4, 3, 40, 0.05).status, kExactBelowFloor);
    EXPECT_EQ(p_value('1', 0.05, 4, 3, 40), 0.0);
    // Hotelling-Lawley past its integrator's cap (status 1): p-value 0.
    EXPECT_EQ(p_value('3', 50.0, 4, 3, 40), 0.0);
    // Roy far in the tail: the CDF stops at 0.999999, so the p-value is 1e-6, never 0.
    EXPECT_DOUBLE_EQ(p_value('4', 50.0, 4, 3, 40), kRoyFloor);
}

TEST_F(MvtExactCodes, AStatisticThatIsNotANumberAsksNothing) {
    for (int32_t code : {'1', '3', '4'}) EXPECT_TRUE(is_host_missing(p_value(code, std::nan(""), 4, 3, 40))) << code;
}

}  // namespace
