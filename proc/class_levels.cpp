// The class-level pass over the whole of DATA=, the per-group raw-data summaries it writes to
// the raw-data utility file, and the link of each group's class nodes to the levels
// (proc/class_levels.h).
//
// Levels are collected in a host ordered set of level nodes keyed by the formatted CLASS
// value (the bytes the host formats at the variable's formatted width), so their order is
// the byte order of those texts. A raw group is read in large blocks, each worked out on the
// threads in segments (see "the group's sums" below): each segment finds its distinct values,
// and only those go to the set, in the order they first occur. The summaries are taken about
// the group's first used observation so that a large common offset costs no precision; counts
// of observations are kept in 64 bits and saturate where they go into a 32-bit field.
#include "proc/class_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <omp.h>

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/objcall.h"
#include "host/parallel.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/vector_kernels.h"
#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/obs_block.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/raw_ufile.h"

namespace {

constexpr int32_t kMsgNoObservations = 908;  // DATA= has no observation
constexpr int32_t kMsgFractionalClass = 960;  // a numeric CLASS variable with values that are not whole numbers

constexpr double kDoubleMax = 1.7976931348623157e308;
constexpr double kSqrtDoubleMax = 1.3407807929942596e154;
constexpr double kDoubleMin = 2.2250738585072014e-308;     // the smallest normal double
constexpr double kSqrtDoubleMin = 1.4916681462400413e-154;  // sqrt(kDoubleMin)

// Row labels of the classification tables and their lengths when a text is missing.
struct RowLabel {
    int32_t number;
    int32_t fallback_length;
};
constexpr RowLabel kRowLabels[] = {{108, 4}, {132, 5}, {134, 6}};

// A node of the level set; the formatted value (the key) follows it.
struct LevelNode {
    LevelNode* next;         // the host set's link; the list's link after host_set_to_list
    uintptr_t set_word1;     // used by the host set
    uintptr_t set_word2;     // used by the host set
    char name[kNameWidth];   // the value formatted in 32 characters: the level name
};
constexpr int32_t kLevelKeyOffset = static_cast<int32_t>(sizeof(LevelNode));

char* level_key(LevelNode* node) { return reinterpret_cast<char*>(node) + kLevelKeyOffset; }

// Levels remembered for a look-up before the set.
constexpr int32_t kRecentLevels = 8;

// The collection of one group's levels: the last node met, the last few found in the set
// and a spare for the next insert.
struct LevelCollector {
    HostSet** set;
    HostPool* pool;
    int32_t node_size;
    int32_t key_offset;
    bool count_levels;       // raw data: the running level count feeds the sorted flag
    bool* fractional = nullptr;  // raw data: set when a numeric CLASS value is not a whole number
    LevelNode* last = nullptr;
    LevelNode* spare = nullptr;
    int64_t changes = 0;     // observations whose value differs from the one before
    LevelNode* recent[kRecentLevels] = {};
    int32_t recent_next = 0;
};

// A level of `c.recent` with the formatted value `value`, or null.
LevelNode* recent_level(const LevelCollector& c, const char* value, size_t width) {
    for (LevelNode* node : c.recent) {
        if (node != nullptr && txm_same_class_value(level_key(node), value, width)) return node;
    }
    return nullptr;
}

// The level of the formatted CLASS value `value` (`name`: the same in 32 characters), put
// into the set when new; null when no node could be had (return code 116).
LevelNode* insert_level(LevelCollector& c, const char* value, const char* name) {
    const ProcState& settings = proc_settings();
    const size_t width = static_cast<size_t>(settings.class_fmt_width);
    if (c.spare == nullptr) {
        c.spare = static_cast<LevelNode*>(c.pool->ops->xmalloc(c.pool, static_cast<size_t>(c.node_size), kXmBlock));
        if (c.spare == nullptr) {
            host_mem_shortage(c.node_size);
            txm_raise_rc(kRcOutOfMemory);
            return nullptr;
        }
    }
    LevelNode* found = recent_level(c, value, width);
    if (found == nullptr) {
        std::memcpy(level_key(c.spare), value, width);
        found = static_cast<LevelNode*>(host_set_insert(c.set, c.spare, settings.class_fmt_width, c.key_offset));
        if (found == c.spare) {
            std::memcpy(c.spare->name, name, kNameWidth);
            if (c.count_levels) classify_state()->nlevels += 1;
            c.spare = nullptr;
        }
        c.recent[c.recent_next] = found;
        c.recent_next = (c.recent_next + 1) % kRecentLevels;
    }
    return found;
}

// Puts the formatted CLASS value `value` (`name`: the same in 32 characters) into the set;
// false when no node could be had.
bool collect_level(LevelCollector& c, const char* value, const char* name) {
    const size_t width = static_cast<size_t>(proc_settings().class_fmt_width);
    if (c.last != nullptr && txm_same_class_value(level_key(c.last), value, width)) return true;
    LevelNode* found = insert_level(c, value, name);
    if (found == nullptr) return false;
    c.last = found;
    c.changes += 1;
    return true;
}

// Whether the raw CLASS value at `raw` (a double, or class_len characters) is missing: a NaN
// (an infinity is a value), or blanks only.
bool class_value_missing(const uint8_t* raw) {
    const ProcState& settings = proc_settings();
    if (settings.class_type != kVarNumeric)
        return rt_all_equal_char(' ', reinterpret_cast<const char*>(raw), settings.class_len) != 0;
    double x;
    std::memcpy(&x, raw, sizeof x);
    return std::isnan(x);
}

// Whether the numeric CLASS value at `raw` is a whole number (or not a finite number at all).
bool whole_number(const uint8_t* raw) {
    double x;
    std::memcpy(&x, raw, sizeof x);
    return !std::isfinite(x) || x == std::trunc(x);
}

// A frequency as a count: truncated, saturating at the largest 64-bit integer.
int64_t frequency_count(double f) {
    return f >= 9.2e18 ? INT64_C(9223372036854775807) : static_cast<int64_t>(f);
}

int64_t saturating_add(int64_t a, int64_t b) {
    return a > INT64_C(9223372036854775807) - b ? INT64_C(9223372036854775807) : a + b;
}

// The group's counters while it is read.
struct GroupCounts {
    int64_t used = 0;            // observations used
    int64_t missing_values = 0;  // frequencies of observations with a missing analysis value
    int64_t missing_class = 0;   // frequencies of observations with a missing CLASS value
    int64_t read = 0;            // observations read
};

// Ends a group record as unusable after `number`'s entry; the return code rises to 108.
int32_t group_unusable(RawUfile& file, int32_t number) {
    raw_put_message(file, number);
    raw_put_unusable(file);
    txm_raise_rc(kRcBadData);
    return kGroupUnusable;
}

// 172 (a centred value or a mean is too large) or 907 (the centred values are too small) for
// variable i: the group is unusable.
int32_t value_out_of_range(RawUfile& file, int32_t number, int32_t i) {
    const ProcState& settings = proc_settings();
    raw_put_name_message(file, number, settings.var_names + static_cast<int64_t>(i) * settings.var_name_width,
                         settings.var_name_width);
    raw_put_unusable(file);
    txm_raise_rc(kRcBadData);
    return kGroupUnusable;
}

// The message for a value of `magnitude` whose weighted square or sum went out of range: when
// the value alone can be squared, the weights took it there.
int32_t too_large_message(double magnitude) {
    return magnitude < kSqrtDoubleMax ? kMsgWeightedSquares : kMsgValueTooLarge;
}

// The end of a group record: counts, validity, the summary. kGroupSummaryWritten or
// kGroupUnusable.
int32_t finish_group(RawUfile& file, const GroupCounts& counts, const LevelCollector& levels) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    if (counts.missing_values > 0) raw_put_count_message(file, kMsgMissingValues, counts.missing_values);
    if (counts.missing_class > 0) raw_put_count_message(file, kMsgMissingClass, counts.missing_class);
    if (ps->freq_used < 2.0 || counts.used == 0) return group_unusable(file, kMsgTooFewObs);
    if (ps->weight_used <= kWeightFloor) return group_unusable(file, kMsgWeightTooSmall);
    const double n = ps->freq_used;
    const double w = ps->weight_used;
    // Values that differ, but only by less than the square root of the smallest normal double,
    // have squares that underflow: the variable would pass for constant, so the group is
    // refused (the mirror of 172). total_absmeans holds the largest centred magnitude here.
    for (int32_t i = 0; i < p; ++i) {
        const double spread = ps->total_absmeans[i];
        if (spread > 0.0 && spread < kSqrtDoubleMin) return value_out_of_range(file, kMsgValuesTooClose, i);
    }
    for (int32_t i = 0; i < p; ++i) {
        const double mean = ps->total_sums[i] / w;
        double css = ps->total_std[i] - ps->total_sums[i] * mean;
        if (css < 0.0) css = 0.0;  // rounding of a constant variable; its deviation is 0
        const double variance = css / (n - 1.0);
        // Values that differ have a weighted variance; below the smallest normal double it has
        // lost its digits to the weights (or was lost to underflow), and with it every scale.
        if (ps->total_absmeans[i] > 0.0 && variance < kDoubleMin)
            return value_out_of_range(file, kMsgWeightedSquares, i);
        ps->total_means[i] = mean;
        ps->total_std[i] = std::sqrt(variance);
    }
    la_axpy(ps->total_means, ps->total_means, ps->work_vec1, p, 1.0);
    const double bound = w > 1.0 ? kDoubleMax / w : kDoubleMax;
    for (int32_t i = 0; i < p; ++i) {
        ps->total_absmeans[i] = rt_fabs(ps->total_means[i]);
        if (ps->total_absmeans[i] > bound)
            return value_out_of_range(file, too_large_message(ps->total_absmeans[i]), i);
    }
    // (changes - levels)(p^2 + p) < used * p, divided by p.
    const int64_t excess = levels.changes - classify_settings().nlevels;
    const int32_t sorted = excess * (static_cast<int64_t>(p) + 1) < counts.used ? 1 : 0;
    raw_put_summary(file, n, w, ps->total_means, ps->total_absmeans, ps->total_std, p, sorted, counts.read);
    return kGroupSummaryWritten;
}

