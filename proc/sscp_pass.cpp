// The raw-data SSCP pass of one BY group (proc/sscp_pass.h).
//
// Stages: replay the group record; prepare the totals (nearly constant variables are only
// centred); the first accumulation pass, which builds the class set and accumulates every
// class whose matrix could be bolted; extra passes for the others; reports on the
// observations; finishing each class (correction to its mean, relative zeros, degrees of
// freedom); the pooled, between and total matrices. Every exit goes through finish_pass,
// which leaves the class nodes as a list in ProcState::class_list (the main routine releases
// their matrices), the workspace's reserve and ignoremem as they were, and the pass pool
// deleted.
//
// The class SSCP matrices take the standardized rows in blocks (RowBlock): one BLAS product
// per class and block instead of one rank-one update per row. Each reading of the group cuts
// the rows into the same blocks, so a class accumulated in an extra pass gets exactly the sums
// the first pass would have given it. A block read ahead at a time, the threads standardize
// and test each observation and find its class among the first ones met; this thread then
// takes the observations in their order: the class of each (the set of classes, the memory of
// their matrices) and its row's place among its class's rows of the block. The products are
// worked out on the threads, each alone, and added in the order of the blocks; each class's
// sums, and the counts and sums of the observations read, are taken on a thread in the
// observations' order; so the results are the same whatever the number of threads.
#include "proc/sscp_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include <omp.h>

#include "host/bridges.h"
#include "host/parallel.h"
#include "host/rt_limits.h"
#include "host/rt_text.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma.h"
#include "proc/class_levels.h"
#include "proc/class_node.h"
#include "proc/obs_block.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/raw_ufile.h"
#include "proc/txm_messages.h"

