// The per-observation classification pass (see classify/classify_obs.h): the flow of each
// observation from its bound values to its decision and counts, one at a time or in blocks read
// ahead. What its output rows hold and how they are laid out is classify/obs_rows.h; what a
// line of the posterior listing shows, classify/obs_listing.h. Per observation it allocates
// nothing except the first entry of each new test-class value; consecutive test observations
// with the same class value skip the ordered-set lookup.
//
// METHOD=NORMAL reads ahead in blocks of a BY group where no listing line needs the input's
// current observation: each block is scored on all threads (THREADS), each observation's first
// output row laid out as it is decided, while the block before is counted one by one in its
// order (each deferred one scored in its turn) and thread 0 hands that block's rows to the host
// in one call (host_write_rows: each row copies its own record); the threads through with
// their scores meanwhile go on with those of the block read next. The nonparametric methods score
// a block on all threads, then count its observations and write their rows one by one, each
// after the host holds its record again (host_obs_hold).
//
// Before the loop a power-of-ten shift s guards the densities against overflow: when the
// largest log normalising constant, with the calibration weight and the class count, could
// exceed the largest double, every density is taken divided by 10^f (s = f ln 10), and the
// written densities say so in a note. The nonparametric estimators read the constants less s
// for the pass (logarithms, so that no factor underflows); they are set back on every way out.
#include "classify/classify_obs.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>

#include <omp.h>

#include "classify/listing.h"
#include "classify/normal_density.h"
#include "classify/obs_listing.h"
#include "classify/obs_rows.h"
#include "classify/npar_search.h"
#include "classify/pass_pool.h"
#include "classify/passes.h"
#include "host/bridges.h"
#include "host/dataio.h"
#include "host/objcall.h"
#include "host/parallel.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "host/sizes.h"
#include "matrix/zma.h"
#include "matrix/zma_control.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/obs_block.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr double kMinGuardWeight = 148.41316;
constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10E = 0.4342944819032518;  // log10(2.718281828459045)

constexpr int32_t kMsgDensityShift = 329;  // (data set option, power of ten)

constexpr char kKernelLetters[] = "UEBT";


// The method letter of the pass's estimator.
char method_letter() {
    const ProcState& settings = proc_settings();
    const NparState& npar = npar_settings();
    if (classify_settings().method == Method::normal) return 'P';
    if (settings.opt_knn) return 'K';
    if (npar.kernel == 'N') return settings.pool_code == kPoolYes ? 'N' : 'W';
    return npar.kernel;
}

// The nonparametric estimate of method letter `letter` in w.
int32_t npar_estimate(NparWork& w, char letter, char pass_code, int32_t* chosen) {
    switch (letter) {
        case 'K':
            return txm_knn_density(w, pass_code, chosen);
        case 'N':
            return txm_kernel_normal_pooled(w, pass_code, chosen);
        case 'W':
            return txm_kernel_normal_by_class(w, pass_code, chosen);
        default:
            return txm_kernel_density(w, pass_code, rt_find_char(kKernelLetters, 4, letter), chosen);
    }
}

// The nonparametric estimate, in its turn, of the observation in ProcState::obs_values, of class
// `self` (-1: none of the group) and frequency x weight `weight`: in the pass's own vectors,
// requests and cursors.
int32_t npar_in_turn(char letter, char pass_code, int32_t self, double weight, int32_t* chosen) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    NparWork w{ps->obs_values,
               ps->work_vec1,
               txm_metric_scratch(),
               cs->class_densities,
               cs->class_posteriors,
               cs->class_work,
               cs->class_work2,
               self,
               weight,
               cs->tie_flag,
               nullptr,
               nullptr,
               nullptr,
               cs->radius_growth,
               false,
               false,
               false,
               false,
               classify_pass()->obs_counter};
    const int32_t result = npar_estimate(w, letter, pass_code, chosen);
    cs->tie_flag = w.tie;
    cs->radius_growth = w.growth;
    return result;
}

int32_t estimate(char letter, char pass_code, ClassNode* actual, double shift, int32_t* chosen) {
    const ProcState* ps = proc_state();
    if (letter == 'P') return txm_density_normal(pass_code, actual, shift, chosen);
    return npar_in_turn(letter, pass_code, npar_class_of(ps->class_fmt_buf), ps->weight_value, chosen);
}

// ---- the overflow guard ----

double largest_log_constant() {
    const ProcState* ps = proc_state();
    if (ps->pooled) return classify_state()->log_norm_const;
    double largest = 0.0;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (node->log_norm_const > largest) largest = node->log_norm_const;
    }
    return largest;
}

bool writes_densities(char pass_code) {
    return pass_code != kPassCrossvalidation && classify_pass()->out2_layout != nullptr;
}

// The shift s of the densities (0 unless they could overflow); the note when they are written.
double density_shift(char pass_code) {
    const ProcState* ps = proc_state();
    double b = ps->weight_used;
    if (!(b > kMinGuardWeight)) b = kMinGuardWeight;
    const double a = rt_safe_log(b * ps->nclasses) + largest_log_constant() - kLogMaxDouble;
    if (!(a > 0.0)) return 0.0;
    const int32_t e = static_cast<int32_t>(a / kLn10 + 3.5);
    const int32_t f = 3 * (e / 3);
    if (writes_densities(pass_code)) {
        host_msg_issue(kTxmCatalogue, kMsgDensityShift, pass_code == kPassTest ? "TESTOUTD=" : "OUTD=", f);
    }
    return f / kLog10E;
}

// Applies fn to every log normalising constant the nonparametric estimators read.
template <typename Fn>
void for_each_log_constant(Fn fn) {
    ProcState* ps = proc_state();
    if (ps->pooled) {
        fn(classify_state()->log_norm_const);
        return;
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) fn(node->log_norm_const);
}

// ---- one observation ----

// The state of the loop that outlives one observation.
struct Loop {
    HostDataSet* data_set;
    char pass_code;
    char letter;
    double shift;
    double* saved_values;     // p doubles: the analysis values around the estimator call
    TestClassEntry* current;  // the test-class entry of the previous observation
    TestClassEntry* spare;    // an entry ready for the next new test-class value
    const double** factors;   // METRIC=FULL in blocks: the metric factors' elements by class
                              // index ([0] pooled), bolted for the pass; else null
};

// What the start of an observation gives before the pass counts it, from its bound values
// alone: for a block, worked out on the threads (each observation alone) and counted in order
// after.
struct Start {
    double keep;      // F before the weight test (F_keep)
    double freq;      // F, made sound
    double weight;    // F x W
    bool missing;     // an analysis value is missing
    ClassNode* node;  // passes 'R' and 'X': its class node, or null
};

ClassNode* actual_class(const char* value);

// The start of an observation with WEIGHT value `w`, FREQ (TESTFREQ) value `f` (each read
// only when the pass has the variable), analysis values x and formatted class value `value`.
Start observation_start(char pass_code, double w, double f, const double* x, const char* value) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool test = pass_code == kPassTest;
    double W = 1.0;
    if (!test && ps->weight_num != 0) W = w > 0.0 ? w : 0.0;  // missing: 0
    const bool has_freq = test ? classify_settings().testfreq_num != 0 : settings.freq_num != 0;
    double F = 1.0;
    if (has_freq) {
        if (!(f >= 1.0)) {
            F = 0.0;
        } else {
            F = f >= kFreqIntegerLimit ? f : std::trunc(f);
        }
    }
    Start start{F, W == 0.0 ? 0.0 : F, 0.0, rt_has_missing(x, settings.nvar) != 0, nullptr};
    start.weight = start.freq * W;
    if (!start.missing && !test) start.node = actual_class(value);
    return start;
}

// The first class node whose formatted value is `value`, or null.
ClassNode* actual_class(const char* value) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (txm_same_class_value(class_node_key(node), value, static_cast<size_t>(settings.class_fmt_width))) {
            return node;
        }
    }
    return nullptr;
}

bool test_class_missing() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (settings.class_type == kVarNumeric) return std::isnan(ps->class_num_value);
    return rt_all_equal_char(' ', ps->class_raw_buf, settings.class_len) != 0;
}

