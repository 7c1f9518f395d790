// Trapezoid quadrature: closed-form integrals for each substitution, log scaling, and each
// status code of the vector form on an integrand made to produce it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "host/rt_tolerance.h"
#include "prob/quadrature.h"
#include "prob/special.h"

namespace {

constexpr int32_t kUnscaled = kQuadUnscaled;

// Scalar integrands take a std::function through `user`.
using Fn = std::function<int32_t(double, double*)>;
int32_t call_fn(double x, void* user, double* value) { return (*static_cast<Fn*>(user))(x, value); }

QuadBlock scalar_block(int32_t kind, double lo, double hi, double centre, Fn* fn, double tol = 1e-12) {
    QuadBlock b{};
    b.kind = kind;
    b.lo = lo;
    b.hi = hi;
    b.centre = centre;
    b.h0 = 1.0;
    b.tol = tol;
    b.max_halvings = 12;
    b.test = 1;
    b.scale_applied = b.scale_req = kUnscaled;
    b.user = fn;
    b.integrand = call_fn;
    return b;
}

TEST(Trapezoid, ClosedFormsOfEachKind) {
    struct Case {
        const char* what;
        int32_t kind;
        double lo, hi, centre;
        Fn fn;
        double want;
    };
    const Case cases[] = {
        {"gauss on the line", 1, 0, 0, 0.0, [](double x, double* v) { *v = std::exp(-x * x / 2); return 0; },
         std::sqrt(2 * M_PI)},
        {"x e^-x on [0, inf)", 2, 0, 0, 1.0, [](double x, double* v) { *v = x * std::exp(-x); return 0; }, 1.0},
        {"1/x^2 on [1, inf)", 2, 1, 0, 2.0, [](double x, double* v) { *v = 1 / (x * x); return 0; }, 1.0},
        {"sin on [0, pi]", 3, 0, M_PI, 1.5, [](double x, double* v) { *v = std::sin(x); return 0; }, 2.0},
        {"sqrt on [1, 4]", 3, 1, 4, 2.0, [](double x, double* v) { *v = std::sqrt(x); return 0; }, 14.0 / 3},
    };
    for (const Case& c : cases) {
        Fn fn = c.fn;
        QuadBlock b = scalar_block(c.kind, c.lo, c.hi, c.centre, &fn);
        double result = -1;
        ASSERT_EQ(num_trapezoid(&b, &result), 0) << c.what;
        // The relative test stops at a change below sqrt(1e-12) = 1e-6; the double-exponential
        // convergence makes the estimate far better than that bound.
        EXPECT_NEAR(result, c.want, 1e-10 * c.want) << c.what;
        EXPECT_GE(b.halvings, 1) << c.what;
        EXPECT_LT(b.nodes_up, 10000) << c.what;
        EXPECT_LT(b.nodes_down, 10000) << c.what;
    }
}

TEST(Trapezoid, Kind2CentreBelowLowerLimitStartsAtOffset) {
    Fn fn = [](double x, double* v) { *v = std::exp(-(x - 3)); return 0; };
    QuadBlock b = scalar_block(2, 3, 0, 1.0, &fn);
    b.h0 = 0.5;
    double result;
    ASSERT_EQ(num_trapezoid(&b, &result), 0);
    EXPECT_EQ(b.centre, 0.5);  // the transformed centre is h0
    EXPECT_NEAR(result, 1.0, 1e-10);
}

// t^(a-1) e^-t scaled by e^-scale_req, the scale raised to the exponent's integer part.
struct ScaledGamma {
    double a;
    QuadBlock* block;
};
int32_t scaled_gamma(double t, void* user, double* value) {
    auto* g = static_cast<ScaledGamma*>(user);
    double e = (g->a - 1) * std::log(t) - t;
    int32_t k = static_cast<int32_t>(e);
    if (k > g->block->scale_req) g->block->scale_req = k;
    *value = std::exp(e - g->block->scale_req);
    return 0;
}

TEST(Trapezoid, LogScalingGivesLogOfHugeIntegral) {
    for (double a : {3.5, 200.0, 3000.0}) {
        QuadBlock b{};
        ScaledGamma g{a, &b};
        b.kind = 2;
        b.lo = 0;
        b.centre = a - 1;
        b.h0 = 1.0 / std::fmax(std::log(a), 1.0);
        b.tol = 1e-13;
        b.max_halvings = 30;
        b.test = 1;
        b.log_scaling = 1;
        b.log_base = M_E;
        b.scale_applied = b.scale_req = kUnscaled;
        b.user = &g;
        b.integrand = scaled_gamma;
        double result;
        ASSERT_EQ(num_trapezoid(&b, &result), 0) << a;
        double log_integral = std::log(result) + b.scale_req;
        EXPECT_NEAR(log_integral, std::lgamma(a), 1e-12 * std::lgamma(a)) << a;
        EXPECT_EQ(b.scale_applied, b.scale_req);
    }
}

TEST(Trapezoid, ScalarFailures) {
    double result = 42;
    Fn failing = [](double x, double* v) { *v = 1; return x > 2 ? 1 : 0; };
    QuadBlock b = scalar_block(1, 0, 0, 0, &failing);
    EXPECT_EQ(num_trapezoid(&b, &result), 1);  // the integrand fails

    Fn zero = [](double, double* v) { *v = 0; return 0; };
    b = scalar_block(1, 0, 0, 0, &zero);
    EXPECT_EQ(num_trapezoid(&b, &result), 1);  // nothing at the centre

    Fn gauss = [](double x, double* v) { *v = std::exp(-x * x / 2); return 0; };
    b = scalar_block(1, 0, 0, 0, &gauss);
    b.max_halvings = 0;
    EXPECT_EQ(num_trapezoid(&b, &result), 1);  // more halvings than allowed

    b = scalar_block(1, 0, 0, 0, &gauss);
    b.test = 5;  // no stopping rule: runs out of halvings
    EXPECT_EQ(num_trapezoid(&b, &result), 1);

    Fn huge = [](double, double* v) { *v = 1e300; return 0; };
    b = scalar_block(3, 0, 1, 0.5, &huge);
    EXPECT_EQ(num_trapezoid(&b, &result), 1);  // the running sum overflows
    EXPECT_EQ(b.fail, 1);

    Fn one = [](double, double* v) { *v = 1; return 0; };
    b = scalar_block(2, 1e10, 0, 1e10 + 1, &one);
    EXPECT_EQ(num_trapezoid(&b, &result), 1);  // 1 on [lo, inf) diverges: the sum runs away

    // Below lo + 1e-6 the nodes fall on lo = 1e10 in floating point, where the integrand is
    // still near 1: tolerated, unless strict.
    Fn decay = [](double x, double* v) { *v = std::exp(-(x - 1e10)); return 0; };
    b = scalar_block(2, 1e10, 0, 1e10 + 1, &decay, 1e-10);
    ASSERT_EQ(num_trapezoid(&b, &result), 0);
    EXPECT_EQ(b.hit_limit, 1);
    EXPECT_EQ(b.limit_x, 1e10);
    EXPECT_NEAR(result, 1.0, 1e-5);
    b = scalar_block(2, 1e10, 0, 1e10 + 1, &decay, 1e-10);
    b.strict = 1;
    result = 42;
    EXPECT_EQ(num_trapezoid(&b, &result), 1);
    EXPECT_EQ(result, 42);  // left untouched
}

TEST(Trapezoid, CodeSelectsTighterBound) {
    // e^-|x| has a kink at the centre, so each halving cuts the error only fourfold: the bound
    // tol^(3/4) = 1e-6 needs more halvings than tol^(1/2) = 1e-4 and lands closer to 2.
    Fn fn = [](double x, double* v) { *v = std::exp(-std::fabs(x)); return 0; };
    double loose, tight;
    QuadBlock b = scalar_block(1, 0, 0, 0, &fn, 1e-8);
    b.max_halvings = 30;
    ASSERT_EQ(num_trapezoid(&b, &loose), 0);
    int32_t loose_halvings = b.halvings;
    b = scalar_block(1, 0, 0, 0, &fn, 1e-8);
    b.max_halvings = 30;
    b.code = 1234567;
    ASSERT_EQ(num_trapezoid(&b, &tight), 0);
    EXPECT_GT(b.halvings, loose_halvings);
    EXPECT_LT(std::fabs(tight - 2), std::fabs(loose - 2));
    EXPECT_LT(std::fabs(tight - 2), 2e-6);
}

// ---- vector form ------------------------------------------------------------------------------

// Vector integrands reach their test parameters through this record.
struct VecCase {
    int32_t mode = 0;        // what the integrand does (see vec_integrand)
    double fail_below = 0;   // modes 2 and 3: the abscissa that fails
    int32_t calls = 0;
};
VecCase* current = nullptr;

// Mode 0: x^k on [0, 1], k = 0..n-1. Mode 1: all zero. Modes 2 and 3: x^k, but failing in the
// down or up sweep of a halving. Mode 4: 1e154 everywhere. Mode 5: x^k (1-x)^3 in log form,
// scaled by e^-scale_req, the scale raised as the nodes climb. Mode 6: e^-(x - lo) on
// [lo, infinity).
int32_t vec_integrand(double x, double, double* values, QuadVector* q) {
    ++current->calls;
    QuadBlock* b = q->block;
    for (int32_t k = 0; k < q->count; ++k) {
        switch (current->mode) {
            case 1: values[k] = 0; break;
            case 4: values[k] = 1e154; break;
            case 5: {
                double e = k * std::log(x) + 3 * std::log1p(-x) + 700;  // about e^700: needs scaling
                if (k == 0 && static_cast<int32_t>(e) > b->scale_req) b->scale_req = static_cast<int32_t>(e);
                values[k] = std::exp(e - b->scale_req);
                break;
            }
            case 6: values[k] = std::exp(-(x - b->lo)); break;
            default: values[k] = std::pow(x, k);
        }
    }
    if (!q->first && ((current->mode == 2 && b->direction == 1) || (current->mode == 3 && b->direction == 2)))
        b->fail = 1;
    return 0;
}

struct VecRun {
    QuadBlock block{};
    QuadVector control{};
    std::vector<double> work;
    VecCase vc;

