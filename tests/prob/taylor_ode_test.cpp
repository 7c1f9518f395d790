// Taylor-series integrator: families with closed forms (exponential decay, a two-dimensional
// oscillator, a polynomial whose series ends), both modes with forced rescaling, locating a
// target in the first step, and each failure status on a family made to produce it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prob/taylor_ode.h"

namespace {

// The families of this file, reached through `owner`.
struct Family {
    double rate = 1.0;           // decay: y' = -rate y
    double start = 1.0;          // y(0) (first component)
    int init_calls = 0;          // hook_init calls
    int next_calls = 0;          // hook_next calls
    int fail_term_at_step = -1;  // hook_term sets status 1 in this step (0-based)
    bool nan_slope = false;      // hook_after reports a slope that is not a number
};

Family& family(OdeContext* ode) { return *static_cast<Family*>(ode->owner); }

// Contribution of c_k to the integral of the first component over [t, t + h].
void first_component_term(OdeContext* ode) {
    const int k = ode->term_index;
    ode->term = ode->cur_coef[0] * std::pow(ode->h, k + 1) / (k + 1);
    ode->term_exp = 0;
    Family& f = family(ode);
    if (f.fail_term_at_step == ode->steps && k == 0) ode->status = 1;
}

void first_component_slopes(OdeContext* ode) {
    ode->dout = family(ode).nan_slope ? std::nan("") : ode->work[0];
    ode->dout_prev = ode->y[0];
}

void start_state(OdeContext* ode) {
    Family& f = family(ode);
    ++f.init_calls;
    ode->y[0] = f.start;
}

// y' = -rate y: c_(k+1) = -rate c_k / (k + 1).
void decay_next(OdeContext* ode) {
    ++family(ode).next_calls;
    ode->next_coef[0] = -family(ode).rate * ode->prev_coef[0] / (ode->term_index + 1);
}

// y1' = y2, y2' = -y1 from (1, 0): y1 = cos t.
void oscillator_next(OdeContext* ode) {
    const int k = ode->term_index;
    ode->next_coef[0] = ode->prev_coef[1] / (k + 1);
    ode->next_coef[1] = -ode->prev_coef[0] / (k + 1);
}

// (1 + t) y' = 4 y from y(0) = 1: y = (1 + t)^4, whose c_5 vanishes.
void quartic_next(OdeContext* ode) {
    const int k = ode->term_index;
    ode->next_coef[0] = (4.0 - k) * ode->prev_coef[0] / ((k + 1) * (1 + ode->t));
}

// c_1 = 1e-200, c_2 = 1e200: a range no power of two can bring into doubles.
void wide_next(OdeContext* ode) {
    ode->next_coef[0] = ode->term_index == 0 ? 1e-200 : (ode->term_index == 1 ? 1e200 : 1.0);
}

// c_1 = 1e-310: a rescaling by it would go below 2^-1021.
void tiny_next(OdeContext* ode) { ode->next_coef[0] = 1e-310; }

struct OdeRun {
    Family fam;
    std::vector<double> area;
    OdeContext ode{};

