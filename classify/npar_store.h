// The nonparametric training store: the training observations of a BY group in the metric of
// the method, with kd-trees over them for the neighbour searches of the k-nearest-neighbour
// and kernel estimators (classify/npar_density.h). Built once per group after the statistics,
// read by every classification pass of the group, released at its end:
//
//     txm_npar_build_pooled()    POOL=YES: one store of all classes, one tree, and the pooled
//                                log normalising constant (ClassifyState::log_norm_const)
//     txm_npar_build_by_class()  otherwise: a store and a tree per class (NparClassStore, in
//                                class-list order from NparState::class_stores), and each
//                                class's constant (ClassNode::log_norm_const)
//     txm_npar_release()         stores, trees, utility files, matrices and the store pool
//
// A store record (NparState::row_len bytes, a multiple of 8): the p analysis values centred on
// the total means and transformed by the metric; with FREQ or WEIGHT the observation's
// frequency (a double); with CROSSVALIDATE the observation's number within the group (a
// double), from which the build makes NparState::held_records, the table by which the
// estimators know the held-out observation's own record; in the pooled store the formatted
// class value (class_fmt_width characters) and blanks up to the next multiple of 8. The store is an 'r' matrix of the
// workspace, one record a row, when it fits; otherwise the records lie back to back from byte
// 0 of a utility file (no header), read through a buffer matrix of fewer rows. The debug
// switch "kddisktest" always takes the file; "zkdbucket=N" gives the trees' bucket size, and
// "zkdcache=N" holds the leaf cache of a store on a file to N leaves.
//
// Stored: the observations of the group, in DATA= order, with no missing analysis value, a
// class of the group, a weight above 0 and (with FREQ) a frequency of at least 1, truncated.
// The class sizes the estimators divide by are the class frequency sums of the data pass.
#pragma once

#include <cstdint>

#include "host/kd_types.h"
#include "host/zol_abi.h"

struct KdTree;
struct KdStream;

// The training store of one class (POOL other than YES). Allocated from the store pool with
// class_fmt_width characters of formatted value behind it.
struct NparClassStore {
    NparClassStore* next;    // the next class's store, in class-list order
    NparClassStore* prev;
    int32_t class_index;     // the class's index
    int32_t nrecords;        // records stored
    double freq_sum;         // the class's frequency sum
    double* class_scale;     // p doubles: the class's standard deviations (METRIC=DIAGONAL)
    int32_t metric_matrix;   // matrix number of the class's metric factor (METRIC=FULL)
    KdTree* tree;            // the class's kd-tree
    KdStream* stream;        // its record stream
    int32_t store_matrix;    // matrix number of the in-memory store; 0 when on a utility file
    double* store_ptr;       // next free record of the in-memory store
    double** record_ptrs;    // own for an in-memory store; NparState::record_ptrs for a file
    KdSearchRequest search;  // the class's search request
    HostUfile* ufile;        // the class's utility file; null in memory
    int32_t storage;         // form of the metric factor: 'l' lower (full rank), 's' symmetric
};

// The formatted class value behind a class store (class_fmt_width characters).
inline char* npar_store_value(NparClassStore* store) { return reinterpret_cast<char*>(store + 1); }

// ---- the three phases of the main routine ----
int32_t txm_npar_build_pooled();
int32_t txm_npar_build_by_class();
void txm_npar_release();

// ---- shared with the estimators ----

// The metric transform of the estimators' queries, which is that of the stored records:
// `out` := the p values centred on the total means and, unless METRIC=IDENTITY, divided by
// the total standard deviation where the data pass scaled them.
void txm_npar_centre(const double* values, double* out);
// Then, in place, the metric of the pooled store (store null) or of a class store: METRIC=
// DIAGONAL divides by the pooled (or the class's) standard deviations, METRIC=FULL multiplies
// by the metric factor (txm_metric_scratch() is its scratch).
void txm_npar_apply_metric(double* values, const NparClassStore* store);
// The same with p doubles of scratch of the caller's and, for METRIC=FULL, the factor's
// elements when the caller holds them in memory (null: through the matrix package); with
// the elements it calls no host service.
void txm_npar_apply_metric_with(double* values, const NparClassStore* store, double* scratch, const double* factor);
// Whether the stores can be searched on several threads. A store on a utility file is built
// through a block of the store pool, its room in its share by records of the memory left after
// the records were written (two thirds of that share when a cache of all its leaves fits in
// them, else half), which then holds its records, read into memory once for the group, when
// they fit (never under "kddisktest"), else a leaf cache (classify/kdtree.h) filled with the
// first leaves, which the searches on the threads read. A store that got no such block has its
// records read in now when they fit in such a room of the memory still available, else,
// quietly, a leaf cache in its room of its share (false when one of them cannot hold its
// largest leaf).
bool txm_npar_stores_on_threads();
// Between rounds of searches on threads: brings into the leaf caches the leaves that the
// searches which missed one need. The number of leaves held now that were not before; 0 when
// none (the searches that failed are to be made in their turn, through the files; after a read
// failure too, which was reported).
int32_t txm_npar_fetch_leaves();
// METRIC=FULL: the matrix numbers of the factors, pooled (store null) or of a class store.
int32_t txm_npar_metric_matrix(const NparClassStore* store);
