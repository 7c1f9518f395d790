// Keys, locks and the memory policy of the matrix package: the key letters that lock,
// unlock, mark and release matrices (zmakey, zmakeyl), allocation in memory (zmaallo) or on
// disk only (zmaalld), the room search that frees memory when the pools or the memory limit
// run short (zmaroom with zmatry, zmafind, zmatodi, zmafree), and the end-of-operation
// clean-up (zmaclea) that releases work matrices, undoes locks and delivers matrix 0.
//
// Before anybody touches a matrix's elements in memory it is locked ('l', 'f' or 'b'); while
// unlocked ('u') the room search may page it out or drop its current memory copy. The memory
// list (record 0's next_mem / prev_mem, oldest first) holds every matrix with memory except
// matrix 0; the lock list (record 0's next_lock, ending in -3) the positive numbers locked
// since the last top-level clean-up and the positive work numbers.
#include <cstdarg>
#include <cstring>

#include "host/rt_math.h"
#include "matrix/zma_internal.h"

namespace {

// ---- the memory list ----

bool in_memory_list(ZMAPROC* cb, int32_t number) {
    const ZMAMAT* r = zma_rec(cb, number);
    return r->prev_mem != 0 || r->next_mem != 0 || zma_rec(cb, 0)->next_mem == number;
}

void append_memory_list(ZMAPROC* cb, int32_t number) {
    ZMAMAT* head = zma_rec(cb, 0);
    ZMAMAT* r = zma_rec(cb, number);
    int32_t tail = head->prev_mem;
    r->prev_mem = tail;
    r->next_mem = 0;
    if (tail != 0) {
        zma_rec(cb, tail)->next_mem = number;
    } else {
        head->next_mem = number;
    }
    head->prev_mem = number;
}

void unlink_memory_list(ZMAPROC* cb, int32_t number) {
    if (number == 0 || !in_memory_list(cb, number)) return;
    ZMAMAT* head = zma_rec(cb, 0);
    ZMAMAT* r = zma_rec(cb, number);
    if (r->prev_mem != 0) {
        zma_rec(cb, r->prev_mem)->next_mem = r->next_mem;
    } else {
        head->next_mem = r->next_mem;
    }
    if (r->next_mem != 0) {
        zma_rec(cb, r->next_mem)->prev_mem = r->prev_mem;
    } else {
        head->prev_mem = r->prev_mem;
    }
    r->prev_mem = r->next_mem = 0;
}

void push_lock_list(ZMAPROC* cb, int32_t number) {
    ZMAMAT* r = zma_rec(cb, number);
    if (number <= 0 || r->next_lock != 0) return;
    r->next_lock = zma_rec(cb, 0)->next_lock;
    zma_rec(cb, 0)->next_lock = number;
}

void fill_missing(double* p, int32_t n) {
    double missing = rt_host_missing();
    for (int32_t i = 0; i < n; ++i) p[i] = missing;
}

// Overwrites a released matrix's paging-file slot with the missing value.
void junkfill_slot(ZMAPROC* cb, int32_t number) {
    const ZMAMAT* r = zma_rec(cb, number);
    if (r->disk_index == 0.0 || r->disk_space <= 0) return;
    HostPool* heap = host_context->heap_pool;
    size_t bytes = 8 * static_cast<size_t>(r->disk_space);
    double* buffer = static_cast<double*>(zma_pool_alloc(heap, bytes, kXmBlock));
    if (buffer == nullptr) return;  // a debugging aid: skipped when memory is short
    fill_missing(buffer, r->disk_space);
    if (host_ufile_seek_dbl(cb->utility, r->disk_index) != 0 ||
        host_ufile_write(cb->utility, buffer, static_cast<int32_t>(bytes)) != 0) {
        zma_pool_free(heap, buffer, -1, 4);
        zmaerr('d');
        return;
    }
    zma_pool_free(heap, buffer, -1, 4);
}

// A matrix whose memory came from the second pool leaves memory as soon as it is unlocked.
void page_out_if_outside(ZMAPROC* cb, int32_t number) {
    const ZMAMAT* r = zma_rec(cb, number);
    if (r->what_pool == 2 && !cb->zmanofree && r->pointer != nullptr) zmatodi(number);
}

// Brings the matrix's elements back from its slot into the fresh memory; 0 on success.
int read_back(ZMAPROC* cb, int32_t number) {
    ZMAMAT* r = zma_rec(cb, number);
    int32_t n = zma_rec_nele(r);
    if (r->disk_index == 0.0) {
        // No slot: the matrix never had contents on disk; its fresh memory reads as zeros.
        std::memset(r->pointer, 0, 8 * static_cast<size_t>(n));
        return 0;
    }
    zma_disk_note();
    r = zma_rec(cb, number);
    if (cb->zmamemflow > 2 || cb->zmacomflow > 2) {
        host_log_printf("zmakey : matrix %i %s %s size=%li.", number, r->name, "will be read from disk",
                        static_cast<long>(n));
    }
    if (host_ufile_seek_dbl(cb->utility, r->disk_index) != 0 ||
        host_ufile_read(cb->utility, r->pointer, 8 * n) != 0) {
        zmaerr('d');
        return 1;
    }
    return 0;
}

int zmakey_body(ZMAPROC* cb, int32_t number, char key) {
    if (!zma_check_numbers(cb, "zmakey", {number})) return 1;
    ZMAMAT* r = zma_rec(cb, number);
    if (!zma_letter_in(key, kZmaKeys)) {
        zma_fault(cb, "%1zzmakey: matrix=%i invalid key=%d.", number, key);
        return 0;  // an invalid key changes nothing
    }
    if ((key == 'b' || key == 'l' || key == 'f') && r->type == '.') {
        zma_fault(cb, "%1zzmakey: matrix=%i is unallocated, key=%c.", number, key);
    }
    if (!zma_letter_in(r->lock, "uflb")) {
        zma_fault(cb, "%1zzmakey: matrix %d has lock %c.", number, r->lock);
        return 1;
    }
    if (key == 'r') {
        if (cb->junkfill) junkfill_slot(cb, number);
        r = zma_rec(cb, number);
        r->numused = number == 0 ? 1 : 0;
    }
    if (r->type == '.' && key != 'm') return 0;

    char old_lock = r->lock;
    switch (key) {
        case 'r':
            r->type = '.';
            r->rows = r->cols = 0;
            if (!cb->keepmem) zmafree(number);
            zma_rec(cb, number)->lock = 'u';
            page_out_if_outside(cb, number);
            return 0;
        case 'u':
            r->lock = 'u';
            page_out_if_outside(cb, number);
            return 0;
        case 'p':
            if (r->lock != 'b') {
                r->lock = 'u';
                page_out_if_outside(cb, number);
            }
            return 0;
        case 'm':
            if (r->type != '.' && r->lock == 'u') r->lock = 'f';
            r->numused = 1;
            return 0;
        case 'b':
            if (r->lock == 'b' && (cb->zmamemflow || cb->zmacomflow || cb->zmamemuse)) {
                host_log_printf("zmakey : WARNING: bolting a bolted matrix %s", "may (or may not) be a symptom of a bug.");
            }
            r->lock = 'b';
            break;
        default:  // 'a', 'l', 'f'
            if (r->lock != 'b') {
                r->lock = 'l';
                push_lock_list(cb, number);
            }
            break;
    }

    r = zma_rec(cb, number);
    if (key != 'a' && (r->pointer != nullptr || r->rows == 0 || r->cols == 0)) return 0;
    int64_t bytes = 0;
    if (zmaroom(number, key, old_lock, &bytes) != 0) {
        if (key == 'f') {
            zma_rec(cb, number)->lock = 'f';
        } else {
            zmaerr('m');
        }
        return 1;
    }
    if (key == 'a') return 0;  // the contents are undefined
    return read_back(cb, number);
}

}  // namespace

