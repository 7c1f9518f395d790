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
// Cross-validation takes the observation out of its own class: its own record (the store keeps
// the observation's number with it) loses one unit of frequency. The normal kernel, whose
// support is unbounded, sums over every record of a store whose records are in memory
// (classify/normal_sums.h); a store read from its file is searched within m x R instead,
// widening m until what it leaves out (the records not found, each below exp(-m^2 / 2)) is
// below 1e-13 of each class's sum, so that either gives the full kernel sums in any dimension;
// its sums are relative to the nearest record's kernel value so that they do not underflow far
// from the data. A k-nearest-neighbour resubstitution pass with
// cross-validation to follow searches as cross-validation does, forms both estimates from the
// one search and keeps the held-out one for the next pass (NparHeldOut, classify/npar_search.h).
//
// Every estimator forms its estimate in the NparWork it is given (classify/npar_search.h):
// the pass's own vectors in its turn, or a block thread's. On a thread, what would issue a
// message or raise the normal kernel's radius growth (which the later observations of the pass
// read) defers the observation instead, so that the pass forms it in its turn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "analysis/table_support.h"
#include "classify/classify_obs.h"
#include "classify/normal_sums.h"
#include "classify/npar_search.h"
#include "classify/passes.h"
#include "host/bridges.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/sizes.h"
#include "proc/class_node.h"
#include "proc/obs_block.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kLargestDouble = 1.7976931348623157e308;
constexpr double kLargestGrowth = INT32_MAX;
constexpr double kLargestMultiplier = 5.643803094122288e102;  // cube root of the largest double
constexpr double kFirstMultiplier = 6.0;
// The log of the smallest double (subnormal).
constexpr double kLogSmallestDouble = -744.4400719213812;
// The normal kernel's sums leave out at most this share of each class's sum: its densities
// and posteriors are those of the full sums to 1e-12 relative, in any dimension.
constexpr double kLeftOutShare = 1e-13;
// A jump to the multiplier a scan asks for goes this much beyond it, so that the rounding of
// the sums found there cannot ask for a hair more.
constexpr double kJumpMargin = 1.001;
constexpr int32_t kGrowthRaisedEvery = 5;

constexpr int32_t kMsgNeighboursWithoutMembers = 397;  // 398 cross-validation, 399 test data

bool cross_validation(char pass_code) { return pass_code == kPassCrossvalidation; }

// The observation's own record, which cross-validation takes out of its class once (its index
// in the tree of its class's store); -1 in other passes and for an observation that is none of
// the training records.
int32_t held_record(const NparWork& w, char pass_code) {
    return cross_validation(pass_code) && w.self >= 0 ? npar_held_record(w) : -1;
}

// The held-out observation among the neighbours: its own record, known by its index and not by
// its distance (any distance is one of the data's units, and a duplicate of the observation is
// as near), loses one unit. *held becomes -1 once it is found; *own gets its class.
double exclude_self(const NparNeighbour& nb, int32_t self, int32_t* held, int32_t* own) {
    if (*held < 0 || nb.record != *held || nb.class_index != self) return nb.weight;
    *held = -1;
    *own = self;
    return nb.weight - 1.0;
}

// The metric of the store (null: pooled) on w.query.
void apply_metric(NparWork& w, const NparClassStore* store) {
    const double* factor = nullptr;
    if (w.factors != nullptr) factor = w.factors[store == nullptr ? 0 : store->class_index];
    txm_npar_apply_metric_with(w.query, store, w.scratch, factor);
}

// The pooled query in place in w.query; the per-class queries start from w.centred.
void pooled_query(NparWork& w) {
    txm_npar_centre(w.query, w.query);
    apply_metric(w, nullptr);
}

