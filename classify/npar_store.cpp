// The nonparametric training store (see classify/npar_store.h).
//
// Memory: while a store matrix is allocated the workspace leaves room for the kd-tree and its
// pools (its reserve is raised by an estimate of their size and its ignore-memory flag set, so
// that a refused allocation is not counted as an error); a store that does not fit becomes a
// utility file read through a buffer matrix of as many rows as fit, shrunk in steps of 10 per
// cent down to one row. The reserve and the flag are as they were on every way out. The
// store's own blocks come from the store pool, made with XM_NOSIG so that a shortage comes
// back here (host_mem_shortage, return code 116) instead of stopping the step.
#include "classify/npar_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classify/kdtree.h"
#include "classify/npar_search.h"
#include "host/bridges.h"
#include "host/dataio.h"
#include "host/parallel.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/zma.h"
#include "matrix/zma_packed.h"
#include "prob/special.h"
#include "proc/class_levels.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

constexpr int32_t kMsgNegativeCount = 353;  // the observation count is negative
constexpr int32_t kMsgNothingStored = 354;  // no training record was stored

constexpr double kPi = 3.141592653589793;
constexpr double kBufferShrink = 0.9;

constexpr uint32_t kStorePoolFlags = kPoolCreateWork | XM_NOSIG;
constexpr uint32_t kStoreAllocFlags = kXmBlock | XM_NOSIG;

bool is_metric(Metric metric) { return classify_settings().metric == metric; }

int32_t fail(int32_t code) {
    txm_raise_rc(code);
    return 1;
}

void* store_alloc(int64_t bytes) {
    HostPool* pool = proc_state()->npar_pool;
    return pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kStoreAllocFlags);
}

bool create_store_pool() {
    ProcState* ps = proc_state();
    ps->npar_pool = host_pool_create(kPoolFirstSize, kPoolExtension, kStorePoolFlags);
    return ps->npar_pool != nullptr;
}

// ---- the workspace while the store is allocated ----

// The workspace's reserve and ignore-memory flag as the build found them.
struct SavedWorkspace {
    int32_t leave;
    int32_t ignoremem;
};

SavedWorkspace save_workspace() { return {zma_control()->leave, zma_control()->ignoremem}; }

void restore_workspace(const SavedWorkspace& saved) {
    zma_control()->leave = saved.leave;
    zma_control()->ignoremem = saved.ignoremem;
}

// Raises the reserve by `bytes` / 8 elements (as much of it as the counter holds) and sets the
// ignore-memory flag.
void reserve(const SavedWorkspace& saved, int64_t bytes) {
    const int64_t room = INT32_MAX - static_cast<int64_t>(saved.leave);
    const int64_t elements = bytes / 8;
    zma_control()->leave = saved.leave + static_cast<int32_t>(elements < room ? elements : (room > 0 ? room : 0));
    zma_control()->ignoremem = 1;
}

// ---- log normalising constants ----

// The part of the constant that depends on the method: minus the log of the kernel's or the
// neighbourhood's volume, plus the log of the kernel's normalisation.
double method_constant() {
    const ProcState& settings = proc_settings();
    const NparState& npar = npar_settings();
    const double p = settings.nvar;
    const double log_volume = p / 2 * std::log(kPi) - prb_lgamma(p / 2 + 1);
    if (settings.opt_knn) return -log_volume;
    const double log_r = p * std::log(npar.r);
    switch (npar.kernel) {
        case 'N': return -(log_r + p * kHalfLog2Pi);
        case 'E': return -(log_r + log_volume) + std::log(p / 2 + 1);
        case 'B': return -(log_r + log_volume) + std::log((p / 2 + 1) * (p / 4 + 1));
        case 'T': return -(log_r + log_volume) + std::log((p / 2 + 1) * (p / 4 + 1) * (p / 6 + 1));
        default: return -(log_r + log_volume);
    }
}

// The sum of the logs of the total standard deviations that scale the stored units.
double log_total_scale() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    double sum = 0.0;
    for (int32_t i = 0; i < settings.nvar; ++i) {
        if (ps->std_scaled[i]) sum += rt_safe_log(ps->total_std[i]);
    }
    return sum;
}

// A class standard deviation that divides its variable: not missing and above 0.
bool usable_scale(double s) { return !std::isnan(s) && s > 0.0; }

// The metric factor of a covariance matrix into `factor`; its form 'l' (full rank) or 's'
// in *storage; the metric part of the constant.
double full_metric(int32_t covariance, int32_t factor, int32_t* storage) {
    const int32_t p = proc_settings().nvar;
    double logdet = 0.0;
    txm_cov_inverse(p, covariance, factor, &logdet, 1);
    *storage = proc_state()->cov_rank_last == p ? 'l' : 's';
    return -(0.5 * logdet + log_total_scale());
}

