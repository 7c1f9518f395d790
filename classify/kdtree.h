// The kd-tree over training records and the record streams through which it reads them. Every
// node splits the coordinate of largest spread at its median; a leaf holds at most `bucket`
// records. The tree never copies records: it reorders them (the pointer array in memory, the
// record order in the file) so that every node's records are contiguous, and node ranges,
// pointer-array indices and file record indices are the same numbers.
//
// Use (one tree per store, built once, searched many times through classify/kd_search.h):
//
//     KdStream* s = ...;                           // record length, count, position 0; for a
//                                                  // file: file, and buffer + capacity or not
//     KdTree* tree = kdtree_create(s, d, bucket);  // null: refused or out of memory
//     if (!tree || !kdtree_build(tree, pointers)) ...;   // the store reports its failure
//     ... kdtree_search(tree, pointers, &request) ...;
//     kdtree_free(tree, s);                        // s: also free a buffer sized here
//
// Records are fixed-length byte records whose first d elements are the coordinates (doubles);
// the rest belongs to the store and is carried along unchanged. An in-memory stream (file
// null) reaches its records through the pointer array, one entry per record. A file-backed
// stream holds them back to back from byte 0 of a utility file; its pointer array needs only
// `capacity` entries, which point into the buffer while a batch is in memory. A file-backed
// store whose n records fit the buffer is built in memory and written back once in tree order;
// a larger one is built out of core, through the buffer and two spill files.
//
// Failures: a 0 result (build) or null (create) after the message: host_mem_shortage (0) for
// memory, message 8 (read or seek) or 9 (write) of catalogue 210 for a utility file, the host's
// status message when a spill file cannot be created, "kdtree : level > depth" through
// host_internal_error. Every way out of the build closes the spill files; the stream's own
// file stays open for its owner. The tree's blocks are taken so that the host never stops the
// step for them: a shortage is reported and the result says so.
#pragma once

#include <climits>
#include <cstdint>

#include "host/codes.h"
#include "host/zol_abi.h"
#include "matrix/vector_kernels.h"

// A record stream. Position and count are working fields: the build sets them to the range at
// hand and restores them; a search reads through a copy of the stream.
struct KdStream {
    HostUfile* file;        // null: the records are in memory, reached through a pointer array
    int32_t position;       // record index at which the next read or write starts
    int32_t record_length;  // bytes per record
    int32_t capacity;       // records that fit in the buffer
    int32_t count;          // records of the current range still to be processed
    int32_t pending;        // records in the buffer to be written; -k: k records through the
                            // pointer array held in `buffer`
    void* buffer;           // record buffer, or (while writing scattered records) the pointer array
    int32_t may_grow;       // 1: a build through a buffer that holds fewer records than the file
                            // may take a larger one of its own for its time (see kdtree_build)
};

// Leaves of a file-backed tree held in memory, so that its searches may run on several threads
// without reading the file (classify/kd_search.h): a search on a thread that meets a leaf not
// held fails and marks the leaves it needs as wanted, with its place among the searches of its
// round (unless more is wanted already than the cache holds); between rounds the caller brings the wanted leaves in (kdtree_cache_fetch) and
// searches again. The memory is the caller's.
struct KdLeafCache {
    char* records;        // the held leaves' records, back to back in tree order
    int64_t capacity;     // records that `records` has room for (at least one leaf)
    int32_t* offset;      // [node_count] a held leaf's first record within `records`; -1: not held
    int32_t* wanted;      // [node_count] the first place of a failed search that needs the leaf;
                          // kKdNotWanted: none
    int32_t* order;       // [node_count] the fetch's wanted leaves, by place
    int64_t wanted_records;  // records of the leaves wanted since the last fetch: from
                             // `capacity` on, a search that misses a leaf marks none
    int32_t failed;          // 1: a fetch could not read the file; every later search of the
                             // tree fails (-1), on a thread or not
};

inline constexpr int32_t kKdNotWanted = INT32_MAX;

