// The quantile search that the gamma engine and the (noncentral) chi-square engines share.
//
// From a start x the CDF is evaluated; while its log lower tail lies above log p, x is
// multiplied by `shrink`, while below by `grow` (at most 50 steps in the one direction taken).
// Then a secant in log x on the logit g = log_lower - log_upper, against T = log(p / (1 - p)),
// works on the pair of the two latest points (the point before the last bracketing step and
// the last one to begin with) for at most 70 steps, and stops when x moves by less than
// 1e-7 max(|x|, x_floor) from the second step on (the first step's size says nothing where the
// logit is steep across the bracket), or when the pair's two logits are equal and its points
// that close (a first step that landed back on a start at the root). A start whose log lower
// tail equals log p is the answer.
//
// `evaluate(x, &log_lower, &log_upper)` runs the caller's CDF at x and returns false when it
// fails; the caller's record keeps the last point evaluated, which is the answer. With
// `logit_exit` any evaluation whose logit is within 1e-7 |T| of T also ends the search.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/rt_math.h"

struct LogSecantSearch {
    double p;         // the probability sought, in (0, 1)
    double grow;      // bracketing factor upwards
    double shrink;    // bracketing factor downwards
    double x_floor;   // floor of the relative step test
    bool logit_exit;  // stop at any evaluation within 1e-7 |T| of the target logit
};

// 0 with the answer the last point evaluated; 1 on a failure of the CDF, a secant point
// below the smallest normal double, or no convergence.
template <typename Evaluate>
int32_t prb_log_secant(const LogSecantSearch& search, long double x, Evaluate evaluate) {
    using ld = long double;
    const ld log_p = rt_safe_logl(search.p);
    const ld target = rt_safe_logl(search.p / (1 - static_cast<ld>(search.p)));
    double lower, upper;
    auto near_target = [&] {
        return search.logit_exit && std::fabs(target - (lower - upper)) < 1e-7L * std::fabs(target);
    };
    if (!evaluate(static_cast<double>(x), &lower, &upper)) return 1;
    if (near_target()) return 0;
    const bool too_high = lower > log_p;
    ld x_a = x, g_a = lower - upper;  // the point before the last step
    ld x_b = x, g_b = g_a;            // the last point
    int steps = 0;
    while (steps < 50 && (too_high ? lower > log_p : lower < log_p)) {
        x_a = x_b;
        g_a = g_b;
        x_b *= too_high ? search.shrink : search.grow;
        if (!evaluate(static_cast<double>(x_b), &lower, &upper)) return 1;
        if (near_target()) return 0;
        g_b = lower - upper;
        ++steps;
    }
    if (steps == 0) return 0;  // the start value is the answer
    // A step below 1e-7 of x (or of x_floor) ends the search.
    auto settled = [&](ld x_new, ld x_old) {
        return std::fabs(x_new - x_old) < 1e-7L * std::fmax(std::fabs(x_new), static_cast<ld>(search.x_floor));
    };
    for (int i = 0; i < 70; ++i) {
        // A pair with one logit gives the secant no direction: after a first step that landed
        // back on its start (at the root already) the pair is settled and the answer; any
        // other such pair cannot be refined.
        if (g_b == g_a) return settled(x_a, x_b) ? 0 : 1;
        const ld s = (target - g_a) / (g_b - g_a);
        const ld x_new = x_a * rt_expl(s * (rt_safe_logl(x_b) - rt_safe_logl(x_a)));
        if (!(x_new >= 2.225073858507202e-308L)) return 1;
        if (!evaluate(static_cast<double>(x_new), &lower, &upper)) return 1;
        if (near_target()) return 0;
        const ld x_old = x_a;
        x_b = x_a;
        g_b = g_a;
        x_a = x_new;
        g_a = lower - upper;
        // The first step leaves from the bracket's start, one grow or shrink factor from its
        // other end: where the logit is steep over that factor (a large shape, where the
        // factor spans hundreds of standard deviations) the step is tiny while the root is
        // still some 1e-6 away, so the step test counts from the second step on, when both
        // points of the pair lie near the root.
        if (i > 0 && settled(x_new, x_old)) return 0;
    }
    return 1;
}
