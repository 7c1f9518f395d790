// The per-observation classification pass (see classify/classify_obs.h). Per observation it
// allocates nothing except the first entry of each new test-class value; consecutive test
// observations with the same class value skip the ordered-set lookup.
//
// METHOD=NORMAL reads ahead in blocks of a BY group where no listing line needs the input's
// current observation: each block is scored on all threads (THREADS), then its observations are
// counted one by one in their order, each deferred one scored in its turn, and each has its
// output rows written in its turn after the host holds its record again (host_obs_hold), so
// that the rows copy that observation's variables.
//
// Before the loop a power-of-ten shift s guards the densities against overflow: when the
// largest log normalising constant, with the calibration weight and the class count, could
// exceed the largest double, every density is taken divided by 10^f (s = f ln 10), and the
// written densities say so in a note. The nonparametric estimators read the constants less s
// for the pass (logarithms, so that no factor underflows); they are set back on every way out.
#include "classify/classify_obs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "classify/listing.h"
#include "classify/normal_density.h"
#include "classify/passes.h"
#include "host/bridges.h"
#include "host/dataio.h"
#include "host/objcall.h"
#include "host/parallel.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/obs_block.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr double kMinGuardWeight = 148.41316;
constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10E = 0.4342944819032518;  // log10(2.718281828459045)
constexpr double kMaxWholeFrequency = 2147483647.0;

constexpr int32_t kMsgDensityShift = 329;  // (data set option, power of ten)

constexpr char kKernelLetters[] = "UEBT";

// The kind of a decision: into a class, into Other, or into Other by a tie.
enum Kind : char { kIntoClass = ' ', kIntoOther = 'o', kIntoTie = 't' };

// The method letter of the pass's estimator.
char method_letter() {
    const ProcState* ps = proc_state();
    const NparState* np = npar_state();
    if (classify_state()->method == kMethodNormal) return 'P';
    if (ps->opt_knn) return 'K';
    if (np->kernel == 'N') return ps->pool_code == kPoolYes ? 'N' : 'W';
    return np->kernel;
}

int32_t estimate(char letter, char pass_code, ClassNode* actual, double shift, int32_t* chosen) {
    switch (letter) {
        case 'P':
            return txm_density_normal(pass_code, actual, shift, chosen);
        case 'K':
            return txm_knn_density(pass_code, chosen);
        case 'N':
            return txm_kernel_normal_pooled(pass_code, chosen);
        case 'W':
            return txm_kernel_normal_by_class(pass_code, chosen);
        default:
            return txm_kernel_density(pass_code, rt_find_char(kKernelLetters, 4, letter), chosen);
    }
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
    const bool test = pass_code == kPassTest;
    double W = 1.0;
    if (!test && ps->weight_num != 0) W = w > 0.0 ? w : 0.0;  // missing: 0
    const bool has_freq = test ? classify_state()->testfreq_num != 0 : ps->freq_num != 0;
    double F = 1.0;
    if (has_freq) {
        if (!(f >= 1.0)) {
            F = 0.0;
        } else {
            F = f >= kMaxWholeFrequency ? f : std::trunc(f);
        }
    }
    Start start{F, W == 0.0 ? 0.0 : F, 0.0, rt_has_missing(x, ps->nvar) != 0, nullptr};
    start.weight = start.freq * W;
    if (!start.missing && !test) start.node = actual_class(value);
    return start;
}

// The first class node whose formatted value is `value`, or null.
ClassNode* actual_class(const char* value) {
    const ProcState* ps = proc_state();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (std::memcmp(class_node_key(node), value, static_cast<size_t>(ps->class_fmt_width)) == 0) {
            return node;
        }
    }
    return nullptr;
}

bool test_class_missing() {
    const ProcState* ps = proc_state();
    if (ps->class_type == kVarNumeric) return std::isnan(ps->class_num_value);
    return rt_all_equal_char(' ', ps->class_raw_buf, ps->class_len) != 0;
}

