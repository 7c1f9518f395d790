// The normal kernel's exact sums: one observation against every record of a store whose tree
// was built in memory, a leaf's block of records at a time in the tree's order, with no search.
// The estimators of classify/npar_density.cpp take them where the store allows it; a store
// read from a file is searched instead.
//
//     const NormalRecords records = txm_normal_records(tree, pointers, weight_column, classes, of_class);
//     if (txm_normal_sums_possible(records)) {
//         NormalSum sum = txm_normal_sums(records, {query, r2, held, self}, sums);
//         ... sums[class] stands for exp(sum.nearest) x sums[class] ...
//     }
//
// The squared distances are summed over the coordinates in their order, from the tree's leaf
// columns (KdTree::columns) or from the records in memory (a file-backed store read into
// memory), as the searches sum them: each record is as far as a search finds it, and the sums
// are the same bits from either. A first walk finds the nearest counted record (its weight, less the held-out unit,
// above 0 and its class one of the group's); a second adds each counted record's kernel value
// exp(-d^2 / (2 R^2) - e0), relative to the nearest one's e0 = -d0^2 / (2 R^2), times its weight
// to its class's sum, so that no sum underflows however far the observation lies from the data.
// The exponential is our own (exp_nonpositive): basic operations only, the same bits on every
// machine. Each observation's sums run over the records in one fixed order on one thread, so
// they are the same whatever the number of threads; they use no memory of their own beyond a
// few chunks on the stack, and call no host service.
#pragma once

#include <cstdint>

struct KdTree;

// A store's records as the sums read them.
struct NormalRecords {
    const KdTree* tree;            // the store's tree
    const double* const* records;  // its records in tree order (for the weight column); null
                                   // when they are not in memory
    int32_t weight_column;         // the records' frequency column; -1: every record weighs 1
    const int32_t* classes;        // by tree index, each record's class index (-1: none of the
                                   // group's); null: every record is of class `of_class`
    int32_t of_class;
};

// One observation's query.
struct NormalQuery {
    const double* query;  // the tree's d coordinates, in the store's metric
    double r2;            // R squared
    int32_t held;         // tree index of the held-out observation's record; -1: none
    int32_t self;         // its class: the record loses one unit when it is of that class
};

struct NormalSum {
    bool counted;    // a record was counted; else every sum is left as it was
    double nearest;  // e0, the kernel exponent of the nearest counted record
    int32_t own;     // the class the held-out unit came off; -1: none
};

// The records of a store's tree through its pointer array (or those read into memory from its
// file), with its weight column (-1: none) and its classes (see NormalRecords).
NormalRecords txm_normal_records(const KdTree* tree, const double* const* pointers, int32_t weight_column,
                                 const int32_t* classes, int32_t of_class);
// Whether the store's records can be summed this way: they are in memory, or its tree holds
// their coordinates by leaf and they carry no weights.
bool txm_normal_sums_possible(const NormalRecords& records);
// Adds the relative kernel values of the counted records to sums[class] (by class index).
NormalSum txm_normal_sums(const NormalRecords& records, const NormalQuery& query, double* sums);

// e^x for x <= 0 (0 where it underflows below the smallest subnormal, and for a NaN), within 2
// units in the last place, from basic operations only: the same bits on every machine.
double exp_nonpositive(double x);
// x[i] := exp_nonpositive(x[i]) for i < n, bit for bit, two at a time.
void exp_nonpositive_each(double* x, int64_t n);