void class_query(NparWork& w, const NparClassStore* store) {
    std::memcpy(w.query, w.centred, static_cast<size_t>(proc_state()->vec_bytes));
    apply_metric(w, store);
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
// largest posterior is chosen; one within the tie tolerance of it sets the tie flag. Below the
// floor every posterior is missing and no class is chosen.
void posteriors(NparWork& w, const double* terms, double sum, int32_t* chosen) {
    const int32_t c = proc_state()->nclasses;
    double* post = w.posteriors;
    *chosen = -1;
    if (!(sum > kMinTermSum)) {
        fill(post, rt_host_missing());
        return;
    }
    for (int32_t i = 0; i < c; ++i) post[i] = terms[i] / sum;
    w.tie = 0;
    for (int32_t i = 0; i < c; ++i) {
        if (*chosen < 0) {
            *chosen = i;
        } else if (post[i] > post[*chosen] + kTxmEpsilon) {
            *chosen = i;
            w.tie = 0;
        } else if (std::fabs(post[i] - post[*chosen]) <= kTxmEpsilon) {
            w.tie = 1;
        }
    }
}

// ---- k nearest neighbours ----

// A density from its logarithm: 0 where it underflows, missing beyond the largest double.
double density_from_log(double log_density) {
    return log_density >= kLogMaxDouble ? rt_host_missing() : rt_exp(log_density);
}

// The k-nearest-neighbour densities from the proportions count / n left in w.densities. The
// farthest counted neighbour is at distance 0 only when it is a duplicate of the observation
// (the query and the records are formed by the same operations): the density is unbounded,
// and missing. Any distance above 0, however small in the data's units, gives a density.
void knn_densities(NparWork& w, double farthest) {
    const int32_t p = proc_settings().nvar;
    if (!(farthest > 0.0)) {
        fill(w.densities, rt_host_missing());
        return;
    }
    const double log_factor = classify_state()->log_norm_const;
    for (int32_t i = 0; i < proc_state()->nclasses; ++i) {
        const double share = w.densities[i];
        if (share == 0.0) continue;
        w.densities[i] = density_from_log(-0.5 * p * std::log(farthest) + log_factor + std::log(share));
    }
}

// The terms of the classes (w.work) from their neighbour weights in `shares`, which become the
// proportions count / n; their sum in *sum.
int32_t knn_terms(NparWork& w, double* shares, char pass_code, int32_t own, double* sum) {
    const ClassifyState* cs = classify_state();
    for (const ClassNode* node = proc_state()->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        const double n = class_size(node, own);
        w.work[i] = 0.0;
        if (n != 0.0) {
            shares[i] /= n;
            w.work[i] = shares[i] * cs->class_priors[i];
            *sum += w.work[i];
        } else if (shares[i] != 0.0) {
            if (w.in_block) {
                w.deferred = true;
                return 1;
            }
            const int32_t pass = pass_code == kPassResubstitution ? 0 : cross_validation(pass_code) ? 1 : 2;
            host_msg_issue(kTxmCatalogue, kMsgNeighboursWithoutMembers + pass);
            txm_raise_rc(kRcBadData);
            return 1;
        }
    }
    return 0;
}

// What one estimate counts over the walk of the neighbours.
struct KnnCount {
    double* shares;         // c: the weight of each class
    int32_t held;           // the record the held-out unit is still to come off; -1: none
    int32_t own = -1;       // the class it came off
    bool counted = false;   // a neighbour was counted
    double farthest = 0.0;  // the squared distance of the farthest one counted
};

[[gnu::always_inline]] inline void count_neighbour(KnnCount& count, const NparNeighbour& nb, int32_t self) {
    const double weight = exclude_self(nb, self, &count.held, &count.own);
    if (!(weight > 0.0) || nb.class_index < 0) return;
    if (!count.counted) count.farthest = nb.d2;
    count.counted = true;
    count.shares[nb.class_index] += weight;
}

// The estimate of a pass from its count: the posteriors, and the densities when the pass
// writes them (its count is then in w.densities).
[[gnu::always_inline]] inline int32_t knn_estimate(NparWork& w, KnnCount& count, char pass_code, int32_t* chosen) {
    double sum = 0.0;
    if (count.counted && knn_terms(w, count.shares, pass_code, count.own, &sum) != 0) return 1;
    posteriors(w, w.work, count.counted ? sum : 0.0, chosen);
    if (writes_densities(pass_code)) knn_densities(w, count.farthest);
    return 0;
}

// The slot of the observation's held-out estimate; -1 when there is none to keep or take.
int64_t held_out_slot(const NparHeldOut* held_out, const NparWork& w) {
    if (held_out == nullptr || w.number < 1 || w.number > held_out->count) return -1;
    return w.number - 1;
}

// The cross-validation estimate of the observation from its count, kept for the
// cross-validation pass. It is formed quietly, as on a block's thread: one that would issue a
// message is left to that pass, which forms it again in its turn.
void keep_held_out(NparHeldOut* held_out, const NparWork& w, KnnCount& count) {
    const int64_t at = held_out_slot(held_out, w);
    NparWork quiet = w;
    quiet.posteriors = held_out->posteriors + at * proc_state()->nclasses;
    quiet.in_block = true;
    quiet.deferred = false;
    int32_t chosen = -1;
    const bool formed = knn_estimate(quiet, count, kPassCrossvalidation, &chosen) == 0 && !quiet.deferred;
    held_out->chosen[at] = chosen;
    held_out->tie[at] = quiet.tie;
    held_out->formed[at] = formed ? 1 : 0;
}

// The held-out estimate that the resubstitution pass kept for the observation, into w; false
// when it kept none.
bool take_held_out(const NparHeldOut* held_out, NparWork& w, int32_t* chosen) {
    const int64_t at = held_out_slot(held_out, w);
    if (at < 0 || held_out->formed[at] == 0) return false;
    const int32_t c = proc_state()->nclasses;
    std::memcpy(w.posteriors, held_out->posteriors + at * c, sizeof(double) * static_cast<size_t>(c));
    *chosen = held_out->chosen[at];
    if (*chosen >= 0) w.tie = held_out->tie[at];  // without posteriors the flag was left as it was
    return true;
}

}  // namespace