// The test-class entry of the observation's formatted class value; null after reporting a
// shortage.
TestClassEntry* test_class_entry(Loop& loop) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyPass* pass = classify_pass();
    const int32_t w = settings.class_fmt_width;
    if (loop.current != nullptr &&
        std::memcmp(test_entry_key(loop.current), ps->class_fmt_buf, static_cast<size_t>(w)) == 0) {
        return loop.current;
    }
    if (loop.spare == nullptr) {
        auto* entry = static_cast<TestClassEntry*>(txm_pass_alloc(pass->pool, pass->test_entry_size));
        if (entry == nullptr) {
            host_mem_shortage(pass->test_entry_size);
            return nullptr;
        }
        const int64_t vector_bytes = 8 * (static_cast<int64_t>(ps->nclasses) + 1);
        entry->counts = static_cast<double*>(txm_pass_alloc(pass->pool, vector_bytes));
        entry->post_sums = static_cast<double*>(txm_pass_alloc(pass->pool, vector_bytes));
        if (entry->counts == nullptr || entry->post_sums == nullptr) {
            host_mem_shortage(2 * vector_bytes + w);
            return nullptr;
        }
        loop.spare = entry;
    }
    std::memcpy(test_entry_key(loop.spare), ps->class_fmt_buf, static_cast<size_t>(w));
    auto* found =
        static_cast<TestClassEntry*>(host_set_insert(&pass->test_class_set, loop.spare, w, kTestEntryKeyOffset));
    if (found == loop.spare) loop.spare = nullptr;
    loop.current = found;
    return found;
}

// The observation's frequency, and frequency x posterior, in the summary matrices.
void count(char pass_code, const Actual& actual, int32_t k, double freq, const double* posteriors) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int32_t c = ps->nclasses;
    const double post = k < c ? freq * posteriors[k] : 0.0;
    if (settings.opt_posterr && k < c) {
        cs->post_by_into[k] += post;
        cs->pass_freq_total += freq;
    }
    if (pass_code != kPassTest || !classify.test_classes_known) {
        const int64_t at = static_cast<int64_t>(pass_code != kPassTest ? actual.index : 0) * (c + 2) + k;
        cs->sum_counts[at] += freq;
        if (settings.opt_posterr && k < c) cs->sum_post[at] += post;
    } else if (actual.test_missing) {
        classify_pass()->miss_row_counts[k] += freq;
        if (k < c) {
            cs->miss_post[k] += post;
            cs->miss_counts[k] += freq;
        }
    } else {
        actual.entry->counts[k] += freq;
        if (settings.opt_posterr && k < c) actual.entry->post_sums[k] += post;
    }
}

// Adds the start of an observation just read (its frequency F, whether an analysis value is
// missing) to the pass totals in its turn; false for one with a missing value (not scored),
// which only adds to the frequencies read.
bool add_start(double freq, bool missing) {
    ProcState* ps = proc_state();
    ps->pass_freq_read += freq;
    if (missing) return false;
    ps->pass_freq_used += freq;
    if (freq != 0.0) ps->pass_nobs_used += 1;
    return true;
}

// What the pass knows about a scored observation's actual class from its start alone (its
// class node, or null).
Actual actual_of(char pass_code, ClassNode* node) {
    if (pass_code == kPassTest) return Actual{nullptr, 0, false, nullptr};
    const int32_t index = node != nullptr ? node->class_index : classify_state()->sum_nrows;
    return Actual{node, index, false, nullptr};
}

// Whether a scored observation's class value is none of the group's: it has a summary row
// of its own.
bool unknown_class(char pass_code, const ClassNode* node) { return pass_code != kPassTest && node == nullptr; }

// Counts the start of an observation just read: its frequency and F x W go into freq_value and
// weight_value, F_keep into *freq, the pass totals grow, and *actual gets its actual class.
// False for one with a missing analysis value, whose rows the caller writes (txm_write_rows(-1))
// in its turn.
bool count_start(const Loop& loop, const Start& start, double* freq, Actual* actual) {
    ProcState* ps = proc_state();
    ps->freq_value = start.freq;
    ps->weight_value = start.weight;
    *freq = start.keep;
    if (!add_start(start.freq, start.missing)) return false;
    *actual = actual_of(loop.pass_code, start.node);
    if (unknown_class(loop.pass_code, start.node)) classify_state()->unknown_row_seen = 1;
    return true;
}

// The start of the observation in the bound buffers, counted.
bool begin_observation(const Loop& loop, double* freq, Actual* actual) {
    const ProcState* ps = proc_state();
    const Start start =
        observation_start(loop.pass_code, ps->weight_value, ps->freq_value, ps->obs_values, ps->class_fmt_buf);
    return count_start(loop, start, freq, actual);
}

// The decision on a scored observation: the chosen index k (c for Other) and its kind.
struct Decision {
    int32_t k;
    char kind;
};

// The decision from the estimator's chosen class (-1: no class has a usable density), the
// posteriors and the tie flag. Reads only the pass's fixed settings.
Decision decide(int32_t chosen, const double* posteriors, uint8_t tie) {
    const int32_t c = proc_state()->nclasses;
    if (chosen < 0 || !(posteriors[chosen] > classify_settings().threshold)) return Decision{c, kIntoOther};
    if (tie) return Decision{c, kIntoTie};
    return Decision{chosen, kIntoClass};
}

// Counts a decided observation in its turn: the pass's flags and notes, its listing texts when
// the listing mode asks for them, and its frequency in the summary matrices. Whether it is
// misclassified.
bool count_decision(const Loop& loop, const Actual& actual, int32_t chosen, const Decision& d, double freq,
                    const double* posteriors) {
    ClassifyState* cs = classify_state();
    ClassifyPass* pass = classify_pass();
    if (chosen < 0) pass->unclassifiable_seen = 1;
    const bool misclassified = pass->list_mode > 0 && txm_listing_texts(loop.pass_code, actual, d.k, d.kind);
    count(loop.pass_code, actual, d.k, freq, posteriors);
    if (d.kind == kIntoOther) cs->note_other = 1;
    if (d.kind == kIntoTie) cs->note_tie = 1;
    if (misclassified) cs->note_misclassified = 1;
    return misclassified;
}

// The end of a scored observation (chosen index k, class_posteriors, tie_flag): the decision,
// the counts, its rows and listing line; 0, or the result that ends the pass.
int32_t end_observation(Loop& loop, Actual& actual, int32_t k, double freq) {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const bool test = loop.pass_code == kPassTest;
    if (test && classify.test_classes_known) {
        if (test_class_missing()) {
            cs->unknown_row_seen = 1;
            actual.test_missing = true;
        } else if ((actual.entry = test_class_entry(loop)) == nullptr) {
            txm_raise_rc(kRcOutOfMemory);
            return 1;
        }
    }

    const Decision d = decide(k, cs->class_posteriors, cs->tie_flag);
    const bool misclassified = count_decision(loop, actual, k, d, freq, cs->class_posteriors);
    txm_write_rows(d.k);
    if (!settings.opt_noprint) txm_list_observation(loop.data_set, loop.pass_code, actual, d.k, test && misclassified);
    return 0;
}

// Classifies the observation just read; 0, or the result that ends the pass.
int32_t classify_one(Loop& loop) {
    ProcState* ps = proc_state();
    double freq = 0.0;
    Actual actual{};
    if (!begin_observation(loop, &freq, &actual)) {
        txm_write_rows(-1);
        return 0;
    }
    std::memcpy(loop.saved_values, ps->obs_values, static_cast<size_t>(ps->vec_bytes));
    int32_t k = -1;
    const int32_t result = estimate(loop.letter, loop.pass_code, actual.node, loop.shift, &k);
    std::memcpy(ps->obs_values, loop.saved_values, static_cast<size_t>(ps->vec_bytes));
    ps->freq_value = freq;
    if (result != 0) return result;
    return end_observation(loop, actual, k, freq);
}

int32_t read_observations(Loop& loop) {
    ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    while (ds_read_next(loop.data_set) != nullptr) {
        pass->obs_counter += 1;
        ps->pass_nobs_read += 1;
        ds_bind_fetch(pass->reader);
        const int32_t result = classify_one(loop);
        if (result != 0) return result;
    }
    return 0;
}

// ---- blocks of observations scored on all threads (METHOD=NORMAL) ----

// Block::flags of a nonparametric estimate: it read the normal kernel's radius growth; its
// searches ran short of spare nodes, so it is to be formed again with more.
constexpr uint8_t kUsedGrowth = 1;
constexpr uint8_t kRetry = 2;

// Observations read ahead: about 8 MB of analysis values, so that the threads wait for the
// serial part of few blocks, between 4096 and 131072 observations.
constexpr int64_t kBlockBytes = 8 << 20;
constexpr int64_t kMinBlock = 4096;
constexpr int64_t kMaxBlock = 131072;
// Observations of a block below which their starts are worked out on one thread.
constexpr int32_t kParallelStarts = 8192;

