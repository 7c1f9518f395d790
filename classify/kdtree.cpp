// kd-tree construction and record streams (see classify/kdtree.h).
//
// The build is iterative and depth first, left child first: a node of more than `bucket`
// records finds the coordinate of largest spread, selects its median by quickselect with
// three-way partitioning, and hands the lower half (median included) to its left child. In
// memory the selection moves pointers only. Out of core a node's records stay in the stream's
// file: each round reads them in buffer-sized batches, writes the "less" records back from the
// range's start and the "equal" and "greater" ones to two spill files, then copies those back
// behind the less ones. A node whose records fit the buffer is read once, its whole subtree
// built in memory, and written back in tree order: the same tree as reading, selecting and
// writing back node by node, with one read and one write of each record.
//
// Records go to the file in runs: before a batch is written back, its records are put into
// the order of its pointers within the buffer, so that each part goes in one transfer.
//
// Byte offsets, sizes and record-count products are 64-bit; offsets go to the host as doubles,
// exact below 2^53.
#include "classify/kdtree.h"

#include <omp.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "host/bridges.h"
#include "host/rt_text.h"

namespace {

// Every block is taken with XM_NOSIG: a shortage comes back as a null block, which the build
// reports and hands to its caller, never as a stop of the step.
constexpr uint32_t kTreePoolFlags = kPoolCreateWork | XM_NOSIG;
constexpr uint32_t kTreeFlags = kXmBlockZeroed | XM_NOSIG;    // the tree record and arrays, the spill-file record
constexpr uint32_t kBufferFlags = kXmInstanceBlock | XM_NOSIG;  // the stream buffer

constexpr int64_t kLargeMemoryKilobytes = 2097152;  // from here on the buffer bytes are capped
constexpr int64_t kLargestBufferBytes = INT32_MAX;
constexpr int64_t kBufferReserveBytes = 100;
constexpr int64_t kTransferChunk = int64_t{1} << 30;  // bytes per host transfer

constexpr int32_t kSortBelow = 10;     // batches smaller than this are sorted, not partitioned
constexpr int32_t kSplitIoError = -999;  // kdtree_split_dimension: the records could not be read
constexpr int32_t kNoSplit = -1;       // no coordinate varies: the node stays a leaf

constexpr int16_t kLeftFirst = 1;
constexpr int16_t kRightNext = 2;

constexpr uint32_t kSpillFileFlags = 0x04000008u;

HostPool* heap() { return host_context->heap_pool; }

char* record_at(void* buffer, int64_t index, int32_t length) { return static_cast<char*>(buffer) + index * length; }

double coordinate(const double* record, int32_t dimension) { return record[dimension]; }

// ---- utility-file transfers ----

bool seek_byte(HostUfile* file, int64_t byte) { return host_ufile_seek_dbl(file, static_cast<double>(byte)) == 0; }

bool read_bytes(HostUfile* file, void* into, int64_t bytes) {
    for (int64_t done = 0; done < bytes; done += kTransferChunk) {
        const auto part = static_cast<int32_t>(std::min(kTransferChunk, bytes - done));
        if (host_ufile_read(file, static_cast<char*>(into) + done, part) != 0) return false;
    }
    return true;
}

bool write_bytes(HostUfile* file, const void* from, int64_t bytes) {
    for (int64_t done = 0; done < bytes; done += kTransferChunk) {
        const auto part = static_cast<int32_t>(std::min(kTransferChunk, bytes - done));
        if (host_ufile_write(file, static_cast<const char*>(from) + done, part) != 0) return false;
    }
    return true;
}

bool read_failed() {
    host_msg_issue(kMatrixCatalogue, kKdMsgReadFailed);
    return false;
}

bool write_failed() {
    host_msg_issue(kMatrixCatalogue, kKdMsgWriteFailed);
    return false;
}

// Writes k records through the pointer array, stopping at a null entry; records that lie
// back to back in memory go in one transfer. The number written, or -1.
int32_t write_scattered(HostUfile* file, double* const* pointers, int32_t k, int32_t length) {
    int32_t i = 0;
    while (i < k && pointers[i] != nullptr) {
        const char* start = reinterpret_cast<const char*>(pointers[i]);
        int32_t run = 1;
        while (i + run < k && reinterpret_cast<const char*>(pointers[i + run]) == start + int64_t{run} * length) ++run;
        if (!write_bytes(file, start, int64_t{run} * length)) return -1;
        i += run;
    }
    return i;
}

// ---- the tree's memory ----

void free_heap_block(void* block) {
    if (block != nullptr) heap()->ops->xfree(heap(), block, 0, kXmFreeFlags);
}

template <typename T>
T* take_array(HostPool* pool, int64_t count, bool& failed) {
    if (failed) return nullptr;
    auto* block = static_cast<T*>(pool->ops->xmalloc(pool, static_cast<size_t>(count) * sizeof(T), kTreeFlags));
    failed = block == nullptr;
    return block;
}

// e = ceil_log2(ceil(n / b)); 0 when one leaf holds all (n = 0 included).
int32_t leaf_depth(int32_t n, int32_t bucket) {
    if (n <= bucket) return 0;
    const int64_t leaves = (int64_t{n} + bucket - 1) / bucket;
    return la_ceil_log2(static_cast<uint64_t>(leaves));
}

// 2^e - 1 internal slots above the deepest level, and at most two children for each record
// beyond b 2^(e-1) at depth e - 1.
int64_t node_slots(int32_t n, int32_t bucket, int32_t e) {
    if (e == 0) return 1;
    const int64_t width = int64_t{1} << e;
    return width - 1 + std::min(width, 2 * (int64_t{n} - int64_t{bucket} * (width / 2)));
}

// ---- the build ----

struct Build {
    KdTree* tree;
    KdStream* stream;
    double** pointers;
    KdTempFiles* spill;
    char* spare_record;      // one record's room for the reordering of a batch
    bool on_file;            // the records are in the stream's file; else reached through `pointers`
    int32_t base = 0;        // record index of pointers[0] while the records are in memory
    int32_t loaded = 0;      // records of a file read into the buffer for an in-memory build
    int32_t loaded_level = -1;  // level of the node whose subtree they are; -1: none
};

// The pointer of record i while the records are in memory.
double** at(const Build& b, int32_t i) { return b.pointers + (i - b.base); }

// Median of the three values.
double median3(double a, double b, double c) {
    if (a > b) std::swap(a, b);
    if (b > c) b = c;
    return std::max(a, b);
}

struct Partition {
    int32_t less;   // records below the pivot, at the front
    int32_t equal;  // records equal to the pivot, behind them
};

// Records above the pivot are swapped to the back (scanning from both ends), then, within the
// front part, those equal to the pivot to its back.
Partition kdtree_partition_batch(double** p, int32_t count, int32_t dimension, double pivot) {
    int32_t i = 0;
    int32_t j = count - 1;
    for (;;) {
        while (i <= j && coordinate(p[i], dimension) <= pivot) ++i;
        while (i <= j && coordinate(p[j], dimension) > pivot) --j;
        if (i >= j) break;
        std::swap(p[i++], p[j--]);
    }
    const int32_t front = i;
    i = 0;
    j = front - 1;
    for (;;) {
        while (i <= j && coordinate(p[i], dimension) < pivot) ++i;
        while (i <= j && coordinate(p[j], dimension) == pivot) --j;
        if (i >= j) break;
        std::swap(p[i++], p[j--]);
    }
    return {i, front - i};
}

// A small batch is sorted by the coordinate and counted from the front.
Partition sort_batch(double** p, int32_t count, int32_t dimension, double pivot) {
    rt_sort_records(reinterpret_cast<void**>(p), count, -1, static_cast<int32_t>(sizeof(double)) * dimension);
    Partition part{0, 0};
    while (part.less < count && coordinate(p[part.less], dimension) < pivot) ++part.less;
    while (part.less + part.equal < count && coordinate(p[part.less + part.equal], dimension) == pivot) ++part.equal;
    return part;
}

Partition partition_batch(double** p, int32_t count, int32_t dimension, double pivot) {
    return count < kSortBelow ? sort_batch(p, count, dimension, pivot)
                              : kdtree_partition_batch(p, count, dimension, pivot);
}

// Where the wanted rank k (1-based) of a range of `count` records lies after a partition:
// the range and rank move into the part that holds it. True when it lies among the equal ones.
bool narrow(int32_t& start, int32_t& count, int32_t& k, Partition part) {
    if (part.less + part.equal < k) {
        start += part.less + part.equal;
        count -= part.less + part.equal;
        k -= part.less + part.equal;
        return false;
    }
    if (part.less < k) return true;
    count = part.less;
    return false;
}

// The pivot's record: the one at the wanted rank, within the range.
int32_t pivot_offset(int32_t k, int32_t count) { return std::max(std::min(k - 1, count - 1), 0); }

// Quickselect on the pointers p[0, count): afterwards p[k - 1] holds the k-th smallest
// coordinate, those before it are no larger and those after it no smaller.
void select_in_memory(double** p, int32_t count, int32_t k, int32_t dimension) {
    int32_t start = 0;
    for (;;) {
        double** range = p + start;
        const double pivot = median3(coordinate(range[0], dimension),
                                     coordinate(range[pivot_offset(k, count)], dimension),
                                     coordinate(range[count - 1], dimension));
        if (narrow(start, count, k, partition_batch(range, count, dimension, pivot))) return;
    }
}

// The stream over the same file and buffer, at another range.
KdStream view(const KdStream& stream, int32_t position, int32_t count) {
    KdStream range = stream;
    range.position = position;
    range.count = count;
    range.pending = 0;
    return range;
}

// The k pointers reach the first k records of `buffer` in some order: the records are put
// into that order in place (each cycle of the order followed with one spare record) and the
// pointers point at them again, so that they lie back to back.
void put_in_pointer_order(char* buffer, double** pointers, int32_t k, int32_t length, char* spare) {
    const auto length_bytes = static_cast<size_t>(length);
    for (int32_t i = 0; i < k; ++i) {
        char* home = record_at(buffer, i, length);
        if (reinterpret_cast<char*>(pointers[i]) == home) continue;
        std::memcpy(spare, home, length_bytes);
        for (int32_t j = i;;) {
            const auto from = static_cast<int32_t>((reinterpret_cast<char*>(pointers[j]) - buffer) / length);
            char* slot = record_at(buffer, j, length);
            pointers[j] = reinterpret_cast<double*>(slot);
            if (from == i) {
                std::memcpy(slot, spare, length_bytes);
                break;
            }
            std::memcpy(slot, record_at(buffer, from, length), length_bytes);
            j = from;
        }
    }
}

void gather(Build& b, int32_t k) {
    put_in_pointer_order(static_cast<char*>(b.stream->buffer), b.pointers, k, b.stream->record_length, b.spare_record);
}

// Writes `k` records through the pointers at the stream's position (creating a spill file
// when the stream has none): true on success.
bool write_through(KdStream& to, double** pointers, int32_t k) {
    if (k == 0) return true;
    void* records = to.buffer;
    to.buffer = pointers;
    to.pending = -k;
    const int32_t rc = kdtree_stream_write(&to);
    to.buffer = records;
    return rc == 0;
}

// The range [start, start + count) of the file: read into the buffer, selected in memory, and
// written back in its new order. *value gets the k-th smallest coordinate.
bool select_in_buffer(Build& b, int32_t start, int32_t count, int32_t k, int32_t dimension, double* value) {
    KdStream range = view(*b.stream, start, count);
    if (kdtree_stream_read(&range, b.pointers) != count) return false;
    select_in_memory(b.pointers, count, k, dimension);
    *value = coordinate(b.pointers[k - 1], dimension);
    range.position = start;
    gather(b, count);
    return write_through(range, b.pointers, count);
}

// The coordinate of one record of the file.
bool read_coordinate(const Build& b, int32_t record, int32_t dimension, double* value) {
    const int64_t byte = int64_t{record} * b.stream->record_length + int64_t{8} * dimension;
    if (!seek_byte(b.stream->file, byte) || !read_bytes(b.stream->file, value, sizeof(double))) return read_failed();
    return true;
}

// `kdtree_pivot_median3` out of core: the median of the range's first record, the record at the
// wanted rank and the last record.
bool kdtree_pivot_median3(const Build& b, int32_t start, int32_t count, int32_t k, int32_t dimension, double* pivot) {
    double first;
    double ranked;
    double last;
    if (!read_coordinate(b, start, dimension, &first) ||
        !read_coordinate(b, start + pivot_offset(k, count), dimension, &ranked) ||
        !read_coordinate(b, start + count - 1, dimension, &last))
        return false;
    *pivot = median3(first, ranked, last);
    return true;
}

// One out-of-core round over the file range: afterwards it reads less, equal, greater.
bool partition_on_file(Build& b, int32_t start, int32_t count, int32_t dimension, double pivot, Partition* part) {
    const KdStream& stream = *b.stream;
    KdStream reader = view(stream, start, count);
    KdStream less = view(stream, start, 0);
    KdStream equal = view(stream, 0, 0);
    KdStream greater = view(stream, 0, 0);
    equal.file = b.spill->equal;
    greater.file = b.spill->greater;
    *part = {0, 0};
    int32_t k;
    bool ok = true;
    while (ok && (k = kdtree_stream_read(&reader, b.pointers)) > 0) {
        const Partition batch = partition_batch(b.pointers, k, dimension, pivot);
        gather(b, k);
        double** p = b.pointers;
        ok = write_through(less, p, batch.less) && write_through(equal, p + batch.less, batch.equal) &&
             write_through(greater, p + batch.less + batch.equal, k - batch.less - batch.equal);
        // Spill files made on first use are kept for the following rounds and nodes.
        b.spill->equal = equal.file;
        b.spill->greater = greater.file;
        part->less += batch.less;
        part->equal += batch.equal;
    }
    if (!ok || k < 0) return false;
    equal.count = part->equal;
    equal.position = 0;
    greater.count = count - part->less - part->equal;
    greater.position = 0;
    return kdtree_stream_copy(&less, &equal) == 1 && kdtree_stream_copy(&less, &greater) == 1;
}

// `kdtree_select_median`: the records lo..hi are reordered so that the one at the middle
// m = lo + (hi - lo) / 2 holds the k-th smallest coordinate (k = (hi - lo) / 2 + 1), no larger
// ones before it and no smaller ones after it. *value gets that coordinate.
bool kdtree_select_median(Build& b, int32_t lo, int32_t hi, int32_t dimension, double* value) {
    int32_t start = lo;
    int32_t count = hi - lo + 1;
    int32_t k = (hi - lo) / 2 + 1;
    if (!b.on_file) {
        select_in_memory(at(b, lo), count, k, dimension);
        *value = coordinate(*at(b, lo + k - 1), dimension);
        return true;
    }
    // Every round keeps start + k - 1 at the middle record, which ends up equal to the pivot.
    for (;;) {
        if (count <= b.stream->capacity) return select_in_buffer(b, start, count, k, dimension, value);
        Partition part;
        if (!kdtree_pivot_median3(b, start, count, k, dimension, value) ||
            !partition_on_file(b, start, count, dimension, *value, &part))
            return false;
        if (narrow(start, count, k, part)) return true;
    }
}

void add_to_sums(KdTree* tree, const double* record) {
    const int32_t d = tree->d;
    for (int32_t j = 0; j < d; ++j) {
        const la_acc x = static_cast<la_acc>(record[j]) - tree->low[j];
        tree->sums[j] += x;
        tree->sums[d + j] += x * x;
    }
}

// Where a split in memory takes its sums: the origin (d) and the sums (2 d) of add_to_sums. The
// tree's own, or those of one thread of a build on several.
struct SplitWork {
    double* origin;
    la_acc* sums;
};

// The sums of add_to_sums over `count` records in memory, two coordinates at a time: each sum
// takes the same terms in the same order, held in registers instead of the work's array (whose
// extended-precision values would go through memory at every record).
void sum_in_memory(int32_t d, SplitWork w, double* const* records, int32_t count) {
    la_acc* sums = w.sums;
    for (int32_t j = 0; j < d; j += 2) {
        const int32_t k = std::min(j + 1, d - 1);  // the second coordinate, or j again for the last
        const la_acc origin_j = w.origin[j];
        const la_acc origin_k = w.origin[k];
        la_acc sum_j = 0;
        la_acc squares_j = 0;
        la_acc sum_k = 0;
        la_acc squares_k = 0;
        for (int32_t i = 0; i < count; ++i) {
            const la_acc x = static_cast<la_acc>(records[i][j]) - origin_j;
            const la_acc y = static_cast<la_acc>(records[i][k]) - origin_k;
            sum_j += x;
            squares_j += x * x;
            sum_k += y;
            squares_k += y * y;
        }
        sums[j] = sum_j;
        sums[d + j] = squares_j;
        sums[k] = sum_k;
        sums[d + k] = squares_k;
    }
}

// The coordinate of largest corrected sum of squares (a later one must exceed strictly), or -1
// when none exceeds 0.
int32_t widest(int32_t d, const la_acc* sums, int32_t count) {
    int32_t best = kNoSplit;
    la_acc best_spread = 0;
    for (int32_t j = 0; j < d; ++j) {
        const la_acc s = sums[j];
        const la_acc spread = sums[d + j] - s * s / count;
        if (spread > best_spread) {
            best = j;
            best_spread = spread;
        }
    }
    return best;
}

// `kdtree_split_dimension` over the node's records lo .. lo + count - 1. The sums are taken
// about the node's first record, so records far from 0 do not cancel the spread.
int32_t split_in_memory(int32_t d, SplitWork w, double* const* records, int32_t count) {
    std::copy(records[0], records[0] + d, w.origin);
    sum_in_memory(d, w, records, count);
    return widest(d, w.sums, count);
}

int32_t kdtree_split_dimension(Build& b, int32_t lo, int32_t count) {
    KdTree* tree = b.tree;
    if (!b.on_file) return split_in_memory(tree->d, {tree->low, tree->sums}, at(b, lo), count);
    std::fill(tree->sums, tree->sums + 2 * tree->d, la_acc{0});
    KdStream reader = view(*b.stream, lo, count);
    bool origin_set = false;
    int32_t k;
    while ((k = kdtree_stream_read(&reader, nullptr)) > 0) {
        for (int32_t i = 0; i < k; ++i) {
            const auto* record = reinterpret_cast<const double*>(record_at(reader.buffer, i, reader.record_length));
            if (!origin_set) std::copy(record, record + tree->d, tree->low);
            origin_set = true;
            add_to_sums(tree, record);
        }
    }
    return k < 0 ? kSplitIoError : widest(tree->d, tree->sums, count);
}

// ---- the order within a leaf ----
//
// A leaf's records are put in one order whatever arrangement the build left them in: by their
// coordinates, first to last, then by the rest of their bytes. A search visits them in that
// order, so that what it finds comes in the same order from a tree built in memory and from one
// built out of core (whose nodes are the same, but whose records reach each node in another
// arrangement), and sums over them (the kernels') come out the same.

bool record_before(const double* a, const double* b, int32_t d, int32_t length) {
    for (int32_t j = 0; j < d; ++j)
        if (a[j] != b[j]) return a[j] < b[j];
    return std::memcmp(a + d, b + d, static_cast<size_t>(length - 8 * d)) < 0;
}

// Insertion sort of `count` records in place (a leaf on file read into the tree's leaf buffer).
void order_records(char* records, int32_t count, int32_t length, int32_t d, char* spare) {
    const auto bytes = static_cast<size_t>(length);
    const auto* key = reinterpret_cast<const double*>(spare);
    for (int32_t i = 1; i < count; ++i) {
        std::memcpy(spare, record_at(records, i, length), bytes);
        int32_t j = i;
        for (; j > 0 && record_before(key, reinterpret_cast<const double*>(record_at(records, j - 1, length)), d, length);
             --j)
            std::memcpy(record_at(records, j, length), record_at(records, j - 1, length), bytes);
        std::memcpy(record_at(records, j, length), spare, bytes);
    }
}

// The leaf's records lo .. lo + count - 1 in leaf order: their pointers in memory; on file,
// through the tree's leaf buffer (a leaf on file is one the stream's buffer cannot hold: see
// build_nodes); a leaf larger than that (records at one point beyond the bucket) keeps its
// order. False on an I/O failure.
void order_leaf_in_memory(double** records, int32_t count, int32_t d, int32_t length) {
    std::sort(records, records + count,
              [d, length](const double* x, const double* y) { return record_before(x, y, d, length); });
}

bool order_leaf(Build& b, int32_t lo, int32_t count) {
    const KdTree* tree = b.tree;
    const int32_t d = tree->d;
    const int32_t length = b.stream->record_length;
    if (!b.on_file) {
        order_leaf_in_memory(at(b, lo), count, d, length);
        return true;
    }
    if (tree->leaf_buffer == nullptr || count > tree->bucket) return true;
    auto* records = static_cast<char*>(tree->leaf_buffer);
    const int64_t byte = int64_t{lo} * length;
    const int64_t bytes = int64_t{count} * length;
    if (!seek_byte(b.stream->file, byte) || !read_bytes(b.stream->file, records, bytes)) return read_failed();
    order_records(records, count, length, d, b.spare_record);
    if (!seek_byte(b.stream->file, byte)) return read_failed();
    return write_bytes(b.stream->file, records, bytes) || write_failed();
}

// Makes `node` a split of `dimension` at `value` whose children take the next two free slots
// after `next` (which moves on to the second): both builders number the nodes this way. Returns
// the left child; the right one is the slot after it.
int32_t take_child_slots(KdTree* tree, int32_t node, int32_t& next, int32_t dimension, double value) {
    const int32_t left = next + 1;
    const int32_t right = next + 2;
    assert(right < tree->node_count);
    next = right;
    tree->first[node] = left;
    tree->last[node] = right;
    tree->split_dimension[node] = dimension;
    tree->split_value[node] = value;
    return left;
}

// Splits `node` at the median of its widest coordinate into the next two free slots; false on
// an I/O failure. A node without spread stays a leaf (split dimension -1).
bool split_node(Build& b, int32_t node, int32_t& next) {
    KdTree* tree = b.tree;
    const int32_t lo = tree->first[node];
    const int32_t hi = tree->last[node];
    const int32_t count = hi - lo + 1;
    if (count <= tree->bucket) return order_leaf(b, lo, count);
    const int32_t dimension = kdtree_split_dimension(b, lo, count);
    if (dimension == kSplitIoError) return false;
    if (dimension == kNoSplit) return order_leaf(b, lo, count);
    double value;
    if (!kdtree_select_median(b, lo, hi, dimension, &value)) return false;
    const int32_t middle = lo + (hi - lo) / 2;
    const int32_t left = take_child_slots(tree, node, next, dimension, value);
    tree->first[left] = lo;
    tree->last[left] = middle;
    tree->first[left + 1] = middle + 1;
    tree->last[left + 1] = hi;
    return true;
}

// Reads the file's records lo .. lo + count - 1 into the buffer (pointer array in file order)
// for an in-memory build of their nodes.
bool load_range(Build& b, int32_t lo, int32_t count) {
    KdStream range = view(*b.stream, lo, count);
    if (kdtree_stream_read(&range, b.pointers) < 0) return false;
    b.base = lo;
    b.loaded = count;
    b.on_file = false;
    return true;
}

// Writes the loaded records back to the file in tree order, so that each leaf lies together.
bool store_range(Build& b) {
    KdStream range = view(*b.stream, b.base, 0);
    b.on_file = true;
    b.loaded_level = -1;
    gather(b, b.loaded);
    return write_through(range, b.pointers, b.loaded);
}

// The nodes, depth first and left child first, with the tree's level stack.
bool build_nodes(Build& b) {
    KdTree* tree = b.tree;
    KdStream* stream = b.stream;
    tree->first[0] = stream->position;
    tree->last[0] = stream->count - 1;
    int32_t next = 0;
    int32_t level = -1;
    int32_t node = 0;
    for (;;) {
        if (++level >= tree->levels) {
            host_internal_error("kdtree : level > depth");
            return false;
        }
        stream->position = tree->first[node];
        stream->count = tree->last[node] - tree->first[node] + 1;
        // A subtree whose records fit the buffer is built in memory and written back once (a
        // leaf too, to be put in leaf order).
        if (b.on_file && stream->count <= stream->capacity) {
            if (!load_range(b, stream->position, stream->count)) return false;
            b.loaded_level = level;
        }
        if (!split_node(b, node, next)) return false;
        if (tree->split_dimension[node] >= 0) {
            tree->level_node[level] = node;
            tree->level_state[level] = kLeftFirst;
            node = tree->first[node];
            continue;
        }
        // A leaf: climb to the nearest node whose right child is still to be built.
        --level;
        while (level >= 0 && tree->level_state[level] == kRightNext) --level;
        if (b.loaded_level > level && !store_range(b)) return false;
        if (level < 0) break;
        tree->level_state[level] = kRightNext;
        node = tree->last[tree->level_node[level]];
    }
    tree->nodes_used = next + 1;
    assert(tree->nodes_used <= tree->node_count);
    return true;
}

// ---- the build in memory on several threads ----
//
// While it grows, the tree is laid out by place in the complete binary tree (the children of
// place h at 2h + 1 and 2h + 2, none deeper than the level limit), so that the two subtrees of a
// split are built at once, each into places of its own, as tasks of the threads; a thread's
// split takes its sums in a work area of its own. Each node does what build_nodes does to it, on
// the same records, which no other node touches meanwhile. Then the nodes are numbered as
// build_nodes numbers them: the same tree, bit for bit, whatever the number of threads.

// Records of a node below which its subtree is built by the task that split it off.
constexpr int32_t kTaskRecords = 4096;

struct Grown {
    const KdTree* tree;
    double** pointers;    // the pointer array, record 0 first
    int32_t* lo;          // by place: the node's records lo .. hi
    int32_t* hi;
    int32_t* dimension;   // kNoSplit for a leaf
    double* value;
    SplitWork* work;      // by thread
    int64_t places;       // 2^levels - 1
    bool too_deep;        // a node beyond the level limit would have been split
};

void grow(Grown* g, int64_t place, int32_t lo, int32_t hi, int32_t level) {
    const KdTree* tree = g->tree;
    if (level >= tree->levels) {
#pragma omp atomic write
        g->too_deep = true;
        return;
    }
    g->lo[place] = lo;
    g->hi[place] = hi;
    g->dimension[place] = kNoSplit;
    const int32_t count = hi - lo + 1;
    double** records = g->pointers + lo;
    const int32_t dimension =
        count <= tree->bucket ? kNoSplit : split_in_memory(tree->d, g->work[omp_get_thread_num()], records, count);
    if (dimension == kNoSplit) {
        order_leaf_in_memory(records, count, tree->d, tree->stream->record_length);
        return;
    }
    const int32_t k = (hi - lo) / 2 + 1;
    select_in_memory(records, count, k, dimension);
    g->dimension[place] = dimension;
    g->value[place] = coordinate(records[k - 1], dimension);
    const int32_t middle = lo + (hi - lo) / 2;
#pragma omp task if (count >= kTaskRecords)
    grow(g, 2 * place + 1, lo, middle, level + 1);
    grow(g, 2 * place + 2, middle + 1, hi, level + 1);
}

// The node at `place` as node `node`, its subtree after it: a split node's children in the
// next two free slots, the left subtree numbered before the right one.
void number_nodes(KdTree* tree, const Grown& g, int64_t place, int32_t node, int32_t& next) {
    if (g.dimension[place] == kNoSplit) {
        tree->first[node] = g.lo[place];
        tree->last[node] = g.hi[place];
        return;
    }
    const int32_t left = take_child_slots(tree, node, next, g.dimension[place], g.value[place]);
    number_nodes(tree, g, 2 * place + 1, left, next);
    number_nodes(tree, g, 2 * place + 2, left + 1, next);
}

// Bytes of the places and the threads' work areas of a build on `threads` threads (the places
// are at most twice the tree's node slots).
int64_t grown_bytes(const KdTree* tree, int64_t places, int32_t threads) {
    const int64_t per_place = 3 * static_cast<int64_t>(sizeof(int32_t)) + static_cast<int64_t>(sizeof(double));
    const int64_t per_thread = static_cast<int64_t>(sizeof(SplitWork)) +
                               tree->d * static_cast<int64_t>(sizeof(double) + 2 * sizeof(la_acc));
    return places * per_place + threads * per_thread;
}

// The places and work areas laid out in `block`, the widest elements first.
Grown lay_out_grown(const KdTree* tree, double** pointers, void* block, int64_t places, int32_t threads) {
    auto* sums = static_cast<la_acc*>(block);
    auto* values = reinterpret_cast<double*>(sums + 2 * int64_t{tree->d} * threads);
    auto* origins = values + places;
    auto* work = reinterpret_cast<SplitWork*>(origins + int64_t{tree->d} * threads);
    auto* lo = reinterpret_cast<int32_t*>(work + threads);
    Grown g{tree, pointers, lo, lo + places, lo + 2 * places, values, work, places, false};
    for (int32_t t = 0; t < threads; ++t) work[t] = {origins + int64_t{tree->d} * t, sums + 2 * int64_t{tree->d} * t};
    return g;
}

// The build of build_nodes for records in memory, on the tree's threads. Quietly false when the
// block for its places is refused (or the places cannot be counted): build_nodes then builds it.
bool build_on_threads(Build& b, bool* built) {
    KdTree* tree = b.tree;
    const int32_t threads = tree->threads;
    if (threads < 2 || b.on_file || b.base != 0) return false;
    const int64_t places = (int64_t{1} << tree->levels) - 1;
    void* block = heap()->ops->xmalloc(heap(), static_cast<size_t>(grown_bytes(tree, places, threads)), kTreeFlags);
    if (block == nullptr) return false;
    Grown g = lay_out_grown(tree, b.pointers, block, places, threads);
    const int32_t n = b.stream->count;
#pragma omp parallel num_threads(threads)
#pragma omp single
    grow(&g, 0, b.stream->position, n - 1, 0);
    *built = !g.too_deep;
    if (g.too_deep) {
        host_internal_error("kdtree : level > depth");
    } else {
        int32_t next = 0;
        number_nodes(tree, g, 0, 0, next);
        tree->nodes_used = next + 1;
    }
    free_heap_block(block);
    return true;
}

// The nodes: on the tree's threads when the records are in memory, else depth first.
bool built_nodes(Build& b) {
    bool built = false;
    return build_on_threads(b, &built) ? built : build_nodes(b);
}

// Bytes of one record of a build buffer and its entry in the pointer array.
int64_t buffered_record_bytes(const KdStream& stream) {
    return stream.record_length + static_cast<int64_t>(sizeof(double*));
}

// The stream over a build buffer of `capacity` records in `block`, its pointer array behind
// them (*pointers).
KdStream over_block(const KdStream& stream, void* block, int64_t capacity, double*** pointers) {
    KdStream larger = stream;
    larger.buffer = block;
    larger.capacity = static_cast<int32_t>(capacity);
    *pointers = reinterpret_cast<double**>(record_at(block, capacity, stream.record_length));
    return larger;
}

// An out-of-core build whose stream buffer holds fewer records than the store gets a larger
// buffer of its own for the time of the build, with its pointer array: half the memory still
// available, at most the store. It is taken quietly: when refused, the stream's own buffer
// serves (the tree and the file come out the same whatever the buffer holds). The block, or
// null; *larger gets the stream over it and *pointers its pointer array.
void* larger_buffer(const KdStream& stream, int32_t n, KdStream* larger, double*** pointers) {
    if (stream.file == nullptr || stream.may_grow == 0 || stream.capacity >= n) return nullptr;
    const int64_t per_record = buffered_record_bytes(stream);
    const int64_t room = std::min(host_xmpools() / 2, kLargestBufferBytes);
    const int64_t capacity = std::min<int64_t>(room / per_record, n);
    if (capacity <= stream.capacity) return nullptr;
    void* block = heap()->ops->xmalloc(heap(), static_cast<size_t>(capacity * per_record), kBufferFlags);
    if (block == nullptr) return nullptr;
    *larger = over_block(stream, block, capacity, pointers);
    return block;
}

// ---- the boxes around the nodes' records ----

// The smallest box around the records of every node, from the records in memory: the leaves'
// from their records (on the tree's threads), then an internal node's from its children's,
// which come after it. Only a matter of speed (a search skips what lies outside the ball): no
// boxes when the block is refused.
void make_boxes(KdTree* tree, double* const* pointers) {
    if (tree->n == 0) return;
    const int32_t d = tree->d;
    bool failed = false;
    double* boxes = take_array<double>(tree->pool, 2 * int64_t{d} * tree->nodes_used, failed);
    if (failed) return;
#pragma omp parallel for num_threads(tree->threads) schedule(static)
    for (int32_t node = 0; node < tree->nodes_used; ++node) {
        if (tree->split_dimension[node] >= 0) continue;
        double* low = boxes + 2 * int64_t{d} * node;
        double* high = low + d;
        std::copy(pointers[tree->first[node]], pointers[tree->first[node]] + d, low);
        std::copy(low, low + d, high);
        for (int32_t i = tree->first[node] + 1; i <= tree->last[node]; ++i) {
            for (int32_t j = 0; j < d; ++j) {
                low[j] = std::min(low[j], pointers[i][j]);
                high[j] = std::max(high[j], pointers[i][j]);
            }
        }
    }
    for (int32_t node = tree->nodes_used - 1; node >= 0; --node) {
        if (tree->split_dimension[node] < 0) continue;
        double* low = boxes + 2 * int64_t{d} * node;
        double* high = low + d;
        // The children follow their parent side by side, so theirs are done.
        assert(tree->first[node] > node && tree->last[node] == tree->first[node] + 1 &&
               tree->last[node] < tree->nodes_used);
        const double* left = boxes + 2 * int64_t{d} * tree->first[node];
        const double* right = boxes + 2 * int64_t{d} * tree->last[node];
        // The split bounds the children: the left one's records lie at or below the split
        // value, the right one's at or above it, as the search assumes when it prunes.
        [[maybe_unused]] const int32_t split = tree->split_dimension[node];
        assert(!(left[d + split] > tree->split_value[node]) && !(right[split] < tree->split_value[node]));
        for (int32_t j = 0; j < d; ++j) {
            low[j] = std::min(left[j], right[j]);
            high[j] = std::max(left[d + j], right[d + j]);
        }
    }
    tree->box = boxes;
}

// The coordinates of the leaves by coordinate (KdTree::columns), each leaf's on one of the
// tree's threads, when they take at most half of the memory still available: they are only a
// matter of speed. A scan of the last records reads up to a chunk beyond them, into the padding.
void make_columns(KdTree* tree, double* const* pointers) {
    const int32_t d = tree->d;
    const int64_t count = int64_t{tree->n} * d + kKdScanChunk;
    if (tree->n == 0 || count * static_cast<int64_t>(sizeof(double)) > host_xmpools() / 2) return;
    bool failed = false;
    double* columns = take_array<double>(tree->pool, count, failed);
    if (failed) return;
#pragma omp parallel for num_threads(tree->threads) schedule(static)
    for (int32_t node = 0; node < tree->nodes_used; ++node) {
        if (tree->split_dimension[node] >= 0) continue;
        const int32_t first = tree->first[node];
        const int32_t records = tree->last[node] - first + 1;
        double* leaf = columns + int64_t{d} * first;
        for (int32_t i = 0; i < records; ++i)
            for (int32_t j = 0; j < d; ++j) leaf[int64_t{j} * records + i] = pointers[first + i][j];
    }
    tree->columns = columns;
}

void close_spill_files(KdTempFiles* spill) {
    if (spill->equal != nullptr) host_ufile_close(spill->equal, 1);
    if (spill->greater != nullptr) host_ufile_close(spill->greater, 1);
    spill->equal = spill->greater = nullptr;
}

// The build, through the caller's block when it holds more records than the stream's buffer
// (file-backed streams only), else through a larger buffer of its own when one is given, else
// through the stream's buffer and `pointers`.
int32_t build_with(KdTree* tree, double** pointers, void* block, int64_t bytes) {
    KdStream* stream = tree->stream;
    assert(stream->position == 0);
    // The spill files' record, and behind it the spare record of the reordering.
    const size_t spill_bytes = sizeof(KdTempFiles) + static_cast<size_t>(stream->record_length);
    auto* spill = static_cast<KdTempFiles*>(heap()->ops->xmalloc(heap(), spill_bytes, kTreeFlags));
    if (spill == nullptr) {
        host_mem_shortage(0);
        return 0;
    }
    const int64_t capacity = std::min<int64_t>(bytes / buffered_record_bytes(*stream), tree->n);
    const bool given = block != nullptr && stream->file != nullptr && capacity > stream->capacity;
    KdStream larger{};
    double** larger_pointers = nullptr;
    void* own = nullptr;
    if (given) {
        larger = over_block(*stream, block, capacity, &larger_pointers);
    } else {
        own = larger_buffer(*stream, tree->n, &larger, &larger_pointers);
    }
    const bool through_larger = given || own != nullptr;
    Build b{tree, through_larger ? &larger : stream, through_larger ? larger_pointers : pointers, spill,
            reinterpret_cast<char*>(spill + 1), stream->file != nullptr};
    // A store that fits the buffer is built in memory and written back once in tree order.
    const bool loaded = b.on_file && stream->pending == 0 && tree->n <= b.stream->capacity;
    bool ok = (!loaded || load_range(b, 0, tree->n)) && built_nodes(b) && (!loaded || store_range(b));
    if (stream->file != nullptr) stream->pending = 0;
    stream->position = 0;
    stream->count = tree->n;
    close_spill_files(spill);
    free_heap_block(spill);
    free_heap_block(own);
    if (ok && stream->file == nullptr) {
        make_boxes(tree, pointers);
        make_columns(tree, pointers);
    }
    return ok ? 1 : 0;
}

}  // namespace