namespace {

// Messages of the pass (catalogue 190).
constexpr int32_t kMsgConstantVariable = 177;
constexpr int32_t kMsgNoPooled = 184;
constexpr int32_t kMsgDroppedHead = 330;
constexpr int32_t kMsgDroppedValue = 331;
constexpr int32_t kMsgDroppedTail = 332;
constexpr int32_t kMsgSkipped = 333;
constexpr int32_t kMsgNotAllUsed = 334;
constexpr int32_t kMsgKWholeGroup = 941;
constexpr int32_t kMsgNegativePooledVariance = 196;
constexpr int32_t kMsgWeightScale = 952;

// Weights that average outside this range per unit of frequency get WARNING 952.
constexpr double kWeightScaleLow = 0.1, kWeightScaleHigh = 10.0;

// A diagonal element of the pooled matrix below this bound is a negative variance.
constexpr double kNegativeVarianceBound = -2.2250738585072014e-302;

// accum_state of a class node.
constexpr int32_t kNotAccumulated = 0;
constexpr int32_t kAccumulating = 1;
constexpr int32_t kAccumulated = 2;

// A class value seen only on observations the pass did not use; the value follows the link.
struct DroppedValue {
    DroppedValue* next;
};
char* dropped_key(DroppedValue* d) { return reinterpret_cast<char*>(d + 1); }

// Counted rows of a block at most, and the doubles one block's rows may take.
constexpr int32_t kBlockRows = 256;
constexpr int64_t kBlockDoubles = 131072;

// The doubles of the waiting products' matrices at most (16 MB), and the whole blocks of rows
// per thread whose room they may take at most (a block's products take less room than its rows
// unless its classes are many): the more products wait, the fewer times the threads start,
// while the arena stays small enough for the cache.
constexpr int64_t kWaitingDoubles = 1 << 21;
constexpr int64_t kWaitingBlocksPerThread = 16;
// Work (observations x variables, or product rows x matrix elements) from which a loop runs
// on the threads: below it, the threads would only wait for each other.
constexpr int64_t kParallelWork = 1 << 18;
constexpr int64_t kParallelProducts = 1 << 18;

struct Observation;

// A row as the products take it: its standardized values, its weight and frequency. The
// product takes the values times sqrt(w).
struct RowEntry {
    const double* x;  // p values: in the block read, or in RowBlock::rows once carried over a read
    double w;
    double f;
};

// A class of the open block: its first and last stored rows (indices of RowBlock::entries)
// and their number.
struct BlockClass {
    ClassNode* node;
    int32_t first;
    int32_t last;
    int32_t m;
};

// One class's rows of one block, waiting for their sums and product.
struct Product {
    ClassNode* node;
    int32_t first;            // its first row in RowBlock::entries, the others linked by RowBlock::next
    int32_t m;                // the class's rows
    double* packed;           // the packed p x p product X'X; null when the class is not accumulating
};

// The rows waiting for their class sums and matrices. A block ends after `capacity` counted
// rows (every observation with a class value that passes the tests, whether its class is
// accumulated in this reading or not) and, with the classes in runs, before a row whose class
// differs from the last counted row's (the previous class is unbolted then). The stored rows
// (every counted row in the first pass, for the class sums; those of accumulating classes in
// the extra passes) are linked class by class as they come; flush makes one product per
// class of the block.
// add_products works the waiting products out on the threads: each accumulating class's
// product alone (its rows gathered and their X'X), added to the bolted class matrix in the
// order the products were made; and in the first pass each class's sums, a class at a time,
// taking its rows in their order. The results are the same whatever the number of threads.
// The products are added before any matrix is keyed (bolted, unbolted), before the next block
// of observations is read (the entries point into the block read) and at the end of each
// reading.
struct RowBlock {
    int32_t p = 0;                // the variables
    size_t class_width = 0;       // bytes of a formatted class value
    int32_t capacity = 0;
    int32_t counted = 0;          // of the open block
    int32_t stored = 0;           // of the open block
    bool take_sums = false;       // the first pass: the class sums take the stored rows
    // The rows, by entry: first the open block's rows carried over the last read (`carried` of
    // them, in entries), then each observation of the block read (capacity + its index, its
    // values and tests those of the block read). next: capacity + the observations a block
    // read holds, the next stored row of each one's class in its block (-1: none).
    RowEntry* entries = nullptr;  // capacity
    const double* values = nullptr;
    const Observation* screened = nullptr;
    int32_t* next = nullptr;
    int32_t carried = 0;
    double* rows = nullptr;       // capacity x p: the values of the carried rows
    BlockClass* classes = nullptr;  // capacity: the open block's classes, as they first come
    int32_t nclasses = 0;
    double* work = nullptr;       // work_threads x (the work of la_sym_block_product, then capacity x p gathered)
    int64_t work_doubles = 0;     // of one thread
    int32_t work_threads = 1;     // the threads the products may run on
    char* last_class = nullptr;   // the formatted class value of the last counted row
    int32_t threads = 1;
    Product* products = nullptr;  // max_products waiting products
    int32_t* by_class = nullptr;  // max_products: the waiting products' indices, class by class
    int32_t* class_runs = nullptr;  // max_products + 1: where each class's indices start in by_class, and their end
    int32_t nproducts = 0;
    int32_t max_products = 0;
    double* arena = nullptr;      // the waiting products' matrices, each in cache lines of its own
    int64_t arena_doubles = 0;
    int64_t arena_used = 0;
};

// Classes remembered for a look-up before the class set.
constexpr int32_t kRecentClasses = 8;
// Classes the threads look an observation's value up among: the first ones met.
constexpr int32_t kKnownClasses = 16;
static_assert(kKnownClasses <= INT8_MAX, "an observation's class among them is an int8_t");

// The code of an observation in RawPass::known_of that is no index among the known classes.
constexpr int8_t kClassNotKnown = -1;  // used; its class is not among the known
constexpr int8_t kNotUsed = -2;        // with a class value, but dropped by a test
constexpr int8_t kNoClassValue = -3;   // its class value is missing: nothing is counted
bool used(int8_t code) { return code >= kClassNotKnown; }

struct RawPass {
    HostPool* pool = nullptr;         // pass pool: the dropped-value list and the row block
    HostSet* classes = nullptr;       // the class set until it becomes the list
    ClassNode* spare = nullptr;       // a node ready for the next new class
    DroppedValue* dropped = nullptr;  // head of the dropped-value list
    DroppedValue* dropped_tail = nullptr;
    int32_t sorted = 0;               // the record's sorted flag
    int32_t reserve = 0;              // elements added to the workspace's leave (first pass only)
    int64_t skipped = 0;              // observations dropped for weight or frequency
    int64_t nobs_read = 0;
    int64_t nobs_used = 0;
    RowBlock block;
    ObsBlock obs;                     // the observations read
    double* divisors = nullptr;       // p doubles: see set_divisors
    Observation* screened = nullptr;  // what the tests decided on each observation of the block read
    int8_t* known_of = nullptr;       // each observation of the block read: its known class, or a code above
    ClassNode* recent[kRecentClasses] = {};  // the last classes found in the set
    int32_t recent_next = 0;
    ClassNode* known[kKnownClasses] = {};    // the first classes of the first pass, while it reads
    int32_t nknown = 0;
};

int32_t clamp_count(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

ZMAPROC* workspace() { return zma_control(); }

// Leaves the pass: the classes as a list, the reserve and ignoremem restored, the pool gone.
int32_t finish_pass(RawPass& pass, int32_t result) {
    ProcState* ps = proc_state();
    if (pass.spare != nullptr) {
        txm_class_node_free(pass.spare);
        pass.spare = nullptr;
    }
    if (pass.classes != nullptr) {
        host_set_to_list(&pass.classes);
        txm_set_class_list(reinterpret_cast<ClassNode*>(pass.classes));
        pass.classes = nullptr;
    }
    workspace()->leave -= pass.reserve;
    pass.reserve = 0;
    workspace()->ignoremem = 0;
    if (pass.pool != nullptr) host_pool_delete(pass.pool);
    ps->nobs_read = clamp_count(pass.nobs_read);
    ps->nobs_used = clamp_count(pass.nobs_used);
    return result;
}

int32_t fail(RawPass& pass, int32_t code) {
    txm_raise_rc(code);
    return finish_pass(pass, 1);
}

// Issues `number` with the class value of `node` as a (length, text) insert, justified left.
void issue_with_class(int32_t number, ClassNode* node) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    std::memcpy(ps->level_work, class_node_key(node), static_cast<size_t>(settings.class_fmt_width));
    const int32_t length = rt_justify(ps->level_work, settings.class_fmt_width, 'L');
    ps->level_work[length] = '\0';
    host_msg_issue(kTxmCatalogue, number, length, ps->level_work);
}

const char* var_name(int32_t i) {
    const ProcState& settings = proc_settings();
    return settings.var_names + static_cast<int64_t>(i) * settings.var_name_width;
}

// ---- totals ----

// The sums of squares are divided by frequency degrees of freedom, so weights that average far
// from 1 per unit of frequency scale every covariance: the group's WARNING says so, once.
void warn_weight_scale() {
    const ProcState* ps = proc_state();
    if (proc_settings().weight_num == 0) return;
    const double ratio = ps->weight_used / ps->freq_used;
    if (ratio < kWeightScaleLow || ratio > kWeightScaleHigh) host_msg_issue(kTxmCatalogue, kMsgWeightScale, ratio);
}

// Nearly constant variables are only centred; tiny means become 0; total_sums = mean x W. A
// mean is set against the weight-normalised deviation, which no common weight factor moves.
void prepare_totals() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    txm_set_class_list(nullptr);
    ps->class_cursor = nullptr;
    ps->pooled_only = 0;
    ps->total_df = ps->freq_used - 1.0;
    ps->tsscp_kind = kTypeCsscp;
    ps->standardized = 1;
    const double norm = txm_group_weight_norm();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        double& mean = ps->total_means[i];
        double& std = ps->total_std[i];
        if (kTxmEpsilon * rt_fabs(mean) >= std * norm) {
            std = 0.0;
            ps->std_scaled[i] = 0;
            host_msg_issue(kTxmCatalogue, kMsgConstantVariable, settings.var_name_width, var_name(i));
        } else {
            ps->std_scaled[i] = 1;
        }
        if (rt_fabs(mean) <= kTxmEpsilon * std * norm) mean = 0.0;
        ps->total_sums[i] = mean * ps->weight_used;
    }
}

// Room kept outside the workspace for the class nodes of the group.
int32_t node_reserve() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t per_node = 4 * static_cast<int64_t>(ps->vec_bytes) + ps->node_key_offset + settings.class_len +
                             2 * static_cast<int64_t>(settings.class_fmt_width);
    const int64_t elements = per_node * (static_cast<int64_t>(classify_settings().nlevels) + 1) / 8;
    const int64_t room = INT32_MAX - static_cast<int64_t>(workspace()->leave);
    return static_cast<int32_t>(elements < room ? elements : (room > 0 ? room : 0));
}

// ---- reading observations ----

// Whether two formatted class values of the CLASS variable's width are the same.
bool same_value(const char* a, const char* b) {
    return txm_same_class_value(a, b, static_cast<size_t>(proc_settings().class_fmt_width));
}