// A block of observations read ahead, with what their ends need: the scored ones in `normal`,
// and every one read (with a missing analysis value too) in `obs`, in their order.
struct Block {
    NormalBlock normal;
    int32_t size;       // observations it holds
    int32_t read;       // observations read into it, scored or not (once settled)
    bool settled;       // the observations fetched into it are settled (settle_block)
    int32_t scored_to;  // read observations scored from the first, or left to their turn
    int32_t* scored;    // read x the index in `normal`, or -1 for one with a missing value
    // The scored ones' starts by their index in `normal` (once settled: until then, every read
    // one's in its read place):
    double* values;     // size x p: the analysis values (obs's, closed up)
    double* freq;       // frequencies
    double* weight;     // frequency x weight
    double* keep_freq;  // F_keep
    ClassNode** nodes;  // actual class nodes
    Actual* actual;
    int32_t* number;    // observation numbers within the pass
    double last_freq;   // the frequency and F x W of the last one read (leave_starts)
    double last_weight;
    int32_t threads;
    double* work;       // threads x work_stride: a thread's txm_normal_block_work()
    int64_t work_stride;  // doubles from one thread's work to the next: whole cache lines
    ObsBlock obs;       // the observations read, with their records for their output rows
    // Nonparametric estimates (null for METHOD=NORMAL):
    int32_t* self;          // classes of the scored observations (-1: none of the group)
    double* densities;      // size x c densities
    uint8_t* flags;         // kUsedGrowth, kRetry
    int64_t* order;         // the scored ones in the order the threads take them: first leaf
                            // x 2^32 + index (classify/kd_search.h)
    NparWork* works;        // threads x a thread's work
    double growth;          // the radius growth the block was scored with
    int32_t spare_nodes;    // spare neighbour nodes each thread's request is given
    // The first output rows laid out ahead (METHOD=NORMAL with OUT=, OUTCROSS= or TESTOUT=;
    // no runs in `row` otherwise): each read observation's copies of the buffers the layout
    // binds, run by run of the row's description.
    RowDescription row;
    uint8_t* row_copies[kRowParts];  // size x row_strides[i]
    int64_t row_strides[kRowParts];  // bytes of run i's values, in whole doubles
    double* canon_work;      // threads x canon_stride: a thread's p for the canonical scores
    int64_t canon_stride;    // whole cache lines
    int32_t nrow_regions;
    HostBindRegion row_regions[kRowParts];  // the bound buffers and the copies above, for the host
};

bool npar_blocks_possible();

// Whether the pass may read ahead: blocks are scored only where no listing line needs the
// input's current observation (its ID) and test classes need no entry of their own; output
// rows copy the record the host holds again for each.
bool blocks_possible(const Loop& loop) {
    const ProcState& settings = proc_settings();
    if (!(loop.letter == 'P' ? txm_normal_blocks_possible() : npar_blocks_possible())) return false;
    if (classify_pass()->list_mode != 0 && !settings.opt_noprint) return false;
    return loop.pass_code != kPassTest || !classify_settings().test_classes_known;
}

// A block of the pass pool; quietly (null when memory is short) or as txm_pass_alloc.
void* block_alloc(int64_t bytes, bool quiet) {
    HostPool* pool = classify_pass()->pool;
    if (!quiet) return txm_pass_alloc(pool, bytes);
    return pool == nullptr ? nullptr : pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock | XM_NOSIG);
}

// Observations of a block: kBlockBytes of analysis values, within [kMinBlock, kMaxBlock].
int64_t block_observations() { return std::clamp(kBlockBytes / proc_state()->vec_bytes, kMinBlock, kMaxBlock); }

// Observations a block of the pass needs at most, of `largest`: no more than the group's
// data pass read where the pass reads those again (every block is zero-filled, and a group of
// a few observations would clear a whole block); the test data's are not counted.
int64_t group_bound(const Loop& loop, int64_t largest) {
    return loop.pass_code == kPassTest ? largest : std::min<int64_t>(largest, proc_state()->nobs_read);
}

// Rows a thread takes at a time.
constexpr int32_t kRowChunk = 256;

// The block's arrays from the pass pool, for at most `largest` observations; false after
// reporting a shortage, or quietly. METHOD=NORMAL's scores take their products a chunk of rows
// at a time where the pass allows it.
bool allocate_block(const Loop& loop, Block& b, int64_t largest, bool quiet) {
    const ProcState* ps = proc_state();
    const int64_t wanted = std::max<int64_t>(1, std::min(largest, block_observations()));
    if (!txm_obs_block_init(b.obs, classify_pass()->pool, static_cast<int32_t>(wanted), classify_pass()->reader, 0))
        return false;
    b.size = b.obs.capacity;
    const int64_t n = b.size;
    const int64_t c = ps->nclasses;
    b.threads = txm_threads();
    const bool dots = loop.letter == 'P' && txm_normal_block_scores_possible();
    b.work_stride = txm_line_doubles(txm_normal_block_work(dots ? kRowChunk : 0));
    const int64_t bytes[] = {8 * n, 8 * n, 8 * n, 8 * n, n * static_cast<int64_t>(sizeof(Actual)),
                             4 * n, size_product(8, n, c), 4 * n, n, size_product(8, b.threads, b.work_stride), 4 * n,
                             dots ? size_product(8, n, c) : 0};
    // The arrays side by side in one block, each from a cache line of its own: one mapping of
    // about their total size (alone, an array of a few hundred kilobytes takes a whole huge page).
    int64_t total = kCacheLine;
    for (const int64_t size : bytes) total = size_sum(total, txm_line_bytes(size));
    void* const block = block_alloc(total, quiet);
    if (block == nullptr) {
        if (quiet) return false;
        host_mem_shortage(total);
        txm_raise_rc(kRcOutOfMemory);
        return false;
    }
    void* blocks[std::size(bytes)];
    auto* at = txm_line_start<uint8_t>(block);
    for (size_t i = 0; i < std::size(bytes); ++i) {
        blocks[i] = at;
        at += txm_line_bytes(bytes[i]);
    }
    b.values = b.obs.values;
    b.freq = static_cast<double*>(blocks[0]);
    b.weight = static_cast<double*>(blocks[1]);
    b.keep_freq = static_cast<double*>(blocks[2]);
    b.nodes = static_cast<ClassNode**>(blocks[3]);
    b.actual = static_cast<Actual*>(blocks[4]);
    b.number = static_cast<int32_t*>(blocks[5]);
    b.work = static_cast<double*>(blocks[9]);
    b.scored = static_cast<int32_t*>(blocks[10]);
    b.normal = NormalBlock{0,         b.values,
                           b.freq,    b.weight,
                           b.nodes,   static_cast<double*>(blocks[6]),
                           static_cast<int32_t*>(blocks[7]), static_cast<uint8_t*>(blocks[8]),
                           dots ? static_cast<double*>(blocks[11]) : nullptr};
    return true;
}

// Fetches up to b.size observations of the group into the block, to be settled
// (settle_block) before anything else reads them; false at the group's end.
bool fetch_block(Block& b) {
    txm_obs_block_read(b.obs, classify_pass()->reader);
    b.settled = false;
    b.scored_to = 0;
    return b.obs.count == b.size;
}

// The frequency and F x W the block's starts leave, as the observations one by one would.
void leave_starts(const Block& b) {
    ProcState* ps = proc_state();
    if (b.obs.count == 0) return;
    ps->freq_value = b.last_freq;
    ps->weight_value = b.last_weight;
}

// Works out the starts of read observations [first, end) of the block, whose first one has
// number `first_number` within the pass: each in its read place, as if no observation before
// it had a missing analysis value (end_settling closes them up when one has). Each observation
// alone: the threads work out parts of a block side by side.
void work_out_starts(const Loop& loop, Block& b, int32_t first, int32_t end, int32_t first_number) {
    const int64_t p = proc_settings().nvar;
    const ObsBlock& obs = b.obs;
    for (int32_t r = first; r < end; ++r) {
        const double w = obs.weight != nullptr ? obs.weight[r] : 0.0;
        const double f = obs.freq != nullptr ? obs.freq[r] : 0.0;
        const char* value = obs.class_fmt != nullptr ? obs.class_fmt + r * obs.class_fmt_stride : nullptr;
        const Start start = observation_start(loop.pass_code, w, f, obs.values + r * p, value);
        b.keep_freq[r] = start.keep;
        b.freq[r] = start.freq;
        b.weight[r] = start.weight;
        b.nodes[r] = start.node;
        b.scored[r] = start.missing ? -1 : r;
        if (start.missing) continue;
        b.actual[r] = actual_of(loop.pass_code, start.node);
        b.number[r] = first_number + r;
        if (b.self != nullptr) b.self[r] = npar_class_of(value != nullptr ? value : proc_state()->class_fmt_buf);
    }
}

