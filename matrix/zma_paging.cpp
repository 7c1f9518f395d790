// The paging file and element access of the matrix package.
//
// The paging file is a host utility file of slots with no header and no directory: a slot
// holds one matrix's stored elements as 8-byte doubles in the matrix's storage order, and the
// records keep the directory (disk_index, the byte offset of the slot; disk_space, its size
// in elements). The first slot starts at byte 1; slots belong to matrix numbers and are
// reused best-fit by exchange between records; the file only grows at its end.
//
// The element routines work the same whether a matrix is in memory or only on disk. They
// check the matrix number and the position against the shape before they touch anything; a
// position with no storage (a zero part of a structured type) reads as 0.0 and a write to it
// is skipped.
#include <cstring>

#include "matrix/zma_internal.h"

// Note of the first matrix kept on disk (kMatrixCatalogue).
constexpr int32_t kMsgPagingNote = 55;

int64_t zma_position(char type, int32_t rows, int32_t cols, int32_t i, int32_t j) {
    switch (type) {
        case 'r': return static_cast<int64_t>(i) * cols + j;
        case 'c': return i + static_cast<int64_t>(j) * rows;
        case 'd': return i == j ? i : -1;
        case 'l': return j > i ? -1 : static_cast<int64_t>(i) * (i + 1) / 2 + j;
        case 'u': return i > j ? -1 : static_cast<int64_t>(j) * (j + 1) / 2 + i;
        case 's': {
            int64_t k = i > j ? i : j, m = i > j ? j : i;
            return k * (k + 1) / 2 + m;
        }
        case 'b': return i > j ? i - j : j - i;
        default: return -2;
    }
}

int zma_has_storage(char type, int32_t i, int32_t j) { return zma_position(type, 1, 1, i, j) >= 0; }

void zma_disk_note() {
    ZMAPROC* cb = zma_control();
    cb->disk_writes += 1;
    if (!cb->diskmes) {
        cb->diskmes = 1;
        host_msg_issue(kMatrixCatalogue, kMsgPagingNote);
    }
}

void zmagetd(int32_t number, int32_t n) {
    ZMAPROC* cb = zma_control();
    if (!zma_valid_number(cb, number) || n < 0) return;
    bool trace = cb->zmacomflow > 2 || cb->zmamemflow > 2 || cb->zmamap != 0;
    ZMAMAT* r = zma_rec(cb, number);
    if (cb->zmamemflow > 2) host_log_printf("zmagetd: %d %s, size=%ld.", number, r->name, static_cast<long>(n));
    if (r->disk_space < n) {
        // Released records, from the top: the best fit, and the smallest slot of all.
        int32_t best = 0, smallest = 0;
        for (int32_t k = cb->matmax; k >= 1; --k) {
            const ZMAMAT* q = zma_rec(cb, k);
            if (k == number || q->type != '.') continue;
            if (q->disk_space >= n && (best == 0 || q->disk_space < zma_rec(cb, best)->disk_space)) {
                best = k;
                if (q->disk_space == n) break;
            }
            if (smallest == 0 || q->disk_space < zma_rec(cb, smallest)->disk_space) smallest = k;
        }
        int32_t other = best != 0 ? best : (r->disk_space > 0 ? smallest : 0);
        if (other != 0) {
            ZMAMAT* q = zma_rec(cb, other);
            if (trace) {
                host_log_printf(best != 0 ? "zmagetd: need = %ld, swap our %ld for %ld."
                                          : "zmagetd: need = %ld, stash our %ld in %ld.",
                                static_cast<long>(n), static_cast<long>(r->disk_space),
                                static_cast<long>(q->disk_space));
            }
            double index = r->disk_index;
            int32_t space = r->disk_space;
            r->disk_index = q->disk_index;
            r->disk_space = q->disk_space;
            q->disk_index = index;
            q->disk_space = space;
        }
    }
    zma_disk_note();
    r = zma_rec(cb, number);
    if (r->disk_space < n) {
        if (r->disk_space > 0) {
            if (trace) host_log_printf("zmagetd: %ld disk elements were abandoned.", static_cast<long>(r->disk_space));
            if (cb->zmamemuse) cb->abandoned += r->disk_space;
        }
        if (trace) host_log_printf("zmagetd: need = %ld, extend.", static_cast<long>(n));
        r->disk_space = n;
        r->disk_index = cb->disk_next;
        cb->disk_next += 8.0 * n;
        if (host_ufile_seek_dbl(cb->utility, cb->disk_next) != 0) {
            zmaerr('d');
            return;
        }
    }
    if (host_ufile_seek_dbl(cb->utility, r->disk_index) != 0) zmaerr('d');
}

// ---- direct pointers ----