double pooled_metric_constant() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    NparState* np = npar_state();
    if (is_metric(Metric::full)) {
        np->pooled_metric = txm_take_matrix_number();
        return full_metric(ps->psscp_matrix, np->pooled_metric, &np->pooled_storage);
    }
    np->pooled_storage = 'l';
    if (!is_metric(Metric::diagonal)) return 0.0;
    double sum = log_total_scale();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        if (ps->pooled_std_flags[i]) sum += rt_safe_log(ps->pooled_std[i]);
    }
    return -sum;
}

// A class's metric part. A variable whose class standard deviation is 0 or missing is left
// out, as the transform leaves it unscaled.
double class_metric_constant(ClassNode* node, NparClassStore* store) {
    const ProcState& settings = proc_settings();
    if (is_metric(Metric::full)) return full_metric(node->cssp_matrix, store->metric_matrix, &store->storage);
    store->storage = 'l';
    if (!is_metric(Metric::diagonal)) return 0.0;
    double sum = log_total_scale();
    for (int32_t i = 0; i < settings.nvar; ++i) {
        store->class_scale[i] = node->stds[i];
        if (usable_scale(node->stds[i])) sum += rt_safe_log(node->stds[i]);
    }
    return -sum;
}

// ---- reading the training observations ----

// The class node of the bound observation when it is to be stored, else null. *freq gets its
// frequency.
ClassNode* selected_class(double* freq) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (rt_has_missing(ps->obs_values, settings.nvar) || txm_class_missing()) return nullptr;
    if (ps->weight_num != 0 && !(ps->weight_value > 0.0)) return nullptr;
    double f = 1.0;
    if (settings.freq_num != 0) {
        f = ps->freq_value;
        if (!(f >= 1.0)) return nullptr;
        if (f < kFreqIntegerLimit) f = std::trunc(f);
    }
    *freq = f;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (std::memcmp(class_node_key(node), ps->class_fmt_buf, static_cast<size_t>(settings.class_fmt_width)) == 0)
            return node;
    }
    return nullptr;
}

bool has_frequency_column() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    return settings.freq_num != 0 || ps->weight_num != 0;
}

// Cross-validation holds each observation out of its own class by its record: a record carries
// the observation's number within the group.
bool has_number_column() { return proc_settings().opt_crossvalidate != 0; }

// The doubles of a record after its p values: the frequency, the observation's number.
int32_t tail_doubles() { return (has_frequency_column() ? 1 : 0) + (has_number_column() ? 1 : 0); }

int32_t number_column() { return proc_settings().nvar + (has_frequency_column() ? 1 : 0); }

// The byte offset of a pooled record's formatted class value: after its doubles.
int32_t class_value_offset() { return 8 * (proc_settings().nvar + tail_doubles()); }

// The record of the bound observation, the `number`-th of the group, built in place in
// ProcState::obs_values: the values in the metric of `store` (null: pooled), the frequency,
// the number, and for the pooled store the class value (its padding was blanked once).
const void* make_record(const NparClassStore* store, double freq, int32_t number) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    double* record = ps->obs_values;
    txm_npar_centre(record, record);
    txm_npar_apply_metric(record, store);
    int32_t at = settings.nvar;
    if (has_frequency_column()) record[at++] = freq;
    if (has_number_column()) record[at++] = number;
    if (store == nullptr) std::memcpy(record + at, ps->class_fmt_buf, static_cast<size_t>(settings.class_fmt_width));
    return record;
}

// A record more than the store was sized for: the data pass and the store disagree.
int32_t too_many_records() {
    host_internal_error("txm_npar_store: more training records than the data pass counted");
    return fail(kRcBadData);
}

int32_t write_failed() {
    host_msg_issue(kMatrixCatalogue, kKdMsgWriteFailed);
    return fail(kRcOutOfMemory);
}

// The place the records of one store go.
struct Sink {
    int32_t capacity;     // records the store was sized for (n)
    int32_t stored;       // records stored so far
    double* next;         // in memory: the next free row; null for a file
    double** pointers;    // in memory: the record-pointer array
    HostUfile* file;      // on a file
    char* batch = nullptr;    // on a file: records gathered for one write (the buffer matrix), or null
    int32_t batch_rows = 0;   // records the batch holds
    int32_t batched = 0;      // records in the batch
};

// The largest batch of records written in one transfer, and the batch a store pool block gives
// when the buffer matrix holds less.
constexpr int64_t kLargestBatchBytes = int64_t{1} << 30;
constexpr int64_t kPoolBatchBytes = int64_t{1} << 16;

// Writes the gathered records; 0, or 1 after the failure was reported.
int32_t flush(Sink& sink) {
    const int32_t bytes = sink.batched * npar_state()->row_len;
    sink.batched = 0;
    if (bytes > 0 && host_ufile_write(sink.file, sink.batch, bytes) < 0) return write_failed();
    return 0;
}