// Moves the start of the scored observation read as r to index i (< r) of `normal`.
void move_start(Block& b, int32_t r, int32_t i) {
    b.keep_freq[i] = b.keep_freq[r];
    b.freq[i] = b.freq[r];
    b.weight[i] = b.weight[r];
    b.nodes[i] = b.nodes[r];
    b.actual[i] = b.actual[r];
    b.number[i] = b.number[r];
    if (b.self != nullptr) b.self[i] = b.self[r];
    b.scored[r] = i;
}

// Closes up the analysis values of the scored observations of the block, in their order: the
// values of those after one with a missing value move down.
void close_up_values(Block& b) {
    const ProcState* ps = proc_state();
    const int64_t p = proc_settings().nvar;
    for (int64_t r = 0; r < b.obs.count; ++r) {
        const int32_t i = b.scored[r];
        if (i >= 0 && i != r) std::memcpy(b.values + i * p, b.obs.values + r * p, static_cast<size_t>(ps->vec_bytes));
    }
}

// Ends the settling of the block, its starts worked out in their read places: the pass totals
// in the observations' order, as one by one; the scored ones closed up to their indices in
// `normal`, with their analysis values, where one before has a missing value; what the pass
// keeps of the last one; the block's and the pass's counts of observations.
void end_settling(const Loop& loop, Block& b) {
    const int32_t n = b.obs.count;
    if (n > 0) {
        b.last_freq = b.freq[n - 1];
        b.last_weight = b.weight[n - 1];
    }
    bool unknown = false;
    int32_t scored = 0;
    for (int32_t r = 0; r < n; ++r) {
        if (!add_start(b.freq[r], b.scored[r] < 0)) continue;
        unknown = unknown || unknown_class(loop.pass_code, b.nodes[r]);
        if (scored != r) move_start(b, r, scored);
        scored += 1;
    }
    if (unknown) classify_state()->unknown_row_seen = 1;
    leave_starts(b);
    if (scored != n) close_up_values(b);
    b.normal.count = scored;
    b.read = n;
    classify_pass()->obs_counter += n;
    proc_state()->pass_nobs_read += n;
    b.settled = true;
}

// Settles the observations fetched into the block: each thread works out the starts of a
// share of them, then one thread ends the settling. Called by every thread of the team (or
// outside a parallel region).
void settle_block(const Loop& loop, Block& b) {
    const int32_t threads = omp_get_num_threads();
    const int32_t t = omp_get_thread_num();
    assert(threads <= b.threads);
    const int32_t first = static_cast<int32_t>(int64_t{b.obs.count} * t / threads);
    const int32_t end = static_cast<int32_t>(int64_t{b.obs.count} * (t + 1) / threads);
    // Read before the barrier: the settling ends by counting the block into obs_counter.
    work_out_starts(loop, b, first, end, classify_pass()->obs_counter + 1);
#pragma omp barrier
#pragma omp single
    end_settling(loop, b);
}

// The settling of a block by whichever threads of a team come to it (settle_chunks), beside
// other work: the starts are worked out kRowChunk at a time, and the thread that ends the last
// chunk ends the settling.
struct Settling {
    std::atomic<int32_t> next{0};   // chunks taken
    std::atomic<int32_t> ended{0};  // chunks ended
    std::atomic<bool> settled{false};
    int32_t chunks = 0;
    int32_t first_number = 0;  // the block's first observation's number within the pass
};

// Takes chunks of the block's starts until none is left (see Settling); the thread that ends
// the last one ends the settling.
void settle_chunks(const Loop& loop, Block& b, Settling& settling) {
    for (int32_t k; (k = settling.next.fetch_add(1, std::memory_order_relaxed)) < settling.chunks;) {
        const int32_t first = k * kRowChunk;
        work_out_starts(loop, b, first, std::min(first + kRowChunk, b.obs.count), settling.first_number);
        if (settling.ended.fetch_add(1, std::memory_order_acq_rel) + 1 < settling.chunks) continue;
        end_settling(loop, b);
        settling.settled.store(true, std::memory_order_release);
    }
}

// Reads up to b.size observations of the group into the block and settles them, on the
// threads when they are many; false at the group's end.
bool read_block(const Loop& loop, Block& b) {
    const bool more = fetch_block(b);
#pragma omp parallel num_threads(b.threads) if (b.obs.count >= kParallelStarts)
    settle_block(loop, b);
    return more;
}

// Observation i of a block scored in its turn, with its analysis values in ProcState::
// obs_values (one the block left alone), in ClassifyState's vectors, with its own number for
// the note that may name it; 0, or the result that ends the pass.
int32_t score_in_turn(Loop& loop, const Block& b, int32_t i, int32_t* k) {
    ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    ps->freq_value = b.freq[i];
    ps->weight_value = b.weight[i];
    const int32_t counter = pass->obs_counter;
    pass->obs_counter = b.number[i];
    *k = -1;
    const int32_t result = b.works == nullptr ? txm_density_normal(loop.pass_code, b.nodes[i], loop.shift, k)
                                              : npar_in_turn(loop.letter, loop.pass_code, b.self[i], b.weight[i], k);
    pass->obs_counter = counter;
    ps->freq_value = b.keep_freq[i];
    return result;
}

// The end of observation i of a block of nonparametric estimates, in its turn; one the block
// left alone is estimated here.
int32_t end_block_observation(Loop& loop, Block& b, int32_t i) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int64_t c = ps->nclasses;
    int32_t k = b.normal.chosen[i];
    // An estimate that read a radius growth an earlier observation of the block has raised
    // since is formed again.
    if ((b.flags[i] & kUsedGrowth) != 0 && cs->radius_growth != b.growth) k = kNormalDeferred;
    // Its analysis values, for the estimator or for the canonical scores of its output row.
    std::memcpy(ps->obs_values, b.values + static_cast<int64_t>(i) * settings.nvar, static_cast<size_t>(ps->vec_bytes));
    if (k == kNormalDeferred) {
        if (const int32_t result = score_in_turn(loop, b, i, &k)) return result;
    } else {
        const auto bytes = sizeof(double) * static_cast<size_t>(c);
        std::memcpy(cs->class_posteriors, b.normal.posteriors + i * c, bytes);
        std::memcpy(cs->class_densities, b.densities + i * c, bytes);
        cs->tie_flag = b.normal.tie[i];
    }
    return end_observation(loop, b.actual[i], k, b.keep_freq[i]);
}

// Ends the observations of a block of nonparametric estimates in their order, their rows to
// the host; 0, or the result that ends the pass.
int32_t end_npar_block(Loop& loop, Block& b) {
    const ClassifyPass* pass = classify_pass();
    const bool writes_rows = pass->out1_layout != nullptr || pass->out2_layout != nullptr;
    for (int32_t m = 0; m < b.read; ++m) {
        if (writes_rows && host_obs_hold(loop.data_set, b.obs.records[m]) != 0) {
            txm_raise_rc(kRcRejected);
            return 1;
        }
        if (b.scored[m] < 0) {
            txm_write_rows(-1);
        } else if (const int32_t result = end_block_observation(loop, b, b.scored[m])) {
            return result;
        }
    }
    return 0;
}

// Whether ending the block makes an estimate in its turn: one deferred, or one that read the
// radius growth (which an estimate in its turn may raise).
bool npar_left_to_turn(const Block& b) {
    for (int32_t i = 0; i < b.normal.count; ++i) {
        if (b.normal.chosen[i] == kNormalDeferred || (b.flags[i] & kUsedGrowth) != 0) return true;
    }
    return false;
}

// Block `done`, ended beside the estimates of another (see npar_score_block).
struct Ending {
    Block* done;
    int32_t result;
};

void npar_score_block(Loop& loop, Block& b, Ending* ending);

// The nonparametric estimates of a pass in blocks, with block `b` allocated.
int32_t read_blocks(Loop& loop, Block& b) {
    txm_keep_openmp_runtime();
    bool more = true;
    while (more) {
        more = read_block(loop, b);
        npar_score_block(loop, b, nullptr);
        if (const int32_t result = end_npar_block(loop, b)) return result;
    }
    return 0;
}

