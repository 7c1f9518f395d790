// Observations read a block at a time through a binding set (ProcState::data_reader, or the
// test data's): the values each observation would leave in the bound buffers (the
// analysis values, the class value formatted, in 32 characters and raw, WEIGHT and FREQ) are
// kept per observation in the block, with its record. A host that offers
// host_bind_fetch_block moves a whole block in one call; with one that does not, the block is
// read one observation at a time and each one's bound buffers are copied.
//
//     ObsBlock b;
//     if (!txm_obs_block_init(b, pool, rows, ps->data_reader, 0)) ...out of memory (reported)
//     while (txm_obs_block_read(b, ps->data_reader) > 0)
//         for (int32_t r = 0; r < b.count; ++r) { txm_obs_block_load(b, r); ...as after ds_bind_fetch }
//
// The ID variable's buffer is not moved (a pass that needs it reads one observation at a time),
// nor the 32-character class value unless asked for.
// A block never crosses the end of a BY group.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/rt_limits.h"
#include "host/zol_abi.h"

inline constexpr int32_t kObsBlockRegions = 6;
// Blocks read ahead only save time: one takes at most this share of the memory still available
// (host_xmpools), so that the allocations a pass makes as it goes never run short for it.
inline constexpr int64_t kBlockShareOfMemory = 4;
// Observations of a block of the raw-data passes: 131072, fewer for many variables (32 MB of
// analysis values at most). The host moves a large block on its threads, and the passes work
// a block out on theirs.
int32_t txm_obs_block_rows();
// Observations of a block of sums: a group's sums run in blocks of this many observations,
// counted from its first, each from zero, and the blocks' sums are added in their order, so
// that they are the same whatever the number of threads and the size of the blocks read.
inline constexpr int32_t kSumBlockRows = 1024;

struct ObsBlock {
    int32_t capacity = 0;              // observations a block holds
    int32_t count = 0;                 // observations of the block read last
    int32_t nregions = 0;
    HostBindRegion regions[kObsBlockRegions] = {};  // the bound buffers and their copies
    const uint8_t** records = nullptr;  // capacity: the observations' records
    double* values = nullptr;           // capacity x p: the analysis values (region 0's copies)
    const double* weight = nullptr;     // capacity WEIGHT values (8-byte copies), null when not bound
    const double* freq = nullptr;       // capacity FREQ (TESTFREQ) values, null when not bound
    const char* class_fmt = nullptr;    // capacity formatted class values, null when not bound
    int64_t class_fmt_stride = 0;       // bytes from one formatted class value to the next
    const uint8_t* class_raw = nullptr; // capacity raw class values (a double, or the characters)
    int64_t class_raw_stride = 0;
    const char* level_names = nullptr;  // capacity x 32: with kObsLevelNames, the class values in 32
};

// The WEIGHT rule of the raw passes on observation r: its value, 0 when missing or not
// positive (the observation is left out); 1 without WEIGHT.
inline double txm_obs_weight(const ObsBlock& block, int32_t r) {
    if (block.weight == nullptr) return 1.0;
    const double w = block.weight[r];
    return std::isnan(w) || w <= 0.0 ? 0.0 : w;
}

// The FREQ rule of the raw passes: the frequency f as counted (truncated to an integer where
// it can be) in `counted`; false when it is missing or below 1 (the observation is left out).
inline bool txm_counted_frequency(double f, double* counted) {
    if (std::isnan(f) || f < 1.0) return false;
    *counted = f < kFreqIntegerLimit ? static_cast<double>(static_cast<int64_t>(f)) : f;
    return true;
}

// Whether two formatted class values of `width` bytes are the same. The first byte decides
// most comparisons (and a one-byte value whole) without a call: the passes compare each
// observation's value with a class or more.
inline bool txm_same_class_value(const char* a, const char* b, size_t width) {
    return width == 0 || (a[0] == b[0] && (width == 1 || std::memcmp(a + 1, b + 1, width - 1) == 0));
}

// What a block keeps besides the values every pass reads.
inline constexpr uint32_t kObsLevelNames = 0x1;  // the class value formatted in 32 characters

// The block's copies of the buffers that `set` binds (DATA='s or the test data's), those of
// `parts` included, and its records, from `pool`, for `capacity` observations (at least 1), or
// for fewer (down to one) when memory is short. False after reporting the shortage (return
// code 116).
bool txm_obs_block_init(ObsBlock& block, HostPool* pool, int32_t capacity, const HostBindSet* set, uint32_t parts);

// Reads the next observations of the current BY group of the set's data set into the block, as
// that many reads and fetches would: their number (block.count), 0 at the end of the group.
int32_t txm_obs_block_read(ObsBlock& block, HostBindSet* set);

// Puts observation r of the block into the bound buffers, as ds_bind_fetch would have.
void txm_obs_block_load(const ObsBlock& block, int32_t r);
