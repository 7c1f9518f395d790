// Copy with a change of storage type (zmacopy) and the in-place change of a matrix's type
// label (zmatype).
//
// zmacopy takes the cheapest path that fits: a block copy or one of four direct conversions
// when the output is in memory; a chunked copy through the paging file when a large
// row-major matrix and its row- or column-major copy both live only on disk; otherwise line
// by line through one work vector, which serves every pair of types, in memory or on disk.
// The procedure uses it to convert between full and packed symmetric storage and to take
// diagonals; the other operations use it to make working copies.
#include <cstring>

#include "matrix/zma_ops.h"

bool zma_alloc_or_disk(ZMAPROC* cb, int32_t number, int32_t rows, int32_t cols, char type) {
    cb->ignoremem += 1;
    int rc = zmaallo(number, rows, cols, type);
    cb->ignoremem -= 1;
    if (rc != 0) zmaalld(number, rows, cols, type);
    return zma_has_shape(cb, number, rows, cols, type);
}

namespace {

// Reads or writes `count` doubles at byte offset `offset` of the paging file; false after
// error 'd' (which stops the step).
bool slot_transfer(ZMAPROC* cb, double offset, double* buffer, int64_t count, bool write) {
    int rc = host_ufile_seek_dbl(cb->utility, offset);
    if (rc == 0) {
        int32_t bytes = static_cast<int32_t>(8 * count);
        rc = write ? host_ufile_write(cb->utility, buffer, bytes) : host_ufile_read(cb->utility, buffer, bytes);
    }
    if (rc != 0) zmaerr('d');
    return rc == 0;
}

// Same type: the stored elements, from memory or straight from the input's slot.
void copy_stored(ZMAPROC* cb, int32_t target, int32_t in) {
    const ZMAMAT* src = zma_rec(cb, in);
    int32_t n = zma_rec_nele(src);
    double* dst = zmawrit(target);
    if (n == 0 || dst == nullptr) return;
    src = zma_rec(cb, in);
    if (src->pointer != nullptr) {
        std::memcpy(dst, src->pointer, 8 * static_cast<size_t>(n));
    } else if (src->disk_index == 0.0) {
        std::memset(dst, 0, 8 * static_cast<size_t>(n));  // no memory and no slot: nothing stored yet
    } else {
        slot_transfer(cb, src->disk_index, dst, n, false);
    }
}

// The four direct conversions of an input in memory; false for any other pair of types.
bool convert_in_memory(ZMAPROC* cb, int32_t target, char type, int32_t in) {
    const ZMAMAT* src = zma_rec(cb, in);
    const int32_t rows = src->rows, cols = src->cols;
    const char from = src->type;
    const double* a = src->pointer;
    if (!((type == 'c' && from == 'r') || (type == 'r' && from == 'c') || (type == 'd' && from == 's') ||
          (type == 's' && from == 'r'))) {
        return false;
    }
    double* b = zmawrit(target);
    if (b == nullptr) return true;
    if (type == 'c') {
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                b[i + static_cast<int64_t>(j) * rows] = a[static_cast<int64_t>(i) * cols + j];
    } else if (type == 'r') {
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                b[static_cast<int64_t>(i) * cols + j] = a[i + static_cast<int64_t>(j) * rows];
    } else if (type == 'd') {
        for (int32_t i = 0; i < cols; ++i) b[i] = a[static_cast<int64_t>(i) * (i + 3) / 2];
    } else {  // 's' from a square 'r': row i gives its first i + 1 elements
        for (int32_t i = 0; i < rows; ++i)
            std::memcpy(b + static_cast<int64_t>(i) * (i + 1) / 2, a + static_cast<int64_t>(i) * cols,
                        8 * static_cast<size_t>(i + 1));
    }
    return true;
}

// A row-major matrix on disk into a row- or column-major output on disk, in chunks of rows
// through one work matrix: 2, 3, 4, ... chunks until the buffer fits, giving up when even a
// chunk of fewer than 3 rows does not. False when no buffer could be had (nothing moved).
bool copy_by_chunks(ZMAPROC* cb, int32_t target, char type, int32_t in, int32_t work) {
    const ZMAMAT* src = zma_rec(cb, in);
    const int32_t rows = src->rows, cols = src->cols;
    if (src->disk_index == 0.0 || zma_rec(cb, target)->disk_index == 0.0 || rows == 0 || cols == 0) return false;
    const int32_t spare = type == 'c' ? 1 : 0;  // a column for gathering an output column
    int32_t g = 0;
    for (int32_t parts = 2, tried = 0;; ++parts) {
        g = (rows + parts - 1) / parts;
        if (g == tried) continue;  // the same chunk size again: it did not fit
        tried = g;
        cb->ignoremem += 1;
        int rc = zmaallo(work, g, cols + spare, 'r');
        cb->ignoremem -= 1;
        if (rc == 0) break;
        if (g < 3) return false;
    }
    if (zma_op_detail(cb)) host_log_printf("zmacopy: special %c = r disk code, chunk = %d.", type, g);
    double* buffer = zmawrit(work);
    double* gather = buffer + static_cast<int64_t>(g) * cols;
    for (int32_t first = 0; first < rows; first += g) {
        const int32_t count = rows - first < g ? rows - first : g;
        const double from = zma_rec(cb, in)->disk_index, to = zma_rec(cb, target)->disk_index;
        if (!slot_transfer(cb, from + 8.0 * first * cols, buffer, static_cast<int64_t>(count) * cols, false))
            return true;
        if (type == 'r') {
            if (!slot_transfer(cb, to + 8.0 * first * cols, buffer, static_cast<int64_t>(count) * cols, true))
                return true;
            continue;
        }
        for (int32_t k = 0; k < cols; ++k) {
            for (int32_t r = 0; r < count; ++r) gather[r] = buffer[static_cast<int64_t>(r) * cols + k];
            if (!slot_transfer(cb, to + 8.0 * (static_cast<double>(k) * rows + first), gather, count, true))
                return true;
        }
    }
    return true;
}

// Line by line through one work vector: every pair of types, in memory or on disk. Lines are
// columns for a 'c' or 'u' output, else rows; each line takes the output's stored range, and
// elements outside the input's structure arrive as zeros. 1 when there is no work vector.
int copy_by_lines(ZMAPROC* cb, int32_t target, char type, int32_t in, int32_t work) {
    zmakeyl('p', 2, in, target);
    zmakeyl('m', 2, in, target);
    const char rowcol = (type == 'c' || type == 'u') ? 'c' : 'r';
    const int32_t rows = zma_rec(cb, in)->rows, cols = zma_rec(cb, in)->cols;
    const int32_t lines = rowcol == 'c' ? cols : rows, length = rowcol == 'c' ? rows : cols;
    if (zmaallo(work, 1, length, 'r') != 0) return 1;
    zmakeyl('f', 2, in, target);
    double* buffer = zmawrit(work);
    for (int32_t i = 0; i < lines; ++i) {
        int32_t first = 0, last = -1;
        zmanonz(target, rowcol, i, &first, &last, 'w');
        if (last < first) continue;
        double* line = zmavec(in, rowcol, i, first, last, buffer, 'r');
        if (line != nullptr) zmavec(target, rowcol, i, first, last, line, 'w');
    }
    return 0;
}

int zmacopy_body(ZMAPROC* cb, int32_t out, char type, int32_t in, int32_t* target) {
    if (!zma_check_numbers(cb, "zmacopy", {in, out})) return 1;
    if (type == ' ') type = zma_rec(cb, in)->type;
    if (out == in && type == zma_rec(cb, in)->type) {
        if (zma_op_detail(cb)) host_log_printf("zmacopy: no work required.");
        return 0;
    }
    *target = out == in ? 0 : out;
    zmakey(in, 'm');
    const int32_t rows = zma_rec(cb, in)->rows, cols = zma_rec(cb, in)->cols;
    if (!zma_alloc_or_disk(cb, *target, rows, cols, type)) {
        zmakey(in, 'p');  // marked above; nothing else will unlock it
        return 1;
    }
    zmakey(in, 'f');
    zma_op_print(cb, 2, in, "zmacopy input");
    const bool in_memory = zma_in_memory(cb, in), out_memory = zma_in_memory(cb, *target);
    const char from = zma_rec(cb, in)->type;
    if (out_memory && !cb->zmageneral) {
        if (type == from) {
            copy_stored(cb, *target, in);
            return 0;
        }
        if (in_memory && convert_in_memory(cb, *target, type, in)) return 0;
    }
    if (zma_op_detail(cb)) host_log_printf("zmacopy: general %c = %c.", type, from);
    int32_t work = zmanum(-2);
    if (work == ZMA_NOARG) return 1;
    if (!in_memory && !out_memory && (type == 'r' || type == 'c') && from == 'r' &&
        copy_by_chunks(cb, *target, type, in, work)) {
        return 0;
    }
    return copy_by_lines(cb, *target, type, in, work);
}

}  // namespace