// What the tests of an observation decided.
struct Observation {
    bool class_missing = false;  // the CLASS value is missing: nothing else is tested or counted
    bool use = false;            // every test passed: w is weight x frequency
    bool skipped = false;        // dropped for its weight or frequency, with no missing value
    double w = 0.0;              // what it adds to the weights read
    double f = 1.0;
    double freq_read = 0.0;      // what it adds to the frequencies read
};

// What the missing-value tests found in an observation.
constexpr uint8_t kClassMissing = 0x1;
constexpr uint8_t kValueMissing = 0x2;

// The missing-value tests on observation r of the block.
uint8_t missing_flags(const ObsBlock& block, int32_t r) {
    const int32_t p = proc_settings().nvar;
    if (txm_class_value_missing(block.class_raw + r * block.class_raw_stride) != 0) return kClassMissing;
    return rt_has_missing(block.values + static_cast<int64_t>(r) * p, p) != 0 ? kValueMissing : 0;
}

// The tests of the first pass and of the extra passes on observation r of the block, whose
// missing-value tests found `flags`.
Observation screen_row(const ObsBlock& block, int32_t r, uint8_t flags) {
    Observation o;
    o.class_missing = (flags & kClassMissing) != 0;
    if (o.class_missing) return o;
    const bool missing = (flags & kValueMissing) != 0;
    double w = txm_obs_weight(block, r);
    const double fv = block.freq != nullptr ? block.freq[r] : 1.0;
    o.freq_read = block.freq == nullptr ? 1.0 : (!std::isnan(fv) && fv > 0.0 ? fv : 0.0);
    bool skip = false;
    if (w == 0.0) {
        skip = true;
    } else if (block.freq != nullptr) {
        skip = !txm_counted_frequency(fv, &o.f);
        if (!skip) w *= o.f;
    }
    o.skipped = skip && !missing;
    o.w = w;
    o.use = !skip && !missing;
    return o;
}

// The class value of an observation of the block read, formatted and raw.
struct Row {
    const char* value;
    const uint8_t* raw;
};

Row row_at(const RawPass& pass, int32_t r) {
    const ObsBlock& obs = pass.obs;
    return Row{obs.class_fmt + r * obs.class_fmt_stride, obs.class_raw + r * obs.class_raw_stride};
}

// The divisor of each variable in standardize: its total std when scaled, else 1 (x / 1 is x).
void set_divisors(RawPass& pass) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (int32_t i = 0; i < settings.nvar; ++i) pass.divisors[i] = ps->std_scaled[i] ? ps->total_std[i] : 1.0;
}

// The index of the known class with the formatted value `value`, or kClassNotKnown.
int8_t known_class(const RawPass& pass, const char* value, size_t width) {
    for (int32_t k = 0; k < pass.nknown; ++k) {
        if (txm_same_class_value(class_node_key(pass.known[k]), value, width)) return static_cast<int8_t>(k);
    }
    return kClassNotKnown;
}

// x := (x - total mean) / total std for every observation of the block just read, the
// division only for scaled variables, then the tests of each observation (the missing-value
// tests on the values read: a missing value stays missing) and its code (for a used one, its
// class among the known ones). Each observation alone: on the threads for a large block.
void standardize_block(const RawPass& pass) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    const double* __restrict mean = ps->total_means;
    const double* __restrict divisor = pass.divisors;
    const ObsBlock& obs = pass.obs;
    const size_t width = pass.block.class_width;
    const int32_t count = obs.count;
#pragma omp parallel for num_threads(pass.block.threads) schedule(dynamic, 1024) if (count * p >= kParallelWork)
    for (int32_t r = 0; r < count; ++r) {
        double* __restrict x = obs.values + r * p;
        for (int64_t i = 0; i < p; ++i) x[i] = (x[i] - mean[i]) / divisor[i];
        const Observation o = screen_row(obs, r, missing_flags(obs, r));
        pass.screened[r] = o;
        const char* value = obs.class_fmt + r * obs.class_fmt_stride;
        pass.known_of[r] = o.class_missing ? kNoClassValue : (o.use ? known_class(pass, value, width) : kNotUsed);
    }
}

// ---- the row block ----