// ---- the group's sums, a block of observations at a time ----
//
// A group's observations are summed in blocks of kSumBlockRows, counted from its first
// observation, each block from zero and alone (on the threads), and the blocks' sums are
// added to the group's in block order: the sums are the same whatever the number of threads
// and however the observations are read ahead. Blocks read ahead are cut into segments at
// those block ends; a block cut by the end of a read is carried on into the next one. Each
// segment also finds its class values (in the order they first occur) and counts its value
// changes; these, the counts and the largest magnitudes are put together segment by segment
// in order, on this thread, as the observations one by one would have: the level set, its
// names, the level count and the changes are exactly theirs.

// What the tests of one observation decided.
enum class Outcome : uint8_t { skipped, missing_value, missing_class, used, overflow };
struct Screened {
    Outcome outcome;
    double f;  // the frequency as counted (truncated)
    double w;  // weight times frequency
};

// The WEIGHT and FREQ rules and the missing-value tests on observation r of the block.
Screened screen_row(const ObsBlock& block, int32_t r) {
    const ProcState& settings = proc_settings();
    double w = txm_obs_weight(block, r);
    if (w == 0.0) return {Outcome::skipped, 0.0, 0.0};
    double f = 1.0;
    if (block.freq != nullptr) {
        if (!txm_counted_frequency(block.freq[r], &f)) return {Outcome::skipped, 0.0, 0.0};
        if (kDoubleMax / f < w) return {Outcome::overflow, f, w};
        w *= f;
    }
    if (rt_has_missing(block.values + static_cast<int64_t>(r) * settings.nvar, settings.nvar))
        return {Outcome::missing_value, f, w};
    if (class_value_missing(block.class_raw + r * block.class_raw_stride)) return {Outcome::missing_class, f, w};
    return {Outcome::used, f, w};
}