// Puts the record into the sink; 0, or 1 after the failure was reported.
int32_t put(Sink& sink, const void* record) {
    const int32_t row_len = npar_state()->row_len;
    if (sink.stored >= sink.capacity) return too_many_records();
    if (sink.batch != nullptr) {
        std::memcpy(sink.batch + int64_t{sink.batched} * row_len, record, static_cast<size_t>(row_len));
        if (++sink.batched == sink.batch_rows && flush(sink) != 0) return 1;
    } else if (sink.file != nullptr) {
        if (host_ufile_write(sink.file, record, row_len) < 0) return write_failed();
    } else {
        std::memcpy(sink.next, record, static_cast<size_t>(row_len));
        sink.pointers[sink.stored] = sink.next;
        sink.next += row_len / 8;
    }
    sink.stored += 1;
    return 0;
}

// A buffer matrix of few rows (as small as one when memory is short) makes a write per few
// records: the batch then goes through a block of the store pool of kPoolBatchBytes, taken
// quietly (the block, to be freed once the records are written; null: the matrix serves).
void* larger_batch(Sink& sink) {
    const int32_t row_len = npar_state()->row_len;
    const auto rows = static_cast<int32_t>(std::min<int64_t>(kPoolBatchBytes / row_len, sink.capacity));
    if (rows <= sink.batch_rows) return nullptr;
    void* block = store_alloc(int64_t{rows} * row_len);
    if (block == nullptr) return nullptr;
    sink.batch = static_cast<char*>(block);
    sink.batch_rows = rows;
    return block;
}

void free_store_block(void* block) {
    HostPool* pool = proc_state()->npar_pool;
    if (block != nullptr) pool->ops->xfree(pool, block, 0, kXmFreeFlags);
}

// ---- the store's matrix or file ----

// Opens a utility file for a file-backed store, positioned at 0; false after message 170.
bool open_store_file(HostUfile** file) {
    if (!txm_open_utility_file(file)) return false;
    host_ufile_seek(*file, 0);
    return true;
}

// Whether the workspace gives a matrix of `rows` records as it stands, without paging other
// matrices out. The store's matrices ask for no more: a refused request pages out every matrix
// that is not locked before it fails, and once the workspace has paged, METRIC=FULL's searches
// go one at a time; a store that does not fit goes to a utility file instead.
bool fits_without_paging(int64_t rows) {
    const ZMAPROC* cb = zma_control();
    const double elements = static_cast<double>(rows * (npar_state()->row_len / 8));
    return cb->limit == 0.0 || cb->leave + elements + cb->memspace < cb->limit;
}

// The buffer matrix of a file-backed store: as many of `rows` rows as the workspace gives
// without paging, shrinking by 10 per cent, at last one row without the ignore-memory flag and
// outside the tree's reserve (`saved`), so that it pages only when the workspace is full. Its
// rows, or 0.
int32_t allocate_buffer(int32_t number, int32_t rows, const SavedWorkspace& saved) {
    const int32_t columns = npar_state()->row_len / 8;
    for (int32_t d = rows; d >= 1; d = static_cast<int32_t>(kBufferShrink * d)) {
        if (fits_without_paging(d) && zmaallo(number, d, columns, 'r') == 0) return d;
    }
    ZMAPROC* cb = zma_control();
    const int32_t reserved = cb->leave;
    cb->leave = saved.leave;
    cb->ignoremem = 0;
    const int32_t got = zmaallo(number, 1, columns, 'r') == 0 ? 1 : 0;
    cb->leave = reserved;
    return got;
}

// The in-memory store of `rows` records in matrix `number`, bolted; false when refused or when
// it would page the workspace (or when "kddisktest" asks for the file).
bool allocate_in_memory(int32_t number, int32_t rows) {
    if (rt_debug_option("kddisktest") != 0 || !fits_without_paging(rows)) return false;
    if (zmaallo(number, rows, npar_state()->row_len / 8, 'r') != 0) return false;
    zmakey(number, 'b');
    return true;
}

// An in-memory store's records in tree order in their matrix, so that each leaf's records lie
// together and a search reads them in order. Only a matter of speed: skipped when the room
// for one record is refused.
void pack_records(const KdTree* tree, double** pointers, int32_t matrix) {
    void* spare = store_alloc(npar_state()->row_len);
    if (spare != nullptr && tree->n > 0) kdtree_pack_records(tree, pointers, zmawrit(matrix), spare);
}

// ---- the records of a file-backed tree in memory ----

// Bytes of the tree's records with their pointers, read into memory once.
int64_t resident_bytes(const KdTree* tree) {
    return std::max(tree->n, 1) * (int64_t{tree->stream->record_length} + static_cast<int64_t>(sizeof(double*)));
}

// The tree's records read into `block` (resident_bytes), their pointers behind them.
bool make_resident(KdTree* tree, void* block) {
    const int64_t records = std::max(tree->n, 1) * int64_t{tree->stream->record_length};
    auto** pointers = reinterpret_cast<double**>(static_cast<char*>(block) + records);
    return kdtree_make_resident(tree, block, pointers) != 0;
}