// The same with two blocks used in turn: each is read and settled while the one before waits to
// be ended, then estimated while thread 0 ends that one, in order, before it takes its share
// of the estimates. A block with an estimate left to its turn is ended first, alone, as
// read_blocks ends it; the searches of the estimates on the threads and the ends of another
// block's observations share no working storage.
int32_t read_blocks_in_turn(Loop& loop, Block* blocks) {
    txm_keep_openmp_runtime();
    bool more = read_block(loop, blocks[0]);
    npar_score_block(loop, blocks[0], nullptr);
    int32_t k = 0;
    for (; more; k = 1 - k) {
        Block& done = blocks[k];
        Block& b = blocks[1 - k];
        if (npar_left_to_turn(done)) {
            if (const int32_t result = end_npar_block(loop, done)) return result;
            more = read_block(loop, b);
            npar_score_block(loop, b, nullptr);
            continue;
        }
        more = read_block(loop, b);
        Ending ending{&done, 0};
        npar_score_block(loop, b, &ending);
        if (ending.result != 0) return ending.result;
        leave_starts(b);  // as when `done` was ended before `b` was read
    }
    return end_npar_block(loop, blocks[k]);
}

// ---- blocks of METHOD=NORMAL: scored while the block before hands its rows to the host ----
//
// Each block is scored on all threads, and each observation's first output row laid out in the
// block's copies as soon as it is decided, while the block before is counted in its order and
// thread 0 hands its rows to the host in one call; thread 0 then scores too, and the other
// threads, once through with the block, score the one read after it until thread 0 is back
// from the host (the host turns the rows into text on threads of its own, which would leave
// the scoring threads' cores idle). The counts and the rows keep the observations' order, and
// each score and row depends on its observation alone, so nothing depends on the number of
// threads or on how far the scores of a block get before its turn. A block with an observation
// left to its turn is counted after the next one is scored: the turn may refactor a held-out
// inverse, and the matrix package may then move the matrices that the scores read.

// The copies of the first output rows, and the work of each thread's canonical scores, from the
// pass pool; false after reporting a shortage, or quietly. Nothing when the pass writes none.
bool allocate_rows(Block& b, bool quiet) {
    const ProcState& settings = proc_settings();
    b.row = RowDescription{};
    b.nrow_regions = 0;
    if (classify_pass()->out1_layout == nullptr) return true;
    const RowDescription row = txm_first_row();
    bool canon = false;
    int64_t bytes[kRowParts + 1] = {};  // the runs' copies, then the threads' work
    for (int32_t i = 0; i < row.nruns; ++i) {
        b.row_strides[i] = (int64_t{row.runs[i].count} * row.runs[i].width + 7) / 8 * 8;
        bytes[i] = b.row_strides[i] * b.size;
        canon = canon || row.runs[i].part == RowPart::canonical_scores;
    }
    b.canon_stride = txm_line_doubles(settings.nvar);
    bytes[kRowParts] = canon ? 8 * b.threads * b.canon_stride + kCacheLine : 0;
    void* blocks[std::size(bytes)] = {};
    for (size_t i = 0; i < std::size(bytes); ++i) {
        if (bytes[i] == 0) continue;
        blocks[i] = block_alloc(bytes[i], quiet);
        if (blocks[i] != nullptr) continue;
        if (!quiet) {
            host_mem_shortage(bytes[i]);
            txm_raise_rc(kRcOutOfMemory);
        }
        return false;
    }
    b.canon_work = blocks[kRowParts] != nullptr ? txm_line_start<double>(blocks[kRowParts]) : nullptr;
    for (int32_t i = 0; i < row.nruns; ++i) {
        const RowRun& run = row.runs[i];
        b.row_copies[i] = static_cast<uint8_t*>(blocks[i]);
        if (run.buffer == nullptr) continue;
        b.row_regions[b.nrow_regions++] = {run.buffer, int64_t{run.count} * run.width, b.row_copies[i],
                                           b.row_strides[i]};
    }
    b.row = row;
    return true;
}

// Where read observation m's first output row is laid out. A copy the row does not have (no
// canonical scores, no levels) stays null: no offset is applied to a null pointer.
RowTargets row_targets(const Block& b, int32_t m) {
    RowTargets to{};
    for (int32_t i = 0; i < b.row.nruns; ++i) to.at[i] = b.row_copies[i] + m * b.row_strides[i];
    return to;
}

// Read observation m of the block on a thread (`work`, `canon_work` its own): scored when
// `score` (already, with its chunk, when the block forms its products), else left to its
// turn, then its row laid out, unless it is left to its turn.
void score_read_row(const Loop& loop, Block& b, int32_t m, bool score, double* work, double* canon_work) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t i = b.scored[m];
    const bool rows = b.row.nruns > 0;
    if (i < 0) {
        if (rows) txm_lay_out_row(b.row, row_targets(b, m), -1, b.normal.posteriors, nullptr, nullptr);
        return;
    }
    if (score) {
        if (b.normal.dots == nullptr) txm_density_normal_at(loop.pass_code, b.normal, i, work);
    } else {
        b.normal.chosen[i] = kNormalDeferred;
    }
    const int32_t k = b.normal.chosen[i];
    if (!rows || k == kNormalDeferred) return;
    const double* posteriors = b.normal.posteriors + int64_t{i} * ps->nclasses;
    txm_lay_out_row(b.row, row_targets(b, m), decide(k, posteriors, b.normal.tie[i]).k, posteriors,
                b.values + int64_t{i} * settings.nvar, canon_work);
}

// The scores of the scored observations read as [first, last), at once, when the block forms
// their products: the scored ones of a run of read ones follow on.
void score_chunk(const Loop& loop, const Block& b, int32_t first, int32_t last, double* work) {
    if (b.normal.dots == nullptr) return;
    int32_t lo = -1;
    int32_t hi = -1;
    for (int32_t m = first; m < last; ++m) {
        if (b.scored[m] < 0) continue;
        if (lo < 0) lo = b.scored[m];
        hi = b.scored[m] + 1;
    }
    if (lo >= 0) txm_normal_block_scores(loop.pass_code, b.normal, lo, hi, work);
}

// Counts scored observation i (read as m) in its turn; one left to its turn is scored and its
// row laid out here. 0, or the result that ends the pass.
int32_t count_block_observation(Loop& loop, Block& b, int32_t m, int32_t i) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    int32_t k = b.normal.chosen[i];
    const double* posteriors = b.normal.posteriors + int64_t{i} * ps->nclasses;
    uint8_t tie = b.normal.tie[i];
    if (k == kNormalDeferred) {
        std::memcpy(ps->obs_values, b.values + int64_t{i} * settings.nvar, static_cast<size_t>(ps->vec_bytes));
        if (const int32_t result = score_in_turn(loop, b, i, &k)) return result;
        posteriors = cs->class_posteriors;
        tie = cs->tie_flag;
        if (b.row.nruns > 0)
            txm_lay_out_row(b.row, row_targets(b, m), decide(k, posteriors, tie).k, posteriors, ps->obs_values,
                        txm_scored_observation());
    }
    count_decision(loop, b.actual[i], k, decide(k, posteriors, tie), b.keep_freq[i], posteriors);
    return 0;
}

// The first `count` rows of the block to the host; 0, or 1 when it refuses a record.
int32_t hand_rows(const Block& b, int32_t count) {
    const ClassifyPass* pass = classify_pass();
    if (b.row.nruns == 0 || count == 0) return 0;
    if (ds_write_rows(pass->out1_set, pass->out1_layout, b.row_regions, b.nrow_regions, b.obs.records, count) == 0)
        return 0;
    txm_raise_rc(kRcRejected);
    return 1;
}

// Counts the observations of a scored block in their order; 0, or the result that ends the
// pass, *end getting the read observation that ended it (else b.read). Only an observation
// left to its turn can end it: the counts of the others touch neither the host nor the reads.
int32_t count_block(Loop& loop, Block& b, int32_t* end) {
    for (int32_t m = 0; m < b.read; ++m) {
        if (b.scored[m] < 0) continue;
        if (const int32_t result = count_block_observation(loop, b, m, b.scored[m])) {
            *end = m;
            return result;
        }
    }
    *end = b.read;
    return 0;
}

// Counts the observations of a scored block in their order and hands its rows to the host; 0,
// or the result that ends the pass (the rows before the observation that ended it are handed
// over first).
int32_t finish_block(Loop& loop, Block& b) {
    int32_t end = 0;
    const int32_t result = count_block(loop, b, &end);
    const int32_t handed = hand_rows(b, end);
    return result != 0 ? result : handed;
}

bool has_deferred(const Block& b) {
    for (int32_t i = 0; i < b.normal.count; ++i) {
        if (b.normal.chosen[i] == kNormalDeferred) return true;
    }
    return false;
}