// ---- record streams ----

int32_t kdtree_stream_buffer(KdStream* stream) {
    const int64_t n = std::max(stream->count, 0);
    const int64_t length = stream->record_length;
    int64_t capacity = stream->capacity;
    if (capacity < 1) {
        int64_t kilobytes = 0;
        host_xmrlmem(&kilobytes, 0);
        if (kilobytes == 0) {
            capacity = n;
        } else {
            const int64_t bytes = kilobytes >= kLargeMemoryKilobytes ? kLargestBufferBytes : kilobytes * 1024;
            capacity = std::min((bytes - kBufferReserveBytes) / 2, n * length) / length;
        }
    }
    // At least one record, or the stream could never move.
    capacity = std::clamp<int64_t>(capacity, std::min<int64_t>(n, 1), n);
    const int64_t bytes = (length * capacity + 3) / 4 * 4;
    void* buffer = heap()->ops->xmalloc(heap(), static_cast<size_t>(bytes), kBufferFlags);
    if (buffer == nullptr) {
        host_mem_shortage(0);
        return 1;
    }
    stream->buffer = buffer;
    stream->capacity = static_cast<int32_t>(capacity);
    return 0;
}

int32_t kdtree_stream_read(KdStream* stream, double** pointers) {
    const int32_t k = std::min(stream->capacity, stream->count);
    if (k <= 0) return 0;
    const int32_t length = stream->record_length;
    if (!seek_byte(stream->file, int64_t{stream->position} * length) ||
        !read_bytes(stream->file, stream->buffer, int64_t{k} * length)) {
        read_failed();
        return -1;
    }
    stream->position += k;
    stream->count -= k;
    stream->pending = k;
    if (pointers != nullptr)
        for (int32_t i = 0; i < k; ++i) pointers[i] = reinterpret_cast<double*>(record_at(stream->buffer, i, length));
    return k;
}