// The test-class entry of the observation's formatted class value; null after reporting a
// shortage.
TestClassEntry* test_class_entry(Loop& loop) {
    const ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    const int32_t w = ps->class_fmt_width;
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

// What the pass knows about the observation's actual class.
struct Actual {
    ClassNode* node;        // passes 'R' and 'X': its class node, or null
    int32_t index;          // passes 'R' and 'X': its class index, or r (the extra row)
    bool test_missing;      // test data with TESTCLASS: the test class is missing
    TestClassEntry* entry;  // test data with a known test class
};

const char* class_value(int32_t index) {
    const ProcState* ps = proc_state();
    return ps->class_fmt_values + static_cast<int64_t>(index) * ps->class_fmt_width;
}

// The From text of a test observation with a known test class.
void test_from_text(char* from) {
    const ProcState* ps = proc_state();
    const int32_t w = ps->class_fmt_width;
    const int32_t lead = ps->class_lead_blanks;
    const char* value = ps->class_fmt_buf;
    const int32_t tail = lead + ps->class_text_width;
    if (rt_all_equal_char(' ', value, lead) && rt_all_equal_char(' ', value + tail, w - tail)) {
        std::memcpy(from, value + lead, static_cast<size_t>(w - lead));
    } else {
        std::memcpy(from, value, static_cast<size_t>(w));
        rt_justify(from, w, 'L');
    }
}

// The listing texts and marker of the observation; whether it is misclassified.
bool listing_texts(char pass_code, const Actual& actual, int32_t k, char kind) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    ClassifyPass* pass = classify_pass();
    const int32_t c = ps->nclasses;
    const int32_t w = ps->class_fmt_width;
    const bool numeric = ps->class_type == kVarNumeric;
    std::memset(pass->from_text, ' ', static_cast<size_t>(w));
    std::memset(pass->into_text, ' ', static_cast<size_t>(pass->into_text_len));
    pass->list_marker = ' ';
    if (pass_code != kPassTest) {
        if (actual.index < cs->sum_nrows) {
            std::memcpy(pass->from_text, cs->row_fmt_values + static_cast<int64_t>(actual.index) * w,
                        static_cast<size_t>(w));
        } else if (numeric) {
            pass->from_text[ps->class_lead_blanks + ps->class_text_width - 1] = '.';
        }
    } else if (cs->test_classes_known) {
        if (!actual.test_missing) {
            test_from_text(pass->from_text);
        } else if (numeric) {
            pass->from_text[ps->class_text_width - 1] = '.';
        }
    }
    if (k < c) {
        std::memcpy(pass->into_text, class_value(k), static_cast<size_t>(w));
    } else {
        std::memcpy(pass->into_text + ps->class_lead_blanks, pass->other_label,
                    static_cast<size_t>(pass->other_label_len));
    }

    if (kind == kIntoOther || kind == kIntoTie) {
        pass->list_marker = pass->marker_chars[kind == kIntoOther ? 1 : 2];
        return false;
    }
    bool misclassified = false;
    if (pass_code != kPassTest) {
        misclassified =
            actual.index >= cs->sum_nrows || std::memcmp(cs->row_fmt_values + static_cast<int64_t>(actual.index) * w,
                                                         class_value(k), static_cast<size_t>(w)) != 0;
    } else if (cs->test_classes_known) {
        misclassified =
            actual.test_missing || std::memcmp(ps->class_fmt_buf, class_value(k), static_cast<size_t>(w)) != 0;
    }
    if (misclassified) pass->list_marker = pass->marker_chars[0];
    return misclassified;
}

// The observation's frequency, and frequency x posterior, in the summary matrices.
void count(char pass_code, const Actual& actual, int32_t k, double freq) {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const int32_t c = ps->nclasses;
    const double post = k < c ? freq * cs->class_posteriors[k] : 0.0;
    if (ps->opt_posterr && k < c) {
        cs->post_by_into[k] += post;
        cs->pass_freq_total += freq;
    }
    if (pass_code != kPassTest || !cs->test_classes_known) {
        const int64_t at = static_cast<int64_t>(pass_code != kPassTest ? actual.index : 0) * (c + 2) + k;
        cs->sum_counts[at] += freq;
        if (ps->opt_posterr && k < c) cs->sum_post[at] += post;
    } else if (actual.test_missing) {
        classify_pass()->miss_row_counts[k] += freq;
        if (k < c) {
            cs->miss_post[k] += post;
            cs->miss_counts[k] += freq;
        }
    } else {
        actual.entry->counts[k] += freq;
        if (ps->opt_posterr && k < c) actual.entry->post_sums[k] += post;
    }
}

// Per-level values of the output data sets from the per-class ones (levels absent from the
// group are missing).
void level_values(double* levels, const double* classes, bool missing_all) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const double missing = rt_host_missing();
    const int32_t c = ps->nclasses;
    if (cs->nlevels == c && !missing_all) {
        std::memcpy(levels, classes, sizeof(double) * static_cast<size_t>(c));
        return;
    }
    for (int32_t l = 0; l < cs->nlevels; ++l) levels[l] = missing;
    if (missing_all) return;
    for (int32_t i = 0; i < c; ++i) levels[cs->class_level_map[i]] = classes[i];
}