// Scores the read observations of the block from b.scored_to on, kRowChunk at a time as the
// threads come (`next` hands them out), while `go_on` holds; the thread's own work areas are
// the block's.
template <typename GoOn>
void score_chunks(const Loop& loop, Block& b, bool score, std::atomic<int32_t>& next, GoOn go_on) {
    const int32_t t = omp_get_thread_num();
    double* work = b.work + t * b.work_stride;
    double* canon_work = b.canon_work != nullptr ? b.canon_work + t * b.canon_stride : nullptr;
    for (int32_t first; go_on() && (first = next.fetch_add(kRowChunk, std::memory_order_relaxed)) < b.read;) {
        const int32_t last = std::min(first + kRowChunk, b.read);
        if (score) score_chunk(loop, b, first, last, work);
        for (int32_t m = first; m < last; ++m) score_read_row(loop, b, m, score, work, canon_work);
    }
}

// Scores block `b` on its threads from b.scored_to on, settling it first when it is not, while
// thread 0 finishes block `done` (null: none), which has no observation left to its turn, and
// the next block is read into `ahead` (null: none; *more_ahead tells whether more follow it);
// done's result. When `ahead` is the block `done` (two blocks), thread 0 finishes it first
// and fetches it only when that does not end the pass; it is settled when it is scored. With a
// block of its own, `ahead` is fetched first (the host moves it on all threads); thread 0 then
// hands done's rows to the host, which turns them into text on threads of its own, thread 1
// counts `done` meanwhile (its counts cannot end the pass), and the threads through with `b`
// settle `ahead` and go on with its scores until thread 0 is through with the host, so that
// thread 0 goes from one call of the host to the next and no core waits for the text. The
// scoring threads only read the loop and the blocks they score or settle, which finishing
// another block leaves alone; `ahead` is settled when this returns.
int32_t score_block(Loop& loop, Block& b, Block* done, Block* ahead, bool* more_ahead) {
    const bool score = txm_normal_blocks_possible();  // else every one in its turn: a
                                                      // refactoring has had the workspace page
    const bool read_first = ahead != nullptr && ahead != done;
    Settling settling;
    if (read_first) {
        *more_ahead = fetch_block(*ahead);
        settling.chunks = ahead->obs.count / kRowChunk + (ahead->obs.count % kRowChunk != 0 ? 1 : 0);
        settling.first_number = classify_pass()->obs_counter + 1;  // b is settled: nothing counts now
        if (settling.chunks == 0) end_settling(loop, *ahead);
    }
    const bool settled = b.settled;
    assert(settled || !read_first);
    std::atomic<int32_t> next{b.scored_to};
    std::atomic<int32_t> next_ahead{0};
    std::atomic<bool> host_busy{true};
    int32_t result = 0;
    // A block of one chunk, alone, is scored on one thread: waking the others costs more.
    const bool alone = done == nullptr && ahead == nullptr && b.obs.count - b.scored_to <= kRowChunk;
    txm_keep_openmp_runtime();
#pragma omp parallel num_threads(alone ? 1 : b.threads)
    {
        if (!settled) settle_block(loop, b);
        const int32_t t = omp_get_thread_num();
        const bool beside = read_first && done != nullptr && omp_get_num_threads() > 1;
        if (t == 0) {
            if (beside) {
                result = hand_rows(*done, done->read);
            } else if (done != nullptr) {
                result = finish_block(loop, *done);
            }
            if (ahead != nullptr && !read_first && result == 0) *more_ahead = fetch_block(*ahead);
            host_busy.store(false, std::memory_order_relaxed);
        } else if (t == 1 && beside) {
            int32_t end = 0;
            count_block(loop, *done, &end);
        }
        score_chunks(loop, b, score, next, [] { return true; });
        if (read_first) settle_chunks(loop, *ahead, settling);
        if (beside && score && t != 0 && settling.settled.load(std::memory_order_acquire))
            score_chunks(loop, *ahead, score, next_ahead, [&] { return host_busy.load(std::memory_order_relaxed); });
    }
    assert(!read_first || ahead->settled);
    b.scored_to = b.read;
    if (read_first) ahead->scored_to = std::min(next_ahead.load(), ahead->read);
    return result;
}

// The blocks of a pass of METHOD=NORMAL with `nblocks` (1 to kMaxBlocks) blocks allocated, used
// in turn: with more than one, each is scored while the one before is finished and the one
// after is fetched (into the block just finished when there are two), and settled when it is
// scored. With three, the block after is read and settled before the one before the block
// being scored is finished, and scored beside that; the reads and the finished blocks keep
// their own orders, and a row handed to the host is always of a record read within the group.
// A block left with an observation to its turn is finished before the next block is read.
int32_t read_normal_blocks(Loop& loop, Block* blocks, int32_t nblocks) {
    Block* done = nullptr;
    bool more = read_block(loop, blocks[0]);
    for (int32_t k = 0;; k = (k + 1) % nblocks) {
        Block& b = blocks[k];
        Block* ahead = nblocks > 1 && more ? &blocks[(k + 1) % nblocks] : nullptr;
        bool more_ahead = false;
        int32_t result = 0;
        if (done != nullptr && has_deferred(*done)) {
            score_block(loop, b, nullptr, nullptr, nullptr);
            result = finish_block(loop, *done);
            if (result == 0 && ahead != nullptr) more_ahead = read_block(loop, *ahead);
        } else {
            result = score_block(loop, b, done, ahead, &more_ahead);
        }
        if (result != 0) return result;
        done = &b;
        if (ahead != nullptr) {
            more = more_ahead;
            continue;
        }
        // The last block, or the only one, which is read again for the next.
        if (const int32_t last = finish_block(loop, b)) return last;
        done = nullptr;
        if (!more) return 0;
        more = read_block(loop, b);
    }
}

// Blocks of a pass: a second lets the next block be read while one is scored, a third lets
// that read run before the block before is finished, and its scores beside that. Together
// they hold the observations of two blocks of block_observations().
constexpr int32_t kMaxBlocks = 3;

// Another block after `count` blocks like `first`, when memory is plenty (blocks only save
// time) and the pass has more observations than those blocks hold: false, quietly, otherwise.
bool allocate_spare_block(const Loop& loop, Block& spare, const Block& first, int32_t count) {
    if (group_bound(loop, int64_t{count} * first.size + 1) <= int64_t{count} * first.size) return false;
    const int64_t bytes = int64_t{first.size} * proc_state()->vec_bytes;
    if (host_xmpools() / kBlockShareOfMemory < 2 * (count + 1) * bytes) return false;
    return allocate_block(loop, spare, first.size, true) && allocate_rows(spare, true);
}

// The observations of METHOD=NORMAL, with its matrices bolted for the pass when they can be,
// in blocks when the pass allows it.
int32_t read_normal_observations(Loop& loop) {
    if (txm_normal_pass_begin() != 0) {
        txm_normal_pass_end();
        return 1;
    }
    Block blocks[kMaxBlocks]{};
    int32_t result = 1;
    if (!blocks_possible(loop)) {
        result = read_observations(loop);
    } else if (allocate_block(loop, blocks[0], group_bound(loop, 2 * block_observations() / kMaxBlocks), false) &&
               allocate_rows(blocks[0], false)) {
        int32_t nblocks = 1;
        while (nblocks < kMaxBlocks && allocate_spare_block(loop, blocks[nblocks], blocks[0], nblocks)) ++nblocks;
        result = read_normal_blocks(loop, blocks, nblocks);
    }
    txm_normal_pass_end();
    return result;
}

// ---- blocks of nonparametric estimates on all threads ----
//
// Each thread forms its estimates in an NparWork of its own: its vectors, a search request per
// store (a copy of the store's, with spare neighbour nodes and no allocator) and a search
// cursor, all taken from the pass pool before the first block. The estimates go to the
// block's arrays; one that a thread defers (classify/npar_search.h) is formed in its turn.

// Spare neighbour nodes of each thread's request at the first block; a thread whose searches
// ran short is given four times as many for the next block, up to the records of the largest
// store, as far as the pass pool gives them.
constexpr int32_t kFirstSpareNodes = 64;
constexpr int32_t kSpareNodesGrowth = 4;
// Observations a thread takes at a time: estimates of very different costs (a kernel's search
// that widens) even out among the threads.
constexpr int32_t kNparChunk = 64;
// Bytes of a block per observation beyond its values, posteriors and densities, near enough.
constexpr int64_t kBlockBytesPerObservation = 104;
constexpr int64_t kIndexBits = 0xFFFFFFFF;  // Block::order: the index below the leaf