// The tree; its arrays come from its private pool.
struct KdTree {
    HostPool* pool;          // the tree's pool (host_pool_create with 0, 1024, 2)
    int32_t n;               // number of records
    int32_t d;               // number of coordinates
    int32_t bucket;          // largest number of records in a leaf
    int32_t levels;          // depth limit: ceil_log2(ceil(n / bucket)) + 1; 1 for a single leaf
    int32_t node_count;      // node slots allocated
    double* split_value;     // [node_count] split coordinate value of an internal node
    double* low;             // [d] build: the node's first record (origin of the sums);
                             //     search: lower bounds of the current cell
    double* high;            // [d] search: upper bounds of the current cell
    double* level_value;     // [levels] bound saved per level (search)
    la_acc* sums;            // [2 d] build: per coordinate the shifted sum, then the shifted
                             //       sum of squares
    int32_t* first;          // [node_count] leaf: its first record; internal: its left child
    int32_t* last;           // [node_count] leaf: its last record; internal: its right child
    int32_t* split_dimension;  // [node_count] coordinate split at the node; -1 for a leaf
    int32_t* level_node;     // [levels] node stack of the iterative walks
    int16_t* level_state;    // [levels] 1 left child entered first, 2 right child first, 3 and 4
                             //          the far child entered (search)
    KdStream* stream;        // the stream the tree was created over
    int32_t nodes_used;      // nodes written by the build (node 0 is the root)
    void* leaf_buffer;       // a file-backed stream whose buffer holds fewer than `bucket`
                             // records: `bucket` records, so that a search reads a leaf in one
                             // transfer; else null (the search reads through the stream's buffer)
    double** resident;       // a file-backed tree whose records were read into memory once
                             // (kdtree_make_resident): their pointers in tree order; else null
    KdLeafCache* cache;      // a file-backed tree searched through a leaf cache
                             // (kdtree_attach_cache); else null
    double* box;             // [2 d nodes_used] per node the smallest box around its records,
                             // d lower bounds then d upper bounds: a tree built in memory; else null
    int32_t threads;         // threads a build in memory may run on (1 from kdtree_alloc; the
                             // caller may raise it): the tree is the same whatever their number
    double* columns;         // [n d + kKdScanChunk] a tree built in memory: the coordinates in
                             // tree order, each leaf's by coordinate (coordinate j of the leaf's
                             // i-th record at d first + j count + i, for the leaf's first record
                             // and count), so that a scan sums the distances of kKdScanChunk
                             // records side by side; else null
};

// Records of a leaf whose distances a scan sums side by side.
inline constexpr int32_t kKdScanChunk = 8;

// The spill files of an out-of-core median selection: null until first used, closed when the
// build ends.
struct KdTempFiles {
    HostUfile* equal;    // records equal to the pivot
    HostUfile* greater;  // records above the pivot
};

// Leaf size per coordinate when the caller leaves the bucket to the tree (bucket < 1).
inline constexpr int32_t kKdBucketPerCoordinate = 10;
// Numbers of the utility-file messages, in the matrix workspace's catalogue (kMatrixCatalogue).
inline constexpr int32_t kKdMsgReadFailed = 8;   // a read or seek failed
inline constexpr int32_t kKdMsgWriteFailed = 9;  // a write failed