// Why a segment stopped before its end.
enum class Stop : uint8_t { none, overflow, too_large };

// One segment's part of a group, written by the thread that sums it: in lines of its own.
struct alignas(kCacheLine) Segment {
    int32_t first = 0;          // its rows of the block read: [first, end)
    int32_t end = 0;
    bool closes = false;        // its end is a block end (or the group's)
    // The sums (those of the block it carries on, if any, included).
    double freq_used = 0.0;
    double weight_used = 0.0;
    double* sums = nullptr;     // p: weighted centred values
    double* squares = nullptr;  // p: weighted squares of the centred values
    // Put together segment by segment.
    double* absmax = nullptr;   // p: largest centred magnitudes (of the block it carries on, too)
    GroupCounts counts;
    int64_t changes = 0;        // used observations whose value differs from the used one before, the first counted
    Stop stop = Stop::none;
    int32_t stop_row = 0;       // the row it stopped at
    int32_t too_large = -1;     // with Stop::too_large, the variable
    int32_t ndistinct = 0;      // its class values, by the row they first occur at
    int32_t* distinct = nullptr;     // GroupBlocks::segment_rows
    int32_t last_distinct = -1;      // the value of its last used observation
    int32_t* slots = nullptr;   // GroupBlocks::slots: -1, or an index into distinct
};

// The arrays of the summary: the block read ahead, its segments and the block carried on.
struct GroupBlocks {
    ObsBlock obs;
    int32_t threads = 1;
    int32_t segment_rows = 0;   // observations of a segment at most: a block of sums, or fewer read
    int32_t slots = 0;          // of a segment's table of class values: a power of two, at least twice its rows
    int32_t max_segments = 0;
    Segment* segments = nullptr;
    Segment carry;              // sums of the block cut by the end of the last read
    bool carrying = false;
    double* offset = nullptr;   // p: the group's first used observation
    const double* zeros = nullptr;  // p zeros
};

uint32_t value_hash(const char* value, size_t width) {
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < width; ++k) h = (h ^ static_cast<uint8_t>(value[k])) * 16777619u;
    return h;
}