// The search wants the request's K, one more for an observation that is one of the training
// records in cross-validation (it is no neighbour of itself). A resubstitution pass that keeps
// the held-out estimates searches as cross-validation does and counts for itself only the
// neighbours that a search for K keeps.
int32_t txm_knn_density(NparWork& w, char pass_code, int32_t* chosen) {
    *chosen = -1;
    NparHeldOut* held_out = npar_state()->held_out;
    if (cross_validation(pass_code) && take_held_out(held_out, w, chosen)) return 0;
    const bool keeps = pass_code == kPassResubstitution && held_out_slot(held_out, w) >= 0;
    KnnCount count{w.densities, held_record(w, pass_code)};
    KnnCount cross{w.work2, keeps ? held_record(w, kPassCrossvalidation) : -1};
    KdSearchRequest* request = npar_request(w, nullptr);
    const double wanted = request->wanted_weight;
    if (cross_validation(pass_code) && count.held < 0) request->wanted_weight -= 1.0;
    if (cross.held >= 0) request->wanted_weight += 1.0;
    fill(w.densities, 0.0);
    if (keeps) fill(w.work2, 0.0);
    pooled_query(w);

    NparSearch search;
    const double found = npar_search(search, w, nullptr, 0.0);
    const bool failed = found < 0;
    if (!failed && cross.held >= 0) npar_mark_nearest(search, found, wanted);
    NparNeighbour nb;
    while (!failed && npar_next_neighbour(search, &nb)) {
        if (nb.nearest) count_neighbour(count, nb, w.self);
        if (keeps) count_neighbour(cross, nb, w.self);
    }
    request->wanted_weight = wanted;
    npar_search_end(search);
    if (failed) return 1;
    if (keeps) keep_held_out(held_out, w, cross);
    return knn_estimate(w, count, pass_code, chosen);
}

// ---- the uniform, Epanechnikov, biweight and triweight kernels ----

namespace {

// The kernel's weight of a record at squared distance d2 (kernel index of "UEBT"). A record in
// the search's slack just beyond R weighs 0, never less.
double kernel_weight(int32_t kernel, double d2) {
    double u = 1.0 - d2 / npar_settings().r2;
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
    return proc_settings().pool_code == kPoolYes ? classify_state()->log_norm_const : node->log_norm_const;
}

// Adds the kernel weights of the records of one search to the class sums (w.densities).
void add_kernel_weights(NparWork& w, NparSearch& search, int32_t kernel, int32_t* held, int32_t* own, bool* counted) {
    NparNeighbour nb;
    while (npar_next_neighbour(search, &nb)) {
        const double weight = exclude_self(nb, w.self, held, own);
        if (!(weight > 0.0) || nb.class_index < 0) continue;
        w.densities[nb.class_index] += kernel_weight(kernel, nb.d2) * weight;
        *counted = true;
    }
}

// One search of one store (null: the pooled store) within R; false after the report.
bool kernel_search(NparWork& w, const NparClassStore* store, int32_t kernel, int32_t* held, int32_t* own,
                   bool* counted) {
    NparSearch search;
    const bool ok = npar_search(search, w, store, npar_settings().r) >= 0;
    if (ok) add_kernel_weights(w, search, kernel, held, own, counted);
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

// The densities (w.densities; missing for a class whose only unit was held out) and the
// terms density x prior (w.work), each term divided by the largest, so that a factor
// common to the classes cancels before any number is formed; the sum of the terms (at least
// 1 when a term is positive, else 0). The sums and offsets may be w.densities and
// w.work: each class's entries are read before they are written.
double kernel_terms(NparWork& w, int32_t own, const KernelSums& k) {
    const ClassifyState* cs = classify_state();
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
        w.work[i] = positive ? rt_exp(log_density + std::log(prior) - largest) : 0.0;
        sum += w.work[i];
        w.densities[i] = class_size(node, own) == 0.0 ? rt_host_missing() : density_from_log(log_density);
    }
    return sum;
}

}  // namespace