// The block's arrays and the divisors from the pass pool, 64-byte aligned, for observations
// read `rows` at a time; false after reporting the shortage. The entries come later, with the
// block of observations (allocate_screened).
bool allocate_pass_arrays(RawPass& pass, int64_t rows) {
    const ProcState& settings = proc_settings();
    RowBlock& b = pass.block;
    const int64_t p = settings.nvar;
    b.p = settings.nvar;
    b.class_width = static_cast<size_t>(settings.class_fmt_width);
    b.capacity = static_cast<int32_t>(std::clamp<int64_t>(kBlockDoubles / std::max<int64_t>(p, 1), 1, kBlockRows));
    const int64_t row_doubles = b.capacity * p;
    const int64_t packed = p * (p + 1) / 2;
    // Each thread's work and gathered rows in cache lines of their own.
    b.work_doubles = txm_line_doubles(p * std::min<int64_t>(p, kLaBlockPanel)) + txm_line_doubles(row_doubles);
    // A product's matrix in cache lines of its own: the threads write them side by side.
    const int64_t one_product = txm_line_doubles(packed);
    const int64_t waiting = std::min(kWaitingDoubles, kWaitingBlocksPerThread * b.threads * (row_doubles + packed));
    // At most a quarter of the share of the memory still available that a block read ahead
    // may take: the products only save time. Nor more than one read's rows can fill: the
    // products wait no longer than the block of observations they were made from, and each
    // holds one row at least. (Every block is zero-filled: a group of a few rows would
    // otherwise clear the whole arena.)
    const int64_t memory = host_xmpools() / (4 * kBlockShareOfMemory) / 8;
    const int64_t group = rows * one_product;
    const int64_t wanted = std::clamp<int64_t>(std::min(memory, group), one_product, std::max(one_product, waiting));
    auto rounded = [](int64_t bytes) { return (bytes + 63) / 64 * 64; };
    int64_t sizes[] = {rounded(8 * row_doubles),
                       0,
                       rounded(static_cast<int64_t>(sizeof(BlockClass)) * b.capacity),
                       rounded(settings.class_fmt_width),
                       rounded(8 * p),
                       0,
                       0,
                       0};
    constexpr int kParts = static_cast<int>(std::size(sizes));
    char* base = nullptr;
    int64_t total = 0;
    int64_t products = 0;
    for (int64_t arena = wanted;; arena = std::max(one_product, arena / 2)) {
        // As many products as the arena holds matrices (one of a class not accumulated holds
        // none: when they fill the list, the products are worked out sooner).
        products = std::clamp<int64_t>(arena / one_product, 1, INT32_MAX);
        // Products run on the threads only from kParallelProducts of work, which an arena of
        // arena / p rows may not hold: else one work suffices.
        b.work_threads = arena / p * packed >= kParallelProducts ? b.threads : 1;
        sizes[1] = rounded(8 * b.work_doubles * b.work_threads);
        sizes[kParts - 3] = rounded(8 * arena);
        sizes[kParts - 2] = rounded(static_cast<int64_t>(sizeof(Product)) * products);
        sizes[kParts - 1] = rounded(static_cast<int64_t>(sizeof(int32_t)) * (2 * products + 1));
        total = 64;
        for (int64_t size : sizes) total += size;
        // The smallest arena is needed: its shortage stops the step, as any other would.
        const uint32_t flags = arena == one_product ? kXmBlock : kXmBlock | XM_NOSIG;
        base = static_cast<char*>(pass.pool->ops->xmalloc(pass.pool, static_cast<size_t>(total), flags));
        if (base != nullptr || arena == one_product) break;
    }
    if (base == nullptr) {
        host_mem_shortage(total);
        return false;
    }
    char* at = base + (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    char* part[kParts];
    for (int k = 0; k < kParts; ++k) {
        part[k] = at;
        at += sizes[k];
    }
    b.rows = reinterpret_cast<double*>(part[0]);
    b.work = reinterpret_cast<double*>(part[1]);
    b.classes = reinterpret_cast<BlockClass*>(part[2]);
    b.last_class = part[3];
    pass.divisors = reinterpret_cast<double*>(part[4]);
    b.arena = reinterpret_cast<double*>(part[kParts - 3]);
    b.arena_doubles = sizes[kParts - 3] / 8;
    b.products = reinterpret_cast<Product*>(part[kParts - 2]);
    b.by_class = reinterpret_cast<int32_t*>(part[kParts - 1]);
    b.class_runs = b.by_class + products;
    b.max_products = static_cast<int32_t>(products);
    b.nproducts = 0;
    b.arena_used = 0;
    return true;
}

// What the tests decide on each observation of the block of observations, its code, and the
// rows' entries and links (RowBlock::entries, next), from the pass pool; false after reporting
// the shortage.
bool allocate_screened(RawPass& pass) {
    const int64_t capacity = pass.obs.capacity;
    const int64_t carried = pass.block.capacity;
    const int64_t bytes = static_cast<int64_t>(sizeof(Observation)) * capacity +
                          static_cast<int64_t>(sizeof(RowEntry)) * carried +
                          static_cast<int64_t>(sizeof(int32_t)) * (carried + capacity) + capacity;
    void* block = pass.pool->ops->xmalloc(pass.pool, static_cast<size_t>(bytes), kXmBlock);
    if (block == nullptr) {
        host_mem_shortage(bytes);
        return false;
    }
    pass.screened = static_cast<Observation*>(block);
    pass.block.screened = pass.screened;
    pass.block.entries = reinterpret_cast<RowEntry*>(pass.screened + capacity);
    pass.block.next = reinterpret_cast<int32_t*>(pass.block.entries + carried);
    pass.known_of = reinterpret_cast<int8_t*>(pass.block.next + carried + capacity);
    return true;
}

// The row of entry e: a carried one, or observation e - capacity of the block read.
RowEntry row_of(const RowBlock& b, int32_t e) {
    if (e < b.capacity) return b.entries[e];
    const int64_t r = e - b.capacity;
    const Observation& o = b.screened[r];
    return RowEntry{b.values + r * b.p, o.w, o.f};
}

// An accumulating class's product: its rows gathered into the thread's own work (each times
// the square root of its weight) and their X'X.
void work_product(const RowBlock& b, const Product& t, double* work) {
    const int64_t p = b.p;
    double* gathered = work + txm_line_doubles(p * std::min<int64_t>(p, kLaBlockPanel));
    int32_t e = t.first;
    for (int32_t j = 0; j < t.m; ++j, e = b.next[e]) {
        const RowEntry row = row_of(b, e);
        const double root = std::sqrt(row.w);
        const double* __restrict x = row.x;
        double* __restrict to = gathered + j * p;
        for (int64_t i = 0; i < p; ++i) to[i] = root * x[i];
    }
    la_sym_block_product(gathered, t.m, static_cast<int>(p), work, t.packed);
}

// A class's frequency, weight and weighted values sums take the rows of its waiting products
// by_class[from, to), in their order.
void add_class_sums(const RowBlock& b, int32_t from, int32_t to) {
    const int64_t p = b.p;
    ClassNode* node = b.products[b.by_class[from]].node;
    double* __restrict sums = node->sums;
    for (int32_t k = from; k < to; ++k) {
        const Product& t = b.products[b.by_class[k]];
        int32_t e = t.first;
        for (int32_t j = 0; j < t.m; ++j, e = b.next[e]) {
            const RowEntry row = row_of(b, e);
            node->freq_sum += row.f;
            node->weight_sum += row.w;
            for (int64_t i = 0; i < p; ++i) sums[i] += row.w * row.x[i];
        }
        node->obs_count = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{node->obs_count} + t.m));
    }
}

// Puts the waiting products' indices class by class (in the order they were made within a
// class) into by_class, and where each class's start into class_runs; the number of classes.
int32_t sort_by_class(RowBlock& b) {
    const int32_t n = b.nproducts;
    const Product* products = b.products;
    for (int32_t k = 0; k < n; ++k) b.by_class[k] = k;
    std::sort(b.by_class, b.by_class + n, [products](int32_t x, int32_t y) {
        const ClassNode* a = products[x].node;
        const ClassNode* c = products[y].node;
        return a != c ? std::less<const ClassNode*>()(a, c) : x < y;
    });
    int32_t classes = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (k == 0 || products[b.by_class[k]].node != products[b.by_class[k - 1]].node) b.class_runs[classes++] = k;
    }
    b.class_runs[classes] = n;
    return classes;
}

// The first pass's counts and sums of the observations of the block read, taken in their
// order: read, used and skipped, and the frequencies and weights read.
void add_read_totals(RawPass& pass) {
    ProcState* ps = proc_state();
    for (int32_t r = 0; r < pass.obs.count; ++r) {
        const Observation& o = pass.screened[r];
        pass.nobs_read += 1;
        if (o.class_missing) continue;
        ps->freq_read += o.freq_read;
        if (o.skipped) pass.skipped += 1;
        ps->weight_read += o.w;
        if (o.use) pass.nobs_used += 1;
    }
}

