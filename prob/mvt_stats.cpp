// Multivariate test statistics and their F approximations (see mvt_stats.h).
//
// F approximations, with v the error and q the hypothesis degrees of freedom, p variables and
// s = min(p, q):
//   Wilks       Rao's F: y = lambda^(1/t), F = (1/y - 1) DenDF / NumDF
//   Pillai      F = DenDF / NumDF x V / (s - V), DenDF = s (v - p + s)
//   H-L         McKeon's F, with fractional denominator degrees of freedom b; where its terms
//               break down, the Pillai-Samson form DenDF = s (v - p - 1) + 2 stands in. (Other
//               programs use the Pillai-Samson form throughout, so their F and DenDF differ
//               from these on purpose.)
//   Roy         an upper bound, F = DenDF / max(p, q) x theta; exact (the H-L F) when s = 1
//   Pillai '2'  the Pillai F on moment-adjusted degrees of freedom
#include "prob/mvt_stats.h"

#include <cmath>

#include "host/bridges.h"
#include "host/rt_math.h"
#include "prob/beta.h"
#include "prob/mvt_exact.h"

namespace {

constexpr int32_t kMsgFewErrorDf = 16;
constexpr int32_t kMsgNoExactPValue = 20;
constexpr uint32_t kResultFlags = kXmInstanceRecord | XM_NOSIG;
constexpr double kHotellingFourDf = 1e-8;  // |v - p - 3| below this: DenDF is exactly 4


// What one code computes, and the dimensions it is computed for.
struct Approx {
    double v;      // error degrees of freedom
    double p, q;   // variables and hypothesis degrees of freedom
    double s;      // min(p, q)
    double f;      // outs
    double num_df;
    double den_df;
    double p_value;
};

// The p-value of a computed F: 0 for an F that is not a number, else the upper tail.
void tail_of(Approx& a) {
    if (std::isnan(a.f)) {
        a.p_value = 0.0;
        return;
    }
    prb_f_tail_with_status(a.f, a.num_df, a.den_df, &a.p_value);
}

void wilks(Approx& a, double lambda) {
    const double pq = a.p * a.q, sum = a.p * a.p + a.q * a.q - 5;
    const double t = sum > 0 ? std::sqrt((pq * pq - 4) / sum) : 1.0;
    const double n = a.v + a.q + 1;
    a.den_df = (1 - pq / 2) + (n - (a.p + a.q + 3) / 2) * t;
    if (a.den_df <= 0) return;
    const double y = rt_pow(lambda, 1 / t);
    if (!(y > kMvtEpsilon)) {
        a.f = mvt_missing_infinite();
        a.p_value = 0.0;
        return;
    }
    a.f = (1 / y - 1) * a.den_df / a.num_df;
    tail_of(a);
}

// The Pillai F on the degrees of freedom already set.
void pillai_f(Approx& a, double trace) {
    if (a.s - trace > kMvtEpsilon) {
        a.f = (a.den_df / a.num_df) * trace / (a.s - trace);
        tail_of(a);
    } else if (trace > kMvtEpsilon) {
        a.f = mvt_missing_infinite();
        a.p_value = 0.0;
    } else {
        a.p_value = 0.0;  // F stays missing
    }
}

void pillai(Approx& a, double trace) {
    a.den_df = a.s * (a.v - a.p + a.s);
    if (a.den_df <= 0) return;
    pillai_f(a, trace);
}

// McKeon's denominator degrees of freedom b and the divisor c of U; false where its terms
// break down (then the Pillai-Samson form stands in).
bool mckeon(const Approx& a, double* b, double* c) {
    const double u = a.v - a.p;
    if ((u - 3) * u == 0) return false;
    const double big_b = (a.v - 1) * (a.v + a.q - a.p - 1) / ((u - 3) * u) - 1;
    if (!(std::fabs(big_b) > kMvtEpsilon)) return false;
    *b = 4 + (a.p * a.q + 2) / big_b;
    if (!(*b > kMvtEpsilon) || !(u - 1 > 0)) return false;
    *c = (*b - 2) / (u - 1);
    return *c > kMvtEpsilon;
}

void hotelling(Approx& a, double trace) {
    const double u = a.v - a.p;
    double b = 0, c = 0;
    if (std::fabs(u - 3) < kHotellingFourDf) {
        a.den_df = 4;
        a.f = (4 / a.num_df) * trace;
    } else if (mckeon(a, &b, &c)) {
        a.den_df = b;
        a.f = (b / a.num_df) * (trace / c);
    } else {
        a.den_df = a.s * (u - 1) + 2;  // Pillai-Samson
        if (a.den_df <= 0) return;
        a.f = (a.den_df / a.num_df) * (trace / a.s);
    }
    tail_of(a);
}

void roy(Approx& a, double theta) {
    if (a.s == 1) {
        hotelling(a, theta);
        return;
    }
    const double r = a.p > a.q ? a.p : a.q;
    a.num_df = r;
    a.den_df = a.v + a.q - r;
    if (a.den_df <= 0) return;
    a.f = (a.den_df / r) * theta;
    tail_of(a);
}

void pillai_adjusted(Approx& a, double trace) {
    const double d0 = a.s * (a.v - a.p + a.s);
    if (d0 <= 0) {
        a.den_df = d0;
        return;
    }
    const double vq = a.v + a.q;
    const double denominator = (vq - a.p) * a.v;
    if (denominator == 0) return;
    const double g = ((vq - 1) * (a.v - a.p + a.s) * a.s * (vq + 2) / denominator - 2) / (vq * a.s);
    if (g == 0) return;
    a.num_df = a.p * a.q * g;
    a.den_df = g * d0;
    pillai_f(a, trace);
}

// The p-values of the exact CDFs at the statistic: the CDF itself for Wilks' lambda (small
// values are significant), its complement for the other two. Two bounds stand for values the
// integration does not reach: Wilks below 1e-6 gives 0, and the Hotelling-Lawley CDF capped
// at 0.99999 (its status 1) gives 0. Status 1 of Wilks and Roy is a failure (a bad argument
// or a huge-df incomplete beta), so it gives the missing value, never an end of the range;
// so does every other status.
double wilks_p_value(int32_t status, double cdf) {
    if (status == kExactDelivered) return cdf;
    if (status == kExactBelowFloor) return 0.0;
    return rt_module_missing();
}

double hotelling_p_value(int32_t status, double cdf) {
    if (status == kExactDelivered) return 1 - cdf;
    if (status == kExactFailed) return 0.0;
    return rt_module_missing();
}

// Roy's p-values from the upper-tail approximation or the integration's cap are at least
// 1e-6: both stop at a CDF of 0.999999.
double roy_p_value(int32_t status, double cdf) { return status == kExactDelivered ? 1 - cdf : rt_module_missing(); }

double wilks_exact(const Approx& a, double lambda) {
    ExactWilks request{};
    request.mode = kExactCdf;
    request.value = lambda;
    request.p = static_cast<int32_t>(a.p);
    request.q = static_cast<int32_t>(a.q);
    request.v = static_cast<int32_t>(a.v);
    const int32_t status = prb_wilks_exact(&request);
    return wilks_p_value(status, request.probability);
}

double hotelling_exact(const Approx& a, double trace) {
    ExactHlTrace request{};
    request.mode = kExactCdf;
    request.value = trace * a.v / a.q;
    request.p = static_cast<int32_t>(a.p);
    request.q = a.q;
    request.v = a.v;
    const int32_t status = prb_hltrace_exact(&request);
    return hotelling_p_value(status, request.probability);
}

double roy_exact(const Approx& a, double theta) {
    ExactRoy request{};
    request.mode = kExactCdf;
    request.value = theta / (theta + 1);
    request.s = static_cast<int32_t>(a.s);
    request.m = (std::fabs(a.q - a.p) - 1) / 2;
    request.n = (a.v - a.p - 1) / 2;
    const int32_t status = prb_roy_exact(&request);
    return roy_p_value(status, request.probability);
}

// The exact codes compute nothing for a statistic that is not a number.
void exact(Approx& a, int32_t code, double statistic) {
    if (std::isnan(statistic)) return;
    if (code == kMvtCodeWilksExact) a.p_value = wilks_exact(a, statistic);
    if (code == kMvtCodeHotellingExact) a.p_value = hotelling_exact(a, statistic);
    if (code == kMvtCodeRoyExact) a.p_value = roy_exact(a, statistic);
}

int32_t upper(int32_t code) { return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code; }

// The statistics of the first s eigenvalues into the result's value fields.
void statistics(const double* lambda, int32_t s, MultStatResult* r) {
    double wilks_value = 1, pillai_value = 0, hotelling_value = 0;
    bool at_one = false;
    for (int32_t i = 0; i < s; ++i) {
        const double complement = 1 - lambda[i];
        pillai_value += lambda[i];
        if (!(complement > kMvtEpsilon)) at_one = true;
        if (!at_one) {
            wilks_value *= complement;
            hotelling_value += lambda[i] / complement;
        }
    }
    r->stat[kMvtWilks].value = at_one ? 0.0 : wilks_value;
    r->stat[kMvtPillai].value = pillai_value;
    r->stat[kMvtHotelling].value = at_one ? rt_module_missing() : hotelling_value;
    const double first = 1 - lambda[0];
    r->stat[kMvtRoy].value = first > kMvtEpsilon ? lambda[0] / first : rt_module_missing();
}

}  // namespace