int zmakey(int32_t number, char key) {
    const bool map = zma_control()->zmamap != 0;
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmakey : %i %s lock=%c key=%c.", number, zma_name(c, number),
                        zma_valid_number(c, number) ? zma_rec(c, number)->lock : '?', key);
    }, map);
    if (cb == nullptr) return 1;
    int rc = zmakey_body(cb, number, key);
    if (cb->table == nullptr) return rc;
    if (cb->zmamemuse != 0) zma_memuse_stats();
    if (cb->zmamemflow > 10) zma_lock_listing();
    if (zma_frame_out(cb) || map) host_log_printf("zmakey : rc=%d.", rc);
    return rc;
}

int zmakeyl(char key, int32_t count, ...) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC*) { host_log_printf("zmakeyl: action = %c, nargs = %d.", key, count); });
    if (cb == nullptr) return count;
    va_list args;
    va_start(args, count);
    if (key == 'b' || key == 'f' || key == 'l') {
        // Mark them all first, so that finding room for one does not page out another.
        va_list marks;
        va_copy(marks, args);
        for (int32_t k = 0; k < count; ++k) {
            int32_t number = va_arg(marks, int32_t);
            if (number != ZMA_NOARG) zmakey(number, 'm');
        }
        va_end(marks);
    }
    int rc = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t number = va_arg(args, int32_t);
        if (number != ZMA_NOARG) rc += zmakey(number, key);
    }
    va_end(args);
    if (zma_frame_out(cb)) host_log_printf("zmakeyl: rc=%d.", rc);
    return rc;
}

