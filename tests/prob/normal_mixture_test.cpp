// Normal mixture: log tails and log density against R (sum of w pnorm in logs), quantiles on
// each of the three working scales against R's root finder, the validation codes, and the
// quantile's refusal of a probability outside (0, 1).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "prob/normal_mixture.h"
#include "reference.h"

namespace {

using probref::WorstError;

struct Mixture {
    std::vector<double> w, mu, s;
};

// The mixtures of tests/reference/ncchisq_mixture_reference.R, by id.
Mixture reference_mixture(int id) {
    switch (id) {
        case 1:
            return {{0.3, 0.5, 0.2}, {-2, 0.5, 3}, {1, 0.5, 2}};
        case 2:
            return {{0.5, 0.5}, {1, 1}, {1, 3}};
        default:
            return {{0.1, 0.6, 0.25, 0.05}, {10, -5, 0, 40}, {0.2, 4, 1, 10}};
    }
}

NormalMixture request(Mixture* m, int32_t mode) {
    NormalMixture r{};
    r.mode = mode;
    r.count = static_cast<int32_t>(m->w.size());
    r.weights = m->w.data();
    r.means = m->mu.data();
    r.sds = m->s.data();
    return r;
}

std::string at(int id, double x) {
    std::ostringstream s;
    s.precision(17);
    s << "mixture " << id << " at " << x;
    return s.str();
}

TEST(NormalMixture, LogTailsAndDensityAgreeWithR) {
    auto t = probref::load("nmix.csv");
    WorstError tails, density;
    for (size_t i = 0; i < t.size(); ++i) {
        const int id = static_cast<int>(t.at(i, "id"));
        Mixture m = reference_mixture(id);
        NormalMixture r = request(&m, 0);
        r.x = t.at(i, "x");
        ASSERT_EQ(prb_nmix(&r), 0) << at(id, r.x);
        // Relative errors of the probabilities, from their logarithms.
        tails.add(std::exp(r.log_lower - t.at(i, "log_lower")), 1.0, at(id, r.x) + " lower");
        tails.add(std::exp(r.log_upper - t.at(i, "log_upper")), 1.0, at(id, r.x) + " upper");
        density.add(std::exp(r.log_density - t.at(i, "log_density")), 1.0, at(id, r.x));
    }
    tails.expect_within(1e-12, "tails");
    density.expect_within(1e-12, "density");
}

TEST(NormalMixture, QuantilesOnEachWorkingScaleAgreeWithR) {
    auto t = probref::load("qnmix.csv");
    WorstError worst;
    int scales[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < t.size(); ++i) {
        const int id = static_cast<int>(t.at(i, "id"));
        const double p = t.at(i, "p");
        Mixture m = reference_mixture(id);
        NormalMixture r = request(&m, 2);
        r.p = p;
        ASSERT_EQ(prb_nmix(&r), 0) << at(id, p);
        ASSERT_GE(r.work_scale, 1);
        ASSERT_LE(r.work_scale, 3);
        ++scales[r.work_scale];
        // The scale follows from F at the smallest and the largest mean.
        NormalMixture lowest = request(&m, 0), highest = request(&m, 0);
        lowest.x = m.mu.front();  // sorted by the quantile
        highest.x = m.mu.back();
        ASSERT_EQ(prb_nmix(&lowest), 0);
        ASSERT_EQ(prb_nmix(&highest), 0);
        const int want = std::log(p) < lowest.log_lower ? 1 : (std::log(p) >= highest.log_lower ? 3 : 2);
        EXPECT_EQ(r.work_scale, want) << at(id, p);
        // The stop: the working value within 1e-5 of its target.
        const double working = r.work_scale == 3 ? r.log_upper : r.log_lower;
        EXPECT_NEAR(working, r.target, 1e-5) << at(id, p);
        worst.add(r.x, t.at(i, "x"), at(id, p), 1.0);
    }
    worst.expect_within(1e-8, "quantile");
    EXPECT_GT(scales[1], 0);
    EXPECT_GT(scales[2], 0);
    EXPECT_GT(scales[3], 0);
}

TEST(NormalMixture, ValidationCodesNameTheComponent) {
    struct Case {
        Mixture m;
        int32_t code;
    };
    const Case cases[] = {
        {{{0.5, 0.5000000000000001}, {0, 1}, {1, 1}}, 0},  // within the sum's allowance
        {{{0.5, 0.6}, {0, 1}, {1, 1}}, 20},                // 10 n: the running sum passes 1
        {{{0.5, 0.4}, {0, 1}, {1, 1}}, 20},                // 10 n: the total falls short
        {{{0.5, 0.0, 0.5}, {0, 1, 2}, {1, 1, 1}}, 5},      // n + i: a weight of 0
        {{{1.5, 0.5}, {0, 1}, {1, 1}}, 3},                 // n + i: a weight above 1
        {{{0.5, 0.5}, {0, 1}, {1, -1}}, 6},                // 2n + i: a negative deviation
        {{{0.5, 0.5}, {0, 1}, {1, 0}}, 0},                 // a deviation of 0 is accepted
    };
    for (const Case& c : cases) {
        Mixture m = c.m;
        NormalMixture r = request(&m, 0);
        EXPECT_EQ(prb_nmix(&r), c.code) << m.w[0] << " " << m.w[1];
    }
    Mixture none;
    NormalMixture empty = request(&none, 0);
    EXPECT_EQ(prb_nmix(&empty), kNmixFailed);
}

TEST(NormalMixture, QuantileSortsByMeanOnceValidated) {
    Mixture m{{0.2, 0.3, 0.5}, {3, -2, 0.5}, {2, 1, 0.5}};
    NormalMixture r = request(&m, 2);
    r.p = 0.4;
    ASSERT_EQ(prb_nmix(&r), 0);
    EXPECT_EQ(m.mu, (std::vector<double>{-2, 0.5, 3}));
    EXPECT_EQ(m.w, (std::vector<double>{0.3, 0.5, 0.2}));
    EXPECT_EQ(m.s, (std::vector<double>{1, 0.5, 2}));
    EXPECT_EQ(r.validated & 1, 1);
    NormalMixture back = request(&m, 0);
    back.x = r.x;
    ASSERT_EQ(prb_nmix(&back), 0);
    EXPECT_NEAR(std::exp(back.log_lower), 0.4, 1e-9);
}

TEST(NormalMixture, QuantileRejectsAProbabilityOutsideTheOpenInterval) {
    for (double p : {0.0, 1.0, -0.2, 1.5, std::nan("")}) {
        Mixture m = reference_mixture(1);
        NormalMixture r = request(&m, 2);
        r.p = p;
        r.x = 42;
        EXPECT_EQ(prb_nmix(&r), kNmixFailed) << p;
        EXPECT_EQ(r.x, 42.0) << p;  // refused before any search
        EXPECT_EQ(r.work_scale, 0) << p;
    }
}

}  // namespace