bool full_metric() { return classify_settings().metric == Metric::full; }

bool pooled_store() { return proc_settings().pool_code == kPoolYes; }

// Applies fn to every store's search request (null store: the pooled one) with its tree.
template <typename Fn>
void for_each_store(Fn fn) {
    NparState* np = npar_state();
    if (pooled_store()) {
        fn(static_cast<const NparClassStore*>(nullptr), np->search, np->pooled_tree);
        return;
    }
    for (NparClassStore* store = np->class_stores; store != nullptr; store = store->next)
        fn(static_cast<const NparClassStore*>(store), store->search, store->tree);
}

// Whether the stores can be searched on several threads: their records are in memory or in
// leaf caches (classify/npar_store.h), and METRIC=FULL's factors can stay in memory for the
// pass (the workspace has not paged).
bool npar_blocks_possible() {
    return txm_npar_stores_on_threads() && (!full_metric() || zma_control()->disk_writes == 0);
}

// The most records of one store.
int32_t largest_store() {
    int32_t largest = 0;
    for_each_store([&](const NparClassStore*, const KdSearchRequest&, const KdTree* tree) {
        largest = std::max(largest, tree->n);
    });
    return largest;
}

// The most levels of one store's tree.
int32_t deepest_tree() {
    int32_t levels = 1;
    for_each_store([&](const NparClassStore*, const KdSearchRequest&, const KdTree* tree) {
        levels = std::max(levels, tree->levels);
    });
    return levels;
}

// Bolts the metric factors of METRIC=FULL for the pass into loop.factors; false when one
// cannot be brought into memory (the pass then goes one observation at a time).
bool bolt_metric_factors(Loop& loop) {
    if (!full_metric()) return true;
    const int64_t bytes = 8 * static_cast<int64_t>(proc_state()->nclasses);
    loop.factors = static_cast<const double**>(block_alloc(bytes, true));
    if (loop.factors == nullptr) return false;
    bool bolted = true;
    for_each_store([&](const NparClassStore* store, const KdSearchRequest&, const KdTree*) {
        const int32_t matrix = txm_npar_metric_matrix(store);
        bolted = bolted && zmakey(matrix, 'b') == 0;
        if (bolted) loop.factors[store == nullptr ? 0 : store->class_index] = zmaread(matrix);
    });
    return bolted;
}

void unbolt_metric_factors(Loop& loop) {
    if (loop.factors == nullptr) return;
    for_each_store([](const NparClassStore* store, const KdSearchRequest&, const KdTree*) {
        zmakey(txm_npar_metric_matrix(store), 'u');
    });
    loop.factors = nullptr;
}

// A thread's work: p-vectors query, centred, scratch; c-vectors work, work2; c requests; the
// cursor. Bytes of one, a multiple of 8 so that the next thread's doubles stay aligned.
int64_t thread_work_bytes(int32_t levels) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t c = ps->nclasses;
    const int64_t bytes = 8 * (3 * int64_t{settings.nvar} + 2 * c) + c * static_cast<int64_t>(sizeof(KdSearchRequest)) +
                          kdtree_cursor_bytes(settings.nvar, levels);
    return (bytes + 7) / 8 * 8;
}

// Lays a thread's work out in `at`, its requests copies of the stores'.
void make_thread_work(const Loop& loop, NparWork& w, KdCursor& cursor, char* at, int32_t levels) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    const int64_t c = ps->nclasses;
    auto* v = reinterpret_cast<double*>(at);
    auto* requests = reinterpret_cast<KdSearchRequest*>(v + 3 * p + 2 * c);
    cursor = kdtree_cursor_at(requests + c, settings.nvar, levels);
    assert(reinterpret_cast<char*>(requests + c) + kdtree_cursor_bytes(settings.nvar, levels) <=
           at + thread_work_bytes(levels));
    w = NparWork{v, v + p, v + 2 * p, nullptr, nullptr, v + 3 * p, v + 3 * p + c, -1, 0.0, 0,
                 requests, &cursor, loop.factors, 0.0, true, false, false, false, 0};
    for_each_store([&](const NparClassStore* store, const KdSearchRequest& search, const KdTree*) {
        KdSearchRequest& r = requests[store == nullptr ? 0 : store->class_index];
        r = search;
        r.heap = nullptr;
        r.spare = nullptr;
        r.allocator = nullptr;
    });
}

// The block's nonparametric arrays and the threads' work from the pass pool; false, quietly,
// when memory is short.
bool allocate_npar_block(const Loop& loop, Block& b) {
    const ProcState* ps = proc_state();
    const int64_t n = b.size;
    const int64_t threads = b.threads;
    const int32_t levels = deepest_tree();
    // Each thread's work, cursor and work area on cache lines of their own: the searches write
    // them all the time.
    const int64_t per_thread = txm_line_bytes(thread_work_bytes(levels));
    const int64_t cursor_stride = txm_line_bytes(sizeof(KdCursor));
    const int64_t bytes[] = {4 * n,
                             size_product(8, n, ps->nclasses),
                             n,
                             kCacheLine + threads * static_cast<int64_t>(sizeof(NparWork)),
                             kCacheLine + threads * cursor_stride,
                             kCacheLine + threads * per_thread,
                             8 * n};
    void* blocks[std::size(bytes)];
    for (size_t i = 0; i < std::size(bytes); ++i) {
        blocks[i] = block_alloc(bytes[i], true);
        if (blocks[i] == nullptr) return false;
    }
    b.self = static_cast<int32_t*>(blocks[0]);
    b.densities = static_cast<double*>(blocks[1]);
    b.flags = static_cast<uint8_t*>(blocks[2]);
    b.works = txm_line_start<NparWork>(blocks[3]);
    auto* cursors = txm_line_start<char>(blocks[4]);
    auto* areas = txm_line_start<char>(blocks[5]);
    b.order = static_cast<int64_t*>(blocks[6]);
    for (int64_t t = 0; t < threads; ++t) {
        make_thread_work(loop, b.works[t], *reinterpret_cast<KdCursor*>(cursors + t * cursor_stride),
                         areas + t * per_thread, levels);
    }
    b.spare_nodes = kFirstSpareNodes;
    return true;
}

// Gives the request spare nodes up to `count`, in one block of the pass pool, quietly: when
// it is refused (false) the request keeps what it has.
bool top_up_spare_nodes(KdSearchRequest& request, int32_t count) {
    int32_t held = 0;
    for (const KdHeapNode* node = request.spare; node != nullptr && held < count; node = node->left) ++held;
    if (held >= count) return true;
    constexpr size_t kAlign = alignof(KdNeighbour);
    const size_t node_bytes = (kd_neighbour_bytes(request.payload_length) + kAlign - 1) / kAlign * kAlign;
    const int32_t more = count - held;
    const auto bytes = static_cast<int64_t>(node_bytes) * more;
    if (bytes > host_xmpools() / kBlockShareOfMemory) return false;
    auto* nodes = static_cast<char*>(block_alloc(bytes, true));
    if (nodes == nullptr) return false;
    for (int32_t i = 0; i < more; ++i)
        kdtree_spare_node(&request, reinterpret_cast<KdHeapNode*>(nodes + node_bytes * static_cast<size_t>(i)));
    return true;
}

// Gives every thread's requests spare nodes up to b.spare_nodes; false when memory refused some.
bool top_up_threads(Block& b) {
    bool full = true;
    for (int32_t t = 0; t < b.threads; ++t) {
        for_each_store([&](const NparClassStore* store, const KdSearchRequest&, const KdTree*) {
            full = top_up_spare_nodes(b.works[t].requests[store == nullptr ? 0 : store->class_index], b.spare_nodes) &&
                   full;
        });
    }
    return full;
}

// What the searches of a round on the threads lacked: observations whose searches ran short of
// spare nodes, and those whose searches met a leaf out of a leaf cache.
struct Shortfall {
    int32_t nodes;
    int32_t leaves;
};

// The estimates of estimate_on_threads, handed out kNparChunk at a time as the threads come.
void estimate_chunks(const Loop& loop, Block& b, bool all, int32_t* nodes_short, int32_t* leaves_short) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    const int64_t c = ps->nclasses;
    const NormalBlock& block = b.normal;
    int32_t short_of_nodes = 0;
    int32_t short_of_leaves = 0;