// _INTO_: the chosen class's value, or missing (blanks) for Other.
void set_into(int32_t k) {
    ProcState* ps = proc_state();
    const ClassifyPass* pass = classify_pass();
    if (ps->class_type == kVarNumeric) {
        ps->class_num_value = k < ps->nclasses ? pass->class_num_values[k] : rt_host_missing();
        return;
    }
    std::memset(ps->class_raw_buf, ' ', static_cast<size_t>(ps->class_len));
    if (k >= ps->nclasses) return;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (node->class_index == k) std::memcpy(ps->class_raw_buf, node->raw_value, static_cast<size_t>(ps->class_len));
    }
}

// Whether the first output row of an observation reads its analysis values (ProcState::
// obs_values): for its canonical scores.
bool row_reads_values() {
    const ProcState* ps = proc_state();
    return classify_pass()->out1_layout != nullptr && ps->opt_canonical && classify_state()->ncan > 0;
}

// The rows of the pass's output data sets; `k` the chosen index (c for Other), or -1 for an
// observation with a missing analysis value.
void write_rows(int32_t k) {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const ClassifyPass* pass = classify_pass();
    const bool missing_row = k < 0;
    if (pass->out1_layout != nullptr) {
        set_into(missing_row ? ps->nclasses : k);
        level_values(cs->level_posterior, cs->class_posteriors, missing_row);
        if (row_reads_values()) {
            if (missing_row) {
                for (int32_t j = 0; j < cs->ncan; ++j) cs->canon_scores[j] = rt_host_missing();
            } else {
                txm_canonical_scores();
            }
        }
        ds_write_row(pass->out1_set, pass->out1_layout);
    }
    if (pass->out2_layout != nullptr) {
        level_values(cs->level_density, cs->class_densities, missing_row);
        ds_write_row(pass->out2_set, pass->out2_layout);
    }
}

// A line of the posterior listing, when the listing mode asks for this observation.
void list_observation(Loop& loop, const Actual& actual, int32_t k, bool test_misclassified) {
    ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    bool listed = pass->list_mode == 2;
    if (pass->list_mode == 1) listed = loop.pass_code == kPassTest ? test_misclassified : k != actual.index;
    if (!listed) return;
    if (!pass->list_open) {
        txm_posterior_listing(loop.data_set, loop.pass_code, 1);
        pass->list_open = 1;
    }
    if (ps->table_object != nullptr) host_obj_call(ps->table_object, nullptr, kObjRow, 0, nullptr);
}

// Counts the start of an observation just read: its frequency and F x W go into freq_value and
// weight_value, F_keep into *freq, the pass totals grow, and *actual gets its actual class.
// False for one with a missing analysis value, whose rows the caller writes (write_rows(-1))
// in its turn.
bool count_start(const Loop& loop, const Start& start, double* freq, Actual* actual) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    ps->freq_value = start.freq;
    ps->weight_value = start.weight;
    ps->pass_freq_read += start.freq;
    *freq = start.keep;
    if (start.missing) return false;
    ps->pass_freq_used += ps->freq_value;
    if (ps->freq_value != 0.0) ps->pass_nobs_used += 1;

    *actual = Actual{nullptr, 0, false, nullptr};
    if (loop.pass_code != kPassTest) {
        actual->node = start.node;
        actual->index = actual->node != nullptr ? actual->node->class_index : cs->sum_nrows;
        if (actual->node == nullptr) cs->unknown_row_seen = 1;
    }
    return true;
}

// The start of the observation in the bound buffers, counted.
bool begin_observation(const Loop& loop, double* freq, Actual* actual) {
    const ProcState* ps = proc_state();
    const Start start =
        observation_start(loop.pass_code, ps->weight_value, ps->freq_value, ps->obs_values, ps->class_fmt_buf);
    return count_start(loop, start, freq, actual);
}