// Index into s.distinct of the formatted class value of row r, added when new; `slots` is the
// size of the segment's table.
int32_t distinct_value(Segment& s, const ObsBlock& block, int32_t r, uint32_t slots) {
    const size_t width = static_cast<size_t>(proc_settings().class_fmt_width);
    const char* value = block.class_fmt + r * block.class_fmt_stride;
    for (uint32_t slot = value_hash(value, width) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
        const int32_t d = s.slots[slot];
        if (d < 0) {
            s.distinct[s.ndistinct] = r;
            s.slots[slot] = s.ndistinct;
            return s.ndistinct++;
        }
        if (txm_same_class_value(block.class_fmt + s.distinct[d] * block.class_fmt_stride, value, width)) return d;
    }
}

void clear_sums(Segment& s, int64_t p) {
    s.freq_used = 0.0;
    s.weight_used = 0.0;
    for (int64_t i = 0; i < p; ++i) s.sums[i] = s.squares[i] = s.absmax[i] = 0.0;
}

void copy_sums(Segment& to, const Segment& from, int64_t p) {
    to.freq_used = from.freq_used;
    to.weight_used = from.weight_used;
    std::memcpy(to.sums, from.sums, static_cast<size_t>(p) * 8);
    std::memcpy(to.squares, from.squares, static_cast<size_t>(p) * 8);
    std::memcpy(to.absmax, from.absmax, static_cast<size_t>(p) * 8);
}

// Sums the segment's rows, starting from `start` (the block it carries on) or from zero. A
// magnitude beyond its bound stops the segment only when it also exceeds `prefix`, the largest
// magnitudes before the segment; with zeros in their place the segment may stop where the
// observations in order would not (a candidate, worked out again with the true prefix).
void sum_segment(Segment& s, const ObsBlock& block, const Segment* start, const double* offset, const double* prefix,
                 int32_t slots) {
    const int64_t p = proc_settings().nvar;
    if (start != nullptr) copy_sums(s, *start, p); else clear_sums(s, p);
    s.counts = GroupCounts{};
    s.changes = 0;
    s.stop = Stop::none;
    s.ndistinct = 0;
    s.last_distinct = -1;
    for (int32_t k = 0; k < slots; ++k) s.slots[k] = -1;
    for (int32_t r = s.first; r < s.end; ++r) {
        const Screened o = screen_row(block, r);
        if (o.outcome == Outcome::skipped) continue;
        if (o.outcome == Outcome::overflow) {
            s.stop = Stop::overflow;
            s.stop_row = r;
            return;
        }
        if (o.outcome == Outcome::missing_value) {
            s.counts.missing_values = saturating_add(s.counts.missing_values, frequency_count(o.f));
            continue;
        }
        if (o.outcome == Outcome::missing_class) {
            s.counts.missing_class = saturating_add(s.counts.missing_class, frequency_count(o.f));
            continue;
        }
        const double w = o.w;
        const double* x = block.values + r * p;
        const double bound = w > 1.0 ? kSqrtDoubleMax / std::sqrt(w) : kSqrtDoubleMax;
        for (int64_t i = 0; i < p; ++i) {
            const double d = x[i] - offset[i];
            s.sums[i] += w * d;
            const double magnitude = std::fabs(d);
            if (magnitude > s.absmax[i]) {
                s.absmax[i] = magnitude;
                if (magnitude > prefix[i] && !(magnitude < bound)) {
                    s.stop = Stop::too_large;
                    s.stop_row = r;
                    s.too_large = static_cast<int32_t>(i);
                    return;
                }
            }
            s.squares[i] += w * d * d;
        }
        s.freq_used += o.f;
        s.weight_used += w;
        s.counts.used += 1;
        const int32_t d = distinct_value(s, block, r, static_cast<uint32_t>(slots));
        if (d != s.last_distinct) s.changes += 1;
        s.last_distinct = d;
    }
}

// The rows of the segments of the block just read, the group's observations from `at` on.
int32_t cut_segments(GroupBlocks& g, int64_t at) {
    const int32_t count = g.obs.count;
    int32_t n = 0;
    for (int32_t first = 0; first < count; ++n) {
        const int64_t to_end = kSumBlockRows - (at + first) % kSumBlockRows;
        Segment& s = g.segments[n];
        s.first = first;
        s.end = static_cast<int32_t>(std::min<int64_t>(count, first + to_end));
        s.closes = s.end - first == to_end;
        first = s.end;
    }
    return n;
}

// Adds a block's sums to the group's.
void add_block_sums(const Segment& s) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ps->freq_used += s.freq_used;
    ps->weight_used += s.weight_used;
    for (int32_t i = 0; i < settings.nvar; ++i) {
        ps->total_sums[i] += s.sums[i];
        ps->total_std[i] += s.squares[i];
    }
}