#pragma omp for schedule(dynamic, kNparChunk) nowait
    for (int32_t taken = 0; taken < block.count; ++taken) {
        const auto i = static_cast<int32_t>(b.order[taken] & kIndexBits);
        if (!all && (b.flags[i] & kRetry) == 0) continue;
        NparWork& w = b.works[omp_get_thread_num()];
        std::memcpy(w.query, block.values + i * p, sizeof(double) * static_cast<size_t>(p));
        w.densities = b.densities + i * c;
        w.posteriors = block.posteriors + i * c;
        w.self = b.self[i];
        w.weight = block.weight[i];
        w.tie = 0;
        w.growth = b.growth;
        w.deferred = false;
        w.used_growth = false;
        w.short_of_nodes = false;
        w.cursor->place = taken;
        w.number = b.number[i];
        int32_t k = -1;
        const bool failed = npar_estimate(w, loop.letter, loop.pass_code, &k) != 0;
        block.chosen[i] = failed || w.deferred ? kNormalDeferred : k;
        block.tie[i] = w.tie;
        const bool missed = w.cursor->missed != 0;
        b.flags[i] = static_cast<uint8_t>((w.used_growth ? kUsedGrowth : 0) | (w.short_of_nodes || missed ? kRetry : 0));
        short_of_leaves += missed ? 1 : 0;
        short_of_nodes += w.short_of_nodes && !missed ? 1 : 0;
    }
#pragma omp atomic
    *nodes_short += short_of_nodes;
#pragma omp atomic
    *leaves_short += short_of_leaves;
}

// The estimates on all threads of the block's observations flagged kRetry (all of them when
// `all`); an observation whose searches ran short of spare nodes or met a leaf out of a cache
// is flagged kRetry, one that read the radius growth kUsedGrowth.
Shortfall estimate_on_threads(Loop& loop, Block& b, bool all, Ending* ending) {
    int32_t short_of_nodes = 0;
    int32_t short_of_leaves = 0;
    txm_keep_openmp_runtime();
#pragma omp parallel num_threads(b.threads)
    {
        // Thread 0 ends the block before first, then takes the chunks still left.
        if (ending != nullptr && omp_get_thread_num() == 0) ending->result = end_npar_block(loop, *ending->done);
        estimate_chunks(loop, b, all, &short_of_nodes, &short_of_leaves);
    }
    return {short_of_nodes, short_of_leaves};
}


// The order the threads take the block's observations in: by the first leaf of their search of
// the pooled store, so that a thread reads the records of nearby leaves one after another
// (each estimate is the same in any order; a store of a block too large for the cache is read
// from memory at random otherwise); in their own order with per-class stores.
void order_by_first_leaf(Block& b) {
    const NormalBlock& block = b.normal;
    const int64_t p = proc_settings().nvar;
    const KdTree* tree = npar_state()->pooled_tree;
    const bool pooled = pooled_store();
#pragma omp parallel for num_threads(b.threads) schedule(static)
    for (int32_t i = 0; i < block.count; ++i) {
        int64_t leaf = 0;
        if (pooled) {
            NparWork& w = b.works[omp_get_thread_num()];
            txm_npar_centre(block.values + i * p, w.query);
            txm_npar_apply_metric_with(w.query, nullptr, w.scratch, w.factors != nullptr ? w.factors[0] : nullptr);
            leaf = kdtree_first_leaf(tree, w.query);
        }
        b.order[i] = leaf << 32 | i;
    }
    std::sort(b.order, b.order + block.count);
}

// Rounds in a row that may leave as many observations short of leaves as the one before.
constexpr int32_t kLeafRoundsWithoutGain = 2;

// The estimates of the block's observations on all threads. Those whose searches ran short of
// spare nodes are formed again on all threads with four times as many, as far as the records
// of the largest store and the memory allow; those whose searches met a leaf out of a leaf
// cache, once the caches hold the leaves asked for, while the rounds leave fewer of them. What
// is still deferred is left to its turn.
void npar_score_block(Loop& loop, Block& b, Ending* ending) {
    b.growth = classify_state()->radius_growth;
    order_by_first_leaf(b);
    bool full = top_up_threads(b);
    Shortfall lacked = estimate_on_threads(loop, b, true, ending);
    const int32_t most = largest_store() + 1;
    int32_t without_gain = 0;
    for (;;) {
        const bool nodes = lacked.nodes > 0 && full && b.spare_nodes < most;
        const bool leaves = lacked.leaves > 0 && without_gain < kLeafRoundsWithoutGain && txm_npar_fetch_leaves() > 0;
        if (!nodes && !leaves) break;
        if (nodes) {
            b.spare_nodes = static_cast<int32_t>(std::min<int64_t>(int64_t{b.spare_nodes} * kSpareNodesGrowth, most));
            full = top_up_threads(b);
        }
        const int32_t before = lacked.leaves;
        lacked = estimate_on_threads(loop, b, false, nullptr);
        without_gain = lacked.leaves < before ? 0 : without_gain + 1;
    }
}

// The observations of a nonparametric method: in blocks on all threads when the pass allows
// it, with METRIC=FULL's factors bolted for the pass; else, or when the memory for the blocks
// is short (they only save time), one at a time. A block holds no more observations than the
// group's data pass read, where the pass reads those again.
int32_t read_npar_observations(Loop& loop) {
    const bool possible = blocks_possible(loop);  // first: the stores may take memory to be read in
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    const int64_t c = ps->nclasses;
    const int64_t threads = txm_threads();
    const int64_t per_thread =
        thread_work_bytes(deepest_tree()) + 8 * txm_normal_block_work(0) +
        c * kFirstSpareNodes * static_cast<int64_t>(kd_neighbour_bytes(settings.class_fmt_width) + 8);
    const int64_t room = host_xmpools() / kBlockShareOfMemory - threads * per_thread;
    const int64_t per_observation = 8 * (p + 2 * c) + kBlockBytesPerObservation;
    const int64_t largest = group_bound(loop, room / per_observation);
    Block b[2]{};
    const bool blocks = possible && largest >= kNparChunk && bolt_metric_factors(loop) &&
                        allocate_block(loop, b[0], largest, true) &&
                        allocate_npar_block(loop, b[0]);
    // A second block like the first when the group holds more and the memory is plenty (it
    // only saves time).
    const bool two = blocks && group_bound(loop, int64_t{b[0].size} + 1) > b[0].size &&
                     room - threads * per_thread >= 2 * per_observation * b[0].size &&
                     allocate_block(loop, b[1], b[0].size, true) && allocate_npar_block(loop, b[1]);
    const int32_t result = two ? read_blocks_in_turn(loop, b) : blocks ? read_blocks(loop, b[0]) : read_observations(loop);
    unbolt_metric_factors(loop);
    return result;
}

// Whether the estimates of a nonparametric resubstitution pass go nowhere: under NOPRINT (no
// listing, no summary tables; NOPRINT clears POSTERR) without OUT= and OUTD= the pass runs only
// because OUTCROSS= asks for the cross-validation pass after it. The k-nearest-neighbour and
// normal-kernel estimates then issue no message either (a record found belongs to a class of
// nonzero frequency sum; observations without a usable density are noted only for the other
// kernels), so they are not formed and the pass reads no observation.
bool estimates_unseen(const Loop& loop) {
    const ClassifyPass* pass = classify_pass();
    const bool quiet_estimator = loop.letter == 'K' || loop.letter == 'N' || loop.letter == 'W';
    return loop.pass_code == kPassResubstitution && proc_settings().opt_noprint && quiet_estimator &&
           pass->out1_layout == nullptr && pass->out2_layout == nullptr;
}

}  // namespace

int32_t txm_classify_observations(HostDataSet* data_set, char pass_code) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    Loop loop{data_set, pass_code, method_letter(), density_shift(pass_code), nullptr, nullptr, nullptr, nullptr};
    const bool shifted = loop.letter != 'P';
    const double shift = loop.shift;
    if (shifted) for_each_log_constant([shift](double& x) { x -= shift; });

    int32_t result = 0;
    loop.saved_values = static_cast<double*>(txm_pass_alloc(classify_pass()->pool, ps->vec_bytes));
    if (loop.saved_values == nullptr) {
        host_mem_shortage(ps->vec_bytes);
        txm_raise_rc(kRcOutOfMemory);
        result = 1;
    } else {
        cs->pass_freq_total = 0.0;
        ps->pass_nobs_read = 0;
        ps->pass_nobs_used = 0;
        ps->pass_freq_read = 0.0;
        ps->pass_freq_used = 0.0;
        const bool formed = !estimates_unseen(loop);
        txm_knn_pass_begin(pass_code, formed);
        if (formed) result = shifted ? read_npar_observations(loop) : read_normal_observations(loop);
        txm_knn_pass_end(pass_code);
    }
    if (shifted) for_each_log_constant([shift](double& x) { x += shift; });
    return result;
}
