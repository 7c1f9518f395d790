// Exact distribution of the Hotelling-Lawley trace: the CDF against an independent
// computation (the joint density of the roots integrated over the simplex; checked by Monte
// Carlo), quantile round trips by integration and by the expansion, the expansion's own
// values, and each status of the entry routine on a case made to produce it.
#include <gtest/gtest.h>

#include <cmath>

#include "exact_fixture.h"
#include "prob/beta.h"
#include "prob/gamma.h"
#include "prob/hotelling_exact.h"
#include "reference.h"

namespace {

using probref::WorstError;

ExactCall hltrace(int32_t mode, int32_t p, double q, double v, double arg) {
    ExactHlTrace r{};
    r.p = p;
    r.q = q;
    r.v = v;
    return exact_call(r, mode, arg, prb_hltrace_exact);
}

// The CDF at the unscaled trace U (the routine takes T = U v / q).
ExactCall hl_cdf_u(int32_t p, double q, double v, double u) { return hltrace(kExactCdf, p, q, v, u * v / q); }
ExactCall hl_quantile(int32_t p, double q, double v, double alpha) { return hltrace(kExactQuantile, p, q, v, alpha); }

std::string at(int32_t p, double q, double v, double x) { return where({{"p", p}, {"q", q}, {"v", v}, {"at", x}}); }

class HlTraceExact : public ExactDistribution {};

TEST_F(HlTraceExact, CdfAgreesWithTheJointDensityOfTheRoots) {
    auto t = probref::load("hltrace_exact.csv");
    WorstError integrated;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto p = static_cast<int32_t>(t.at(i, "p"));
        const double q = t.at(i, "q"), v = t.at(i, "v"), u = t.at(i, "u"), ref = t.at(i, "cdf");
        const std::string w = at(p, q, v, u);
        EXPECT_LE(std::fabs(ref - t.at(i, "mc")), 5 * t.at(i, "mc_se") + 1e-12) << w;
        const ExactCall c = hl_cdf_u(p, q, v, u);
        ASSERT_LT(ref, 0.99999) << w;  // below the integrator's cap (tested on its own)
        ASSERT_EQ(c.status, 0) << w;
        integrated.add(c.result, ref, w, 1.0);
    }
    integrated.expect_within(1e-7, "cdf");
}

TEST_F(HlTraceExact, OneVariableOrOneHypothesisDegreeIsAnF) {
    // p = 1: T = U v / q is F(q, v). q = 1: U (v - p + 1) / p is F(p, v - p + 1), with T = U v.
    for (double v : {5.0, 12.0, 40.0}) {
        for (double t : {0.2, 1.0, 3.5}) {
            for (double q : {1.0, 3.0, 7.0}) {
                const ExactCall c = hltrace(kExactCdf, 1, q, v, t);
                ASSERT_EQ(c.status, 0) << at(1, q, v, t);
                EXPECT_NEAR(c.result, 1 - prb_f_tail(t, q, v), 1e-9) << at(1, q, v, t);
            }
            for (int32_t p : {2, 4}) {
                const ExactCall c = hltrace(kExactCdf, p, 1, v, t);
                ASSERT_EQ(c.status, 0) << at(p, 1, v, t);
                EXPECT_NEAR(c.result, 1 - prb_f_tail(t / v * (v - p + 1) / p, p, v - p + 1), 1e-9) << at(p, 1, v, t);
            }
        }
    }
}

TEST_F(HlTraceExact, PartExamples) {
    const double u[] = {0.2, 0.5, 1.0};
    const double want[] = {0.28581890, 0.79427609, 0.97809249};
    for (int i = 0; i < 3; ++i) {
        const ExactCall c = hl_cdf_u(2, 3, 20, u[i]);
        ASSERT_EQ(c.status, 0);
        EXPECT_NEAR(c.result, want[i], 5e-9) << u[i];
    }
    const ExactCall zero = hltrace(kExactCdf, 2, 3, 20, 0.0);
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(zero.result, 0.0);
}