// Works out the waiting products on the threads: their matrices, added in the order they were
// made to the (bolted) class matrices, and in the first pass the class sums; empties the arena.
// With `totals`, the read's totals are taken beside them (add_read_totals).
void add_products(RowBlock& b, RawPass* totals = nullptr) {
    const int64_t p = b.p;
    const int64_t packed = p * (p + 1) / 2;
    const int32_t n = b.nproducts;
    const Product* products = b.products;
    double* work = b.work;
    const int64_t work_doubles = b.work_doubles;
    int64_t size = 0;
    for (int32_t k = 0; k < n; ++k)
        size += products[k].m * ((b.take_sums ? p : 0) + (products[k].packed != nullptr ? packed : 0));
    const int32_t classes = b.take_sums ? sort_by_class(b) : 0;
    const int32_t* runs = b.class_runs;
    const RowBlock& block = b;
#pragma omp parallel num_threads(b.work_threads) if (b.work_threads > 1 && n > 1 && size >= kParallelProducts)
    {
        // The read's totals and each class's sums on one thread (its products' rows in their
        // order) first: with few classes they are the longest parts.
        if (totals != nullptr && omp_get_thread_num() == 0) add_read_totals(*totals);
#pragma omp for schedule(dynamic, 1) nowait
        for (int32_t c = 0; c < classes; ++c) add_class_sums(block, runs[c], runs[c + 1]);
#pragma omp for schedule(dynamic, 1)
        for (int32_t k = 0; k < n; ++k) {
            double* own = work + omp_get_thread_num() * work_doubles;
            if (products[k].packed != nullptr) work_product(block, products[k], own);
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        if (products[k].packed == nullptr) continue;
        double* a = zmawrit(products[k].node->cssp_matrix);
        for (int64_t e = 0; e < packed; ++e) a[e] += products[k].packed[e];
    }
    b.nproducts = 0;
    b.arena_used = 0;
}

// Makes the products of the open block, one per class in the order the classes came, and
// opens the next block.
void flush_block(RowBlock& b) {
    const int64_t size = txm_line_doubles(static_cast<int64_t>(b.p) * (b.p + 1) / 2);
    for (int32_t k = 0; k < b.nclasses; ++k) {
        const BlockClass& c = b.classes[k];
        const bool accumulating = c.node->accum_state == kAccumulating;
        // The earlier products go first when this one does not fit: each class's products are
        // still added in the order of the blocks.
        if ((accumulating && b.arena_used + size > b.arena_doubles) || b.nproducts == b.max_products) add_products(b);
        b.products[b.nproducts++] = Product{c.node, c.first, c.m, accumulating ? b.arena + b.arena_used : nullptr};
        if (accumulating) b.arena_used += size;
    }
    b.counted = 0;
    b.stored = 0;
    b.nclasses = 0;
    b.carried = 0;
}

// Counts an observation (its formatted class value `value`), ending the block first when it
// is full or, with the classes in runs, when the class changes.
void count_row(RowBlock& b, int32_t sorted, const char* value) {
    bool ends = b.counted == b.capacity;
    if (sorted != 0) {
        ends = ends || (b.counted > 0 && !txm_same_class_value(b.last_class, value, b.class_width));
        std::memcpy(b.last_class, value, b.class_width);
    }
    if (ends) flush_block(b);
    b.counted += 1;
}

// Stores the counted row of entry e in the open block, linked after its class's last one. The
// node's block_slot names its place among the block's classes when that place holds it.
void store_row(RowBlock& b, ClassNode* node, int32_t e) {
    b.stored += 1;
    b.next[e] = -1;
    const int32_t slot = node->block_slot;
    if (slot >= 0 && slot < b.nclasses && b.classes[slot].node == node) {
        BlockClass& c = b.classes[slot];
        b.next[c.last] = e;
        c.last = e;
        c.m += 1;
    } else {
        node->block_slot = b.nclasses;
        b.classes[b.nclasses++] = BlockClass{node, e, e, 1};
    }
}

// Before the next block of observations is read over the one the entries point into: the
// waiting products are worked out (in the first pass with the read's totals), and the open
// block's rows of the block read are carried after those it carried already, their values
// copied into the block's own.
void keep_stored_rows(RawPass& pass) {
    RowBlock& b = pass.block;
    add_products(b, b.take_sums ? &pass : nullptr);
    const int64_t p = b.p;
    int32_t carried = b.carried;
    for (int32_t k = 0; k < b.nclasses; ++k) {
        BlockClass& c = b.classes[k];
        int32_t last = -1;
        int32_t e = c.first;
        for (int32_t j = 0; j < c.m; ++j) {
            const int32_t following = b.next[e];
            int32_t at = e;
            if (e >= b.capacity) {
                const RowEntry row = row_of(b, e);
                at = carried++;
                double* kept = b.rows + at * p;
                std::memcpy(kept, row.x, sizeof(double) * static_cast<size_t>(p));
                b.entries[at] = RowEntry{kept, row.w, row.f};
                b.next[at] = -1;
            }
            if (last < 0) c.first = at; else b.next[last] = at;
            last = at;
            e = following;
        }
        c.last = last;
    }
    b.carried = carried;
}

// Keeps the formatted value of a dropped observation; false when no node could be had.
bool note_dropped_value(RawPass& pass, const char* value) {
    const ProcState& settings = proc_settings();
    for (DroppedValue* d = pass.dropped; d != nullptr; d = d->next) {
        if (same_value(dropped_key(d), value)) return true;
    }
    const int64_t size = static_cast<int64_t>(sizeof(DroppedValue)) + settings.class_fmt_width;
    auto* d = static_cast<DroppedValue*>(pass.pool->ops->xmalloc(pass.pool, static_cast<size_t>(size), kXmBlock));
    if (d == nullptr) {
        host_mem_shortage(size);
        return false;
    }
    std::memcpy(dropped_key(d), value, static_cast<size_t>(settings.class_fmt_width));
    if (pass.dropped_tail != nullptr) pass.dropped_tail->next = d; else pass.dropped = d;
    pass.dropped_tail = d;
    return true;
}

// Bolts a node's matrix for accumulating; a matrix that cannot be brought into memory waits
// for an extra pass (its partial sums are thrown away there).
void bolt_for_accumulating(RawPass& pass, ClassNode* node) {
    add_products(pass.block);
    ZMAPROC* cb = workspace();
    cb->ignoremem = 0;
    node->accum_state = zmakey(node->cssp_matrix, 'b') == 0 ? kAccumulating : kNotAccumulated;
    if (pass.sorted == 0) cb->ignoremem = 1;
}

// The node of the observation's class, created when new; null when out of memory.
ClassNode* find_class(RawPass& pass, const Row& row) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const size_t width = static_cast<size_t>(settings.class_fmt_width);
    ClassNode* cursor = ps->class_cursor;
    if (cursor != nullptr && txm_same_class_value(class_node_key(cursor), row.value, width)) return cursor;
    bool bolt = pass.sorted != 0;
    if (pass.sorted != 0 && cursor != nullptr) {
        add_products(pass.block);
        zmakey(cursor->cssp_matrix, 'u');
    }
    if (pass.spare == nullptr) {
        add_products(pass.block);
        pass.spare = txm_class_node_new();
        if (pass.spare == nullptr) return nullptr;
        pass.spare->matrix_kind = 0;
        if (workspace()->ignoremem == 0) bolt = true;
    }
    // A class met lately that nothing is to be bolted for is found without the set.
    if (!bolt) {
        for (ClassNode* node : pass.recent) {
            if (node == nullptr || !txm_same_class_value(class_node_key(node), row.value, width)) continue;
            ps->class_cursor = node;
            return node;
        }
    }
    std::memcpy(class_node_key(pass.spare), row.value, width);
    auto* node = static_cast<ClassNode*>(
        host_set_insert(&pass.classes, pass.spare, settings.class_fmt_width, ps->node_key_offset));
    ps->class_cursor = node;
    pass.recent[pass.recent_next] = node;
    pass.recent_next = (pass.recent_next + 1) % kRecentClasses;
    const bool fresh = node == pass.spare;
    if (fresh) {
        if (settings.class_type == kVarNumeric) {
            std::memcpy(&node->num_value, row.raw, sizeof node->num_value);
        } else {
            std::memcpy(node->raw_value, row.raw, static_cast<size_t>(settings.class_len));
        }
        if (zmatabl(node->cssp_matrix, 'm') == 'm') bolt = true;
        pass.spare = nullptr;
        if (pass.nknown < kKnownClasses) pass.known[pass.nknown++] = node;
    }
    // Only a new class or one accumulating all along may be bolted: a class that missed
    // observations is accumulated again in an extra pass.
    if (bolt && (fresh || node->accum_state == kAccumulating)) bolt_for_accumulating(pass, node);
    return node;
}