namespace {

// The argument checks of zmaallo and zmaalld; false when the request cannot be used.
bool allocation_ok(ZMAPROC* cb, const char* routine, int32_t number, int32_t rows, int32_t cols, char type) {
    if (!zma_check_numbers(cb, routine, {number})) return false;
    if (!zma_letter_in(type, kZmaTypes)) {
        zma_fault(cb, "%1z%s: matrix %d has invalid type %c.", routine, number, type);
        return false;
    }
    if (zma_letter_in(type, kZmaSquareTypes) && rows != cols) {
        zma_fault(cb, "%1z%s: matrix %d is type %c but not square.", routine, number, type);
        return false;
    }
    if (rows < 0 || cols < 0) {
        zma_fault(cb, "%1z%s: negative rows=%i or columns=%i.", routine, rows, cols);
        return false;
    }
    return true;
}

// Releases an allocated matrix while its number stays handed out.
void release_keeping_number(ZMAPROC* cb, int32_t number) {
    uint8_t numused = zma_rec(cb, number)->numused;
    zmakey(number, 'r');
    if (cb->table != nullptr) zma_rec(cb, number)->numused = numused;
}

int zmaallo_body(ZMAPROC* cb, int32_t number, int32_t rows, int32_t cols, char type) {
    if (!allocation_ok(cb, "zmaallo", number, rows, cols, type)) return 1;
    if (number <= 0 && cb->depth == 1) {
        zma_fault(cb, "%1zzmaallo: proc code may not allocate matrix %d.", number);
        return 1;
    }
    ZMAMAT* r = zma_rec(cb, number);
    r->rows = rows;
    r->cols = cols;
    r->type = type;
    int rc = zmakey(number, 'a');
    if (cb->table == nullptr) return 1;
    if (rc != 0) release_keeping_number(cb, number);
    if (cb->table != nullptr) zma_rec(cb, number)->current = 0;
    return rc;
}

}  // namespace

int zmaallo(int32_t number, int32_t rows, int32_t cols, char type) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmaallo: %d %s nrows=%d ncols=%d type=%c.", number, zma_name(c, number), rows, cols, type);
    });
    if (cb == nullptr) return 1;
    int rc = zmaallo_body(cb, number, rows, cols, type);
    if (cb->table == nullptr) return rc;
    if (zma_frame_out(cb)) host_log_printf("zmaallo: rc=%i.", rc);
    return rc;
}

void zmaalld(int32_t number, int32_t rows, int32_t cols, char type) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmaalld: %d %s nrows=%d ncols=%d type=%c.", number, zma_name(c, number), rows, cols, type);
    });
    if (cb == nullptr) return;
    if (allocation_ok(cb, "zmaalld", number, rows, cols, type)) {
        int32_t n = zmanele(rows, cols, type);
        if (zma_rec(cb, number)->type != '.') release_keeping_number(cb, number);
        if (cb->table == nullptr) return;
        ZMAMAT* r = zma_rec(cb, number);
        r->rows = rows;
        r->cols = cols;
        r->type = type;
        zmagetd(number, n);
        if (cb->table == nullptr) return;
        zma_rec(cb, number)->current = 0;
    }
    if (zma_frame_out(cb)) host_log_printf("zmaalld: return.");
}