TEST_F(HlTraceExact, QuantilesReturnThePointOfTheRequestedLevel) {
    struct Case {
        int32_t p;
        double q, v, median, tolerance;
    };
    const Case cases[] = {
        {2, 3, 20, 1.97742179, 1e-8},   // integration
        {3, 2, 20, 3.13995105, 1e-8},   // integration without exchanging p and q
        {2, 3, 150, 1.80680555, 1e-7},  // the expansion (error degrees of freedom above 100)
        {3, 3, 30, 0, 1e-8},           {4, 4, 40, 0, 1e-8},
    };
    for (const Case& c : cases) {
        for (double alpha : {1e-4, 0.05, 0.5, 0.9, 0.999}) {
            const ExactCall q = hl_quantile(c.p, c.q, c.v, alpha);
            ASSERT_EQ(q.status, 0) << at(c.p, c.q, c.v, alpha);
            const ExactCall back = hltrace(kExactCdf, c.p, c.q, c.v, q.result);
            ASSERT_EQ(back.status, 0) << at(c.p, c.q, c.v, q.result);
            EXPECT_NEAR(back.result, alpha, c.tolerance) << at(c.p, c.q, c.v, alpha);
            if (alpha == 0.5 && c.median > 0) {
                EXPECT_NEAR(q.result, c.median, 5e-8) << at(c.p, c.q, c.v, alpha);
            }
        }
    }
}

TEST_F(HlTraceExact, ExpansionValues) {
    struct Case {
        int32_t p;
        double q, v, x, want;
    };
    for (const Case& c : {Case{3, 4, 40, 10, 2.69052296}, Case{7, 2, 12, 3.3, 2.49800478}}) {
        // The expansion at the chi-square point x is its quantile at P(chi-square(pq) <= x).
        double level, upper, density;
        ASSERT_EQ(prb_incgamma(c.x / 2, c.p * c.q / 2, &level, &upper, &density), 0);
        ExactHlTrace r{};
        r.p = c.p;
        r.q = c.q;
        r.v = c.v;
        double t;
        ASSERT_EQ(prb_hltrace_asym_quantile(&r, level, &t), 0);
        EXPECT_NEAR(t, c.want, 5e-8) << c.p;
        // And the expansion's CDF inverts it.
        r.value = t;
        const int32_t status = prb_hltrace_asym_cdf(&r);
        EXPECT_NEAR(r.probability, level, 1e-9) << c.p;
        EXPECT_EQ(status, level >= 0.85 ? 0 : kExactNotAccurate) << c.p;
    }
    ExactHlTrace r{};
    r.p = 2;
    r.q = 3;
    r.v = 150;
    double t;
    EXPECT_EQ(prb_hltrace_asym_quantile(&r, 1.0, &t), kExactHlChisqFailed);
}

TEST_F(HlTraceExact, EachStatusOnACaseMadeToProduceIt) {
    EXPECT_EQ(hltrace(kExactCdf, 2, 3, 20, -0.1).status, kExactHlBadArgument);
    EXPECT_EQ(hltrace(kExactCdf, 2, 3.5, 20, 1.0).status, kExactHlBadArgument);  // q not whole
    EXPECT_EQ(hltrace(kExactCdf, 2, 3, 20.5, 1.0).status, kExactHlBadArgument);  // v not whole
    EXPECT_EQ(hltrace(kExactCdf, 5, 3, 4, 1.0).status, kExactHlBadArgument);     // v < p: E singular
    EXPECT_EQ(hltrace(kExactCdf, 0, 3, 20, 1.0).status, kExactHlBadArgument);
    EXPECT_EQ(hl_quantile(2, 3, 20, 0.999995).status, kExactHlBadArgument);
    EXPECT_EQ(hl_quantile(2, 3, 20, 5e-6).status, kExactHlBadArgument);
    EXPECT_EQ(hltrace(kExactCdf, 31, 40, 100, 1.0).status, kExactTooLarge);
    EXPECT_EQ(hltrace(0, 2, 3, 20, 1.0).status, kExactFailed);  // neither mode bit
    EXPECT_EQ(hl_cdf_u(2, 3, 20, 5.0).status, kExactFailed);    // past the cap of 0.99999
    // A quantile at the cap itself: the step that reaches the target reaches the cap too.
    EXPECT_EQ(hl_quantile(2, 3, 20, 0.99999).status, kOdeNumericalFailure);
    fail_nth_allocation(1);                                     // the pool
    EXPECT_EQ(hl_cdf_u(2, 3, 20, 0.5).status, kExactNoMemory);
    fail_nth_allocation(2);  // a work array
    EXPECT_EQ(hl_cdf_u(2, 3, 20, 0.5).status, kExactNoMemory);
    fail_nth_allocation(3);  // the other
    EXPECT_EQ(hl_quantile(2, 3, 20, 0.5).status, kExactNoMemory);
    expect_no_blocks_left();
}

}  // namespace