// The end of a scored observation (chosen index k, class_posteriors, tie_flag): the decision,
// the counts, its rows and listing line; 0, or the result that ends the pass.
int32_t end_observation(Loop& loop, Actual& actual, int32_t k, double freq) {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    ClassifyPass* pass = classify_pass();
    const int32_t c = ps->nclasses;
    const bool test = loop.pass_code == kPassTest;
    if (test && cs->test_classes_known) {
        if (test_class_missing()) {
            cs->unknown_row_seen = 1;
            actual.test_missing = true;
        } else if ((actual.entry = test_class_entry(loop)) == nullptr) {
            txm_raise_rc(kRcOutOfMemory);
            return 1;
        }
    }

    char kind = kIntoClass;
    if (k < 0) {
        k = c;
        kind = kIntoOther;
        pass->unclassifiable_seen = 1;
    } else if (!(cs->class_posteriors[k] > cs->threshold)) {
        k = c;
        kind = kIntoOther;
    } else if (cs->tie_flag) {
        k = c;
        kind = kIntoTie;
    }

    const bool misclassified = pass->list_mode > 0 && listing_texts(loop.pass_code, actual, k, kind);
    count(loop.pass_code, actual, k, freq);
    if (kind == kIntoOther) cs->note_other = 1;
    if (kind == kIntoTie) cs->note_tie = 1;
    if (misclassified) cs->note_misclassified = 1;
    write_rows(k);
    if (!ps->opt_noprint) list_observation(loop, actual, k, test && misclassified);
    return 0;
}