// The share of the memory available that a cache of all of a tree's leaves may take, and the
// share of a cache of fewer. One that holds every leaf never misses: no search is made twice
// and no leaf read twice. One that holds fewer misses whatever its size, and leaves the rest to
// the blocks of observations.
constexpr double kWholeCacheShare = 2.0 / 3.0;
constexpr double kPartCacheShare = 0.5;

// What a file-backed tree's records may take in memory of `available` bytes (for its build,
// then its records or its leaf cache): kWholeCacheShare of them when a cache of all its leaves
// fits in that, else kPartCacheShare.
int64_t records_room(const KdTree* tree, double available) {
    const double whole = available * kWholeCacheShare;
    return static_cast<int64_t>(static_cast<double>(kdtree_cache_bytes(tree, tree->n)) <= whole ? whole
                                                                                            : available * kPartCacheShare);
}

// Records of a leaf cache in `room` bytes, at most the tree's (the debug option "zkdcache=N"
// holds it to N leaves); below the bucket, none fits.
int64_t cache_records(const KdTree* tree, int64_t room) {
    int64_t records = std::min<int64_t>((room - kdtree_cache_bytes(tree, 0)) / tree->stream->record_length, tree->n);
    const int32_t leaves = rt_debug_option("zkdcache");
    if (leaves > 0) records = std::min(records, int64_t{leaves} * tree->bucket);
    return records;
}

// The block of the store pool that a file-backed tree is built through and that then holds its
// records or its leaf cache, so that the memory of the build serves the searches: its room of
// `available` bytes (records_room), no more than the records with their pointers or a cache of
// all of them need. Taken quietly;
// null when refused or when it would not hold the largest leaf (the build then takes a buffer
// of its own and the searches what is left when they start). *bytes gets its size.
void* work_block(const KdTree* tree, double available, int64_t* bytes) {
    *bytes = std::min(records_room(tree, available), std::max(resident_bytes(tree), kdtree_cache_bytes(tree, tree->n)));
    return cache_records(tree, *bytes) >= tree->bucket ? store_alloc(*bytes) : nullptr;
}

// The built tree's records in its work block: all of them when they fit (never under
// "kddisktest"), else a leaf cache filled with the first leaves. False after message 8.
bool hold_records(KdTree* tree, void* block, int64_t bytes) {
    if (rt_debug_option("kddisktest") == 0 && resident_bytes(tree) <= bytes) return make_resident(tree, block);
    kdtree_attach_cache(tree, block, cache_records(tree, bytes));
    return kdtree_cache_fill(tree) >= 0;
}

// The stream of a store once its records are in: record length, count; for a file-backed
// store the file and the buffer, and `available` bytes of memory for its build and records; for an
// in-memory one (file null) the matrix that holds them.
bool make_tree(KdStream* stream, int32_t count, HostUfile* file, int32_t buffer_matrix, int32_t buffer_rows,
               int32_t store_matrix, double** pointers, double available, KdTree** tree) {
    stream->record_length = npar_state()->row_len;
    stream->count = count;
    stream->position = 0;
    stream->file = file;
    if (file != nullptr) {
        stream->buffer = zmawrit(buffer_matrix);
        stream->capacity = buffer_rows;
        stream->may_grow = 1;  // the buffer matrix may be as small as one row
    }
    *tree = kdtree_create(stream, proc_settings().nvar, rt_debug_option("zkdbucket"));
    if (*tree != nullptr) (*tree)->threads = txm_threads();
    int64_t bytes = 0;
    void* work = *tree != nullptr && file != nullptr ? work_block(*tree, available, &bytes) : nullptr;
    if (work != nullptr) {
        if (kdtree_build_through(*tree, pointers, work, bytes) != 0 && hold_records(*tree, work, bytes)) return true;
    } else if (*tree != nullptr && kdtree_build(*tree, pointers) != 0) {
        if (file == nullptr) pack_records(*tree, pointers, store_matrix);
        return true;
    }
    host_msg_issue(kTxmCatalogue, kMsgSearchTreeFailed);
    txm_raise_rc(kRcOutOfMemory);
    return false;
}

// The store's search request. Its neighbour nodes come from the store pool and are kept for
// reuse from one search to the next; a neighbour carries its weight and record index, by which
// the estimators know its class (NparState::record_classes), so that they read no record back.
// The kernels' searches within R keep their neighbours in the order found.
void set_search(KdSearchRequest* search) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    search->weight_column = has_frequency_column() ? settings.nvar : -1;
    search->radius = settings.opt_knn ? 0.0 : npar_settings().r;
    search->payload_offset = 0;
    search->payload_length = 0;
    search->allocator = ps->npar_pool;
    search->spare = nullptr;
    search->unordered = settings.opt_knn ? 0 : 1;
}