// ---- the room search ----

namespace {

// Takes matrices of lock class `which` out of memory one at a time (written to disk first when
// `to_disk`) until `number` finds room for `bytes` or none of the class is left. Returns 1 when
// it found room, 0 when not, -1 when a disk copy closed the workspace.
int make_room_from(ZMAPROC* cb, int32_t number, int64_t bytes, char which, bool to_disk) {
    for (int32_t c = zmafind(which); c != 0; c = zmafind(which)) {
        if (to_disk) {
            zmatodi(c);
            if (cb->table == nullptr) return -1;
        } else {
            zmafree(c);
        }
        if (zmatry(number, bytes, 0) == 0) return 1;
    }
    return 0;
}

// The last phase of the room search: a block outside the main pool. 1 when the matrix got it,
// else 0.
int allocate_outside(ZMAPROC* cb, int32_t number, int64_t bytes, int level) {
    const ZMAMAT* r = zma_rec(cb, number);
    if (level) {
        host_log_printf("zmaroom: %s %i %s (%d, %d, %c) outside main pool.", "try to allocate matrix", number,
                        r->name, r->rows, r->cols, r->type);
        host_log_printf("zmaroom: (desperation) allocate outside main pool.");
    }
    cb->outside_allocations += 1;
    const bool found = zmatry(number, bytes, 2) == 0;
    if (level) {
        if (found) {
            host_log_printf("zmaroom: successful %s %i %s.", "desperate allocation of", number, r->name);
        } else {
            host_log_printf("zmaroom: desperate allocation unsuccessful.");
        }
    }
    return found ? 1 : 0;
}

// Whether zmafind(action) may take the matrix: it has memory, and it is unlocked ('u': with a
// current disk copy for 'c') or, for 'f', fastened.
bool may_find(const ZMAMAT* r, char action) {
    if (r->pointer == nullptr || zma_letter_in(r->lock, "bls")) return false;
    return (action == 'c' && r->lock == 'u' && r->current == 1) || (action == 'u' && r->lock == 'u') ||
           (action == 'f' && r->lock == 'f');
}

// Whether a block of `bytes` from the main pool could pass the memory limit once the room
// search had taken out of memory every matrix it may: the unlocked ones, and the fastened ones
// when `fastened`. When it could not, paging them would only cost transfers and reads back.
bool limit_may_give(ZMAPROC* cb, int64_t bytes, bool fastened) {
    if (cb->limit == 0.0) return true;
    double kept = cb->memspace;
    int32_t n = zma_rec(cb, 0)->next_mem;
    // Bounded as zmafind's walk, so that a damaged list cannot hang the procedure.
    for (int32_t steps = 0; n != 0 && n >= ZMA_WORK2 && n <= cb->matmax && steps <= cb->matmax + 3; ++steps) {
        const ZMAMAT* r = zma_rec(cb, n);
        if (may_find(r, 'u') || (fastened && may_find(r, 'f'))) kept -= r->memory_space;
        n = r->next_mem;
    }
    return cb->leave + bytes / 8 + kept < cb->limit;
}

// The phases of the room search after a fresh block from the main pool failed, each tried
// when the ones before it found no room: the memory of unlocked matrices whose disk copy is
// current, unlocked matrices paged out, then (unless ignoremem gives up early) fastened ones
// when the matrix itself is locked or bolted, and last (keys other than 'f') a block outside
// the main pool. The release and paging phases are skipped when all they may free would still
// leave the block beyond the memory limit. 1 when the matrix got memory, 0 when it did not, -1
// when a disk copy closed the workspace.
int search_room(ZMAPROC* cb, int32_t number, char key, int64_t bytes, int level) {
    const char lock = zma_rec(cb, number)->lock;
    const bool fastened = cb->ignoremem <= 0 && (lock == 'l' || lock == 'b');
    if (!limit_may_give(cb, bytes, fastened)) {
        if (level) host_log_printf("zmaroom: paging cannot bring matrix %i within the memory limit.", number);
        return cb->ignoremem > 0 || key == 'f' ? 0 : allocate_outside(cb, number, bytes, level);
    }
    if (level) host_log_printf("zmaroom: matrices with current %s", "disk copies will be released.");
    if (make_room_from(cb, number, bytes, 'c', false) == 1) {
        if (level) {
            host_log_printf("zmaroom: successful %s %i %s %s.", "allocation of", number, zma_name(cb, number),
                            "after releases");
        }
        return 1;
    }
    if (level) host_log_printf("zmaroom: unlocked matrices will be copied to disk.");
    int paged = make_room_from(cb, number, bytes, 'u', true);
    if (paged != 0) {
        if (paged == 1 && level) {
            host_log_printf("zmaroom: successful allocation of %i %s %s.", number, zma_name(cb, number),
                            "after disk copies");
        }
        return paged;
    }
    if (cb->ignoremem > 0) {
        if (level) host_log_printf("zmaroom: early failure due to ignoremem being set.");
        return 0;
    }
    if (fastened) {
        if (level) host_log_printf("zmaroom: fastened matrices will be copied to disk.");
        paged = make_room_from(cb, number, bytes, 'f', true);
        if (paged != 0) {
            if (paged == 1 && level) {
                host_log_printf("zmaroom: successful allocation of %i %s %s.", number, zma_name(cb, number),
                                "after disk copies of fastened matrices");
            }
            return paged;
        }
    }
    return key == 'f' ? 0 : allocate_outside(cb, number, bytes, level);
}

// The report of a matrix that found no room; the shortage goes to the host unless ignoremem
// is raised or the key only fastens.
void report_no_room(ZMAPROC* cb, int32_t number, char key, int64_t bytes, int32_t need, int level) {
    if (level) host_log_printf("zmaroom: no room for matrix %d, key = %c.", number, key);
    if (level == 2) zma_dump(number);
    if (cb->zmamap) zmamap();
    if (cb->ignoremem <= 0 && key != 'f') host_mem_shortage(bytes);
    if (level) {
        host_log_printf("zmaroom: matrix %i %s %s %li elements.", number, zma_name(cb, number), "NOT allocated with",
                        static_cast<long>(need));
    }
}

}  // namespace