// Finds the group's first used observation in the block, if there is one: the group's sums
// are centred at it (a large common offset costs no precision).
void find_offset(GroupBlocks& g, bool& found) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (int32_t r = 0; r < g.obs.count && !found; ++r) {
        if (screen_row(g.obs, r).outcome != Outcome::used) continue;
        std::memcpy(g.offset, g.obs.values + static_cast<int64_t>(r) * settings.nvar,
                    static_cast<size_t>(ps->vec_bytes));
        found = true;
    }
}

// The arrays of the summary from `pool`, for blocks read ahead of `rows` observations; false
// after reporting the shortage (return code 116).
bool allocate_group_blocks(GroupBlocks& g, HostPool* pool) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    g.threads = txm_threads();
    g.segment_rows = std::min(kSumBlockRows, g.obs.capacity);
    g.slots = 2;
    while (g.slots < 2 * g.segment_rows) g.slots *= 2;
    // A block read cuts at most one block of sums at its start and one at its end.
    g.max_segments = g.obs.capacity / kSumBlockRows + 2;
    const int64_t segments = g.max_segments + 1;  // and the carry
    // Each segment's arrays in lines of their own, as the segments are.
    const int64_t per_segment = txm_line_bytes(3 * p * 8 + (static_cast<int64_t>(g.segment_rows) + g.slots) * 4);
    const int64_t bytes =
        kCacheLine + static_cast<int64_t>(sizeof(Segment)) * g.max_segments + segments * per_segment + p * 8;
    void* block = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
    if (block == nullptr) {
        host_mem_shortage(bytes);
        txm_raise_rc(kRcOutOfMemory);
        return false;
    }
    auto* base = txm_line_start<uint8_t>(block);
    g.segments = reinterpret_cast<Segment*>(base);
    uint8_t* at = base + static_cast<int64_t>(sizeof(Segment)) * g.max_segments;
    for (int64_t k = 0; k < segments; ++k) {
        Segment& s = k < g.max_segments ? g.segments[k] : g.carry;
        s = Segment{};
        s.sums = reinterpret_cast<double*>(at);
        s.squares = s.sums + p;
        s.absmax = s.squares + p;
        s.distinct = reinterpret_cast<int32_t*>(s.absmax + p);
        s.slots = s.distinct + g.segment_rows;
        at += per_segment;
    }
    g.zeros = reinterpret_cast<const double*>(at);  // zero-filled by the pool
    g.offset = ps->work_vec1;
    txm_keep_openmp_runtime();
    return true;
}

// Puts segment s of the block read after the ones before it: its stop worked out with the
// true prefix, its class values, counts, changes and magnitudes, and its sums when it closes
// its block (else it is carried on). -1 to go on, else the result of the group.
int32_t put_segment(GroupBlocks& g, Segment& s, bool carries_on, RawUfile& file, GroupCounts& counts,
                    LevelCollector& levels) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    if (s.stop == Stop::too_large)
        sum_segment(s, g.obs, carries_on ? &g.carry : nullptr, g.offset, ps->total_absmeans, g.slots);
    const int64_t width = g.obs.class_fmt_stride;
    for (int32_t d = 0; d < s.ndistinct; ++d) {
        const int32_t r = s.distinct[d];
        if (settings.class_type == kVarNumeric && !whole_number(g.obs.class_raw + r * g.obs.class_raw_stride))
            *levels.fractional = true;
        LevelNode* node = insert_level(levels, g.obs.class_fmt + r * width, g.obs.level_names + static_cast<int64_t>(r) * kNameWidth);
        if (node == nullptr) return kGroupPassStopped;
        if (d == 0 && node == levels.last) levels.changes -= 1;  // the value of the used observation before
        if (d == s.last_distinct) levels.last = node;
    }
    if (s.stop == Stop::overflow) return group_unusable(file, kMsgWeightFreqOverflow);
    if (s.stop == Stop::too_large)
        return value_out_of_range(file, too_large_message(s.absmax[s.too_large]), s.too_large);
    levels.changes += s.changes;
    counts.used += s.counts.used;
    counts.missing_values = saturating_add(counts.missing_values, s.counts.missing_values);
    counts.missing_class = saturating_add(counts.missing_class, s.counts.missing_class);
    for (int32_t i = 0; i < p; ++i) ps->total_absmeans[i] = std::max(ps->total_absmeans[i], s.absmax[i]);
    if (s.closes) {
        add_block_sums(s);
        g.carrying = false;
    } else {
        copy_sums(g.carry, s, p);
        g.carrying = true;
    }
    return -1;
}