namespace {

double* pointer_for(ZMAPROC* cb, int32_t number, const char* routine) {
    if (!zma_check_numbers(cb, routine, {number})) return nullptr;
    const ZMAMAT* r = zma_rec(cb, number);
    const bool unplaced = r->rows > 0 && r->cols > 0 && r->pointer == nullptr;
    if (unplaced && (r->lock == 'b' || r->lock == 'l')) {
        // Locked without memory: the lock found no room while ignoremem let it fail quietly
        // (its caller did not look). That is the shortage, paged-out matrix or not.
        zma_shortage(8 * static_cast<int64_t>(zma_rec_nele(r)));
    } else if (cb->checking && unplaced) {
        host_log_printf("%1z%s: matrix %d has NULL ptr.", routine, number);
        zma_dump(number);
        zmaerr('i');
    } else if (cb->checking && r->lock != 'b' && r->lock != 'l') {
        host_log_printf("%1z%s: matrix %d has lock %c.", routine, number, r->lock);
        zma_dump(number);
        zmaerr('i');
    }
    return cb->table != nullptr ? zma_rec(cb, number)->pointer : nullptr;
}

}  // namespace

const double* zmaread(int32_t number) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmaread: matrix=%i %s.", number, zma_name(c, number));
    });
    if (cb == nullptr) return nullptr;
    const double* p = pointer_for(cb, number, "zmaread");
    if (cb->table == nullptr) return nullptr;
    if (zma_frame_out(cb)) host_log_printf("zmaread: return, ptr=%p.", static_cast<const void*>(p));
    return p;
}

double* zmawrit(int32_t number) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) { host_log_printf("zmawrit: %i %s.", number, zma_name(c, number)); });
    if (cb == nullptr) return nullptr;
    if (zma_valid_number(cb, number)) zma_rec(cb, number)->current = 0;
    double* p = pointer_for(cb, number, "zmawrit");
    if (cb->table == nullptr) return nullptr;
    if (zma_frame_out(cb)) host_log_printf("zmawrit: return, ptr=%p.", static_cast<void*>(p));
    return p;
}

// ---- elements by position ----

namespace {

// The record of a valid number, else null (reported as a fault of `routine`).
ZMAMAT* numbered_record(ZMAPROC* cb, int32_t number, const char* routine) {
    if (!zma_check_numbers(cb, routine, {number})) return nullptr;
    return zma_rec(cb, number);
}

// The record of a valid number and in-range position, else null (reported).
ZMAMAT* element_record(ZMAPROC* cb, int32_t number, int32_t i, int32_t j, const char* routine) {
    ZMAMAT* r = numbered_record(cb, number, routine);
    if (r == nullptr) return nullptr;
    if (i < 0 || j < 0 || i >= r->rows || j >= r->cols) {
        zma_fault(cb, "%1z%s: matrix %d has no element (%d, %d).", routine, number, i, j);
        return nullptr;
    }
    return r;
}

void zmaind_fault(const ZMAMAT* r) {
    host_log_printf("%1zZMAIND: nrows=%d, ncols=%d, type=%c.", r->rows, r->cols, r->type);
    zmaerr('i');
}

// Element `position` of the stored part of a matrix: from its memory copy when it has one,
// else from its disk slot.
double read_stored(ZMAPROC* cb, const ZMAMAT* r, int64_t position) {
    if (r->pointer != nullptr) return r->pointer[position];
    double value = 0.0;
    if (r->disk_index == 0.0) return value;  // neither memory nor slot: nothing stored yet
    if (host_ufile_seek_dbl(cb->utility, r->disk_index + 8.0 * static_cast<double>(position)) != 0 ||
        host_ufile_read(cb->utility, &value, 8) != 0) {
        zmaerr('d');
        return 0.0;
    }
    return value;
}

// Writes element `position` of the stored part of a matrix where it lives: its memory copy, or
// else its disk slot.
void write_stored(ZMAPROC* cb, const ZMAMAT* r, int64_t position, double value) {
    if (r->pointer != nullptr) {
        r->pointer[position] = value;
        return;
    }
    if (r->disk_index == 0.0) return;
    if (host_ufile_seek_dbl(cb->utility, r->disk_index + 8.0 * static_cast<double>(position)) != 0 ||
        host_ufile_write(cb->utility, &value, 8) != 0) {
        zmaerr('d');
    }
}

}  // namespace

double* zma_elem_addr(int32_t number, int32_t i, int32_t j) {
    ZMAPROC* cb = zma_control();
    ZMAMAT* r = element_record(cb, number, i, j, "zma_elem_addr");
    if (r == nullptr) return &cb->static_zero;
    r->current = 0;
    int64_t position = zma_position(r->type, r->rows, r->cols, i, j);
    if (position == -2) return nullptr;
    if (position < 0 || r->pointer == nullptr) return &cb->static_zero;
    return r->pointer + position;
}