// The observations of the group again, from its first.
void rewind_data() { host_ds_reposition(proc_settings().data_set, 'B'); }

bool next_observation() {
    const ProcState& settings = proc_settings();
    if (ds_read_next(settings.data_set) == nullptr) return false;
    ds_bind_fetch(settings.data_reader);
    return true;
}

// ---- the held-out observations' records ----

// A block of the store pool refused: reported, return code 116; false.
bool short_of(int64_t bytes) {
    host_mem_shortage(bytes);
    txm_raise_rc(kRcOutOfMemory);
    return false;
}

// With cross-validation, the table of the records by observation number (NparState::
// held_records), every entry -1 until the trees are built; false after the report.
bool make_held_records() {
    NparState* np = npar_state();
    np->held_records = nullptr;
    np->held_count = 0;
    if (!has_number_column()) return true;
    const int32_t n = proc_state()->nobs_read;
    const int64_t bytes = 4 * int64_t{std::max(n, 1)};
    np->held_records = static_cast<int32_t*>(store_alloc(bytes));
    if (np->held_records == nullptr) return short_of(bytes);
    np->held_count = n;
    std::fill(np->held_records, np->held_records + n, -1);
    return true;
}

// One walk over the records of a built tree, in tree order: under cross-validation each record
// is entered in the held-out table by the observation number it carries; for the pooled tree
// (`classes`), the class index of each record, from its formatted class value, goes to
// NparState::record_classes, so that the searches hand out each neighbour's class without
// comparing texts and carry no payload. False after the report.
bool index_records(const KdTree* tree, double* const* pointers, bool classes) {
    NparState* np = npar_state();
    if (classes) {
        const int64_t bytes = 4 * int64_t{std::max(tree->n, 1)};
        np->record_classes = static_cast<int32_t*>(store_alloc(bytes));
        if (np->record_classes == nullptr) return short_of(bytes);
    }
    struct Index {
        int32_t* classes;      // the class index of each record, or null
        int32_t class_offset;  // of the class value in a record
        int32_t* held;         // the held-out table, or null
        int64_t held_count;
        int32_t number_column;
    } index{classes ? np->record_classes : nullptr, class_value_offset(), np->held_records, np->held_count,
            number_column()};
    if (index.classes == nullptr && index.held == nullptr) return true;
    const bool read = kdtree_visit_records(
                          tree, pointers,
                          [](void* context, int32_t i, const char* record) {
                              const auto* to = static_cast<Index*>(context);
                              if (to->classes != nullptr) to->classes[i] = npar_class_of(record + to->class_offset);
                              if (to->held == nullptr) return;
                              const auto number = static_cast<int64_t>(
                                  reinterpret_cast<const double*>(record)[to->number_column]);
                              if (number >= 1 && number <= to->held_count) to->held[number - 1] = i;
                          },
                          &index) != 0;
    if (!read) txm_raise_rc(kRcOutOfMemory);
    return read;
}

// ---- the pooled store ----

int32_t build_pooled(const SavedWorkspace& saved) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    NparState* np = npar_state();
    const int32_t p = settings.nvar;
    const int32_t w = settings.class_fmt_width;

    cs->log_norm_const = pooled_metric_constant() + method_constant();
    const int32_t tail = class_value_offset();
    np->row_len = static_cast<int32_t>((int64_t{tail} + w + 7) / 8 * 8);
    std::memset(reinterpret_cast<char*>(ps->obs_values) + tail, ' ', static_cast<size_t>(np->row_len - tail));

    const int32_t n = ps->nobs_used;
    if (n < 0) {
        host_msg_issue(kTxmCatalogue, kMsgNegativeCount);
        return fail(kRcBadData);
    }
    // The tree's arrays, and a class index for each record.
    const int64_t estimate = static_cast<int64_t>(p * (static_cast<double>(n) + 20) / 10 * 8) + 60 * int64_t{n};
    reserve(saved, estimate);

    Sink sink{n, 0, nullptr, nullptr, nullptr};
    int32_t buffer_rows = n;
    np->store_matrix = txm_take_matrix_number();
    if (allocate_in_memory(np->store_matrix, n)) {
        sink.next = zmawrit(np->store_matrix);
    } else {
        np->reduced_matrix = np->store_matrix;
        np->store_matrix = 0;
        buffer_rows = allocate_buffer(np->reduced_matrix, n, saved);
        if (buffer_rows == 0) return fail(kRcOutOfMemory);
        zmakey(np->reduced_matrix, 'b');
        if (!open_store_file(&np->store_ufile)) return fail(kRcOutOfMemory);
        sink.file = np->store_ufile;
        // The records go to the file through the buffer matrix, a buffer at a time.
        sink.batch = reinterpret_cast<char*>(zmawrit(np->reduced_matrix));
        sink.batch_rows = static_cast<int32_t>(std::min<int64_t>(buffer_rows, kLargestBatchBytes / np->row_len));
    }
    restore_workspace(saved);

    void* pool_batch = nullptr;
    if (create_store_pool()) {
        pool_batch = sink.file != nullptr ? larger_batch(sink) : nullptr;
        np->pooled_stream = static_cast<KdStream*>(store_alloc(sizeof(KdStream)));
        np->record_ptrs = static_cast<double**>(store_alloc(8 * static_cast<int64_t>(buffer_rows > 0 ? buffer_rows : 1)));
    }
    if (np->pooled_stream == nullptr || np->record_ptrs == nullptr) {
        host_mem_shortage(8 * (estimate / 8));
        return fail(kRcOutOfMemory);
    }
    sink.pointers = np->record_ptrs;
    if (!make_held_records()) return 1;

    rewind_data();
    for (int32_t number = 1; next_observation(); ++number) {
        double freq = 0.0;
        if (selected_class(&freq) == nullptr) continue;
        if (put(sink, make_record(nullptr, freq, number)) != 0) return 1;
    }
    if (sink.batch != nullptr && flush(sink) != 0) return 1;
    free_store_block(pool_batch);
    if (sink.stored == 0) {
        host_msg_issue(kTxmCatalogue, kMsgNothingStored);
        return fail(kRcBadData);
    }
    if (sink.file == nullptr && sink.stored < n) zmashap(np->store_matrix, sink.stored, np->row_len / 8, 'r');
    if (!make_tree(np->pooled_stream, sink.stored, sink.file, np->reduced_matrix, buffer_rows, np->store_matrix,
                   np->record_ptrs, static_cast<double>(host_xmpools()), &np->pooled_tree) ||
        !index_records(np->pooled_tree, np->record_ptrs, true)) {
        return 1;
    }
    set_search(&np->search);
    return 0;
}