int zmacopy(int32_t out, char type, int32_t in) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmacopy: %i %s (%c) = %i %s.", out, zma_name(c, out), type, in, zma_name(c, in));
    });
    if (cb == nullptr) return 1;
    int32_t target = out;
    int rc = zmacopy_body(cb, out, type, in, &target);
    if (rc == 0) zma_op_print(cb, 1, target, "zmacopy result");
    return zma_op_return(cb, out, "zmacopy", rc);
}

// ---- zmatype ----

namespace {

bool in_letters(char c, const char* letters) { return zma_letter_in(c, letters) != 0; }

void transpose_labels(int32_t number) {
    ZMAPROC* cb = zma_control();
    const ZMAMAT* r = zma_rec(cb, number);
    char name[12];
    std::memcpy(name, r->name, sizeof name);
    name[8] = '\0';
    zmaname(number, name, r->col_names, r->row_names, r->col_labels, r->row_labels);
}

void zmatype_body(ZMAPROC* cb, int32_t number, char type) {
    if (!zma_check_numbers(cb, "zmatype", {number})) return;
    const ZMAMAT* r = zma_rec(cb, number);
    const char now = r->type;
    if (type == now) return;
    if (type == 't') {
        transpose_labels(number);
        r = zma_rec(cb, number);
        if (now == '.') return;
        const char to = now == 'r' ? 'c' : now == 'c' ? 'r' : now == 'l' ? 'u' : now == 'u' ? 'l' : now;
        zmashap(number, r->cols, r->rows, to);
        return;
    }
    // The check always runs: a change the storage cannot carry would read past the elements.
    if (!((in_letters(type, "bcdr") && in_letters(now, "cbdr")) || (in_letters(type, "lsu") && in_letters(now, "lsu")))) {
        zma_fault(cb, "%1zzmatype: %s %c matrix from a %c matrix.", "cannot create a", type, now);
        return;
    }
    int32_t rows = r->rows, cols = r->cols;
    if (now == 'r' || now == 'c') {
        if (type == 'b' || type == 'd') {
            rows = cols = rows > cols ? rows : cols;  // a vector's elements become the n values
        } else {
            rows = r->cols, cols = r->rows;  // 'r' read as 'c' is the transpose
        }
    } else if (now == 'b' || now == 'd') {
        // Between 'b' and 'd' both keep their n values: the shape stays n x n.
        if (type == 'r') {
            rows = 1;
        } else if (type == 'c') {
            rows = cols, cols = 1;
        }
    }
    zmashap(number, rows, cols, type);  // refuses a shape larger than the storage held
}

}  // namespace

int zmatype(int32_t number, char type) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmatype: %i %s type=%c.", number, zma_name(c, number), type);
    });
    if (cb == nullptr) return 1;
    zmatype_body(cb, number, type);
    if (zma_frame_out(cb)) host_log_printf("zmatype: return.");
    return 0;
}