int32_t kdtree_stream_write(KdStream* stream) {
    if (stream->pending == 0) return 0;
    if (stream->file == nullptr) {
        stream->file = kdtree_temp_file_create();
        if (stream->file == nullptr) return -1;
        stream->position = 0;
    }
    const int32_t length = stream->record_length;
    if (!seek_byte(stream->file, int64_t{stream->position} * length)) {
        read_failed();
        return -1;
    }
    int32_t written = stream->pending;
    if (written > 0) {
        if (!write_bytes(stream->file, stream->buffer, int64_t{written} * length)) written = -1;
    } else {
        written = write_scattered(stream->file, static_cast<double**>(stream->buffer), -stream->pending, length);
    }
    if (written < 0) {
        write_failed();
        return -1;
    }
    stream->position += written;
    stream->pending = 0;
    return 0;
}

int32_t kdtree_stream_copy(KdStream* to, KdStream* from) {
    const int32_t count = from->count;
    int32_t result = 1;
    int32_t k;
    while ((k = kdtree_stream_read(from, nullptr)) > 0) {
        void* own = to->buffer;
        to->buffer = from->buffer;
        to->pending = k;
        const int32_t rc = kdtree_stream_write(to);
        to->buffer = own;
        if (rc != 0) {
            result = -1;
            break;
        }
    }
    if (k < 0) result = -1;
    from->count = count;
    return result;
}