// Calls fn(r) for each observation r of the group's blocks read in turn, each block
// standardized and tested; false as soon as fn returns false.
template <typename Fn>
bool each_observation(RawPass& pass, Fn fn) {
    while (txm_obs_block_read(pass.obs, proc_settings().data_reader) > 0) {
        pass.block.values = pass.obs.values;
        standardize_block(pass);
        for (int32_t r = 0; r < pass.obs.count; ++r) {
            if (!fn(r)) return false;
        }
        keep_stored_rows(pass);
    }
    return true;
}

// The first accumulation pass over the group. False when memory ran out (reported).
bool first_pass(RawPass& pass) {
    ProcState* ps = proc_state();
    ps->weight_read = 0.0;
    ps->freq_read = 0.0;
    RowBlock& b = pass.block;
    b.take_sums = true;
    const bool read = each_observation(pass, [&pass, &b, ps](int32_t r) {
        const int8_t code = pass.known_of[r];
        const int32_t entry = b.capacity + r;
        // A known class when there is nothing to do for it here (classes not in runs, a spare
        // node ready): find_class would only find it.
        if (code >= 0 && pass.sorted == 0 && pass.spare != nullptr) {
            ClassNode* node = pass.known[code];
            ps->class_cursor = node;
            count_row(b, 0, nullptr);
            store_row(b, node, entry);
            return true;
        }
        if (code == kNoClassValue) return true;
        const Row row = row_at(pass, r);
        if (code == kNotUsed) return note_dropped_value(pass, row.value);
        count_row(b, pass.sorted, row.value);
        ClassNode* node = find_class(pass, row);
        if (node == nullptr) return false;
        store_row(b, node, entry);
        return true;
    });
    if (read) {
        flush_block(b);
        add_products(b);
    }
    b.take_sums = false;  // the extra passes only accumulate matrices
    pass.nknown = 0;  // nodes without a level are freed next
    return read;
}

// Removes the nodes whose value is no class level (both lists are in key order).
void drop_nodes_without_level() {
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const int64_t width = settings.class_fmt_width;
    int32_t level = 0;
    ClassNode** link = txm_class_list_link();
    while (*link != nullptr) {
        ClassNode* node = *link;
        const char* key = class_node_key(node);
        while (level < classify.nlevels &&
               std::memcmp(cs->level_texts + level * width, key, static_cast<size_t>(width)) < 0)
            ++level;
        if (level < classify.nlevels && same_value(cs->level_texts + level * width, key)) {
            ++level;
            link = &node->next;
        } else {
            *link = node->next;
            txm_class_node_free(node);
        }
    }
}

// The classes missed by the first pass: as many as fit are bolted, the group is read again
// for them, and so on. False when some class could not be done (out of memory).
bool extra_passes(RawPass& pass) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ZMAPROC* cb = workspace();
    for (;;) {
        zmaclea(0);
        cb->ignoremem = 0;
        bool bolted = false;
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            if (node->accum_state == kAccumulating) {
                node->accum_state = kAccumulated;
                zmakey(node->cssp_matrix, 'u');
            } else if (node->accum_state == kNotAccumulated) {
                zmascop(node->cssp_matrix, 0.0, 'c', ps->tsscp_matrix);
                if (bolted && zmatabl(node->cssp_matrix, 'm') != 'm') break;
                cb->ignoremem = 0;
                if (zmakey(node->cssp_matrix, 'b') != 0) break;
                node->accum_state = kAccumulating;
                cb->ignoremem = 1;
                bolted = true;
            }
        }
        cb->ignoremem = 0;
        if (!bolted) break;
        host_ds_reposition(settings.data_set, 'B');
        const size_t width = pass.block.class_width;
        each_observation(pass, [&pass, ps, width](int32_t r) {
            if (!used(pass.known_of[r])) return true;
            const char* value = row_at(pass, r).value;
            count_row(pass.block, pass.sorted, value);
            ClassNode* node = ps->class_list;
            while (node != nullptr && !txm_same_class_value(class_node_key(node), value, width)) node = node->next;
            if (node != nullptr && node->accum_state == kAccumulating)
                store_row(pass.block, node, pass.block.capacity + r);
            return true;
        });
        flush_block(pass.block);
        add_products(pass.block);
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (node->accum_state != kAccumulated) return false;
    }
    return true;
}