int zmaroom(int32_t number, char key, char old_lock, int64_t* bytes) {
    ZMAPROC* cb = zma_control();
    int level = (cb->zmamap || cb->zmamemflow > 3) ? 2 : (cb->zmamemflow > 2 || cb->zmacomflow > 2) ? 1 : 0;
    if (level == 2) {
        host_log_printf("zmaroom: matrix=%i.", number);
        zma_dump(number);
    }
    if (cb->checking) zmachek(number);
    ZMAMAT* r = zma_rec(cb, number);
    int32_t need = zma_rec_nele(r);
    *bytes = 8 * static_cast<int64_t>(need);
    if (level == 2)
        host_log_printf("zmaroom: matrix %i %s needs %li elements.", number, r->name, static_cast<long>(need));
    if (need <= r->memory_space) {
        if (level == 2) host_log_printf("zmaroom: matrix %i %s allocated in place.", number, r->name);
        return 0;
    }
    if (old_lock == 'b') {
        zma_fault(cb, "%1zzmaroom: %s %i %s from %li to %li elements.", "attempt to increase size of bolted matrix",
                  number, r->name, static_cast<long>(r->memory_space), static_cast<long>(need));
        return 1;
    }
    if (r->pointer != nullptr) zmafree(number);
    if (level == 2) host_log_printf("zmaroom: %s %i %s with %li elements.", "try to allocate matrix", number,
                                    zma_name(cb, number), static_cast<long>(need));
    if (cb->zmamap == 2 || cb->zmamap == 4) zmamap();

    int found = zmatry(number, *bytes, 0) == 0 ? 1 : 0;
    if (found && level) host_log_printf("zmaroom: successful new allocation of %i %s.", number, zma_name(cb, number));
    if (!found) found = search_room(cb, number, key, *bytes, level);
    if (found < 0) return 1;
    if (found == 0) {
        report_no_room(cb, number, key, *bytes, need, level);
        return 1;
    }
    r = zma_rec(cb, number);
    r->memory_space = need;
    if (level == 2) {
        host_log_printf("%s %i %s allocated at %p with %li elements.", "zmaroom: matrix", number, r->name,
                        static_cast<void*>(r->pointer), static_cast<long>(need));
    }
    if (number != 0) {
        if (level == 2) host_log_printf("zmaroom: insert in memory list after %i.", zma_rec(cb, 0)->prev_mem);
        append_memory_list(cb, number);
    }
    if (level == 2) host_log_printf("zmaroom: rc=%i.", 0);
    return 0;
}