HostUfile* kdtree_temp_file_create() {
    unsigned char parameters[196] = {};
    std::memset(parameters, ' ', 8);
    std::memset(parameters + 22, ' ', 32);
    std::memcpy(parameters + 54, "UTILITY ", 8);
    const uint32_t flags = kSpillFileFlags;
    const int32_t one = 1;
    std::memcpy(parameters + 64, &flags, sizeof flags);
    std::memcpy(parameters + 68, &one, sizeof one);
    HostUfile* file = nullptr;
    const int32_t status = host_ufile_open(&file, parameters);
    if (status != 0) {
        host_status_msg(0, status);
        return nullptr;
    }
    return file;
}

// ---- the tree ----

KdTree* kdtree_alloc(int32_t n, int32_t d, int32_t bucket) {
    assert(n >= 0 && d >= 1 && (bucket >= 1 || n == 0));
    const int32_t e = leaf_depth(n, bucket);
    const int64_t nodes = node_slots(n, bucket, e);
    auto* tree = static_cast<KdTree*>(heap()->ops->xmalloc(heap(), sizeof(KdTree), kTreeFlags));
    HostPool* pool = tree != nullptr && nodes <= INT32_MAX
                         ? host_pool_create(kPoolFirstSize, kPoolExtension, kTreePoolFlags)
                         : nullptr;
    if (pool == nullptr) {
        host_mem_shortage(0);
        free_heap_block(tree);
        return nullptr;
    }
    const int32_t levels = e + 1;
    bool failed = false;
    tree->split_value = take_array<double>(pool, nodes, failed);
    tree->low = take_array<double>(pool, d, failed);
    tree->high = take_array<double>(pool, d, failed);
    tree->level_value = take_array<double>(pool, levels, failed);
    tree->sums = take_array<la_acc>(pool, 2 * int64_t{d}, failed);
    tree->first = take_array<int32_t>(pool, nodes, failed);
    tree->last = take_array<int32_t>(pool, nodes, failed);
    tree->split_dimension = take_array<int32_t>(pool, nodes, failed);
    tree->level_node = take_array<int32_t>(pool, levels, failed);
    tree->level_state = take_array<int16_t>(pool, levels, failed);
    if (failed) {
        host_mem_shortage(0);
        host_pool_delete(pool);
        free_heap_block(tree);
        return nullptr;
    }
    std::fill(tree->split_dimension, tree->split_dimension + nodes, kNoSplit);
    tree->pool = pool;
    tree->n = n;
    tree->d = d;
    tree->bucket = bucket;
    tree->levels = levels;
    tree->node_count = static_cast<int32_t>(nodes);
    tree->leaf_buffer = nullptr;
    tree->resident = nullptr;
    tree->cache = nullptr;
    tree->box = nullptr;
    tree->columns = nullptr;
    tree->threads = 1;
    return tree;
}