// Notes on class values and observations the pass did not use.
void report_observations(const RawPass& pass) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    bool any = false;
    for (DroppedValue* d = pass.dropped; d != nullptr; d = d->next) {
        ClassNode* node = ps->class_list;
        while (node != nullptr && !same_value(class_node_key(node), dropped_key(d))) node = node->next;
        if (node != nullptr) continue;
        if (!any) host_msg_issue(kTxmCatalogue, kMsgDroppedHead);
        any = true;
        host_msg_issue(kTxmCatalogue, kMsgDroppedValue, settings.class_fmt_width, dropped_key(d));
    }
    if (any) host_msg_issue(kTxmCatalogue, kMsgDroppedTail);
    if (pass.skipped > 0) host_msg_issue(kTxmCatalogue, kMsgSkipped, static_cast<long long>(pass.skipped));
    if (pass.nobs_read != pass.nobs_used) {
        host_msg_issue(kTxmCatalogue, kMsgNotAllUsed, static_cast<long long>(pass.nobs_read - pass.nobs_used),
                       static_cast<long long>(pass.nobs_read), ps->freq_used);
    }
}

// ---- matrices ----

double* packed_at(double* a, int32_t i, int32_t j) { return a + la_packed_index(i, j); }

// Corrects a class matrix to the class mean and applies the relative-zero rules; false when
// every variable is constant within the class.
bool correct_class_matrix(ClassNode* node, double* a) {
    const int32_t p = proc_settings().nvar;
    for (int32_t i = 0; i < p; ++i) node->means[i] = node->sums[i] / node->weight_sum;
    for (int32_t i = 0; i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j) *packed_at(a, i, j) -= node->means[i] * node->sums[j];
    }
    int32_t zeroed = 0;
    for (int32_t i = 0; i < p; ++i) {
        if (*packed_at(a, i, i) <= kTxmEpsilon * node->means[i] * node->sums[i]) {
            txm_zero_row_col(a, p, i);
            ++zeroed;
        }
    }
    txm_zero_small_offdiagonal(a, p);
    return zeroed < p;
}

// The elements of a matrix after key 'l' or 'b'; null (out of memory, return code 116) when
// the matrix cannot be brought into memory.
double* held(int32_t matrix, char key) {
    if (zmakey(matrix, key) == 0) return zmawrit(matrix);
    txm_raise_rc(kRcOutOfMemory);
    return nullptr;
}

// The off-diagonal rule on a matrix, between a lock (key) and an unlock; false when the
// matrix could not be held.
bool clean_offdiagonal(int32_t matrix, char key) {
    double* a = held(matrix, key);
    if (a == nullptr) return false;
    txm_zero_small_offdiagonal(a, proc_settings().nvar);
    zmakey(matrix, 'u');
    return true;
}

// Finishes every class in list order; false when the group ends (return code raised).
bool finish_classes() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ps->nclasses = 0;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        node->freq_df = node->freq_sum - 1.0;
        double* a = held(node->cssp_matrix, 'b');
        if (a == nullptr) return false;
        if (node->weight_sum <= kWeightFloor) {
            issue_with_class(kMsgClassWeightTooSmall, node);
            txm_raise_rc(kRcBadData);
            return false;
        }
        // A class of one observation has no variance to be constant: the notes on its degrees
        // of freedom say what becomes of it.
        if (!correct_class_matrix(node, a) && node->freq_df >= 1.0) issue_with_class(kMsgClassConstant, node);
        if (node->freq_df < 1.0 && settings.proc_kind == 'D' && !txm_class_without_df(node)) return false;
        node->matrix_kind = kTypeCsscp;
        node->class_index = ps->nclasses++;
        zmakey(node->cssp_matrix, 'u');
    }
    return true;
}

// Pooled, between and total matrices; false when the group ends (return code raised).
bool group_matrices() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    const int32_t c = ps->nclasses;
    if (c < 2) {
        host_msg_issue(kTxmCatalogue, kMsgTooFewClasses);
        txm_raise_rc(kRcBadData);
        return false;
    }
    ps->pooled_df = ps->freq_used - c;
    ps->between_df = c - 1.0;
    if (ps->pooled_df < 1.0) {
        host_msg_issue(kTxmCatalogue, kMsgPooledDf);
        txm_raise_rc(kRcBadData);
        return false;
    }
    ps->psscp_kind = 0;
    zmascop(ps->psscp_matrix, 0.0, 'c', ps->tsscp_matrix);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (txm_matrix_has_missing(node->cssp_matrix)) continue;
        zmaelop(ps->psscp_matrix, 's', ps->psscp_matrix, '+', node->cssp_matrix);
        ps->psscp_kind = kTypeCsscp;
    }
    if (ps->psscp_kind == 0) {
        host_msg_issue(kTxmCatalogue, kMsgNoPooled);
        txm_raise_rc(kRcBadData);
        return false;
    }
    if (!clean_offdiagonal(ps->psscp_matrix, 'l')) return false;
    ps->tsscp_kind = kTypeCsscp;

    zmascop(ps->bsscp_matrix, 0.0, 'c', ps->tsscp_matrix);
    double* b = held(ps->bsscp_matrix, 'b');
    if (b == nullptr) return false;
    // A class mean within the tolerance of the variable's own deviation (weight-normalised,
    // in stored units) is the total mean; for a variable only centred, of its rounding.
    for (int32_t i = 0; i < p; ++i) {
        const double floor = kTxmEpsilon * (ps->std_scaled[i] ? txm_stored_deviation(i) : ps->total_absmeans[i]);
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            if (rt_fabs(node->means[i]) <= floor) node->means[i] = 0.0;
        }
    }
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next)
        la_sym_rank1(node->means, p, node->weight_sum, b);
    // The between matrix is in standardized units, total_absmeans in the data's: the rounding
    // left by centring, about eps |mean|, is brought to the same units (divided by the
    // variable's standard deviation), so the test is the same whatever the data's scale.
    int32_t zeroed = 0;
    for (int32_t i = 0; i < p; ++i) {
        const double tiny = kTxmEpsilon * ps->total_absmeans[i] / (ps->std_scaled[i] ? ps->total_std[i] : 1.0);
        if (*packed_at(b, i, i) <= ps->weight_used * tiny * tiny) {
            txm_zero_row_col(b, p, i);
            ++zeroed;
        }
    }
    if (zeroed == p) host_msg_issue(kTxmCatalogue, kMsgBetweenZero);
    txm_zero_small_offdiagonal(b, p);
    zmakey(ps->bsscp_matrix, 'u');

    zmaelop(ps->tsscp_matrix, 's', ps->psscp_matrix, '+', ps->bsscp_matrix);
    return clean_offdiagonal(ps->tsscp_matrix, 'b');
}