int zmatry(int32_t number, int64_t bytes, int pool) {
    ZMAPROC* cb = zma_control();
    ZMAMAT* r = zma_rec(cb, number);
    r->pointer = nullptr;
    bool trace = pool == 2 && (cb->zmamap || cb->zmamemflow > 2);
    const char* pool_name = pool == 2 ? "pool 2" : "main pool";
    if (trace)
        host_log_printf("zmatry : curmat = %p, bytes = %ld, %s.", static_cast<void*>(r), static_cast<long>(bytes),
                        pool_name);
    void* block = nullptr;
    if (pool == 0) {
        bool refused = cb->limit != 0.0 && cb->leave + bytes / 8 + cb->memspace >= cb->limit;
        if (!refused) {
            block = zma_pool_alloc(cb->main_pool, static_cast<size_t>(bytes), kXmBlock);
            if (block == nullptr) {
                if (cb->reserve != nullptr) {
                    zma_pool_free(host_context->heap_pool, cb->reserve, -1, 4);
                    cb->reserve = nullptr;
                }
                if (cb->limit > 0.0) {
                    double by_limit = (cb->limit - cb->leave) * cb->fraction;
                    double by_use = (cb->memspace - cb->leave) * cb->fraction;
                    cb->limit = by_limit > by_use ? by_limit : by_use;
                    if (cb->zmamemuse || cb->zmamap || cb->zmamemflow > 2) {
                        host_log_printf("zmatry : limit set at = %4g meg.", cb->limit * 8 / 1048576);
                    }
                }
            }
        }
    } else {
        block = zma_pool_alloc(cb->pool2, static_cast<size_t>(bytes), kXmBlock);
    }
    int rc = 1;
    if (block != nullptr) {
        r = zma_rec(cb, number);
        r->pointer = static_cast<double*>(block);
        r->what_pool = pool;
        cb->memspace += static_cast<double>(bytes / 8);
        rc = 0;
    } else {
        host_mem_shortage(-1);
    }
    if (trace) {
        host_log_printf("zmatry : rc = %d, %s.", rc, pool_name);
        long outside = static_cast<long>(bytes);
        int32_t n = zma_rec(cb, 0)->next_mem;
        for (int32_t k = 0; k <= cb->matmax + 3 && n > 0; ++k, n = zma_rec(cb, n)->next_mem) {
            if (zma_rec(cb, n)->what_pool == 2) outside += 8L * zma_rec(cb, n)->memory_space;
        }
        host_log_printf("zmatry : %ld bytes allocated outside main pool.", outside);
    }
    return rc;
}

int32_t zmafind(char action) {
    ZMAPROC* cb = zma_control();
    bool trace = cb->zmamemflow > 2;
    if (trace) host_log_printf("zmafind: action=%c.", action);
    const ZMAMAT* head = zma_rec(cb, 0);
    int32_t n = cb->recent ? head->prev_mem : head->next_mem;
    int32_t found = 0;
    // The walk is bounded, so a damaged list cannot hang the procedure. The work matrices -2
    // and -1 are on the list like any other; only 0 ends it.
    for (int32_t steps = 0; n != 0 && n >= ZMA_WORK2 && n <= cb->matmax; ++steps) {
        if (steps > cb->matmax + 3) {
            if (cb->checking) {
                host_log_printf("%1zzmafind: infinite loop detected.");
                zma_dump_all();
                zmaerr('i');
            }
            break;
        }
        if (trace) host_log_printf("zmafind: check matrix i = %d.", n);
        if (cb->zmamemflow > 3) zma_dump(n);
        ZMAMAT* r = zma_rec(cb, n);
        if (may_find(r, action)) {
            if (action == 'f') {
                r->lock = 'u';
                if (trace) host_log_printf("zmafind: matrix %i has been unfastened.", n);
            }
            found = n;
            break;
        }
        n = cb->recent ? r->prev_mem : r->next_mem;
    }
    if (trace) host_log_printf("zmafind: return, num=%i.", found);
    return found;
}

