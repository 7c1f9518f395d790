// Helpers shared by the matrix operations (copy and type change, element-wise and scalar
// operations, products, inverse): detail tracing, the debug prints under "zmaprint", and the
// allocation of an operation's output that falls back to the paging file.
//
// An operation builds its result in a target matrix: its requested output, or matrix 0 when
// the output is also one of its inputs (zmaclea then delivers matrix 0 into the output at the
// end of a top-level call). Operations called from inside another operation never give an
// input as their output, since matrix 0 is delivered only at the top level.
#pragma once

#include <cstdint>

#include "matrix/zma_internal.h"

// Inner detail traces of an operation ("general" and "special" path lines).
inline bool zma_op_detail(const ZMAPROC* cb) { return cb->zmacomflow > 2 || cb->zmamemflow > 2; }

// Prints a matrix under "zmaprint" at `level` or above.
inline void zma_op_print(const ZMAPROC* cb, int level, int32_t number, const char* caption) {
    if (cb->zmaprint >= level) zmapmat(number, caption);
}

inline bool zma_in_memory(const ZMAPROC* cb, int32_t number) { return zma_rec(cb, number)->pointer != nullptr; }

// Gives `number` this shape and type in memory (the room search giving up early, with no
// error counted) or else on the paging file only. True when the matrix has the shape and
// type afterwards; false when the request was refused (reported by the allocation checks).
bool zma_alloc_or_disk(ZMAPROC* cb, int32_t number, int32_t rows, int32_t cols, char type);

// True when the matrix has exactly this shape and type.
inline bool zma_has_shape(const ZMAPROC* cb, int32_t number, int32_t rows, int32_t cols, char type) {
    const ZMAMAT* r = zma_rec(cb, number);
    return r->type == type && r->rows == rows && r->cols == cols;
}