// Classifies the observation just read; 0, or the result that ends the pass.
int32_t classify_one(Loop& loop) {
    ProcState* ps = proc_state();
    double freq = 0.0;
    Actual actual{};
    if (!begin_observation(loop, &freq, &actual)) {
        write_rows(-1);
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
    int32_t read;       // observations read into it, scored or not
    int32_t* scored;    // read x the index in `normal`, or -1 for one with a missing value
    double* values;     // size x p: the scored ones' analysis values (obs's, closed up)
    double* freq;       // frequencies
    double* weight;     // frequency x weight
    double* keep_freq;  // F_keep
    ClassNode** nodes;  // actual class nodes
    Actual* actual;
    int32_t* number;    // observation numbers within the pass
    int32_t threads;
    double* work;       // threads x txm_normal_block_work()
    ObsBlock obs;       // the observations read, with their records for their output rows
    Start* starts;      // size: the starts of the observations read
};

// Whether the pass may read ahead: blocks are scored only where no listing line needs the
// input's current observation (its ID) and test classes need no entry of their own; output
// rows copy the record the host holds again for each.
bool blocks_possible(const Loop& loop) {
    const ProcState* ps = proc_state();
    if (!txm_normal_blocks_possible()) return false;
    if (classify_pass()->list_mode != 0 && !ps->opt_noprint) return false;
    return loop.pass_code != kPassTest || !classify_state()->test_classes_known;
}

// The block's arrays from the pass pool; false after reporting a shortage.
bool allocate_block(Block& b) {
    const ProcState* ps = proc_state();
    HostPool* pool = classify_pass()->pool;
    const int64_t wanted = std::clamp(kBlockBytes / ps->vec_bytes, kMinBlock, kMaxBlock);
    if (!txm_obs_block_init(b.obs, pool, static_cast<int32_t>(wanted), classify_pass()->reader, 0)) return false;
    b.size = b.obs.capacity;
    const int64_t n = b.size;
    const int64_t c = ps->nclasses;
    b.threads = txm_threads();
    const int64_t bytes[] = {8 * n, 8 * n, 8 * n, 8 * n, n * static_cast<int64_t>(sizeof(Actual)),
                             4 * n, 8 * n * c, 4 * n, n, 8 * b.threads * txm_normal_block_work(), 4 * n,
                             n * static_cast<int64_t>(sizeof(Start))};
    void* blocks[std::size(bytes)];
    for (size_t i = 0; i < std::size(bytes); ++i) {
        blocks[i] = txm_pass_alloc(pool, bytes[i]);
        if (blocks[i] == nullptr) {
            host_mem_shortage(bytes[i]);
            txm_raise_rc(kRcOutOfMemory);
            return false;
        }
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
    b.starts = static_cast<Start*>(blocks[11]);
    b.normal = NormalBlock{0,         b.values,
                           b.freq,    b.weight,
                           b.nodes,   static_cast<double*>(blocks[6]),
                           static_cast<int32_t*>(blocks[7]), static_cast<uint8_t*>(blocks[8])};
    return true;
}

// Reads up to b.size observations of the group into the block; false at its end. Their starts
// are worked out on the threads and counted in order; the scored ones are closed up in the
// block's analysis values.
bool read_block(Loop& loop, Block& b) {
    ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    const int64_t p = ps->nvar;
    const ObsBlock& obs = b.obs;
    int32_t& n = b.normal.count;
    n = 0;
    txm_obs_block_read(b.obs, pass->reader);
    const char pass_code = loop.pass_code;
    Start* starts = b.starts;
#pragma omp parallel for num_threads(b.threads) schedule(static) if (obs.count >= kParallelStarts)
    for (int32_t r = 0; r < obs.count; ++r) {
        const double w = obs.weight != nullptr ? obs.weight[r] : 0.0;
        const double f = obs.freq != nullptr ? obs.freq[r] : 0.0;
        const char* value = obs.class_fmt != nullptr ? obs.class_fmt + r * obs.class_fmt_stride : nullptr;
        starts[r] = observation_start(pass_code, w, f, obs.values + r * p, value);
    }
    for (b.read = 0; b.read < obs.count; ++b.read) {
        const int32_t r = b.read;
        pass->obs_counter += 1;
        ps->pass_nobs_read += 1;
        b.scored[r] = -1;
        if (!count_start(loop, starts[r], &b.keep_freq[n], &b.actual[n])) continue;
        b.scored[r] = n;
        if (n != r) std::memcpy(b.values + n * p, obs.values + r * p, static_cast<size_t>(ps->vec_bytes));
        b.freq[n] = ps->freq_value;
        b.weight[n] = ps->weight_value;
        b.nodes[n] = b.actual[n].node;
        b.number[n] = pass->obs_counter;
        n += 1;
    }
    return obs.count == b.size;
}

// The end of observation i of a scored block, in its turn; one the block left alone is scored
// here, with its own number for the note that may name it.
int32_t end_block_observation(Loop& loop, Block& b, int32_t i) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    ClassifyPass* pass = classify_pass();
    const int64_t c = ps->nclasses;
    int32_t k = b.normal.chosen[i];
    // Its analysis values, for the estimator or for the canonical scores of its output row.
    if (k == kNormalDeferred || row_reads_values())
        std::memcpy(ps->obs_values, b.values + static_cast<int64_t>(i) * ps->nvar, static_cast<size_t>(ps->vec_bytes));
    if (k == kNormalDeferred) {
        ps->freq_value = b.freq[i];
        ps->weight_value = b.weight[i];
        const int32_t counter = pass->obs_counter;
        pass->obs_counter = b.number[i];
        k = -1;
        const int32_t result = txm_density_normal(loop.pass_code, b.nodes[i], loop.shift, &k);
        pass->obs_counter = counter;
        ps->freq_value = b.keep_freq[i];
        if (result != 0) return result;
    } else {
        std::memcpy(cs->class_posteriors, b.normal.posteriors + i * c, sizeof(double) * static_cast<size_t>(c));
        cs->tie_flag = b.normal.tie[i];
    }
    return end_observation(loop, b.actual[i], k, b.keep_freq[i]);
}

int32_t read_blocks(Loop& loop) {
    const ClassifyPass* pass = classify_pass();
    const bool writes_rows = pass->out1_layout != nullptr || pass->out2_layout != nullptr;
    Block b{};
    if (!allocate_block(b)) return 1;
    txm_keep_openmp_runtime();
    bool more = true;
    while (more) {
        more = read_block(loop, b);
        txm_density_normal_block(loop.pass_code, b.normal, b.threads, b.work);
        for (int32_t m = 0; m < b.read; ++m) {
            if (writes_rows && host_obs_hold(loop.data_set, b.obs.records[m]) != 0) {
                txm_raise_rc(kRcRejected);
                return 1;
            }
            if (b.scored[m] < 0) {
                write_rows(-1);
            } else if (const int32_t result = end_block_observation(loop, b, b.scored[m])) {
                return result;
            }
        }
    }
    return 0;
}

// The observations of METHOD=NORMAL, with its matrices bolted for the pass when they can be,
// in blocks when the pass allows it.
int32_t read_normal_observations(Loop& loop) {
    if (txm_normal_pass_begin() != 0) {
        txm_normal_pass_end();
        return 1;
    }
    const int32_t result = blocks_possible(loop) ? read_blocks(loop) : read_observations(loop);
    txm_normal_pass_end();
    return result;
}

}  // namespace

int32_t txm_classify_observations(HostDataSet* data_set, char pass_code) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    Loop loop{data_set, pass_code, method_letter(), density_shift(pass_code), nullptr, nullptr, nullptr};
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
        result = shifted ? read_observations(loop) : read_normal_observations(loop);
    }
    if (shifted) for_each_log_constant([shift](double& x) { x += shift; });
    return result;
}