// A tree over the stream's `count` records (null for a null stream, a position other than 0,
// a negative count, d < 1 or failed allocation). bucket < 1 means 10 d; any bucket is capped
// at n. A file-backed stream without a buffer (or with capacity < 1) gets one first.
KdTree* kdtree_create(KdStream* stream, int32_t d, int32_t bucket);
// The record, its pool and all arrays for n records; null after host_mem_shortage (0).
KdTree* kdtree_alloc(int32_t n, int32_t d, int32_t bucket);
// Builds the nodes and reorders the records: 1 success, 0 failure. `pointers` is the pointer
// array (n entries pointing at the records in memory; `capacity` entries for a file). A
// file-backed stream that may grow and holds fewer records than the file is built through a
// buffer of half the memory still available (at most the file) when the host gives it; the
// tree and the file are the same whatever buffer the build goes through.
int32_t kdtree_build(KdTree* tree, double** pointers);
// The same build of a file-backed tree through a block of the caller's of `bytes` bytes as its
// buffer, with the pointer array behind the records (as many records as fit, at most n; in
// memory when all fit), instead of a buffer of its own; as kdtree_build when the block holds
// no more records than the stream's buffer. The block is free for other use afterwards.
int32_t kdtree_build_through(KdTree* tree, double** pointers, void* block, int64_t bytes);
// An in-memory tree whose n records lie back to back from `base` (in any order): puts them in
// place in tree order, each leaf's records together, so that a search scans memory in order;
// pointer i becomes base + i x the record length. `spare`: room for one record.
void kdtree_pack_records(const KdTree* tree, double** pointers, void* base, void* spare);
// A file-backed tree's records read once into `records` (n x the record length), `pointers`
// (n entries) pointing at them: from then on its searches read memory, not the file, and may
// run on several threads at once. 1, or 0 after message 8 (the tree stays as it was).
int32_t kdtree_make_resident(KdTree* tree, void* records, double** pointers);
// Calls visit(context, i, record i) for every record of a built tree, in tree order: from the
// pointer array of an in-memory tree (`pointers`), from the records read into memory, or else
// from the file through the stream's buffer. 1, or 0 after message 8.
int32_t kdtree_visit_records(const KdTree* tree, double* const* pointers,
                             void (*visit)(void* context, int32_t index, const char* record), void* context);
// Bytes of a leaf cache of `records` records for the tree, and the cache laid out in such a
// block (8-byte aligned), holding no leaf yet: searches through a cursor of the caller's
// (classify/kd_search.h) then read only held leaves. `records` must hold the largest leaf.
int64_t kdtree_cache_bytes(const KdTree* tree, int64_t records);
void kdtree_attach_cache(KdTree* tree, void* block, int64_t records);
// Brings the wanted leaves in, in the order of the first places that want them, as long as the
// leaves of each place fit (those held and not wanted make room, and stay while room is left),
// so that the failed searches up to a place find all they asked for; a leaf held already is
// moved within the cache, not read again; reads each run of leaves adjacent in the file in one
// transfer, and clears the marks. The number of leaves held now that were not before (0: the
// failed searches cannot do better, as when the first place's leaves do not fit, which leaves
// the cache as it was), or -1 after message 8 (KdLeafCache::failed is set then).
int32_t kdtree_cache_fetch(KdTree* tree);
// Fills an empty cache with the leaves in tree order from the first, as many as it holds, in
// one transfer: the searches of queries sorted by their first leaf find those of the first
// ones held. The leaves held, or -1 as kdtree_cache_fetch.
int32_t kdtree_cache_fill(KdTree* tree);
// Deletes the tree's pool and record; with a stream, also frees its buffer (and clears it).
void kdtree_free(KdTree* tree, KdStream* stream);

// Sizes and allocates the stream's buffer: 0 success, non-zero failure (after
// host_mem_shortage (0)). capacity < 1 takes half the host's real-memory limit, at most what n
// records need; a given capacity is capped at n. At least one record fits when n > 0.
int32_t kdtree_stream_buffer(KdStream* stream);
// Reads k = min(capacity, count) records at `position` into the buffer: k, 0 at the end, -1 on
// an I/O error (message 8). position += k, count -= k, pending := k; with a pointer array,
// entry i := the address of record i in the buffer.
int32_t kdtree_stream_read(KdStream* stream, double** pointers);
// Writes the pending records at `position` (a stream without a file gets a spill file and
// starts at 0): 0, or -1 (message 8 or 9, or the host's status). pending > 0 writes that many
// from the buffer; pending = -k writes k records through the pointer array in `buffer`,
// stopping early at a null entry. position += records written; pending := 0.
int32_t kdtree_stream_write(KdStream* stream);
// Copies the remaining records of `from` behind `to`'s position in buffer-sized batches (the
// target writes from the source's buffer): 1, or -1. The source's count is restored.
int32_t kdtree_stream_copy(KdStream* to, KdStream* from);
// A new spill file ("UTILITY "), or null after host_status_msg (0, status).
HostUfile* kdtree_temp_file_create();