KdTree* kdtree_create(KdStream* stream, int32_t d, int32_t bucket) {
    // Node ranges, pointer-array indices and file record indices are the same numbers only
    // for a stream that starts at record 0.
    if (stream == nullptr || d < 1 || stream->position != 0 || stream->count < 0) return nullptr;
    assert(stream->record_length >= 8 * int64_t{d} && stream->record_length % 8 == 0);
    const int32_t n = stream->count;
    int64_t leaf_size = bucket < 1 ? int64_t{kKdBucketPerCoordinate} * d : bucket;
    leaf_size = std::min<int64_t>(leaf_size, n);
    if (stream->file != nullptr && (stream->buffer == nullptr || stream->capacity < 1) &&
        kdtree_stream_buffer(stream) != 0)
        return nullptr;
    KdTree* tree = kdtree_alloc(n, d, static_cast<int32_t>(leaf_size));
    if (tree == nullptr) return nullptr;
    tree->stream = stream;
    if (stream->file != nullptr && stream->capacity < tree->bucket) {
        bool failed = false;
        tree->leaf_buffer = take_array<char>(tree->pool, int64_t{tree->bucket} * stream->record_length, failed);
        if (failed) {
            host_mem_shortage(0);
            kdtree_free(tree, nullptr);
            return nullptr;
        }
    }
    return tree;
}