    explicit VecRun(int32_t n, int32_t mode = 0) : work(6 * n) {
        vc.mode = mode;
        block.kind = 3;
        block.lo = 0;
        block.hi = 1;
        block.centre = 0.5;
        block.h0 = 1;
        block.tol = 1e-12;
        block.max_halvings = 10;
        block.test = 1;
        block.log_base = M_E;
        block.scale_applied = block.scale_req = kUnscaled;
        control.block = &block;
        control.count = n;
        control.work = work.data();
        control.integrand = vec_integrand;
    }
    int32_t run() {
        current = &vc;
        return num_trapezoid_vec(&control);
    }
};

TEST(TrapezoidVector, MomentsOnUnitInterval) {
    VecRun r(6);
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.block.fail, 0);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.control.estimate[k], 1.0 / (k + 1), 1e-12) << k;
}

TEST(TrapezoidVector, RoySettingsWithLogScalingRaisedMidSweep) {
    // The 51 functions, kind 3, centre at 0.99 of the interval, the shared tolerance,
    // at most 10 halvings, relative test, log scaling in base e: B(k + 1, 4) times e^700.
    VecRun r(51, 5);
    r.block.centre = 0.99;
    r.block.tol = kRtRootRoundoff;
    r.block.log_scaling = 1;
    ASSERT_EQ(r.run(), 0);
    for (int k = 0; k < 51; ++k) {
        double got = std::log(r.control.estimate[k]) + r.block.scale_req;
        double want = prb_lbeta(k + 1, 4) + 700;
        // The test bound is sqrt(tol) = 1e-4 on the estimate's change; the trapezoid rule's
        // fast convergence leaves it near 1e-9.
        EXPECT_NEAR(got, want, 1e-7 * want) << k;
    }
}