// ---- the per-class stores ----

// The shared buffer of the file-backed class stores and its record pointers, made by the first
// class that needs them; false when not even one row is given (return code 116).
bool shared_buffer(int32_t rows, const SavedWorkspace& saved, int32_t* buffer_rows) {
    NparState* np = npar_state();
    if (np->reduced_matrix != 0) return true;
    np->reduced_matrix = txm_take_matrix_number();
    *buffer_rows = allocate_buffer(np->reduced_matrix, rows, saved);
    if (*buffer_rows == 0) {
        txm_raise_rc(kRcOutOfMemory);
        return false;
    }
    zmakey(np->reduced_matrix, 'b');
    np->record_ptrs = static_cast<double**>(store_alloc(8 * static_cast<int64_t>(*buffer_rows)));
    if (np->record_ptrs != nullptr) return true;
    host_mem_shortage(8 * static_cast<int64_t>(*buffer_rows));
    txm_raise_rc(kRcOutOfMemory);
    return false;
}

// Allocates one class's store, its metric and its matrix or file; 0, or 1 after the report.
int32_t class_store(ClassNode* node, double common, int32_t largest, const SavedWorkspace& saved,
                    int32_t* buffer_rows) {
    const ProcState& settings = proc_settings();
    NparState* np = npar_state();
    const int32_t p = settings.nvar;
    const int64_t head = static_cast<int64_t>(sizeof(NparClassStore)) + settings.class_fmt_width;
    auto* store = static_cast<NparClassStore*>(store_alloc(head));
    double* scale = static_cast<double*>(store_alloc(8 * static_cast<int64_t>(p)));
    if (store == nullptr || scale == nullptr) {
        host_mem_shortage(head + 8 * static_cast<int64_t>(p));
        return fail(kRcOutOfMemory);
    }
    store->class_scale = scale;
    if (is_metric(Metric::full)) store->metric_matrix = txm_take_matrix_number();
    NparClassStore** link = &np->class_stores;
    while (*link != nullptr) {
        store->prev = *link;
        link = &(*link)->next;
    }
    *link = store;
    store->class_index = node->class_index;
    store->freq_sum = node->freq_sum;
    std::memcpy(npar_store_value(store), class_node_key(node), static_cast<size_t>(settings.class_fmt_width));
    node->log_norm_const = class_metric_constant(node, store) + common;

    store->store_matrix = txm_take_matrix_number();
    zma_control()->ignoremem = 1;
    if (allocate_in_memory(store->store_matrix, node->obs_count)) {
        store->store_ptr = zmawrit(store->store_matrix);
    } else {
        store->store_matrix = 0;
        if (!shared_buffer(largest, saved, buffer_rows)) return 1;
        if (!open_store_file(&store->ufile)) return fail(kRcOutOfMemory);
        store->record_ptrs = np->record_ptrs;
    }
    zma_control()->ignoremem = 0;
    const int64_t pointers = store->ufile == nullptr ? 8 * static_cast<int64_t>(node->obs_count > 0 ? node->obs_count : 1) : 0;
    store->stream = static_cast<KdStream*>(store_alloc(sizeof(KdStream)));
    if (pointers > 0) store->record_ptrs = static_cast<double**>(store_alloc(pointers));
    if (store->stream == nullptr || store->record_ptrs == nullptr) {
        host_mem_shortage((store->stream == nullptr ? static_cast<int64_t>(sizeof(KdStream)) : 0) +
                          (store->record_ptrs == nullptr ? pointers : 0));
        return fail(kRcOutOfMemory);
    }
    return 0;
}