// Sums the segments of the block read on the threads, then puts them in order. -1 to go on,
// else the result of the group.
int32_t sum_block(GroupBlocks& g, int64_t at, RawUfile& file, GroupCounts& counts, LevelCollector& levels) {
    const int32_t n = cut_segments(g, at);
    const bool carries_on = g.carrying;
    Segment* segments = g.segments;
    const ObsBlock& obs = g.obs;
    const Segment* carry = &g.carry;
    const double* offset = g.offset;
    const double* zeros = g.zeros;
    const int32_t slots = g.slots;
#pragma omp parallel for num_threads(g.threads) schedule(dynamic, 1) if (n > 1 && g.threads > 1)
    for (int32_t k = 0; k < n; ++k)
        sum_segment(segments[k], obs, k == 0 && carries_on ? carry : nullptr, offset, zeros, slots);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t result = put_segment(g, segments[k], k == 0 && carries_on, file, counts, levels);
        if (result >= 0) return result;
    }
    return -1;
}

// DATA= without a single observation: as a group with no usable observation, return code
// 108 (the run goes on, so the output data sets are defined; they get no row).
void no_observations() {
    const ProcState& settings = proc_settings();
    host_msg_issue(kTxmCatalogue, kMsgNoObservations, rt_strip_len(settings.data_name1, 8), settings.data_name1,
                   rt_strip_len(settings.data_member, kDsMemberNameWidth), settings.data_member);
    txm_raise_rc(kRcBadData);
}

// Switches the host output's data-pass attribute on (1) or off (0); nothing under NOPRINT.
void signal_data_pass(int32_t value) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (settings.opt_noprint || ps->output_object == nullptr) return;
    ObjAttr attr = {};
    attr.id = kAttrDataPass;
    attr.type = kAttrInt;
    attr.value.i = value;
    host_obj_call(ps->output_object, nullptr, kObjOutputState, 1, &attr);
}

// Allocates the level table from the main pool; false after reporting out of memory.
bool allocate_level_table(int32_t nlevels) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    HostPool* pool = ps->main_pool;
    const int64_t n = nlevels;
    int64_t missing = 0;
    auto block = [&](int64_t bytes) -> void* {
        void* b = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
        if (b == nullptr && bytes > 0) missing += bytes;
        return b;
    };
    cs->level_texts = static_cast<char*>(block(n * settings.class_fmt_width));
    cs->level_table = static_cast<ClassLevelEntry*>(block(n * static_cast<int64_t>(sizeof(ClassLevelEntry))));
    cs->level_density = static_cast<double*>(block(n * 8));
    cs->level_posterior = static_cast<double*>(block(n * 8));
    cs->class_level_map = static_cast<int32_t*>(block(n * 4));
    if (missing == 0) return true;
    host_mem_shortage(missing);
    txm_raise_rc(kRcOutOfMemory);
    return false;
}

int32_t leading_blanks(const char* text, int32_t n) {
    int32_t k = 0;
    while (k < n && text[k] == ' ') ++k;
    return k;
}

// The widths of the class values in tables, from the level list; fills level_texts.
// Returns the smallest number of leading blanks of the level names.
int32_t measure_levels(LevelNode* list) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t width = settings.class_fmt_width;
    int32_t name_blanks = kNameWidth;
    ps->class_lead_blanks = list != nullptr ? width : 0;
    ps->class_text_width = 0;
    int64_t row = 0;
    for (LevelNode* node = list; node != nullptr; node = node->next, ++row) {
        const char* value = level_key(node);
        name_blanks = rt_imin(name_blanks, leading_blanks(node->name, kNameWidth));
        ps->class_text_width = rt_imax(settings.class_text_width, rt_strip_len(value, width));
        ps->class_lead_blanks = rt_imin(settings.class_lead_blanks, leading_blanks(value, width));
        std::memcpy(cs->level_texts + row * width, value, static_cast<size_t>(width));
    }
    ps->class_text_width -= settings.class_lead_blanks;
    return name_blanks;
}

void set_label_widths() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t s = settings.class_text_width;
    int32_t w = rt_imax((s + 2) / 3, 8);
    w = rt_imin(w, 20);
    w = rt_imin(w, s);
    w = rt_imax(w, rt_imin(settings.class_name_len, 8));
    if (settings.class_formatted == 0) w = rt_imax(w, 6);
    if (s <= 12) w = rt_imax(w, s);
    ps->class_label_width = w;
    ps->class_row_label_width = w;
    for (const RowLabel& label : kRowLabels) {
        const char* text = nullptr;
        int32_t length = 0;
        if (host_xkread(kTxmCatalogue, label.number, &text, &length) != 0) length = label.fallback_length;
        ps->class_row_label_width = rt_imax(settings.class_row_label_width, length);
    }
}