double zma_get_elem(ZMAPROC* cb, int32_t number, int32_t i, int32_t j) {
    const ZMAMAT* r = element_record(cb, number, i, j, "zma_get_elem");
    if (r == nullptr) return 0.0;
    int64_t position = zma_position(r->type, r->rows, r->cols, i, j);
    if (position == -2) {
        zmaind_fault(r);
        return 0.0;
    }
    if (position < 0) return 0.0;
    return read_stored(cb, r, position);
}

int zma_put_elem(int32_t number, int32_t i, int32_t j, double value) {
    ZMAPROC* cb = zma_control();
    ZMAMAT* r = element_record(cb, number, i, j, "zma_put_elem");
    if (r == nullptr) return 0;
    r->current = 0;
    int64_t position = zma_position(r->type, r->rows, r->cols, i, j);
    if (position == -2) {
        zmaind_fault(r);
    } else if (position >= 0) {  // a position with no storage takes no write
        write_stored(cb, r, position, value);
    }
    return 0;
}

namespace {

// The record of a valid number with a stored element at linear position `k`, else null
// (reported).
ZMAMAT* linear_record(ZMAPROC* cb, int32_t number, int32_t k, const char* routine) {
    ZMAMAT* r = numbered_record(cb, number, routine);
    if (r == nullptr) return nullptr;
    if (k < 0 || k >= zma_rec_nele(r)) {
        zma_fault(cb, "%1z%s: matrix %d has no position %d.", routine, number, k);
        return nullptr;
    }
    return r;
}

}  // namespace

double zma_get_linear(int32_t number, int32_t k) {
    ZMAPROC* cb = zma_control();
    const ZMAMAT* r = linear_record(cb, number, k, "zma_get_linear");
    if (r == nullptr) return 0.0;
    return read_stored(cb, r, k);
}

int zma_put_linear(int32_t number, int32_t k, double value) {
    ZMAPROC* cb = zma_control();
    ZMAMAT* r = linear_record(cb, number, k, "zma_put_linear");
    if (r == nullptr) return 0;
    r->current = 0;
    write_stored(cb, r, k, value);
    return 0;
}

// ---- whole lines ----