int32_t kdtree_build(KdTree* tree, double** pointers) {
    return tree != nullptr && pointers != nullptr ? build_with(tree, pointers, nullptr, 0) : 0;
}

int32_t kdtree_build_through(KdTree* tree, double** pointers, void* block, int64_t bytes) {
    return tree != nullptr && pointers != nullptr ? build_with(tree, pointers, block, bytes) : 0;
}

void kdtree_pack_records(const KdTree* tree, double** pointers, void* base, void* spare) {
    put_in_pointer_order(static_cast<char*>(base), pointers, tree->n, tree->stream->record_length,
                         static_cast<char*>(spare));
}

int32_t kdtree_make_resident(KdTree* tree, void* records, double** pointers) {
    KdStream reader = view(*tree->stream, 0, tree->n);
    reader.buffer = records;
    reader.capacity = std::max(tree->n, 1);
    if (kdtree_stream_read(&reader, pointers) != tree->n) return 0;
    tree->resident = pointers;
    return 1;
}

int32_t kdtree_visit_records(const KdTree* tree, double* const* pointers,
                             void (*visit)(void* context, int32_t index, const char* record), void* context) {
    const KdStream& stream = *tree->stream;
    double* const* records = stream.file == nullptr ? pointers : tree->resident;
    if (records != nullptr) {
        for (int32_t i = 0; i < tree->n; ++i) visit(context, i, reinterpret_cast<const char*>(records[i]));
        return 1;
    }
    KdStream reader = view(stream, 0, tree->n);
    int32_t index = 0;
    int32_t k;
    while ((k = kdtree_stream_read(&reader, nullptr)) > 0) {
        const char* batch = static_cast<const char*>(reader.buffer);
        for (int32_t i = 0; i < k; ++i, ++index) visit(context, index, batch + int64_t{i} * reader.record_length);
    }
    return k == 0 ? 1 : 0;
}

