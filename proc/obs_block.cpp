// Blocks of observations read through a binding set (proc/obs_block.h).
#include "proc/obs_block.h"

#include <algorithm>
#include <cstring>

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/globals.h"
#include "proc/procstate.h"

namespace {

// The slot of host_bind_fetch_block is null when the host does not offer it; a refused block
// is read one observation at a time as well.
bool block_fetch_offered() { return host_context->tables[203][74] != nullptr; }

}  // namespace

int32_t txm_obs_block_rows() {
    // Rows per block are 32 MiB divided by the bytes of one observation's values, clamped to
    // 1..131072. For example, vec_bytes 800 gives 33554432 / 800 = 41943 rows.
    constexpr int64_t kRows = 131072;
    constexpr int64_t kValueBytes = 32 << 20;
    const int64_t bytes = std::max<int64_t>(proc_state()->vec_bytes, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(kValueBytes / bytes, 1, kRows));
}

// The function lists each bound buffer, then lays out one allocation: n record pointers, followed
// by n copies of each buffer at an 8-byte-rounded stride.
bool txm_obs_block_init(ObsBlock& block, HostPool* pool, int32_t capacity, const HostBindSet* set, uint32_t parts) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    // The buffers the set binds (proc_statement.cpp binds DATA=, testdata_outstat.cpp the test data).
    const bool data = set == settings.data_reader;
    // Class values are always bound for DATA=; for test data they are bound only when
    // test_classes_known is set.
    const bool class_bound = data || classify.test_classes_known;
    // Each bound buffer, with what points the block's fields at its copies.
    using Place = void (*)(ObsBlock&, uint8_t* copies, int64_t stride);
    struct Bound {
        void* buffer;
        int64_t bytes;
        Place place;
    };
    Bound bound[kObsBlockRegions];
    int32_t nbound = 0;
    bound[nbound++] = {ps->obs_values, ps->vec_bytes,
                       [](ObsBlock& o, uint8_t* c, int64_t) { o.values = reinterpret_cast<double*>(c); }};
    if (class_bound) {
        bound[nbound++] = {ps->class_fmt_buf, settings.class_fmt_width, [](ObsBlock& o, uint8_t* c, int64_t stride) {
                               o.class_fmt = reinterpret_cast<const char*>(c);
                               o.class_fmt_stride = stride;
                           }};
        const bool numeric = settings.class_type == kVarNumeric;
        bound[nbound++] = {numeric ? static_cast<void*>(&ps->class_num_value) : ps->class_raw_buf,
                           numeric ? 8 : settings.class_len, [](ObsBlock& o, uint8_t* c, int64_t stride) {
                               o.class_raw = c;
                               o.class_raw_stride = stride;
                           }};
    }
    if (data && (parts & kObsLevelNames)) {
        bound[nbound++] = {ps->class_fmt32, static_cast<int64_t>(sizeof ps->class_fmt32),
                           [](ObsBlock& o, uint8_t* c, int64_t) { o.level_names = reinterpret_cast<const char*>(c); }};
    }
    if (data && ps->weight_num != 0) {
        bound[nbound++] = {&ps->weight_value, 8,
                           [](ObsBlock& o, uint8_t* c, int64_t) { o.weight = reinterpret_cast<const double*>(c); }};
    }
    // A frequency variable comes from freq_num for DATA= and from testfreq_num for test data.
    if (data ? settings.freq_num != 0 : classify.testfreq_num > 0) {
        bound[nbound++] = {&ps->freq_value, 8,
                           [](ObsBlock& o, uint8_t* c, int64_t) { o.freq = reinterpret_cast<const double*>(c); }};
    }
    // A row costs one record pointer plus each buffer rounded up to 8 bytes. For example, a
    // 20-byte buffer takes 24.
    int64_t row_bytes = static_cast<int64_t>(sizeof(uint8_t*));
    for (int32_t k = 0; k < nbound; ++k) row_bytes += (bound[k].bytes + 7) / 8 * 8;
    // A block of fewer observations when memory is short: only the number of reads changes.
    const int64_t fits = host_xmpools() / kBlockShareOfMemory / row_bytes;
    int64_t n = std::max<int64_t>(1, std::min<int64_t>(capacity, fits));
    uint8_t* base = nullptr;
    // Each failed request halves n and tries again. At n = 1 the loop stops whether or not memory
    // came back.
    for (;; n /= 2) {
        const size_t bytes = static_cast<size_t>(n * row_bytes);
        base = static_cast<uint8_t*>(pool->ops->xmalloc(pool, bytes, kXmBlock | XM_NOSIG));
        if (base != nullptr || n == 1) break;
    }
    // On failure the shortage is reported, the return code is raised and the block's fields are
    // left untouched.
    if (base == nullptr) {
        host_mem_shortage(row_bytes);
        txm_raise_rc(kRcOutOfMemory);
        return false;
    }
    block.capacity = static_cast<int32_t>(n);
    block.count = 0;
    block.records = reinterpret_cast<const uint8_t**>(base);
    // The copies start right after the n record pointers, and each region then takes n strides.
    uint8_t* at = base + n * static_cast<int64_t>(sizeof(uint8_t*));
    block.nregions = 0;
    for (int32_t k = 0; k < nbound; ++k) {
        const Bound& b = bound[k];
        const int64_t stride = (b.bytes + 7) / 8 * 8;
        block.regions[block.nregions++] = HostBindRegion{static_cast<uint8_t*>(b.buffer), b.bytes, at, stride};
        // place points the block's field (values, class_fmt and so on) at the first copy of its
        // region.
        b.place(block, at, stride);
        at += n * stride;
    }
    return true;
}

int32_t txm_obs_block_read(ObsBlock& block, HostBindSet* set) {
    block.count = 0;
    if (block_fetch_offered()) {
        int32_t count = 0;
        // A non-zero status from the block fetch falls through to the read loop below, which
        // starts again at count 0.
        if (host_bind_fetch_block(set, block.regions, block.nregions, block.capacity, block.records, &count) == 0) {
            block.count = count;
            return count;
        }
    }
    // Each observation is read and bound into the shared buffers, and its record is kept. Every
    // bound buffer is then copied into row r, because the next read overwrites those buffers. A
    // return of 0 means the input is exhausted.
    while (block.count < block.capacity) {
        const uint8_t* record = ds_read_next(set->reader);
        if (record == nullptr) break;
        ds_bind_fetch(set);
        const int64_t r = block.count++;
        block.records[r] = record;
        for (int32_t k = 0; k < block.nregions; ++k) {
            const HostBindRegion& g = block.regions[k];
            std::memcpy(g.to + r * g.stride, g.bound, static_cast<size_t>(g.bytes));
        }
    }
    return block.count;
}

void txm_obs_block_load(const ObsBlock& block, int32_t r) {
    // This copies row r back into the bound buffers, so that code reading them (obs_values,
    // class_num_value and so on) sees observation r. Both branches copy g.bytes.
    for (int32_t k = 0; k < block.nregions; ++k) {
        const HostBindRegion& g = block.regions[k];
        const uint8_t* copy = g.to + static_cast<int64_t>(r) * g.stride;
        if (g.bytes == 8) {
            std::memcpy(g.bound, copy, 8);  // a number: no call
        } else {
            std::memcpy(g.bound, copy, static_cast<size_t>(g.bytes));
        }
    }
}
