// The normal-mixture distribution (see normal_mixture.h).
#include "prob/normal_mixture.h"

#include <cmath>

#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "prob/normal.h"
#include "prob/special.h"

namespace {

using ld = long double;

constexpr double kMixtureLogZero = -9007199254740992.0;  // stands for log 0
constexpr double kSumHigh = 1.000000000000001;
constexpr double kSumLow = 0.9999999999999989;
constexpr int kQuantileSteps = 40;
constexpr int kNewtonSteps = 30;
constexpr double kSettled = 1e-05;

// a = log(e^a + e^b).
void accumulate(double* a, double b) {
    if (*a == b) {
        *a = static_cast<double>(*a + kLn2);
        return;
    }
    const double hi = std::fmax(*a, b), lo = std::fmin(*a, b);
    *a = static_cast<double>(hi + prb_log1p_ext(rt_expl(static_cast<ld>(lo) - hi)));
}

// Shell sort by mean with gaps n/2, n/4, ..., 1, moving weights and standard deviations along.
void prb_nmix_sort(NormalMixture* m) {
    const int32_t n = m->count;
    for (int32_t gap = n / 2; gap >= 1; gap /= 2) {
        for (int32_t i = gap; i < n; ++i) {
            const double mean = m->means[i], weight = m->weights[i], sd = m->sds[i];
            int32_t j = i;
            for (; j >= gap && m->means[j - gap] > mean; j -= gap) {
                m->means[j] = m->means[j - gap];
                m->weights[j] = m->weights[j - gap];
                m->sds[j] = m->sds[j - gap];
            }
            m->means[j] = mean;
            m->weights[j] = weight;
            m->sds[j] = sd;
        }
    }
}

// One end of the quantile's bracket: the point, its working value and that value's slope.
struct End {
    double x, value, slope;
};

// The working value at x (log lower tail, or log upper tail on scale 3) with its slope.
bool evaluate(NormalMixture* m, double x, End* end) {
    m->x = x;
    if (prb_nmix_cdf(m) != kPrbOk) return false;
    if (m->work_scale == 3) {
        *end = {x, m->log_upper, -static_cast<double>(rt_expl(static_cast<ld>(m->log_density) - m->log_upper))};
    } else {
        *end = {x, m->log_lower, static_cast<double>(rt_expl(static_cast<ld>(m->log_density) - m->log_lower))};
    }
    return true;
}

// The cubic Hermite model of the working value on [lo, hi], in u = x - lo.
struct Cubic {
    double v0, d0, c2, c3;

    Cubic(const End& lo, const End& hi) : v0(lo.value), d0(lo.slope) {
        const double w = hi.x - lo.x;
        const double secant = (hi.value - lo.value) / w;
        c2 = (3 * secant - 2 * lo.slope - hi.slope) / w;
        c3 = (lo.slope + hi.slope - 2 * secant) / (w * w);
    }
    double value(double u) const { return v0 + u * (d0 + u * (c2 + u * c3)); }
    double slope(double u) const { return d0 + u * (2 * c2 + u * 3 * c3); }
};

// Newton's method on the model from u: false when an iterate leaves [0, w].
bool cubic_newton(const Cubic& p, double target, double u, double lo, double w, double* root) {
    for (int i = 0; i < kNewtonSteps; ++i) {
        const double correction = (p.value(u) - target) / p.slope(u);
        u -= correction;
        if (!(u >= 0 && u <= w)) return false;
        if (std::fabs(correction) < 1e-7 * std::fmax(std::fabs(lo + u), 0.001)) break;
    }
    *root = u;
    return true;
}

// A step of the search: its status and, when that is 0, the next point.
struct Step {
    int32_t status;  // 0, kNmixFailed or kNmixBadScale
    double x;        // the next point (the lower end when the step failed)
};

// The next point between two means: the root of the model, from the lower end, or from the
// upper end when the model has a local maximum below which the target lies not. An iterate
// outside the bracket restarts once from the other end; a second one fails.
Step middle_step(const End& lo, const End& hi, double target) {
    const Cubic p(lo, hi);
    const double w = hi.x - lo.x;
    bool from_upper = false;
    const double disc = 4 * p.c2 * p.c2 - 12 * p.c3 * p.d0;
    if (p.c3 != 0 && disc > 0) {
        const double r1 = (-2 * p.c2 - std::sqrt(disc)) / (6 * p.c3), r2 = (-2 * p.c2 + std::sqrt(disc)) / (6 * p.c3);
        from_upper = !(target < p.value(std::fmin(r1, r2)));
    }
    double u = 0;
    if (!cubic_newton(p, target, from_upper ? w : 0, lo.x, w, &u) &&
        !cubic_newton(p, target, from_upper ? 0 : w, lo.x, w, &u))
        return {kNmixFailed, lo.x};
    return {0, lo.x + std::fmin(std::fmax(u, 0.0), w)};
}

// The next point of the search on the current working scale (a Newton step on the log tail
// from the moving end on scales 1 and 3); the status is 1 when the middle step fails, 1000
// for an unknown scale.
Step prb_nmix_step(const NormalMixture* m, const End& lo, const End& hi) {
    switch (m->work_scale) {
        case 1: return {0, std::fmin(lo.x + (m->target - lo.value) / lo.slope, hi.x)};
        case 3: return {0, std::fmax(hi.x + (m->target - hi.value) / hi.slope, lo.x)};
        case 2: return middle_step(lo, hi, m->target);
        default: return {kNmixBadScale, lo.x};
    }
}

// The new point replaces the lower end on scale 1, the upper end on scale 3, and between the
// means the end on its side of the target.
void prb_nmix_bracket(const NormalMixture* m, const End& point, End* lo, End* hi) {
    if (m->work_scale == 1) {
        *lo = point;
    } else if (m->work_scale == 3) {
        *hi = point;
    } else if ((m->target - lo->value > 0) != (m->target - point.value > 0)) {
        *hi = point;
    } else {
        *lo = point;
    }
}

// Narrows the middle bracket to `at` when that lies inside it.
bool narrow(NormalMixture* m, double at, End* lo, End* hi) {
    if (!(at > lo->x && at < hi->x)) return true;
    End point;
    if (!evaluate(m, at, &point)) return false;
    prb_nmix_bracket(m, point, lo, hi);
    return true;
}

}  // namespace