TEST(TrapezoidVector, EachStatusCode) {
    {
        VecRun r(2, 1);  // nothing at the centre
        EXPECT_EQ(r.run(), kQuadFirstSweepFailed);
        EXPECT_EQ(r.block.fail, kQuadFirstSweepFailed);
    }
    {
        VecRun r(2, 2);
        EXPECT_EQ(r.run(), kQuadDownSweepFailed);
        EXPECT_EQ(r.block.fail, kQuadDownSweepFailed);
    }
    {
        VecRun r(2, 3);
        EXPECT_EQ(r.run(), kQuadUpSweepFailed);
    }
    {
        VecRun r(2);
        r.block.max_halvings = 0;
        EXPECT_EQ(r.run(), kQuadTooManyHalvings);
    }
    {
        VecRun r(2, 4);  // sums beyond 1.34e154 in the first sweep
        r.block.kind = 1;
        EXPECT_EQ(r.run(), kQuadFirstSweepOverflow);
    }
    {
        VecRun r(2);  // never converges: the node totals pass 32767 first
        r.block.tol = 1e-300;
        r.block.max_halvings = 100;
        EXPECT_EQ(r.run(), kQuadTooManyNodes);
        EXPECT_EQ(r.block.fail, kQuadTooManyNodes);
    }
    {
        // Below lo + 1e-6 the nodes fall on lo = 1e10 in floating point: tolerated.
        VecRun r(2, 6);
        r.block.kind = 2;
        r.block.lo = 1e10;
        r.block.centre = 1e10 + 1;
        ASSERT_EQ(r.run(), 0);
        EXPECT_EQ(r.block.fail, kQuadNodeOnLimit);
        EXPECT_NEAR(r.control.estimate[0], 1.0, 1e-5);
    }
    {
        VecRun r(2);
        r.block.kind = 4;
        EXPECT_EQ(r.run(), kQuadUnknownKind);
        EXPECT_EQ(r.control.estimate[0], 1.3407807929943e154);
        EXPECT_EQ(r.control.estimate[1], 1.3407807929943e154);
    }
    {
        VecRun r(2);
        r.control.integrand = nullptr;
        EXPECT_EQ(r.run(), kQuadNoIntegrand);
    }
}

}  // namespace