void zmatodi(int32_t number) {
    ZMAPROC* cb = zma_control();
    zma_disk_note();
    int32_t n = zma_rec_nele(zma_rec(cb, number));
    if (cb->zmamemflow > 2 || cb->zmacomflow > 2) {
        host_log_printf("zmatodi: matrix %i %s will be moved to disk, size=%li.", number, zma_name(cb, number),
                        static_cast<long>(n));
    }
    zmagetd(number, n);
    if (cb->table == nullptr) return;
    ZMAMAT* r = zma_rec(cb, number);
    if (n > 0 && host_ufile_write(cb->utility, r->pointer, 8 * n) != 0) {
        zmaerr('d');
        return;
    }
    if (cb->junkfill) fill_missing(r->pointer, r->memory_space);
    zmafree(number);
    zma_rec(cb, number)->current = 1;
}

void zmafree(int32_t number) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        const ZMAMAT* r = zma_valid_number(c, number) ? zma_rec(c, number) : nullptr;
        host_log_printf("zmafree: %i %s ptr=%p space=%li type=%c.", number, zma_name(c, number),
                        r ? static_cast<void*>(r->pointer) : nullptr, r ? static_cast<long>(r->memory_space) : 0L,
                        r ? r->type : '.');
    });
    if (cb == nullptr) return;
    if (!zma_valid_number(cb, number)) {
        zma_fault(cb, "%1zzmafree: matrix number %i out of range.", number);
    } else if (zma_rec(cb, number)->lock == 's') {
        zma_fault(cb, "%1zzmafree: matrix %i is suballocated.", number);
    } else {
        if (cb->depth == 1) zma_fault(cb, "%1zzmafree: proc code should not call zmafree.");
        ZMAMAT* r = zma_rec(cb, number);
        if (r->pointer == nullptr) {
            if (cb->zmamap) host_log_printf("zmafree: matrix %i is not allocated.", number);
        } else {
            if (cb->zmamap) {
                host_log_printf("zmafree: free matrix %i %s with %li elements.", number, r->name,
                                static_cast<long>(r->memory_space));
                zmamap();
                r = zma_rec(cb, number);
            }
            if (cb->junkfill) fill_missing(r->pointer, r->memory_space);
            HostPool* pool = r->what_pool == 2 ? cb->pool2 : cb->main_pool;
            zma_pool_free(pool, r->pointer, 8 * r->memory_space, 0);
            cb->memspace -= r->memory_space;
            r->memory_space = 0;
            r->pointer = nullptr;
            r->what_pool = 0;
            unlink_memory_list(cb, number);
        }
    }
    if (zma_frame_out(cb)) host_log_printf("zmafree: return.");
}

// ---- end-of-operation clean-up ----