int32_t prb_nmix_check(NormalMixture* m) {
    const int32_t n = m->count;
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double w = m->weights[i];
        if (!(w > 0 && w <= 1)) return n + i + 1;
        total += w;
        if (total > kSumHigh) return 10 * n;
        if (!(m->sds[i] >= 0)) return 2 * n + i + 1;
    }
    if (total < kSumLow) return 10 * n;
    if (m->mode & 2) {
        prb_nmix_sort(m);
        m->validated |= 1;
    }
    return kPrbOk;
}

int32_t prb_nmix_cdf(NormalMixture* m) {
    m->log_lower = m->log_upper = m->log_density = kMixtureLogZero;
    for (int32_t i = 0; i < m->count; ++i) {
        const double s = std::fmax(m->sds[i], kRtRootRoundoff);
        double lower, upper, density;
        if (prb_norm_log_tails((m->x - m->means[i]) / s, &lower, &upper, &density) != kPrbOk) {
            m->log_lower = m->log_upper = m->log_density = rt_module_missing();
            return kNmixFailed;
        }
        const double log_w = rt_safe_log(m->weights[i]);
        accumulate(&m->log_lower, lower + log_w);
        accumulate(&m->log_upper, upper + log_w);
        accumulate(&m->log_density, density + log_w - rt_safe_log(s));
    }
    m->log_lower = std::fmin(m->log_lower, 0.0);
    m->log_upper = std::fmin(m->log_upper, 0.0);
    return kPrbOk;
}

int32_t prb_nmix_quantile(NormalMixture* m) {
    const double p = m->p;
    if (!(p > 0 && p < 1)) return kNmixFailed;  // also a p that is not a number
    const double log_p = rt_safe_log(p), log_q = prb_log1p(-p);
    const int32_t n = m->count;
    // The first mean at which F exceeds p.
    m->work_scale = 1;
    int32_t j = 0;
    for (; j < n; ++j) {
        m->x = m->means[j];
        if (prb_nmix_cdf(m) != kPrbOk) return kNmixFailed;
        if (m->log_lower > log_p) break;
    }
    const double z = prb_norm_quantile(p);
    End lo, hi;
    bool ok;
    if (j == 0) {
        m->target = log_p;
        ok = evaluate(m, m->means[0] + m->sds[0] * z, &lo) && evaluate(m, m->means[0], &hi);
    } else if (j == n) {
        m->target = log_q;
        m->work_scale = 3;
        ok = evaluate(m, m->means[n - 1], &lo) && evaluate(m, m->means[n - 1] + m->sds[n - 1] * z, &hi);
    } else {
        m->target = log_p;
        m->work_scale = 2;
        ok = evaluate(m, m->means[j - 1], &lo) && evaluate(m, m->means[j], &hi) &&
             narrow(m, m->means[j - 1] + 5 * m->sds[j - 1], &lo, &hi) &&
             narrow(m, m->means[j] - 5 * m->sds[j], &lo, &hi);
    }
    if (!ok) return kNmixFailed;
    double previous = m->work_scale == 3 ? hi.x : lo.x;
    for (int step = 0; step < kQuantileSteps; ++step) {
        const Step next = prb_nmix_step(m, lo, hi);
        if (next.status != 0) return next.status;
        End point;
        if (!evaluate(m, next.x, &point)) return kNmixFailed;
        prb_nmix_bracket(m, point, &lo, &hi);
        if (std::fabs(point.value - m->target) < kSettled && std::fabs(next.x - previous) < kSettled) return kPrbOk;
        previous = next.x;
    }
    return kNmixFailed;
}

int32_t prb_nmix(NormalMixture* m) {
    if (m->count < 1 || m->weights == nullptr || m->means == nullptr || m->sds == nullptr) return kNmixFailed;
    if (!(m->validated & 1)) {
        if (int32_t code = prb_nmix_check(m); code != 0) return code;
    }
    return (m->mode & 2) ? prb_nmix_quantile(m) : prb_nmix_cdf(m);
}