namespace {

// Calls fn(leaf) for every leaf in tree order (that of their records), depth first through the
// tree's node stack: a node's right child waits on the stack below its left one, so the stack
// holds at most one node per level.
template <typename Fn>
void for_each_leaf(KdTree* tree, Fn fn) {
    int32_t* stack = tree->level_node;
    int32_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const int32_t node = stack[--depth];
        if (tree->split_dimension[node] < 0) {
            fn(node);
            continue;
        }
        assert(depth + 2 <= tree->levels);
        stack[depth++] = tree->last[node];
        stack[depth++] = tree->first[node];
    }
}

// Reads `count` records from `first` on into the cache's records from `at` on.
bool read_run(const KdTree* tree, int32_t first, int64_t count, int64_t at) {
    const int64_t length = tree->stream->record_length;
    HostUfile* file = tree->stream->file;
    return count == 0 ||
           (seek_byte(file, first * length) && read_bytes(file, tree->cache->records + at * length, count * length));
}

}  // namespace

int64_t kdtree_cache_bytes(const KdTree* tree, int64_t records) {
    const int64_t marks = 3 * int64_t{tree->node_count} * static_cast<int64_t>(sizeof(int32_t));
    return static_cast<int64_t>(sizeof(KdLeafCache)) + records * tree->stream->record_length + (marks + 7) / 8 * 8;
}

