// The matrix package's debug print (zmapmat): a matrix of the workspace on the listing through
// the matrix listing printer, labelled by the matrices that hold its row and column names or
// by generated labels "Row1", "Col1", ... The package's operations call it under "zmaprint".
#include <cstring>

#include "host/rt_text.h"
#include "matrix/zma_internal.h"
#include "matrix/zpm.h"

double zma_pmat_value(ZpmBlock* block, int32_t i, int32_t j) {
    double v = zma_get_elem(zma_control(), block->context, i, j);
    if (v != v) return v;  // a missing value stays missing
    return v > -1e-12 && v < 1e-12 ? 0.0 : v;
}

namespace {

struct Labels {
    const char* text = nullptr;  // fixed-width labels
    int32_t width = 0;           // bytes per label
};

// Labels of the rows (rowcol 'r') or columns ('c'): from the names matrix when it has enough
// of them, else generated into the work matrix. 0, or the zmapmat result of a failure.
int get_labels(ZMAPROC* cb, int32_t number, char rowcol, int32_t work, Labels& labels) {
    const ZMAMAT* r = zma_rec(cb, number);
    int32_t count = rowcol == 'r' ? r->rows : r->cols;
    int32_t names = rowcol == 'r' ? r->row_names : r->col_names;
    if (names != 0 && zma_valid_number(cb, names) && names != number) {
        const ZMAMAT* n = zma_rec(cb, names);
        if (n->rows >= count && n->type == 'r') {
            if (zmakey(names, 'l') != 0) return 1;
            labels.text = reinterpret_cast<const char*>(zmaread(names));
            labels.width = 8 * zma_rec(cb, names)->cols;
            return labels.text != nullptr ? 0 : 1;
        }
        if (cb->checking) {
            host_log_printf("%1zzmapmat: (nonfatal) matrix %d, %s %d.", number,
                            rowcol == 'r' ? "too few row labels in" : "too few column labels in", names);
        }
    }
    if (zmaallo(work, 1, count, 'r') != 0) return 4;
    char* out = reinterpret_cast<char*>(zmawrit(work));
    for (int32_t i = 0; i < count; ++i)
        host_prefix_number(0, rowcol == 'r' ? "Row" : "Col", -1, i + cb->base, 0, out + 8 * static_cast<size_t>(i), 8);
    labels.text = out;
    labels.width = 8;
    return 0;
}

void print_hex(ZMAPROC* cb, int32_t number) {
    const ZMAMAT* r = zma_rec(cb, number);
    char digits[17] = {};
    bool diagonal = r->type == 'd';
    for (int32_t i = 0; i < (diagonal ? 1 : r->rows); ++i) {
        for (int32_t j = 0; j < r->cols; ++j) {
            double v = diagonal ? zma_get_elem(cb, number, j, j) : zma_get_elem(cb, number, i, j);
            host_hex_text(&v, 8, 16, 0, digits);
            host_print_fmt("%16s ", digits);
        }
        host_print_endline(0);
    }
}

int zmapmat_body(ZMAPROC* cb, int32_t number, const char* caption) {
    if (number == ZMA_NOARG) {
        host_print_fmt_line("%a(noarg) -- %s", caption ? caption : "");
        return 0;
    }
    if (!zma_check_numbers(cb, "zmapmat", {number})) return 0;
    ZMAMAT* r = zma_rec(cb, number);
    const int32_t rows = r->rows, cols = r->cols;
    const char type = r->type;
    char title[18 + 3 + 2 + 40] = {};
    host_prefix_number(4, "Matrix number ", -1, number, 0, title, 18);
    // "Matrix number    5(r): caption", the caption cut to 39 characters.
    size_t n = static_cast<size_t>(rt_strip_len(title, 18));
    title[n++] = '(';
    title[n++] = type;
    title[n++] = ')';
    if (caption != nullptr) {
        title[n++] = ':';
        title[n++] = ' ';
        std::memcpy(title + n, caption, strnlen(caption, 39));
    }
    if (rows == 0 || cols == 0) {
        host_print_fmt_line("%a%s -- zero rows or columns", title);
        return 0;
    }
    if (type == 'd') {
        host_print_fmt_line("%3zzmapmat: Diagonal matrix will print as a row %s", "vector for debugging.");
        zmashap(number, 0, 0, 'r');
    }
    int32_t row_work = ZMA_NOARG, col_work = ZMA_NOARG;
    zmanuml(-2, 2, &row_work, &col_work);
    Labels row_labels, col_labels;
    int rc = get_labels(cb, number, 'r', row_work, row_labels);
    if (rc == 0) rc = get_labels(cb, number, 'c', col_work, col_labels);
    if (rc == 0) {
        zmakey(number, 'f');
        r = zma_rec(cb, number);
        ZpmBlock block{};
        block.rows = r->rows;
        block.cols = r->cols;
        block.shape = r->type;
        block.width = 8;
        block.value_fn = zma_pmat_value;
        block.context = number;
        block.row_labels = row_labels.text;
        block.row_label_width = block.row_label_stride = row_labels.width;
        block.col_labels = col_labels.text;
        block.col_label_width = block.col_label_stride = col_labels.width;
        block.corner = r->name;
        block.title = title;
        block.format = 'b';
        block.small_alt = 1;
        rc = zpmprint(&block);
        if (rt_debug_option("zmahex")) print_hex(cb, number);
    }
    if (type == 'd') zmashap(number, rows, cols, 'd');
    zmaclea(0);  // gives the label work matrices back, on every path
    return rc;
}

}  // namespace

int zmapmat(int32_t number, const char* caption) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmapmat: %d %s, %s.", number, zma_name(c, number), caption ? caption : "");
    });
    if (cb == nullptr) return 0;
    int rc = zmapmat_body(cb, number, caption);
    if (cb->table == nullptr) return rc;
    if (zma_frame_out(cb)) host_log_printf("zmapmat: rc=%d.", rc);
    return rc;
}