namespace {

bool line_is_contiguous(const ZMAMAT* r, char rowcol, int32_t index, int32_t first, int32_t last) {
    if (r->rows == 1 || r->cols == 1) return true;
    switch (r->type) {
        case 'r': return rowcol == 'r';
        case 'c': return rowcol == 'c';
        case 'l': return rowcol == 'r' && index >= last;
        case 'u': return rowcol == 'c' && index >= last;
        case 's': return index >= last;
        case 'b': return first >= index;
        case 'd': return index == first && first == last;
        default: return false;
    }
}

// The argument checks of zmavec; false when the request cannot be used.
bool line_request_ok(ZMAPROC* cb, int32_t number, char rowcol, int32_t index, int32_t first, int32_t last,
                     const double* work, char action) {
    if (!zma_check_numbers(cb, "zmavec", {number})) return false;
    const ZMAMAT* r = zma_rec(cb, number);
    if (rowcol == 'r') {
        if (last >= r->cols) return zma_fault(cb, "%1zzmavec: %d, last=%i >= ncols=%i.", number, last, r->cols), false;
        if (index < 0 || index >= r->rows)
            return zma_fault(cb, "%1zzmavec: %d, row %i outside nrows=%i.", number, index, r->rows), false;
    } else if (rowcol == 'c') {
        if (last >= r->rows) return zma_fault(cb, "%1zzmavec: %d, last=%i >= nrows=%i.", number, last, r->rows), false;
        if (index < 0 || index >= r->cols)
            return zma_fault(cb, "%1zzmavec: %d, column %i outside ncols=%i.", number, index, r->cols), false;
    } else {
        return zma_fault(cb, "%1zzmavec: %d, invalid rowcol=%c.", number, rowcol), false;
    }
    if (action != 'r' && action != 'c' && action != 'w') {
        return zma_fault(cb, "%1zzmavec: %d, invalid action=%c.", number, action), false;
    }
    if (last < first) {
        zma_fault(cb, "%1zzmavec: %d, last = %d < first = %d.", number, last, first);
        return false;
    }
    if (first < 0) return zma_fault(cb, "%1zzmavec: %d, first = %d < 0.", number, first), false;
    if (work == nullptr && r->type == 'b' && r->rows > 1) {
        return zma_fault(cb, "%1zzmavec: %d, workptr may not be NULL with 'b' %s.", number, "matrices"), false;
    }
    return true;
}

double* contiguous_line(ZMAPROC* cb, int32_t number, int64_t position, int32_t m, double* work, char action) {
    ZMAMAT* r = zma_rec(cb, number);
    bool detail = cb->zmadetail != 0;
    if (r->pointer != nullptr) {
        if (detail) host_log_printf("zmavec : in memory.");
        double* start = r->pointer + position;
        if (action == 'r') return start;
        if (work == nullptr) {
            zma_fault(cb, "%1zzmavec: %s %i is noncontiguous.", "workptr is NULL but matrix", number);
            return nullptr;
        }
        if (action == 'c') {
            std::memcpy(work, start, 8 * static_cast<size_t>(m));
        } else {
            std::memcpy(start, work, 8 * static_cast<size_t>(m));
        }
        return work;
    }
    if (detail) host_log_printf("zmavec : on disk.");
    if (work == nullptr) {
        zma_fault(cb, "%1zmavec : workptr is NULL but matrix %i is on disk.", number);
        return nullptr;
    }
    if (r->disk_index == 0.0) {  // neither memory nor slot: nothing stored yet
        if (action != 'w') std::memset(work, 0, 8 * static_cast<size_t>(m));
        return work;
    }
    int rc = host_ufile_seek_dbl(cb->utility, r->disk_index + 8.0 * static_cast<double>(position));
    if (rc == 0) rc = action == 'w' ? host_ufile_write(cb->utility, work, 8 * m) : host_ufile_read(cb->utility, work, 8 * m);
    if (rc != 0) zmaerr('d');
    return work;
}

double* scattered_line(ZMAPROC* cb, int32_t number, char rowcol, int32_t index, int32_t first, int32_t last,
                       double* work, char action) {
    if (work == nullptr) {
        zma_fault(cb, "%1zzmavec: %s %i is noncontiguous.", "workptr is NULL but matrix", number);
        return nullptr;
    }
    if (action == 'w' && (cb->zmacomflow > 2 || cb->zmamemflow > 2 || cb->zmadetail)) {
        host_log_printf("%2zzmavec: writing noncontiguous elements is %s", "inefficient.");
    }
    for (int32_t j = first; j <= last && cb->table != nullptr; ++j) {
        int32_t i = rowcol == 'r' ? index : j, c = rowcol == 'r' ? j : index;
        const ZMAMAT* r = zma_rec(cb, number);
        int64_t position = zma_position(r->type, r->rows, r->cols, i, c);
        if (position == -2) {
            zmaind_fault(r);
            return work;
        }
        if (action == 'w') {
            if (position < 0) continue;  // no storage: the write is skipped
            write_stored(cb, r, position, work[j - first]);
        } else {
            work[j - first] = position < 0 ? 0.0 : read_stored(cb, r, position);
        }
    }
    return work;
}

}  // namespace

double* zmavec(int32_t number, char rowcol, int32_t index, int32_t first, int32_t last, double* work,
               char action) {
    ZMAPROC* cb = zma_control();
    if (cb->table == nullptr) return nullptr;
    bool detail = cb->zmadetail != 0;
    if (detail) {
        host_log_printf("zmavec : %s=%i %s r/c=%c index=%i first=%i last=%i work=%p.", "matrix", number,
                        zma_name(cb, number), rowcol, index, first, last, static_cast<void*>(work));
    }
    if (!line_request_ok(cb, number, rowcol, index, first, last, work, action)) {
        if (detail && last < first) host_log_printf("zmavec : first > last.");
        return nullptr;
    }
    ZMAMAT* r = zma_rec(cb, number);
    if (action == 'w') r->current = 0;
    int32_t m = last - first + 1;
    double* result;
    if (line_is_contiguous(r, rowcol, index, first, last)) {
        if (detail) host_log_printf("zmavec : type=%c contiguous.", r->type);
        int64_t position = rowcol == 'r' ? zma_position(r->type, r->rows, r->cols, index, first)
                                         : zma_position(r->type, r->rows, r->cols, first, index);
        if (position == -2) {
            zmaind_fault(r);
            return nullptr;
        }
        result = contiguous_line(cb, number, position, m, work, action);
    } else {
        if (detail) host_log_printf("zmavec : type=%c not contiguous.", r->type);
        result = scattered_line(cb, number, rowcol, index, first, last, work, action);
    }
    if (detail) {
        host_log_printf("zmavec : return ptr=%p.", static_cast<void*>(result));
        if (cb->zmaprint > 1 && result != nullptr) {
            host_print_mode(0, 1);
            for (int32_t j = 0; j < m; ++j) host_print_fmt("  %i=%g", first + j, result[j]);
            host_print_endline(0);
            host_print_mode(0, 0);
        }
    }
    return result;
}