namespace {

// Matrix 0 becomes the operation's output `hold`.
void deliver_temp(ZMAPROC* cb, int32_t hold) {
    ZMAMAT* out = zma_rec(cb, hold);
    out->current = 0;
    if (out->lock != 'b') {
        if (cb->zmamemflow > 2 || cb->zmacomflow > 2) host_log_printf("zmaclea: swap matrix %i %s.", hold, out->name);
        zmafree(hold);
        ZMAMAT* temp = zma_rec(cb, 0);
        out = zma_rec(cb, hold);
        out->pointer = temp->pointer;
        out->disk_index = temp->disk_index;
        out->memory_space = temp->memory_space;
        out->disk_space = temp->disk_space;
        out->rows = temp->rows;
        out->cols = temp->cols;
        out->what_pool = temp->what_pool;
        out->type = temp->type;
        if (out->pointer != nullptr) append_memory_list(cb, hold);
    } else {
        int32_t n = zma_rec_nele(zma_rec(cb, 0));
        if (n > out->memory_space) {
            zma_fault(cb, "%1zzmaclea: not enough room for output %s %i.", "in bolted or suballocated matrix number",
                      hold);
        } else {
            if (cb->zmamemflow > 2 || cb->zmacomflow > 2) {
                host_log_printf("zmaclea: %s %li %s.", "copy bolted or suballocated matrix,", static_cast<long>(n),
                                "elements");
            }
            const ZMAMAT* temp = zma_rec(cb, 0);
            zmashap(hold, temp->rows, temp->cols, temp->type);
            temp = zma_rec(cb, 0);
            out = zma_rec(cb, hold);
            if (temp->pointer != nullptr && out->pointer != nullptr) {
                std::memcpy(out->pointer, temp->pointer, 8 * static_cast<size_t>(n));
            } else {
                for (int32_t k = 0; k < n && cb->table != nullptr; ++k) zma_put_linear(hold, k, zma_get_linear(0, k));
            }
        }
        if (cb->table == nullptr) return;
        zmafree(0);
    }
    ZMAMAT* temp = zma_rec(cb, 0);
    temp->pointer = nullptr;
    temp->memory_space = 0;
    temp->what_pool = 0;
    temp->disk_index = 0.0;
    temp->disk_space = 0;
    temp->current = 0;
}

void zmaclea_body(ZMAPROC* cb, int32_t hold) {
    const int32_t level = cb->depth - 1;  // the calling operation's depth
    // Work matrices of this level and below are released; at the top the locks go.
    int32_t n = zma_rec(cb, 0)->next_lock;
    for (int32_t steps = 0; n > 0 && n <= cb->matmax; ++steps) {
        if (steps > cb->matmax + 3) {
            if (cb->checking) {
                host_log_printf("%1zzmaclea: infinite loop detected.");
                zma_dump_all();
                zmaerr('i');
            }
            break;
        }
        int32_t next = zma_rec(cb, n)->next_lock;
        ZMAMAT* r = zma_rec(cb, n);
        if (r->work_level != 0 && r->work_level >= level) {
            zmakey(n, 'r');
            r = zma_rec(cb, n);
            r->work_level = 0;
            r->numused = 0;
        }
        if (level <= 1) {
            zmakey(n, 'p');
            zma_rec(cb, n)->next_lock = 0;
        }
        n = next;
    }
    // The two reserved work records.
    for (int32_t w = -2; w <= -1; ++w) {
        ZMAMAT* r = zma_rec(cb, w);
        if (r->work_level >= level) {
            r->work_level = 0;
            r->numused = 0;
            if (r->type != '.') {
                zmakey(w, 'r');
                zma_rec(cb, w)->numused = 0;
            }
        }
    }
    if (level <= 1) zma_rec(cb, 0)->next_lock = -3;
    if (level != 1) return;
    // The end of an operation called by procedure code: matrix 0 goes into its output.
    const ZMAMAT* temp = zma_rec(cb, 0);
    if (hold == 0 || temp->type == '.') {
        if (hold == 0 && temp->type != '.') {
            zma_fault(cb, "%1zzmaclea: hold=0 with matrix 0 allocated type=%c.", temp->type);
        } else if (temp->type == '.' && cb->zmamemflow > 2) {
            host_log_printf("zmaclea: matrix 0 not allocated.");
        }
    } else if (!zma_valid_number(cb, hold) || hold < 0) {
        zma_fault(cb, "%1zzmaclea: output matrix number %i out of range.", hold);
    } else {
        deliver_temp(cb, hold);
    }
    if (cb->table != nullptr && zma_rec(cb, 0)->type != '.') zmakey(0, 'r');
}

}  // namespace

void zmaclea(int32_t hold) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) { host_log_printf("zmaclea: %i %s.", hold, zma_name(c, hold)); });
    if (cb == nullptr) return;
    zmaclea_body(cb, hold);
    if (cb->table == nullptr) return;
    if (zma_frame_out(cb)) host_log_printf("zmaclea: return, depth = %d.", cb->depth);
}