int32_t txm_kernel_density(NparWork& w, char pass_code, int32_t kernel_index, int32_t* chosen) {
    *chosen = -1;
    fill(w.densities, 0.0);
    int32_t held = held_record(w, pass_code);
    int32_t own = -1;
    bool counted = false;
    if (proc_settings().pool_code == kPoolYes) {
        pooled_query(w);
        if (!kernel_search(w, nullptr, kernel_index, &held, &own, &counted)) return 1;
    } else {
        txm_npar_centre(w.query, w.centred);
        for (const NparClassStore* store = npar_state()->class_stores; store != nullptr; store = store->next) {
            class_query(w, store);
            if (!kernel_search(w, store, kernel_index, &held, &own, &counted)) return 1;
        }
    }
    const double sum = counted ? kernel_terms(w, own, {w.densities, 0.0, nullptr}) : 0.0;
    posteriors(w, w.work, sum, chosen);
    return 0;
}

// ---- the normal kernel ----

namespace {

// What one scan of a store found besides its total weight: the held-out observation's class,
// the kernel exponent of the nearest counted record, to which the sums are relative, and the
// multiplier a scan must reach to leave out less than kLeftOutShare of every class's sum.
struct NormalScan {
    const NparClassStore* store;  // null: the pooled store
    int32_t own = -1;
    double nearest = -kLargestDouble;
    double wanted = 0.0;  // 0: no class of the store was reached, the search is to grow
};

// Clears the relative sums (w.work2) and the weights found (w.densities) of the store's
// classes and, per class, its nearest exponent (w.work).
void clear_sums(NparWork& w, const NparClassStore* store) {
    if (store == nullptr) {
        fill(w.work2, 0.0);
        fill(w.densities, 0.0);
        return;
    }
    w.work2[store->class_index] = 0.0;
    w.densities[store->class_index] = 0.0;
    w.work[store->class_index] = 0.0;
}

// The multiplier a search within m x R needs so that the class's records beyond it, `left` of
// them each below exp(-m^2 / 2) (relative to the nearest record's kernel value, exponent e0),
// weigh at most kLeftOutShare of the class's relative sum found; 0 when the class has records
// left out and none found (the search must grow to reach it), and 1 when what is left out
// underflows the smallest double.
double multiplier_needed(double left, double sum, double e0, double m) {
    if (!(left > 0.0)) return 1.0;
    if (sum > 0.0) return std::sqrt(2.0 * (std::log(left / (kLeftOutShare * sum)) - e0));
    return std::log(left) - m * m / 2 - e0 < kLogSmallestDouble ? 1.0 : 0.0;
}

// Whether the scan within m x R leaves out less than kLeftOutShare of the sum of each class of
// the store (the records not found, times the largest kernel value beyond the search); when it
// does not, scan.wanted gets the multiplier that does, or 0 when a class was not reached.
bool covers(NparWork& w, NormalScan& scan, double m, double e0) {
    scan.wanted = 1.0;
    for (const ClassNode* node = proc_state()->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        if (scan.store != nullptr && scan.store->class_index != i) continue;
        const double needed = multiplier_needed(class_size(node, scan.own) - w.densities[i], w.work2[i], e0, m);
        if (needed == 0.0) {
            scan.wanted = 0.0;
            return false;
        }
        scan.wanted = std::max(scan.wanted, needed);
    }
    return scan.wanted <= m;
}

// One scan within m x R: the total weight N that the search found (0 when it must be wider, < 0
// on failure). A first walk takes the held-out unit off and finds the nearest counted record;
// a second adds every record's kernel value relative to the nearest one's to the relative sums
// (w.work2), and its weight to the weights found (w.densities).
double normal_scan(NparWork& w, NormalScan& scan, char pass_code, double m) {
    const double r2 = npar_settings().r2;
    clear_sums(w, scan.store);
    scan.own = -1;
    NparSearch search;
    double found = npar_search(search, w, scan.store, m * npar_settings().r);
    if (found < 0) {
        npar_search_end(search);
        return -1;
    }
    const int32_t self = w.self;
    int32_t held = held_record(w, pass_code);
    double nearest_d2 = kInfinity;
    int32_t nearest_class = -1;
    NparNeighbour nb;
    while (npar_next_neighbour(search, &nb)) {
        const int32_t was_held = held;
        const double weight = exclude_self(nb, self, &held, &scan.own);
        if (was_held != held) {
            npar_take_unit(search);
            if (weight <= 0.5 && found < 1.5) found = 0.0;  // only itself was found
        }
        if (!(weight > 0.0) || nb.class_index < 0 || !(nb.d2 < nearest_d2)) continue;
        nearest_d2 = nb.d2;
        nearest_class = nb.class_index;
    }
    scan.wanted = 0.0;
    if (nearest_class >= 0) {
        const double e0 = -nearest_d2 / (2 * r2);
        if (scan.store != nullptr) w.work[nearest_class] = e0;
        scan.nearest = e0;
        npar_walk_again(search);
        while (npar_next_neighbour(search, &nb)) {
            if (!(nb.weight > 0.0) || nb.class_index < 0) continue;
            w.work2[nb.class_index] += rt_exp(-nb.d2 / (2 * r2) - e0) * nb.weight;
            w.densities[nb.class_index] += nb.weight;
        }
        if (!covers(w, scan, m, e0)) found = 0.0;
    }
    npar_search_end(search);
    return found;
}

// The first multiplier of a store's search: the one that leaves out less than kLeftOutShare of
// a class's sum when its nearest record is the query's nearest and lies near it.
double first_multiplier(const NparClassStore* store) {
    const double total = store == nullptr ? proc_state()->freq_used : store->freq_sum;
    return std::max(kFirstMultiplier, std::sqrt(2.0 * std::log(std::max(total, 1.0) / kLeftOutShare)));
}

// The widening loop: scans within m x R until the scan leaves out less than kLeftOutShare of
// every class's sum. Where the scan says what multiplier does, m jumps to it; where a class was
// not reached m grows by the pass's growth factor (raised tenfold at every fifth widening, for
// the rest of the pass). 1 when the scan was wide enough, 0 when the search was given up, -1 on
// failure (or a deferral on a block's thread, where the growth is the pass's and is not raised).
int32_t widen(NparWork& w, NormalScan& scan, char pass_code, double m) {
    for (int32_t round = 1;; ++round) {
        const double found = std::trunc(normal_scan(w, scan, pass_code, m));
        if (found < 0) return -1;
        if (found > 0) return 1;
        if (scan.wanted > m) {
            m = scan.wanted * kJumpMargin;
            continue;
        }
        if (round % kGrowthRaisedEvery == 0 && w.growth < kLargestGrowth) {
            if (w.in_block) {
                w.deferred = true;
                return -1;
            }
            w.growth *= 10;
        }
        if (m > kLargestMultiplier) return 0;
        m *= w.growth;
        w.used_growth = true;
    }
}

// The records of the store (null: pooled) as the exact sums read them.
NormalRecords normal_records(const NparClassStore* store) {
    const NparState* np = npar_state();
    if (store == nullptr) return txm_normal_records(np->pooled_tree, np->record_ptrs, np->search.weight_column,
                                                    np->record_classes, -1);
    return txm_normal_records(store->tree, store->record_ptrs, store->search.weight_column, nullptr,
                              store->class_index);
}

// The exact sums of the store's classes over all its records (w.query in its metric) into
// w.work2, and for a class store its nearest exponent into w.work; the scan's own and nearest.
void sum_every_record(NparWork& w, NormalScan& scan, const NormalRecords& records, char pass_code) {
    clear_sums(w, scan.store);
    const NormalSum sum = txm_normal_sums(records, {w.query, npar_settings().r2, held_record(w, pass_code), w.self},
                                          w.work2);
    scan.own = sum.own;
    if (!sum.counted) return;
    scan.nearest = sum.nearest;
    if (scan.store != nullptr) w.work[scan.store->class_index] = sum.nearest;
}

// The store's sums: over every record where the store allows it, else by the widening searches.
// 0, or -1 on failure (or a deferral).
int32_t normal_store_sums(NparWork& w, NormalScan& scan, char pass_code) {
    const NormalRecords records = normal_records(scan.store);
    if (txm_normal_sums_possible(records)) {
        sum_every_record(w, scan, records, pass_code);
        return 0;
    }
    return widen(w, scan, pass_code, first_multiplier(scan.store)) < 0 ? -1 : 0;
}

}  // namespace