int32_t build_by_class(const SavedWorkspace& saved) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    NparState* np = npar_state();
    const int32_t p = settings.nvar;
    const double common = method_constant();
    if (!create_store_pool()) {
        host_mem_shortage(0);
        return fail(kRcOutOfMemory);
    }
    if (!make_held_records()) return 1;
    int32_t largest = 0;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next)
        largest = rt_imax(largest, node->obs_count);
    if (largest < 0) {
        host_msg_issue(kTxmCatalogue, kMsgNegativeCount);
        return fail(kRcBadData);
    }
    int64_t estimate = static_cast<int64_t>(ps->nclasses) * (8 * int64_t{p} + settings.class_fmt_width + 132) +
                       static_cast<int64_t>(p * (static_cast<double>(largest) + 20) / 10 * 8) + 56 * int64_t{largest};
    if (is_metric(Metric::full)) estimate += 2 * int64_t{ps->packed_bytes};
    reserve(saved, estimate);
    np->row_len = 8 * (p + tail_doubles());

    int32_t buffer_rows = 0;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (class_store(node, common, largest, saved, &buffer_rows) != 0) return 1;
    }
    restore_workspace(saved);

    // The records, each in the store of its class.
    rewind_data();
    for (int32_t number = 1; next_observation(); ++number) {
        double freq = 0.0;
        ClassNode* node = selected_class(&freq);
        if (node == nullptr) continue;
        NparClassStore* store = np->class_stores;
        while (store != nullptr && store->class_index != node->class_index) store = store->next;
        Sink sink{node->obs_count, store->nrecords, store->store_ptr, store->record_ptrs, store->ufile};
        if (put(sink, make_record(store, freq, number)) != 0) return 1;
        store->nrecords = sink.stored;
        store->store_ptr = sink.next;
    }

    // The memory left goes to the file-backed stores, shared by their records.
    int64_t on_file = 0;
    for (const NparClassStore* store = np->class_stores; store != nullptr; store = store->next)
        on_file += store->ufile != nullptr ? store->nrecords : 0;
    const auto available = static_cast<double>(host_xmpools());
    for (NparClassStore* store = np->class_stores; store != nullptr; store = store->next) {
        if (store->nrecords == 0) {
            host_msg_issue(kTxmCatalogue, kMsgNothingStored);
            return fail(kRcBadData);
        }
        if (store->ufile == nullptr) {
            zmashap(store->store_matrix, store->nrecords, np->row_len / 8, 'r');
        } else if (host_ufile_seek(store->ufile, 0) < 0) {
            host_msg_issue(kMatrixCatalogue, kKdMsgReadFailed);
            return fail(kRcOutOfMemory);
        }
        const double share = on_file > 0 ? available * store->nrecords / static_cast<double>(on_file) : 0.0;
        if (!make_tree(store->stream, store->nrecords, store->ufile, np->reduced_matrix, buffer_rows,
                       store->store_matrix, store->record_ptrs, share, &store->tree) ||
            !index_records(store->tree, store->record_ptrs, false)) {
            return 1;
        }
        set_search(&store->search);
    }
    return 0;
}

void release_matrix(int32_t* number) {
    if (*number > 0) zmakeyl('r', 1, *number);
    *number = 0;
}

void close_file(HostUfile** file) {
    if (*file != nullptr) host_ufile_close(*file, 0);
    *file = nullptr;
}

}  // namespace

namespace {

// Whether the tree's records are in memory: in a store matrix, read from its file at the build
// (hold_records), or read now into a block of the store pool when they fit in their room of the
// memory still available (records_room).
bool in_memory(KdTree* tree) {
    if (tree->stream->file == nullptr || tree->resident != nullptr) return true;
    if (rt_debug_option("kddisktest") != 0 ||
        resident_bytes(tree) > records_room(tree, static_cast<double>(host_xmpools()))) {
        return false;
    }
    void* records = store_alloc(resident_bytes(tree));
    return records != nullptr && make_resident(tree, records);
}

// A leaf cache for a file-backed tree in its room of `available` bytes of the store pool
// (records_room); false when not even the largest leaf fits.
bool cache_leaves(KdTree* tree, double available) {
    if (tree->cache != nullptr) return true;
    const int64_t records = cache_records(tree, records_room(tree, available));
    if (records < tree->bucket) return false;
    void* block = store_alloc(kdtree_cache_bytes(tree, records));
    if (block == nullptr) return false;
    kdtree_attach_cache(tree, block, records);
    return true;
}

// Applies fn to the tree of every store (the pooled one, or those of the classes) while it
// returns true; whether it did for all.
template <typename Fn>
bool all_trees(Fn fn) {
    NparState* np = npar_state();
    if (proc_settings().pool_code == kPoolYes) return np->pooled_tree != nullptr && fn(np->pooled_tree);
    for (NparClassStore* store = np->class_stores; store != nullptr; store = store->next)
        if (store->tree == nullptr || !fn(store->tree)) return false;
    return true;
}

}  // namespace