// K from KPROP= under the nearest-neighbour method, and a K that takes in the whole group.
void neighbour_count() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const NparState& npar = npar_settings();
    if (!settings.opt_knn) return;
    const bool from_kprop = !std::isnan(npar.kprop);
    if (from_kprop) {
        const double k = ps->freq_used * npar.kprop;  // not negative: truncation is the floor
        txm_set_neighbour_count(k >= INT32_MAX ? INT32_MAX : (k < 1.0 ? 1 : static_cast<int32_t>(k)));
        if (npar.k == 1 && !settings.opt_noclassify) {
            host_msg_issue(kTxmCatalogue, kMsgOwnNeighbour);
            host_msg_issue(kTxmCatalogue, kMsgCrossvalidateK1);
        }
    }
    // With every observation of the group among the neighbours, each class's density estimate
    // is the same, so only the priors decide.
    if (npar.k >= ps->freq_used) {
        const char* option = from_kprop ? "KPROP=" : "K=";
        host_msg_issue(kTxmCatalogue, kMsgKWholeGroup, option, from_kprop ? npar.kprop : static_cast<double>(npar.k),
                       npar.k, ps->freq_used, option, ps->freq_used);
    }
}

}  // namespace

bool txm_class_without_df(ClassNode* node) {
    const ProcState& settings = proc_settings();
    if (settings.pool_code == kPoolNo) {
        issue_with_class(kMsgClassDfPoolNo, node);
        txm_raise_rc(kRcBadData);
        return false;
    }
    if (settings.pool_code == kPoolYes) {
        issue_with_class(kMsgClassDfPoolYes, node);
    } else {
        issue_with_class(kMsgClassDfPoolTest, node);
        txm_set_pooling(TxmPooling::kPooled);
    }
    return true;
}

void txm_zero_row_col(double* packed, int32_t p, int32_t i) {
    for (int32_t j = 0; j <= i; ++j) *packed_at(packed, i, j) = 0.0;
    for (int32_t k = i + 1; k < p; ++k) *packed_at(packed, k, i) = 0.0;
}

void txm_zero_small_offdiagonal(double* packed, int32_t p) {
    for (int32_t i = 1; i < p; ++i) {
        const double aii = *packed_at(packed, i, i);
        for (int32_t j = 0; j < i; ++j) {
            double& aij = *packed_at(packed, i, j);
            if (aij * aij <= *packed_at(packed, j, j) * aii * kTxmEpsilon) aij = 0.0;
        }
    }
}

int32_t txm_matrix_has_missing(int32_t matrix) {
    zmakey(matrix, 'l');
    const int32_t missing = rt_has_missing(zmawrit(matrix), proc_state()->packed_count);
    zmakey(matrix, 'p');
    return missing != 0 ? 1 : 0;
}

int32_t txm_check_pooled_variances() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (ps->psscp_kind == 0) return 0;
    zmakey(ps->psscp_matrix, 'l');
    const double* a = zmaread(ps->psscp_matrix);
    bool negative = false;
    for (int32_t i = 0; i < settings.nvar && a != nullptr; ++i)
        negative = negative || a[i * (i + 3) / 2] < kNegativeVarianceBound;
    zmakey(ps->psscp_matrix, 'p');
    if (!negative) return 0;
    host_msg_issue(kTxmCatalogue, kMsgNegativePooledVariance, rt_strip_len(settings.type_text, 8), settings.type_text);
    txm_raise_rc(kRcBadData);
    return 1;
}

int32_t txm_raw_sscp_pass() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    RawPass pass;
    // The group's record is read first, whatever happens next, so that the next group reads
    // its own record.
    int64_t rows = 0;
    if (txm_replay_group_record(&pass.sorted, &rows) != 0) return 1;
    warn_weight_scale();
    pass.pool = host_pool_create(kPoolFirstSize, kPoolExtension, 0);
    if (pass.pool == nullptr) {
        host_mem_shortage(1024);
        return fail(pass, kRcOutOfMemory);
    }
    pass.block.threads = txm_threads();
    txm_keep_openmp_runtime();
    // The blocks hold no more observations than the group has (each read ends at its end).
    const auto block_rows = static_cast<int32_t>(std::clamp<int64_t>(rows, 1, txm_obs_block_rows()));
    if (!allocate_pass_arrays(pass, block_rows)) return fail(pass, kRcOutOfMemory);
    if (!txm_obs_block_init(pass.obs, pass.pool, block_rows, settings.data_reader, 0)) return finish_pass(pass, 1);
    if (!allocate_screened(pass)) return fail(pass, kRcOutOfMemory);
    prepare_totals();
    set_divisors(pass);
    ZMAPROC* cb = workspace();
    pass.reserve = node_reserve();
    cb->leave += pass.reserve;
    cb->ignoremem = 1;
    cb->disk_writes = 0;
    zmaclea(0);
    ps->nobs_read = 0;
    ps->nobs_used = 0;
    if (!first_pass(pass)) return fail(pass, kRcOutOfMemory);

    if (pass.spare != nullptr) txm_class_node_free(pass.spare);
    pass.spare = nullptr;
    host_set_to_list(&pass.classes);
    txm_set_class_list(reinterpret_cast<ClassNode*>(pass.classes));
    pass.classes = nullptr;
    cb->leave -= pass.reserve;
    pass.reserve = 0;
    bool missed = false;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        zmakey(node->cssp_matrix, 'u');
        if (node->accum_state == kAccumulating) node->accum_state = kAccumulated;
        missed = missed || node->accum_state == kNotAccumulated;
    }
    drop_nodes_without_level();
    if (missed && !extra_passes(pass)) return fail(pass, kRcOutOfMemory);

    cb->ignoremem = 0;
    report_observations(pass);
    if (!finish_classes() || !group_matrices()) return finish_pass(pass, 1);
    neighbour_count();
    return finish_pass(pass, 0);
}