// VALIDVARNAME=ANY allows names that start with a blank.
bool names_may_start_blank() {
    char value[8];
    int32_t length = static_cast<int32_t>(sizeof value);
    if (host_option_get("VALIDVARNAME", 12, 0, 0, 0, value, &length, 0, host_context->step->session) != 0)
        return false;
    if (length != 3) length = rt_strip_len(value, length);
    return length == 3 && rt_name_compare(value, 3, "ANY", 3, 0) == 0;
}

// The level names: shifted left by the common leading blanks, leading blanks of character
// values made '_' unless VALIDVARNAME=ANY, then made valid names.
void name_levels(LevelNode* list, int32_t name_blanks) {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const bool underscore = settings.class_type == kVarCharacter && !names_may_start_blank();
    int64_t row = 0;
    for (LevelNode* node = list; node != nullptr; node = node->next, ++row) {
        char* name = node->name;
        if (name_blanks != 0) {
            std::memmove(name, name + name_blanks, static_cast<size_t>(kNameWidth - name_blanks));
            std::memset(name + kNameWidth - name_blanks, ' ', static_cast<size_t>(name_blanks));
        }
        for (int32_t k = 0; underscore && k < kNameWidth && name[k] == ' '; ++k) name[k] = '_';
        host_valid_varname(0, name, kNameWidth);
        std::memcpy(cs->level_table[row].name, name, kNameWidth);
    }
}

// Builds the level table from the collected set. False after reporting out of memory.
bool build_level_table(HostSet** set) {
    ClassifyState* cs = classify_state();
    host_set_to_list(set);
    auto* list = reinterpret_cast<LevelNode*>(*set);
    int32_t nlevels = 0;
    for (LevelNode* node = list; node != nullptr; node = node->next) ++nlevels;
    cs->nlevels = nlevels;
    if (!allocate_level_table(nlevels)) return false;
    const int32_t name_blanks = measure_levels(list);
    set_label_widths();
    name_levels(list, name_blanks);
    return true;
}

// Whether a row of a TYPE= data set names class levels.
bool type_row_gives_levels() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    auto is = [ps](const char* word) { return std::memcmp(ps->typevar_value, word, 8) == 0; };
    if (settings.type_code >= kTypeCorr)
        return is("N       ") || is("MEAN    ") || is("STD     ") || is("SUMWGT  ") || is(settings.type_text);
    if (settings.type_code >= kTypeMixed) return is("LINEAR  ") || is("QUAD    ");
    return is("MEAN    ") || is("STD     ") || is("RINV    ");
}

// The reader of one BY group of raw DATA=: collects its levels into `set` (nodes of
// node_size bytes from node_pool, the key at key_offset) and writes its group record; one of
// kGroupSummaryWritten, kGroupUnusable, kGroupPassStopped. `fractional` is set when a numeric
// CLASS value is not a whole number.
int32_t raw_group_summary(HostSet** set, HostPool* node_pool, int32_t node_size, int32_t key_offset, GroupBlocks& g,
                          bool& fractional) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar;
    RawUfile file{ps->raw_ufile, 0};
    LevelCollector levels{set, node_pool, node_size, key_offset, true, &fractional};
    GroupCounts counts;
    ps->freq_used = 0.0;
    ps->weight_used = 0.0;
    std::memset(ps->total_sums, 0, static_cast<size_t>(ps->vec_bytes));
    std::memset(ps->total_std, 0, static_cast<size_t>(ps->vec_bytes));
    std::memset(ps->total_absmeans, 0, static_cast<size_t>(ps->vec_bytes));
    std::memset(g.offset, 0, static_cast<size_t>(ps->vec_bytes));
    for (int32_t i = 0; i < p; ++i) ps->obs_values[i] = rt_host_missing();
    g.carrying = false;

    int32_t result = -1;
    bool offset_found = false;
    int64_t at = 0;
    while (result < 0 && txm_obs_block_read(g.obs, settings.data_reader) > 0) {
        find_offset(g, offset_found);
        result = sum_block(g, at, file, counts, levels);
        at += g.obs.count;
        counts.read = at;
    }
    if (result < 0) {
        if (g.carrying) add_block_sums(g.carry);
        result = finish_group(file, counts, levels);
    }
    if (file.status != 0) {
        raw_report_file_failure();
        return kGroupPassStopped;
    }
    return result;
}

}  // namespace

void txm_upcase_type_value() {
    ProcState* ps = proc_state();
    char* type = ps->typevar_value;
    if (host_context->nls != nullptr && host_context->nls->record != nullptr) {
        host_upcase(type, 8);
        return;
    }
    for (int32_t k = 0; k < 8; ++k) type[k] = static_cast<char>(host_context->upcase[static_cast<uint8_t>(type[k])]);
}

int32_t txm_class_value_missing(const uint8_t* raw) { return class_value_missing(raw) ? 1 : 0; }