bool txm_npar_stores_on_threads() {
    int64_t on_file = 0;  // records of the trees left on their files
    if (all_trees([&](KdTree* tree) {
            if (!in_memory(tree)) on_file += tree->n;
            return true;
        }) && on_file == 0) {
        return true;
    }
    // The memory left goes to the leaf caches, shared by their records.
    const auto available = static_cast<double>(host_xmpools());
    return all_trees([&](KdTree* tree) {
        const bool resident = tree->stream->file == nullptr || tree->resident != nullptr;
        return resident || cache_leaves(tree, available * tree->n / static_cast<double>(on_file));
    });
}

int32_t txm_npar_fetch_leaves() {
    int32_t added = 0;
    all_trees([&](KdTree* tree) {
        const int32_t k = tree->cache != nullptr ? kdtree_cache_fetch(tree) : 0;
        added = k < 0 ? 0 : added + k;
        return k >= 0;
    });
    return added;
}

void txm_npar_centre(const double* values, double* out) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool scale = !is_metric(Metric::identity);
    for (int32_t i = 0; i < settings.nvar; ++i) {
        out[i] = values[i] - ps->total_means[i];
        if (scale && ps->std_scaled[i]) out[i] /= ps->total_std[i];
    }
}

void txm_npar_apply_metric(double* values, const NparClassStore* store) {
    txm_npar_apply_metric_with(values, store, txm_metric_scratch(), nullptr);
}

int32_t txm_npar_metric_matrix(const NparClassStore* store) {
    return store == nullptr ? npar_state()->pooled_metric : store->metric_matrix;
}

void txm_npar_apply_metric_with(double* values, const NparClassStore* store, double* scratch, const double* factor) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const NparState* np = npar_state();
    const int32_t p = settings.nvar;
    if (is_metric(Metric::diagonal)) {
        for (int32_t i = 0; i < p; ++i) {
            if (store == nullptr) {
                if (ps->pooled_std_flags[i]) values[i] /= ps->pooled_std[i];
            } else if (usable_scale(store->class_scale[i])) {
                values[i] /= store->class_scale[i];
            }
        }
    } else if (is_metric(Metric::full)) {
        std::memcpy(scratch, values, static_cast<size_t>(ps->vec_bytes));
        const auto storage = static_cast<char>(store == nullptr ? np->pooled_storage : store->storage);
        if (factor == nullptr) {
            txm_packed_product(txm_npar_metric_matrix(store), scratch, values, p, 1, storage);
        } else if (storage == 'l') {  // the products of txm_packed_product on elements in memory
            la_mul_lower_t(values, factor, scratch, p, 1);
        } else {
            la_mul_sym(values, factor, scratch, p, 1);
        }
    }
}

int32_t txm_npar_build_pooled() {
    const SavedWorkspace saved = save_workspace();
    const int32_t result = build_pooled(saved);
    restore_workspace(saved);
    return result;
}

int32_t txm_npar_build_by_class() {
    const SavedWorkspace saved = save_workspace();
    const int32_t result = build_by_class(saved);
    restore_workspace(saved);
    return result;
}

void txm_npar_release() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    NparState* np = npar_state();
    release_matrix(&np->reduced_matrix);
    release_matrix(&np->store_matrix);
    release_matrix(&np->pooled_metric);
    if (settings.pool_code == kPoolYes) {
        if (np->pooled_tree != nullptr) kdtree_free(np->pooled_tree, nullptr);
        close_file(&np->store_ufile);
        np->pooled_tree = nullptr;
        np->pooled_stream = nullptr;
    } else {
        for (NparClassStore* store = np->class_stores; store != nullptr; store = store->next) {
            release_matrix(&store->store_matrix);
            release_matrix(&store->metric_matrix);
            if (store->tree != nullptr) kdtree_free(store->tree, nullptr);
            close_file(&store->ufile);
            store->tree = nullptr;
            store->stream = nullptr;
        }
        np->class_stores = nullptr;
    }
    np->record_ptrs = nullptr;
    np->held_records = nullptr;  // in the store pool
    np->held_count = 0;
    np->record_classes = nullptr;
    np->search.spare = nullptr;  // the spare neighbour nodes go with the store pool
    np->search.allocator = nullptr;
    if (ps->npar_pool != nullptr) host_pool_delete(ps->npar_pool);
    ps->npar_pool = nullptr;
}