void kdtree_attach_cache(KdTree* tree, void* block, int64_t records) {
    assert(records >= tree->bucket);
    auto* cache = static_cast<KdLeafCache*>(block);
    cache->records = reinterpret_cast<char*>(cache + 1);
    cache->capacity = records;
    cache->offset = reinterpret_cast<int32_t*>(cache->records + records * tree->stream->record_length);
    cache->wanted = cache->offset + tree->node_count;
    cache->order = cache->wanted + tree->node_count;
    assert(reinterpret_cast<char*>(cache->order + tree->node_count) <=
           static_cast<char*>(block) + kdtree_cache_bytes(tree, records));
    std::fill(cache->offset, cache->offset + tree->node_count, -1);
    std::fill(cache->wanted, cache->wanted + tree->node_count, kKdNotWanted);
    cache->wanted_records = 0;
    cache->failed = 0;
    tree->cache = cache;
}

namespace {

void clear_marks(KdTree* tree) {
    std::fill(tree->cache->wanted, tree->cache->wanted + tree->node_count, kKdNotWanted);
    tree->cache->wanted_records = 0;
}

int64_t leaf_records(const KdTree* tree, int32_t leaf) { return int64_t{tree->last[leaf]} - tree->first[leaf] + 1; }

// The last place whose wanted leaves, with those of every place before it, fit the cache; -1
// when no leaf is wanted or the first place's leaves do not fit.
int32_t last_place_that_fits(KdTree* tree) {
    KdLeafCache* cache = tree->cache;
    int32_t count = 0;
    for_each_leaf(tree, [&](int32_t leaf) {
        if (cache->wanted[leaf] != kKdNotWanted) cache->order[count++] = leaf;
    });
    std::sort(cache->order, cache->order + count,
              [cache](int32_t a, int32_t b) { return cache->wanted[a] < cache->wanted[b]; });
    int32_t fits = -1;
    int64_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t place = cache->wanted[cache->order[i]];
        used += leaf_records(tree, cache->order[i]);
        if (used > cache->capacity) break;
        if (i + 1 == count || cache->wanted[cache->order[i + 1]] != place) fits = place;
    }
    return fits;
}

}  // namespace

namespace {

// The cache's layout after a fetch, in KdLeafCache::order: per leaf its first record within
// the records, or -1. The wanted leaves up to `last_place` are held, and those held already
// while room is left (in tree order), so that a search of a later round or block that meets
// them needs no fetch; all back to back in tree order.
void lay_out(KdTree* tree, int32_t last_place) {
    KdLeafCache* cache = tree->cache;
    int64_t spare = cache->capacity;
    for_each_leaf(tree, [&](int32_t leaf) {
        if (cache->wanted[leaf] <= last_place) spare -= leaf_records(tree, leaf);
    });
    int64_t at = 0;
    for_each_leaf(tree, [&](int32_t leaf) {
        const int64_t count = leaf_records(tree, leaf);
        const bool chosen = cache->wanted[leaf] <= last_place;
        const bool kept = !chosen && cache->offset[leaf] >= 0 && count <= spare;
        spare -= kept ? count : 0;
        cache->order[leaf] = chosen || kept ? static_cast<int32_t>(at) : -1;
        at += chosen || kept ? count : 0;
    });
}

// Moves the records of a held leaf that stays to its place of the new layout.
void move_held(KdTree* tree, int32_t leaf) {
    const KdLeafCache* cache = tree->cache;
    const int64_t length = tree->stream->record_length;
    std::memmove(cache->records + cache->order[leaf] * length, cache->records + cache->offset[leaf] * length,
                 static_cast<size_t>(leaf_records(tree, leaf) * length));
}

// The held leaves that stay, moved to their new places without reading them again. Both
// layouts are in tree order, so the leaves that move towards the start are moved first to
// last and those that move towards the end last to first, and none overwrites records still to
// be moved. KdLeafCache::wanted serves as the list of leaves in tree order.
void move_held_leaves(KdTree* tree) {
    KdLeafCache* cache = tree->cache;
    int32_t count = 0;
    for_each_leaf(tree, [&](int32_t leaf) { cache->wanted[count++] = leaf; });
    for (int32_t i = 0; i < count; ++i) {
        const int32_t leaf = cache->wanted[i];
        if (cache->offset[leaf] >= 0 && cache->order[leaf] >= 0 && cache->order[leaf] < cache->offset[leaf])
            move_held(tree, leaf);
    }
    for (int32_t i = count - 1; i >= 0; --i) {
        const int32_t leaf = cache->wanted[i];
        if (cache->offset[leaf] >= 0 && cache->order[leaf] > cache->offset[leaf]) move_held(tree, leaf);
    }
}

}  // namespace

int32_t kdtree_cache_fetch(KdTree* tree) {
    KdLeafCache* cache = tree->cache;
    if (cache->failed != 0) return 0;
    const int32_t last_place = last_place_that_fits(tree);
    if (last_place < 0) {
        clear_marks(tree);
        return 0;
    }
    lay_out(tree, last_place);
    move_held_leaves(tree);
    int32_t added = 0;
    int32_t run_first = 0;  // the run of adjacent leaves to be read: its first record,
    int64_t run_count = 0;  // its records
    int64_t run_at = 0;     // and where they go
    bool ok = true;
    for_each_leaf(tree, [&](int32_t leaf) {
        const bool fresh = cache->order[leaf] >= 0 && cache->offset[leaf] < 0;
        cache->offset[leaf] = cache->order[leaf];
        if (!fresh) return;
        const int32_t first = tree->first[leaf];
        if (run_first + run_count != first) {
            ok = ok && read_run(tree, run_first, run_count, run_at);
            run_first = first;
            run_count = 0;
            run_at = cache->offset[leaf];
        }
        run_count += leaf_records(tree, leaf);
        added += 1;
    });
    clear_marks(tree);
    if (ok && read_run(tree, run_first, run_count, run_at)) return added;
    std::fill(cache->offset, cache->offset + tree->node_count, -1);
    cache->failed = 1;
    read_failed();
    return -1;
}

int32_t kdtree_cache_fill(KdTree* tree) {
    KdLeafCache* cache = tree->cache;
    bool room = true;
    for_each_leaf(tree, [&](int32_t leaf) {
        const int64_t count = leaf_records(tree, leaf);
        room = room && cache->wanted_records + count <= cache->capacity;
        if (!room) return;
        cache->wanted[leaf] = 0;
        cache->wanted_records += count;
    });
    return kdtree_cache_fetch(tree);
}

void kdtree_free(KdTree* tree, KdStream* stream) {
    if (stream != nullptr && stream->buffer != nullptr) {
        free_heap_block(stream->buffer);
        stream->buffer = nullptr;
        stream->capacity = 0;
    }
    if (tree == nullptr) return;
    host_pool_delete(tree->pool);
    free_heap_block(tree);
}