    OdeRun(int32_t dim, uint32_t mode, OdeHook next) : area(static_cast<size_t>(kOdeWorkDoubles(dim))) {
        ode.dim = dim;
        ode.mode = mode;
        ode.out_cap = 0.999999;
        ode.norm_hi = 1.3407807929943e154;
        ode.norm_lo = 0;
        ode.h_max = 0.5;
        ode.radius = 0.5;
        ode.target = -1;
        ode.t_end = mode == kOdeLocate ? 1.7976931348623157e308 : 1;  // locating never ends there
        ode.t_max = 1e300;
        ode.work_area = area.data();
        ode.owner = &fam;
        ode.hook_init = start_state;
        ode.hook_next = next;
        ode.hook_term = first_component_term;
        ode.hook_after = first_component_slopes;
    }
    int32_t go() { return num_taylor_ode(&ode); }
};

double decay_output(double rate, double t) { return -std::expm1(-rate * t) / rate; }

TEST(TaylorOde, DecayIntegratesToTheClosedFormWithAndWithoutRescaling) {
    for (double norm_hi : {1.3407807929943e154, 0.25}) {  // 0.25 rescales at nearly every vector
        for (double rate : {1.0, 1.5, 6.0}) {
            OdeRun r(1, kOdeIntegrate, decay_next);
            r.fam.rate = rate;
            r.ode.norm_hi = norm_hi;
            r.ode.norm_lo = norm_hi < 1 ? 1e-3 : 0;
            r.ode.t_end = 2;
            ASSERT_EQ(r.go(), 0) << rate;
            EXPECT_NEAR(r.ode.out, decay_output(rate, 2), 1e-14) << rate << " " << norm_hi;
            EXPECT_NEAR(r.ode.t, 2.0, 1e-12);
            EXPECT_EQ(r.ode.at_end, 1);
            EXPECT_EQ(r.fam.init_calls, 1);
            // The state comes back as e^(-rate t) once its scale is applied.
            EXPECT_NEAR(std::ldexp(r.ode.y[0], r.ode.scale_exp), std::exp(-rate * 2), 1e-14);
            if (norm_hi < 1) {
                EXPECT_NE(r.ode.scale_exp, 0);
            }
        }
    }
}

TEST(TaylorOde, DecayLocatesATargetWithAndWithoutRescaling) {
    for (double norm_hi : {1.3407807929943e154, 0.25}) {
        for (double target : {0.2, 0.5, 0.65}) {
            OdeRun r(1, kOdeLocate, decay_next);
            r.fam.rate = 1.5;
            r.ode.norm_hi = norm_hi;
            r.ode.norm_lo = norm_hi < 1 ? 1e-3 : 0;
            r.ode.h_max = 0.1;  // several steps before the target
            r.ode.target = target;
            ASSERT_EQ(r.go(), 0) << target;
            const double want = -std::log1p(-1.5 * target) / 1.5;
            EXPECT_NEAR(r.ode.t, want, 1e-10 * want) << target << " " << norm_hi;
            EXPECT_GT(r.ode.steps, 1);
        }
    }
}

TEST(TaylorOde, ATargetInsideTheFirstStepIsLocated) {
    // The first step from 0 is 1/3 long (radius 0.5 over the ratio 1.5), and every target here
    // lies inside it. The refinement's stop test counts from the candidate point, not from the
    // step start, which is 0 here: measured from it, the root would have to repeat to the last
    // bit, which about half of these targets never do.
    for (double target = 0.02; target < 0.265; target += 0.02) {
        OdeRun r(1, kOdeLocate, decay_next);
        r.fam.rate = 1.5;
        r.ode.h_max = 1;
        r.ode.target = target;
        ASSERT_EQ(r.go(), 0) << target;
        EXPECT_EQ(r.ode.steps, 1);
        const double want = -std::log1p(-1.5 * target) / 1.5;
        EXPECT_NEAR(r.ode.t, want, 1e-10 * want) << target;
    }
}

TEST(TaylorOde, OscillatorGivesSinOnAnIntervalWhereCosIsPositive) {
    OdeRun r(2, kOdeIntegrate, oscillator_next);
    r.ode.t_end = 1.5;
    r.ode.h_max = 1;
    ASSERT_EQ(r.go(), 0);
    EXPECT_NEAR(r.ode.out, std::sin(1.5), 1e-14);
    const double scale = std::ldexp(1.0, r.ode.scale_exp);
    EXPECT_NEAR(r.ode.y[0] * scale, std::cos(1.5), 1e-14);
    EXPECT_NEAR(r.ode.y[1] * scale, -std::sin(1.5), 1e-14);

    OdeRun q(2, kOdeLocate, oscillator_next);
    q.ode.h_max = 0.3;
    q.ode.target = 0.9;
    ASSERT_EQ(q.go(), 0);
    EXPECT_NEAR(q.ode.t, std::asin(0.9), 1e-10);
}

TEST(TaylorOde, AVanishingCoefficientVectorEndsTheSeries) {
    // (1 + t)^4 about 0 has coefficients 1, 4, 6, 4, 1 and c_5 = 0: the largest ratio is 4, so
    // the first step is 0.5 / 4 = 0.125; the second is cut to land on t_end = 0.2.
    OdeRun r(1, kOdeIntegrate, quartic_next);
    r.ode.t_end = 0.2;
    r.ode.h_max = 1;
    ASSERT_EQ(r.go(), 0);
    EXPECT_EQ(r.ode.last_term, 4);
    EXPECT_EQ(r.ode.steps, 2);
    EXPECT_EQ(r.ode.t_prev, 0.125);
    EXPECT_NEAR(r.ode.out, (std::pow(1.2, 5) - 1) / 5, 1e-15);
}

TEST(TaylorOde, ModeTwoStopsAtTheOutputCap) {
    OdeRun r(1, kOdeIntegrate, decay_next);
    r.fam.rate = 1;
    r.ode.t_end = 50;
    r.ode.out_cap = 0.9;
    ASSERT_EQ(r.go(), kOdeReachedCap);
    EXPECT_GE(r.ode.out, 0.9);
    EXPECT_LT(r.ode.out, 0.95);  // the step that passed the cap, no further
    EXPECT_NEAR(r.ode.out, decay_output(1, r.ode.t), 1e-14);
}

TEST(TaylorOde, MalformedRequestsGive20003) {
    OdeRun no_dim(1, kOdeIntegrate, decay_next);
    no_dim.ode.dim = 0;
    EXPECT_EQ(no_dim.go(), kOdeMalformed);
    OdeRun no_next(1, kOdeIntegrate, nullptr);
    EXPECT_EQ(no_next.go(), kOdeMalformed);
    OdeRun no_term(1, kOdeIntegrate, decay_next);
    no_term.ode.hook_term = nullptr;
    EXPECT_EQ(no_term.go(), kOdeMalformed);
    OdeRun no_mode(1, 4, decay_next);
    EXPECT_EQ(no_mode.go(), kOdeMalformed);
    EXPECT_EQ(no_mode.fam.init_calls + no_mode.fam.next_calls, 0);
}

TEST(TaylorOde, NumericalFailuresGive20002) {
    struct Case {
        const char* what;
        uint32_t mode;
        OdeHook next;
        void (*setup)(OdeRun&);
    };
    const Case cases[] = {
        {"status set on entry", kOdeIntegrate, decay_next, [](OdeRun& r) { r.ode.status = 1; }},
        {"a state that vanishes", kOdeIntegrate, decay_next, [](OdeRun& r) { r.fam.start = 0; }},
        {"no start state", kOdeIntegrate, decay_next, [](OdeRun& r) { r.ode.hook_init = nullptr; }},
        {"a step of 0", kOdeIntegrate, decay_next, [](OdeRun& r) { r.ode.t_max = 0; }},
        {"an output above 1", kOdeIntegrate, decay_next,
         [](OdeRun& r) {
             r.fam.rate = 0.1;
             r.ode.t_end = 20;
             r.ode.out_cap = 2;
         }},
        {"more than 100000 steps", kOdeIntegrate, decay_next,
         [](OdeRun& r) {
             r.ode.h_max = 1e-5;
             r.ode.t_end = 1.1;
         }},
        {"a coefficient range too wide", kOdeIntegrate, wide_next, [](OdeRun&) {}},
        {"a rescaling below 2^-1021", kOdeIntegrate, tiny_next, [](OdeRun& r) { r.ode.norm_lo = 1; }},
        {"a term hook's status, with a positive sum", kOdeIntegrate, decay_next,
         [](OdeRun& r) { r.fam.fail_term_at_step = 1; }},
        {"the cap before the target", kOdeLocate, decay_next,
         [](OdeRun& r) {
             r.ode.target = 0.6;
             r.ode.out_cap = 0.5;
         }},
        {"a location that cannot settle", kOdeLocate, decay_next,
         [](OdeRun& r) {
             r.ode.target = 0.5;
             r.fam.nan_slope = true;
         }},
    };
    for (const Case& c : cases) {
        OdeRun r(1, c.mode, c.next);
        c.setup(r);
        EXPECT_EQ(r.go(), kOdeNumericalFailure) << c.what;
    }
    OdeRun entry(1, kOdeIntegrate, decay_next);
    entry.ode.status = 1;
    entry.go();
    EXPECT_EQ(entry.fam.init_calls + entry.fam.next_calls, 0);  // no hook was called
    OdeRun hooked(1, kOdeIntegrate, decay_next);
    hooked.fam.fail_term_at_step = 1;
    hooked.go();
    EXPECT_EQ(hooked.ode.steps, 2);  // the step whose hook failed was the last
}

TEST(TaylorOde, AddexpCarriesMantissaAndExponent) {
    double m = 0;
    int32_t e = kOdeEmptyExp;
    num_ode_addexp(&m, &e, 0.75, 10);  // into an empty value
    EXPECT_EQ(std::ldexp(m, e), 768.0);
    num_ode_addexp(&m, &e, 0.5, -2000);  // far smaller: no change, no underflow of the sum
    EXPECT_EQ(std::ldexp(m, e), 768.0);
    num_ode_addexp(&m, &e, 0.5, 12);
    EXPECT_EQ(std::ldexp(m, e), 768.0 + 2048.0);
    EXPECT_GE(m, 0.5);
    EXPECT_LT(m, 1.0);
    num_ode_addexp(&m, &e, 0.0, 4000);  // a zero term with a large exponent is empty
    EXPECT_EQ(std::ldexp(m, e), 2816.0);
    double a = 0.5;
    int32_t ea = -3000;
    num_ode_addexp(&a, &ea, 0.5, -3000);
    EXPECT_EQ(a, 0.5);
    EXPECT_EQ(ea, -2999);  // a value far below the doubles keeps its exponent
}

}  // namespace
