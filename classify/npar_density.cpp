// The nonparametric estimators of one observation (declared in classify/classify_obs.h): the k
// nearest neighbours of the pooled store, and the kernel density estimates of every class from
// the training records near the observation, with the pooled store or the per-class stores
// (classify/npar_store.h).
//
// Densities of a class: k nearest neighbours  count / (n V D^(p/2)) x the metric's factor,
// with V the volume of the unit ball and D the squared distance of the farthest counted
// neighbour; kernels  (factor / n) x SUM over its records within R of K(d^2) x frequency; n the
// class's frequency sum (minus the held-out unit in cross-validation). During the pass the log
// normalising constants hold their logarithms less the pass's shift s (classify/classify_obs.h),
// and the densities are formed as logarithms: a factor of 1e-400 or 1e+400 is no number, but
// its logarithm is. The posterior of a class is its term (density x prior) over the sum of the
// terms, the terms taken relative to the largest, so that a factor common to the classes (the
// units of the data) changes no posterior; a density written is 0 where it underflows.
//
// Cross-validation takes the observation out of its own class: the first record of its class
// found at squared distance 0 (within 1000 x 2^-53) loses one unit of frequency. The normal
// kernel, whose support is unbounded, searches within m x R, widening m until the search is
// wide enough, and keeps its sums relative to the nearest record's kernel value so that they
// do not underflow far from the data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "analysis/table_support.h"
#include "classify/classify_obs.h"
#include "classify/npar_search.h"
#include "classify/passes.h"
#include "host/bridges.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "proc/class_node.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargestDouble = 1.7976931348623157e308;
constexpr double kLargestWidthFactor = 1.7976931348623155e304;
constexpr double kLargestGrowth = 2147483647.0;
constexpr double kLargestMultiplier = 5.643803094122288e102;  // cube root of the largest double
constexpr double kFirstMultiplier = 6.0;
constexpr int32_t kGrowthRaisedEvery = 5;

constexpr int32_t kMsgNeighboursWithoutMembers = 397;  // 398 cross-validation, 399 test data

bool cross_validation(char pass_code) { return pass_code == kPassCrossvalidation; }

// The observation's class when it is one of the group, else -1.
int32_t observation_class() { return npar_class_of(proc_state()->class_fmt_buf); }

// Whether the observation is one of the training records: in cross-validation it is taken out
// of its own class once.
bool in_store(char pass_code) {
    return cross_validation(pass_code) && proc_state()->weight_value > 0.0 && observation_class() >= 0;
}

// The held-out observation among the neighbours: one unit of the first record of its class at
// distance 0 comes off. *pending is cleared once it is found; *own gets its class.
double exclude_self(const NparNeighbour& nb, int32_t self, bool* pending, int32_t* own) {
    if (!*pending || nb.class_index != self || nb.d2 > kTxmEpsilon) return nb.weight;
    *pending = false;
    *own = self;
    return nb.weight - 1.0;
}

// The pooled query in place in obs_values; the per-class queries start from work_vec1.
void pooled_query() {
    ProcState* ps = proc_state();
    txm_npar_centre(ps->obs_values, ps->obs_values);
    txm_npar_apply_metric(ps->obs_values, nullptr);
}

void class_query(const NparClassStore* store) {
    ProcState* ps = proc_state();
    std::memcpy(ps->obs_values, ps->work_vec1, static_cast<size_t>(ps->vec_bytes));
    txm_npar_apply_metric(ps->obs_values, store);
}

// The class size an estimate divides by: the frequency sum, less the held-out unit.
double class_size(const ClassNode* node, int32_t own) { return node->freq_sum - (node->class_index == own ? 1 : 0); }

bool writes_densities(char pass_code) {
    return !cross_validation(pass_code) && classify_pass()->out2_layout != nullptr;
}

void fill(double* values, double value) {
    const int32_t c = proc_state()->nclasses;
    for (int32_t i = 0; i < c; ++i) values[i] = value;
}

// Posteriors from the per-class terms (the sum S of them given): the first class of the
// largest posterior is chosen; one within the tie tolerance of it sets tie_flag. Below the
// floor every posterior is missing and no class is chosen.
void posteriors(const double* terms, double sum, int32_t* chosen) {
    ClassifyState* cs = classify_state();
    const int32_t c = proc_state()->nclasses;
    *chosen = -1;
    if (!(sum > kMinTermSum)) {
        fill(cs->class_posteriors, rt_host_missing());
        return;
    }
    for (int32_t i = 0; i < c; ++i) cs->class_posteriors[i] = terms[i] / sum;
    cs->tie_flag = 0;
    for (int32_t i = 0; i < c; ++i) {
        const double post = cs->class_posteriors[i];
        if (*chosen < 0) {
            *chosen = i;
        } else if (post > cs->class_posteriors[*chosen] + kTxmEpsilon) {
            *chosen = i;
            cs->tie_flag = 0;
        } else if (std::fabs(post - cs->class_posteriors[*chosen]) <= kTxmEpsilon) {
            cs->tie_flag = 1;
        }
    }
}