int32_t txm_kernel_normal_pooled(NparWork& w, char pass_code, int32_t* chosen) {
    *chosen = -1;
    pooled_query(w);
    NormalScan scan{nullptr};
    if (normal_store_sums(w, scan, pass_code) < 0) return 1;
    posteriors(w, w.work, kernel_terms(w, scan.own, {w.work2, scan.nearest, nullptr}), chosen);
    return 0;
}

int32_t txm_kernel_normal_by_class(NparWork& w, char pass_code, int32_t* chosen) {
    *chosen = -1;
    fill(w.work2, 0.0);
    fill(w.work, 0.0);
    txm_npar_centre(w.query, w.centred);
    int32_t own = -1;
    for (const NparClassStore* store = npar_state()->class_stores; store != nullptr; store = store->next) {
        class_query(w, store);
        NormalScan scan{store};
        if (normal_store_sums(w, scan, pass_code) < 0) return 1;
        if (scan.own >= 0) own = scan.own;
    }
    // Each class's relative sum stands for exp(its nearest exponent, in w.work) x the sum.
    posteriors(w, w.work, kernel_terms(w, own, {w.work2, 0.0, w.work}), chosen);
    return 0;
}

// ---- the held-out estimates of the resubstitution pass ----

namespace {

void drop_held_out() {
    NparState* np = npar_state();
    if (np->held_out == nullptr) return;
    host_pool_delete(np->held_out->pool);
    np->held_out = nullptr;
}

// Room for the held-out estimates of the observations the group's data pass read, quietly and
// within the share of memory a block of observations may take; null without it.
NparHeldOut* make_held_out() {
    const ProcState* ps = proc_state();
    const int64_t n = ps->nobs_read;
    const int64_t c = ps->nclasses;
    const int64_t bytes[] = {static_cast<int64_t>(sizeof(NparHeldOut)), size_product(8, n, c), 4 * n, n, n};
    int64_t total = 0;
    for (const int64_t b : bytes) total = size_sum(total, b);
    if (n < 1 || total > host_xmpools() / kBlockShareOfMemory) return nullptr;
    HostPool* pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateWork | XM_NOSIG);
    if (pool == nullptr) return nullptr;
    void* blocks[std::size(bytes)];
    for (size_t i = 0; i < std::size(bytes); ++i) {
        blocks[i] = pool->ops->xmalloc(pool, static_cast<size_t>(bytes[i]), kXmBlock | XM_NOSIG);
        if (blocks[i] != nullptr) continue;
        host_pool_delete(pool);
        return nullptr;
    }
    auto* held_out = static_cast<NparHeldOut*>(blocks[0]);
    *held_out = NparHeldOut{pool,
                            static_cast<int32_t>(n),
                            static_cast<double*>(blocks[1]),
                            static_cast<int32_t*>(blocks[2]),
                            static_cast<uint8_t*>(blocks[3]),
                            static_cast<uint8_t*>(blocks[4])};
    return held_out;
}

}  // namespace

void txm_knn_pass_begin(char pass_code, bool formed) {
    if (cross_validation(pass_code)) return;
    drop_held_out();
    const ProcState& settings = proc_settings();
    if (pass_code == kPassResubstitution && formed && settings.opt_knn && settings.opt_crossvalidate)
        npar_state()->held_out = make_held_out();
}

void txm_knn_pass_end(char pass_code) {
    if (cross_validation(pass_code)) drop_held_out();
}
