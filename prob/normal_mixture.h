// The distribution of a finite mixture of normal distributions,
// F(x) = sum_i w_i Phi((x - mu_i) / s_i): its log tails and log density at a point, and its
// quantile. Part of the numeric library: nothing in the procedure calls it.
//
// The log tails are summed in log-sum-exp form, so both stay exact far out. The quantile
// first finds where p lies among the components' means and then works on the scale that keeps
// its digits: the log lower tail below the smallest mean (work_scale 1), the log upper tail
// above the largest (3), and between two means (2) a cubic Hermite model of the log lower
// tail on a shrinking bracket.
//
// A validation code names the component at fault: n + i for a weight outside (0, 1], 2n + i
// for a negative standard deviation (i = 1..n), 10n for weights that do not sum to 1.
#pragma once

#include <cstdint>

#include "prob/results.h"

// The request record (fields in order). The caller zeroes it and sets mode, x or p, count and
// the three arrays; the quantile sorts the arrays by mean in place.
struct NormalMixture {
    int32_t validated;   // bit 1: checked (and sorted by mean for the quantile)
    int32_t mode;        // bit 2: the quantile; otherwise the distribution function
    int32_t work_scale;  // 1 lower tail, 2 between means, 3 upper tail
    double x;            // the point, or the answer of the quantile
    double target;       // the working value aimed at
    double p;            // the probability of the quantile
    int32_t count;       // n, the number of components
    double* weights;     // n weights in (0, 1], summing to 1
    double* means;       // n means
    double* sds;         // n standard deviations, >= 0 (below 1.05e-8 taken as that)
    double log_lower;    // log F(x)
    double log_upper;    // log(1 - F(x))
    double log_density;  // log f(x)
};

// Statuses besides kPrbOk and the validation codes.
inline constexpr int32_t kNmixFailed = kPrbFailed;
inline constexpr int32_t kNmixBadScale = 1000;

// 0; a validation code; 1 failure (also for no components, or a quantile's p outside (0, 1)).
int32_t prb_nmix(NormalMixture* mixture);
// The validation code, or 0.
int32_t prb_nmix_check(NormalMixture* mixture);
// The three results at x: 0, or 1 (all three missing) when a normal log tail fails.
int32_t prb_nmix_cdf(NormalMixture* mixture);
int32_t prb_nmix_quantile(NormalMixture* mixture);