int32_t txm_class_missing() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const void* raw =
        settings.class_type == kVarNumeric ? static_cast<const void*>(&ps->class_num_value) : ps->class_raw_buf;
    return txm_class_value_missing(static_cast<const uint8_t*>(raw));
}

int32_t txm_type_group_levels(HostSet** set, HostPool* node_pool, int32_t node_size, int32_t key_offset) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    LevelCollector levels{set, node_pool, node_size, key_offset, false};
    while (ds_read_next(settings.data_set) != nullptr) {
        ds_bind_fetch(settings.data_reader);
        txm_upcase_type_value();
        if (txm_class_missing() || !type_row_gives_levels()) continue;
        if (!collect_level(levels, ps->class_fmt_buf, ps->class_fmt32)) return 1;
    }
    return 0;
}

int32_t txm_class_level_pass() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    HostPool* pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateMain);
    if (pool == nullptr) {
        host_mem_shortage(1024);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    HostSet* set = nullptr;
    cs->nlevels = 0;
    const int32_t node_size = kLevelKeyOffset + settings.class_fmt_width;
    GroupBlocks blocks;
    const bool raw = settings.type_code == kTypeRaw;
    if (raw && (!txm_obs_block_init(blocks.obs, pool, txm_obs_block_rows(), settings.data_reader, kObsLevelNames) ||
                !allocate_group_blocks(blocks, pool))) {
        host_pool_delete(pool);
        return 1;
    }
    signal_data_pass(1);
    bool stopped = false;
    bool fractional = false;
    int64_t groups = 0;
    while (!stopped && host_by_next(settings.data_set) > 0) {
        ++groups;
        if (settings.type_code != kTypeRaw) {
            stopped = txm_type_group_levels(&set, pool, node_size, kLevelKeyOffset) != 0;
        } else {
            stopped = raw_group_summary(&set, pool, node_size, kLevelKeyOffset, blocks, fractional) ==
                      kGroupPassStopped;
        }
    }
    signal_data_pass(0);
    if (groups == 0) no_observations();
    if (stopped || !build_level_table(&set)) {
        host_pool_delete(pool);
        return 1;
    }
    // A measurement named as the CLASS variable makes a class of each of its values.
    if (fractional)
        host_msg_issue(kTxmCatalogue, kMsgFractionalClass, settings.class_name_len, settings.class_name, cs->nlevels);
    host_ds_reposition(settings.data_set, 'F');
    if (settings.proc_kind == 'D' && settings.any_class_output) txm_define_output_layouts(0);
    host_pool_delete(pool);
    host_ds_reposition(settings.data_set, 'F');
    if (settings.type_code == kTypeRaw && host_ufile_seek(ps->raw_ufile, 0) < 0) {
        raw_report_file_failure();
        return 1;
    }
    return 0;
}

int32_t txm_link_class_levels() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    HostPool* pool = ps->group_pool;
    const int32_t c = ps->nclasses;
    const int32_t width = settings.class_fmt_width;
    const int64_t text_bytes = (static_cast<int64_t>(c) + 2) * static_cast<int64_t>(sizeof(TextHandle));
    int64_t missing = 0;
    auto block = [&](int64_t bytes) -> void* {
        void* b = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
        if (b == nullptr) missing += bytes;
        return b;
    };
    ps->class_fmt_values = static_cast<char*>(block(static_cast<int64_t>(c) * width));
    ps->class_value_texts = static_cast<TextHandle*>(block(text_bytes));
    ps->class_name_texts = static_cast<TextHandle*>(block(text_bytes));
    if (missing != 0) {
        host_mem_shortage(missing);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    const int32_t nlevels = classify.nlevels;
    auto level_of = [&](const char* value, int32_t from) {
        for (int32_t level = from; level < nlevels; ++level) {
            if (std::memcmp(cs->level_texts + static_cast<int64_t>(level) * width, value, static_cast<size_t>(width)) == 0)
                return level;
        }
        return -1;
    };
    int32_t k = 0;
    for (ClassNode* node = ps->class_list; node != nullptr && k < c; node = node->next, ++k) {
        const char* value = class_node_key(node);
        std::memcpy(ps->class_fmt_values + static_cast<int64_t>(node->class_index) * width, value,
                    static_cast<size_t>(width));
        const int32_t level = level_of(value, k);
        if (level >= 0) std::memcpy(node->level_name, cs->level_table[level].name, kNameWidth);
        ps->class_name_texts[k] = host_text_lit(node->level_name, kNameWidth);
        ps->class_value_texts[k] = host_text_lit(value + settings.class_lead_blanks, settings.class_text_width);
    }
    for (int32_t i = 0; i < c && i < nlevels; ++i)
        cs->class_level_map[i] = level_of(ps->class_fmt_values + static_cast<int64_t>(i) * width, i);
    return 0;
}