// ---- k nearest neighbours ----

// A density from its logarithm: 0 where it underflows, missing beyond the largest double.
double density_from_log(double log_density) {
    return log_density >= kLogMaxDouble ? rt_host_missing() : rt_exp(log_density);
}

// The k-nearest-neighbour densities from the proportions count / n left in class_densities.
void knn_densities(double farthest) {
    ClassifyState* cs = classify_state();
    const int32_t p = proc_state()->nvar;
    if (!(farthest > kTxmEpsilon)) {
        fill(cs->class_densities, rt_host_missing());
        return;
    }
    const double log_factor = cs->log_norm_const;
    for (int32_t i = 0; i < proc_state()->nclasses; ++i) {
        const double share = cs->class_densities[i];
        if (share == 0.0) continue;
        cs->class_densities[i] = density_from_log(-0.5 * p * std::log(farthest) + log_factor + std::log(share));
    }
}

int32_t knn_terms(char pass_code, int32_t own, double* sum) {
    ClassifyState* cs = classify_state();
    for (const ClassNode* node = proc_state()->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        const double n = class_size(node, own);
        cs->class_work[i] = 0.0;
        if (n != 0.0) {
            cs->class_densities[i] /= n;
            cs->class_work[i] = cs->class_densities[i] * cs->class_priors[i];
            *sum += cs->class_work[i];
        } else if (cs->class_densities[i] != 0.0) {
            const int32_t pass = pass_code == kPassResubstitution ? 0 : cross_validation(pass_code) ? 1 : 2;
            host_msg_issue(kTxmCatalogue, kMsgNeighboursWithoutMembers + pass);
            txm_raise_rc(kRcBadData);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int32_t txm_knn_density(char pass_code, int32_t* chosen) {
    ClassifyState* cs = classify_state();
    NparState* np = npar_state();
    *chosen = -1;
    NparSearch search;
    const int32_t self = observation_class();
    bool pending = in_store(pass_code);
    const double lowered = cross_validation(pass_code) && !pending ? 1.0 : 0.0;  // not a neighbour of itself
    np->search.wanted_weight -= lowered;
    fill(cs->class_densities, 0.0);
    pooled_query();

    bool counted = false;
    double farthest = 0.0;
    int32_t own = -1;
    const bool failed = npar_search(search, nullptr, 0.0) < 0;
    NparNeighbour nb;
    while (!failed && npar_next_neighbour(search, &nb)) {
        const double weight = exclude_self(nb, self, &pending, &own);
        if (!(weight > 0.0) || nb.class_index < 0) continue;
        if (!counted) farthest = nb.d2;
        counted = true;
        cs->class_densities[nb.class_index] += weight;
    }
    np->search.wanted_weight += lowered;
    npar_search_end(search);
    if (failed) return 1;

    double sum = 0.0;
    if (counted && knn_terms(pass_code, own, &sum) != 0) return 1;
    posteriors(cs->class_work, counted ? sum : 0.0, chosen);
    if (writes_densities(pass_code)) knn_densities(farthest);
    return 0;
}

// ---- the uniform, Epanechnikov, biweight and triweight kernels ----

namespace {

// The kernel's weight of a record at squared distance d2 (kernel index of "UEBT"). A record in
// the search's slack just beyond R weighs 0, never less.
double kernel_weight(int32_t kernel, double d2) {
    double u = 1.0 - d2 / npar_state()->r2;
    if (u < 0.0) u = 0.0;
    switch (kernel) {
        case 0: return 1.0;
        case 1: return u;
        case 2: return u * u;
        default: return u * u * u;
    }
}

// The log factor of a class's density: the pooled one, or the class's own.
double log_factor(const ClassNode* node) {
    return proc_state()->pool_code == kPoolYes ? classify_state()->log_norm_const : node->log_norm_const;
}

// Adds the kernel weights of the records of one search to the class sums (class_densities).
void add_kernel_weights(NparSearch& search, int32_t kernel, int32_t self, bool* pending, int32_t* own, bool* counted) {
    ClassifyState* cs = classify_state();
    NparNeighbour nb;
    while (npar_next_neighbour(search, &nb)) {
        const double weight = exclude_self(nb, self, pending, own);
        if (!(weight > 0.0) || nb.class_index < 0) continue;
        cs->class_densities[nb.class_index] += kernel_weight(kernel, nb.d2) * weight;
        *counted = true;
    }
}

// One search of one store (null: the pooled store) within R; false after the report.
bool kernel_search(const NparClassStore* store, int32_t kernel, int32_t self, bool* pending, int32_t* own,
                   bool* counted) {
    NparSearch search;
    const bool ok = npar_search(search, store, npar_state()->r) >= 0;
    if (ok) add_kernel_weights(search, kernel, self, pending, own, counted);
    npar_search_end(search);
    return ok;
}

// The sums of the classes' kernel values as one estimator leaves them: sums[i] stands for
// exp(offset) x sums[i], offset = common + offsets[i] (offsets null: common alone); the normal
// kernel keeps its sums relative to the nearest record's kernel value.
struct KernelSums {
    const double* sums;
    double common;
    const double* offsets;
};

// The log density of the class: log factor + offset + log(sum / n); -inf when its sum is 0
// or its only unit was held out (n = 0).
double log_class_density(const ClassNode* node, const KernelSums& k, int32_t own) {
    const int32_t i = node->class_index;
    const double n = class_size(node, own);
    if (n == 0.0 || !(k.sums[i] > 0.0)) return -kInfinity;
    const double offset = k.common + (k.offsets != nullptr ? k.offsets[i] : 0.0);
    return log_factor(node) + offset + std::log(k.sums[i] / n);
}

// The densities (class_densities; missing for a class whose only unit was held out) and the
// terms density x prior (class_work), each term divided by the largest, so that a factor
// common to the classes cancels before any number is formed; the sum of the terms (at least
// 1 when a term is positive, else 0). The sums and offsets may be class_densities and
// class_work: each class's entries are read before they are written.
double kernel_terms(int32_t own, const KernelSums& k) {
    ClassifyState* cs = classify_state();
    const ClassNode* const first = proc_state()->class_list;
    double largest = -kInfinity;
    for (const ClassNode* node = first; node != nullptr; node = node->next) {
        const double prior = cs->class_priors[node->class_index];
        const double log_density = log_class_density(node, k, own);
        if (prior > 0.0 && log_density > -kInfinity) largest = std::max(largest, log_density + std::log(prior));
    }
    double sum = 0.0;
    for (const ClassNode* node = first; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        const double prior = cs->class_priors[i];
        const double log_density = log_class_density(node, k, own);
        const bool positive = prior > 0.0 && log_density > -kInfinity;
        cs->class_work[i] = positive ? rt_exp(log_density + std::log(prior) - largest) : 0.0;
        sum += cs->class_work[i];
        cs->class_densities[i] = class_size(node, own) == 0.0 ? rt_host_missing() : density_from_log(log_density);
    }
    return sum;
}

}  // namespace

int32_t txm_kernel_density(char pass_code, int32_t kernel_index, int32_t* chosen) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    *chosen = -1;
    fill(cs->class_densities, 0.0);
    const int32_t self = observation_class();
    bool pending = in_store(pass_code);
    int32_t own = -1;
    bool counted = false;
    if (ps->pool_code == kPoolYes) {
        pooled_query();
        if (!kernel_search(nullptr, kernel_index, self, &pending, &own, &counted)) return 1;
    } else {
        txm_npar_centre(ps->obs_values, ps->work_vec1);
        for (const NparClassStore* store = npar_state()->class_stores; store != nullptr; store = store->next) {
            class_query(store);
            if (!kernel_search(store, kernel_index, self, &pending, &own, &counted)) return 1;
        }
    }
    const double sum = counted ? kernel_terms(own, {cs->class_densities, 0.0, nullptr}) : 0.0;
    posteriors(cs->class_work, sum, chosen);
    return 0;
}

// ---- the normal kernel ----

namespace {

// What one scan of a store found besides its total weight: the held-out observation's class
// and the kernel exponent of the nearest counted record, to which the sums are relative.
struct NormalScan {
    const NparClassStore* store;  // null: the pooled store
    int32_t own = -1;
    double nearest = -kLargestDouble;
};

// Clears the relative sums (class_work2) of the store's classes and, per class, its nearest
// exponent (class_work).
void clear_sums(const NparClassStore* store) {
    ClassifyState* cs = classify_state();
    if (store == nullptr) {
        fill(cs->class_work2, 0.0);
        return;
    }
    cs->class_work2[store->class_index] = 0.0;
    cs->class_work[store->class_index] = 0.0;
}

// Whether a search within m x R that found total weight `found` of the store's `total`, the
// nearest counted record with kernel exponent `e0`, is wide enough: the kernel value at the
// search's edge must be small against the nearest one, or every record was found.
bool wide_enough(double m, double e0, double found, double total) {
    const double half = m * m / 2;
    double g = half >= kLogMaxDouble ? kLargestDouble : rt_exp(half);
    if (g > kLargestWidthFactor) g = kLargestWidthFactor;
    const double gh = g * rt_exp(e0);
    return !((found < total && gh <= 1000000.0) || gh < 100.0 * (total - found));
}

// One scan within m x R: the total weight N that the search found (0 when it must be wider, < 0
// on failure). A first walk takes the held-out unit off and finds the nearest counted record;
// when the search is wide enough a second adds every record's kernel value relative to the
// nearest one's to the relative sums (class_work2).
double normal_scan(NormalScan& scan, char pass_code, double m) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const double r2 = npar_state()->r2;
    clear_sums(scan.store);
    scan.own = -1;
    NparSearch search;
    double found = npar_search(search, scan.store, m * npar_state()->r);
    if (found < 0) {
        npar_search_end(search);
        return -1;
    }
    const double total = scan.store == nullptr ? ps->freq_used : scan.store->freq_sum;
    const int32_t self = observation_class();
    bool pending = in_store(pass_code);
    double nearest_d2 = kInfinity;
    int32_t nearest_class = -1;
    NparNeighbour nb;
    while (npar_next_neighbour(search, &nb)) {
        const bool was_pending = pending;
        const double weight = exclude_self(nb, self, &pending, &scan.own);
        if (was_pending && !pending) {
            npar_take_unit(search);
            if (weight <= 0.5 && found < 1.5) found = 0.0;  // only itself was found
        }
        if (!(weight > 0.0) || nb.class_index < 0 || !(nb.d2 < nearest_d2)) continue;
        nearest_d2 = nb.d2;
        nearest_class = nb.class_index;
    }
    if (nearest_class >= 0) {
        const double e0 = -nearest_d2 / (2 * r2);
        if (scan.store != nullptr) cs->class_work[nearest_class] = e0;
        scan.nearest = e0;
        if (!wide_enough(m, e0, found, total)) {
            npar_search_end(search);
            return 0.0;
        }
        npar_walk_again(search);
        while (npar_next_neighbour(search, &nb)) {
            if (!(nb.weight > 0.0) || nb.class_index < 0) continue;
            cs->class_work2[nb.class_index] += rt_exp(-nb.d2 / (2 * r2) - e0) * nb.weight;
        }
    }
    npar_search_end(search);
    return found;
}

// The widening loop: scans within m x R, m growing by the pass's growth factor (raised tenfold
// at every fifth widening, for the rest of the pass) until the scan is wide enough. 1 when it
// was, 0 when the search was given up, -1 on failure.
int32_t widen(NormalScan& scan, char pass_code, double* m) {
    ClassifyState* cs = classify_state();
    for (int32_t round = 1;; ++round) {
        const double found = std::trunc(normal_scan(scan, pass_code, *m));
        if (found < 0) return -1;
        if (found > 0) return 1;
        if (round % kGrowthRaisedEvery == 0 && cs->radius_growth < kLargestGrowth) cs->radius_growth *= 10;
        if (*m > kLargestMultiplier) return 0;
        *m *= cs->radius_growth;
    }
}

}  // namespace

int32_t txm_kernel_normal_pooled(char pass_code, int32_t* chosen) {
    ClassifyState* cs = classify_state();
    *chosen = -1;
    pooled_query();
    NormalScan scan{nullptr};
    double m = kFirstMultiplier;
    if (widen(scan, pass_code, &m) < 0) return 1;
    posteriors(cs->class_work, kernel_terms(scan.own, {cs->class_work2, scan.nearest, nullptr}), chosen);
    return 0;
}

int32_t txm_kernel_normal_by_class(char pass_code, int32_t* chosen) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    *chosen = -1;
    fill(cs->class_work2, 0.0);
    fill(cs->class_work, 0.0);
    txm_npar_centre(ps->obs_values, ps->work_vec1);
    int32_t own = -1;
    double m = kFirstMultiplier;
    for (const NparClassStore* store = npar_state()->class_stores; store != nullptr; store = store->next) {
        class_query(store);
        NormalScan scan{store};
        const int32_t widened = widen(scan, pass_code, &m);
        if (widened < 0) return 1;
        if (scan.own >= 0) own = scan.own;
        if (widened > 0) m *= cs->radius_growth;  // m goes on from here for the next class
    }
    // Each class's relative sum stands for exp(its nearest exponent, in class_work) x the sum.
    posteriors(cs->class_work, kernel_terms(own, {cs->class_work2, 0.0, cs->class_work}), chosen);
    return 0;
}
