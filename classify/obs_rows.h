// The rows a classification pass writes (classify/classify_obs.cpp): per scored observation
// one row of posteriors (OUT=, OUTCROSS= or TESTOUT=: the canonical scores, one posterior per
// class level and _INTO_) and one of densities (OUTD=, TESTOUTD=), laid out run by run of
// their description (txm_row_description, proc/layouts.h) into the buffers the layouts bind,
// then written. A block read ahead lays each observation's first row out into copies of those
// buffers instead (RowTargets), on several threads, and hands the block's rows to the host at
// once; what a row holds is laid out by txm_lay_out_row in both ways, from the group's fixed
// results only.
#pragma once

#include <cstdint>

#include "proc/layouts.h"

// The first output row of the pass: a row of posteriors with its levels and _INTO_.
RowDescription txm_first_row();

// Where the values of an observation's first output row go, run by run of its description
// (proc/layouts.h): the buffers the layout binds, or a row's copies of them in a block laid
// out ahead.
struct RowTargets {
    uint8_t* at[kRowParts];
};

// The buffers the layout of `row` binds.
RowTargets txm_bound_targets(const RowDescription& row);

// Lays out into `to` the values of an output row (`row`) of an observation decided into index
// k (c for Other), or of one with a missing analysis value (k = -1): from its class values
// (the posteriors, or the densities of a row of densities) and, for its canonical scores, its
// analysis values x with p doubles of `work`.
void txm_lay_out_row(const RowDescription& row, const RowTargets& to, int32_t k, const double* class_values,
                     const double* x, double* work);

// Lays out and writes the rows of the pass's output data sets for an observation decided into
// index k (c for Other), or with a missing analysis value (k = -1), from ClassifyState's vectors.
void txm_write_rows(int32_t k);