double mvt_f_approx(int32_t code, double statistic, double n, int32_t q, int32_t p, double* F, double* NumDF,
                    double* DenDF) {
    Approx a{};
    a.v = n - 1 - q;
    a.p = p;
    a.q = q;
    a.s = p < q ? p : q;
    a.f = a.den_df = a.p_value = rt_module_missing();
    if (a.s < 1 || statistic < 0) {
        a.num_df = rt_module_missing();
    } else {
        a.num_df = a.p * a.q;
        switch (upper(code)) {
            case kMvtCodeWilks: wilks(a, statistic); break;
            case kMvtCodePillai: pillai(a, statistic); break;
            case kMvtCodeHotelling: hotelling(a, statistic); break;
            case kMvtCodeRoy: roy(a, statistic); break;
            case kMvtCodePillaiAdjusted: pillai_adjusted(a, statistic); break;
            default: exact(a, code, statistic); break;
        }
    }
    *F = a.f;
    *NumDF = a.num_df;
    *DenDF = a.den_df;
    return a.p_value;
}

MultStatResult* mvt_multstat_compute(const double* eigenvalues, int32_t p, double v, int32_t q, int32_t deficiency,
                                     int32_t* error, int32_t exact) {
    const int32_t effective = p - deficiency;
    if (!(v >= effective)) {
        host_msg_issue(kMultivariateCatalogue, kMsgFewErrorDf);
        *error = static_cast<int32_t>(MvtNoResult::few_df);
        return nullptr;
    }
    HostPool* pool = host_context->instance_pool;
    auto* r = static_cast<MultStatResult*>(pool->ops->xmalloc(pool, sizeof(MultStatResult), kResultFlags));
    if (r == nullptr) {
        host_mem_shortage(sizeof(MultStatResult));
        *error = static_cast<int32_t>(MvtNoResult::no_memory);
        return nullptr;
    }
    *error = static_cast<int32_t>(MvtNoResult::none);
    const int32_t s = q < effective ? q : effective;
    r->s = s;
    r->m = (std::fabs(static_cast<double>(q) - effective) - 1) / 2;
    r->n = (v - effective - 1) / 2;
    statistics(eigenvalues, s, r);

    static constexpr int32_t kCodes[kMvtStatistics] = {kMvtCodeWilks, kMvtCodePillai, kMvtCodeHotelling, kMvtCodeRoy};
    static constexpr int32_t kSecond[kMvtStatistics] = {kMvtCodeWilksExact, kMvtCodePillaiAdjusted,
                                                       kMvtCodeHotellingExact, kMvtCodeRoyExact};
    const double n = v + 1 + q;
    bool any_missing = false;
    for (int32_t k = 0; k < kMvtStatistics; ++k) {
        MvtStatBlock& b = r->stat[k];
        b.prob_f = mvt_f_approx(kCodes[k], b.value, n, q, effective, &b.f, &b.num_df, &b.den_df);
        MvtSecondBlock& e = r->second[k];
        if (!exact) {
            e.p_value = rt_module_missing();
            continue;
        }
        e.p_value = mvt_f_approx(kSecond[k], b.value, n, q, effective, &e.f, &e.num_df, &e.den_df);
        any_missing = any_missing || std::isnan(e.p_value);
    }
    // Every second p-value counts, the exact Hotelling-Lawley one included: none fails silently.
    if (any_missing) host_msg_issue(kMultivariateCatalogue, kMsgNoExactPValue);
    return r;
}

void mvt_multstat_free(MultStatResult* result) {
    if (result == nullptr) return;
    HostPool* pool = host_context->instance_pool;
    pool->ops->xfree(pool, result, 0, kXmFreeFlags);
}
