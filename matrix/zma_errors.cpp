// The matrix package's error counting and stop path, the common call frame, the consistency
// check, the record dump, the memory map and the memory-use statistics.
//
// zmaerr counts errors and stops the step when the count exceeds the threshold "zmaabort"
// (0 by default, so the first counted error stops it); 'a', 'b' and 'd' always stop. To stop,
// it issues the report, closes the workspace and hands the return code to the host, whose
// stop-step service does not return.
#include <cstring>

#include "host/rt_text.h"
#include "matrix/zma_internal.h"

// The check for the null character is needed because strchr also finds the terminating null of the
// letter set, so without it '\0' would count as a member of every set.
int zma_letter_in(char c, const char* letters) { return c != '\0' && std::strchr(letters, c) != nullptr; }

const char* zma_name(const ZMAPROC* cb, int32_t number) {
    // Numbers from -3 through matmax index the table; anything outside that range, or a missing
    // table, gives the placeholder name instead of a read outside the table.
    if (cb->table == nullptr || number < -3 || number > cb->matmax) return "(> MATMAX)";
    return cb->table[number].name;
}

// Counts the stored elements of a matrix in double precision, so that large products such as rows
// times columns do not overflow an integer. Negative dimensions count as zero. Diagonal and 'b'
// matrices store one value per column. Triangular and symmetric matrices store c(c+1)/2 values, so
// 4 columns give 10. Type '.' stores nothing, and an unknown type gives -1.
double zma_count(int32_t rows, int32_t cols, char type) {
    double r = rows < 0 ? 0.0 : rows, c = cols < 0 ? 0.0 : cols;
    switch (type) {
        case '.': return 0.0;
        case 'r':
        case 'c': return r * c;
        case 'd':
        case 'b': return c;
        case 'l':
        case 'u':
        case 's': return c * (c + 1.0) / 2.0;
        default: return -1.0;
    }
}

int32_t zma_rec_nele(const ZMAMAT* rec) {
    double count = zma_count(rec->rows, rec->cols, rec->type);
    // An unknown type, or a matrix whose 8-byte elements would exceed kZmaLargestBytes, gives zero
    // elements, so a count that does not fit an int32_t is never returned.
    return count < 0.0 || 8.0 * count > kZmaLargestBytes ? 0 : static_cast<int32_t>(count);
}

// Only the outermost frame, the one that raises depth to 1, calls host_zma_enter; nested package
// calls only raise the counter.
void zma_frame_in(ZMAPROC* cb) {
    cb->depth += 1;
    if (cb->depth < 2) host_zma_enter();
    if (cb->zmamemflow > 2) host_log_printf("       : depth (+) = %d.", cb->depth);
}

bool zma_frame_out(ZMAPROC* cb) {
    // Depth never goes below zero: an exit without a matching entry is logged and leaves the
    // counter unchanged.
    if (cb->depth <= 0) {
        host_log_printf("%1zdepth = %d.", cb->depth);
    } else {
        cb->depth -= 1;
    }
    if (cb->zmamemflow > 2) host_log_printf("       : depth (-) = %d.", cb->depth);
    // The caller logs its return always when zmamemflow is above 1, and only at the outermost
    // level when just zmacomflow is above 1.
    return cb->zmamemflow > 1 || (cb->depth == 0 && cb->zmacomflow > 1);
}

// Clears the held matrix before leaving the frame and passes rc through unchanged, so every public
// entry point can end with this one call.
int zma_op_return(ZMAPROC* cb, int32_t hold, const char* routine, int rc) {
    zmaclea(hold);
    if (zma_frame_out(cb)) host_log_printf("%s: rc=%d.", routine, rc);
    return rc;
}

namespace {

// Messages of the stop reports (kMatrixCatalogue).
constexpr int32_t kMsgTooLarge = 62;
// Message numbers in kMatrixCatalogue, issued through host_msg_issue.
constexpr int32_t kMsgPagingFailed = 52, kMsgPagingStop = 53;
constexpr int32_t kMsgMisused = 54;

// The stop report of a letter and its return code.
int32_t stop_report(char letter) {
    // Only 'b', 'd' and 'm' have their own reports; every other letter, including 'a' and 'i',
    // reports misuse. For 'b' nothing is issued here because zma_too_large has already issued its
    // message.
    switch (letter) {
        case 'b': return kRcBadInput;  // zma_too_large has said what was too large
        case 'd':
            host_msg_issue(kMatrixCatalogue, kMsgPagingFailed);
            host_msg_issue(kMatrixCatalogue, kMsgPagingStop);
            return kRcPagingFailed;
        case 'm':
            host_log_printf("%1zMore memory is needed to %s", "complete the task.");
            return kRcNoWorkspace;
        default:
            host_msg_issue(kMatrixCatalogue, kMsgMisused);
            return kRcRejected;
    }
}

}  // namespace

// zmaerr enters its own frame so that the logging below follows the same depth rules as the other
// routines.
int32_t zmaerr(char letter) {
    ZMAPROC* cb = zma_control();
    bool tracing = cb->zmamemflow != 0 || cb->zmacomflow != 0;
    if (tracing) host_log_printf("zmaerr : %c.", letter);
    zma_frame_in(cb);
    switch (letter) {
        case 'a':
        case 'b':
        case 'd':
            // Setting the count one above the threshold makes the stop test below succeed whatever
            // the current count or threshold is.
            cb->error = cb->zmaabort + 1;
            break;
        case 'i':
            cb->error += 1;
            if (tracing) host_log_printf("%2zError count in zma system is %d.", cb->error);
            break;
        case 'm':
            // A positive ignoremem makes memory shortages free: the count is unchanged, so a
            // shortage alone cannot stop the step.
            if (cb->ignoremem > 0) {
                if (tracing) host_log_printf("zmaerr : ignored.");
            } else {
                cb->error += 1;
                if (tracing) host_log_printf("%2zError count in zma system is %d.", cb->error);
            }
            break;
        // 'r' leaves the count as it is and only repeats the threshold test below.
        case 'r':
            break;
        case 'z':
            cb->error = 0;
            break;
        default:
            host_log_printf("%1zzmaerr: invalid operation: %c.", letter);
            break;
    }
    // With zmaabort 0, the first counted 'i' raises error to 1, which exceeds 0 and stops the
    // step. With zmaabort 2, the third counted error stops it.
    if (cb->error > cb->zmaabort) {
        int32_t code = stop_report(letter);
        if (rt_debug_option("zmaerr")) host_log_printf("zmaerr : deliberate abend.%n");
        // The workspace is closed before the return code goes to the host.
        zmaend();
        host_step_rc(code, 0);  // stops the step: nothing below runs on the closed workspace
        return cb->error;
    }
    if (zma_frame_out(cb) || tracing) host_log_printf("zmaerr : return, error=%d.", cb->error);
    return cb->error;
}

// Always stops the step, because zmaerr('b') forces the count above the threshold.
void zma_too_large(double bytes) {
    host_msg_issue(kMatrixCatalogue, kMsgTooLarge, bytes);
    zmaerr('b');
}

int32_t zma_shortage(int64_t bytes) {
    ZMAPROC* cb = zma_control();
    host_mem_shortage(bytes);
    const int32_t ignoremem = cb->ignoremem;
    // ignoremem is zeroed for the call so that this shortage is always counted. The old value is
    // restored only if zmaerr returns, that is, when the threshold still allows more errors.
    cb->ignoremem = 0;
    const int32_t error = zmaerr('m');  // stops the step unless "zmaabort" allows more errors
    cb->ignoremem = ignoremem;
    return error;
}

// Any number gets the header and name lines, but record fields are printed only for a valid
// number.
void zma_dump(int32_t number) {
    ZMAPROC* cb = zma_control();
    host_log_printf("-----------------------------------------");
    host_log_printf("Matrix number     = %i %s", number, zma_name(cb, number));
    if (zma_valid_number(cb, number)) {
        const ZMAMAT* r = zma_rec(cb, number);
        host_log_printf("Number of rows    = %i ", r->rows);
        host_log_printf("Number of columns = %i ", r->cols);
        host_log_printf("Type              = %c ", r->type);
        host_log_printf("Lock              = %c ", r->lock);
        host_log_printf(" ");
        host_log_printf("Next lock         = %i ", r->next_lock);
        // For lock 's', the next_mem field holds the parent's number rather than the next record
        // in memory.
        if (r->lock == 's') {
            host_log_printf("Parent            = %i ", r->next_mem);
        } else {
            host_log_printf("Next in memory    = %i ", r->next_mem);
        }
        host_log_printf("Previous in memory= %i ", r->prev_mem);
        host_log_printf(" ");
        host_log_printf("Next sub          = %i ", r->next_sub);
        host_log_printf("Pointer           = %p ", static_cast<void*>(r->pointer));
        host_log_printf("Memory space      = %li", static_cast<long>(r->memory_space));
        host_log_printf("Disk index        = %g ", r->disk_index);
        host_log_printf("Disk space        = %li", static_cast<long>(r->disk_space));
        host_log_printf("Current           = %i ", r->current);
        host_log_printf("Number used       = %i ", r->numused);
        host_log_printf("What pool         = %i ", r->what_pool);
        host_log_printf("Work level        = %i ", r->work_level);
        host_log_printf(" ");
        host_log_printf("Row names         = %i ", r->row_names);
        host_log_printf("Col names         = %i ", r->col_names);
        host_log_printf("Row labels        = %i ", r->row_labels);
        host_log_printf("Col labels        = %i ", r->col_labels);
        if (cb->zmacomflow > 2 || cb->zmamemflow != 0 || cb->zmamap != 0) {
            // The lists through this record, on the listing; each walk is bounded by matmax.
            struct List {
                const char* title;
                int32_t start;
                int which;  // 0 lock, 1 next, 2 prev
            };
            const List lists[] = {{"   lock list:   ", r->next_lock, 0},
                                  {"   next list:   ", r->next_mem, 1},
                                  {"   prev list:   ", r->prev_mem, 2}};
            for (const List& list : lists) {
                // A list that starts at 0 or -3 has no members to follow.
                if (list.start == 0 || list.start == -3) continue;
                host_print_text(0, list.title, -1, 0);
                int32_t n = list.start;
                // Each walk stops after matmax steps or on a number outside 1..matmax, so a cyclic
                // or corrupt list still ends.
                for (int32_t k = 0; k < cb->matmax && n > 0 && n <= cb->matmax; ++k) {
                    host_print_text(0, " -> ", -1, 0);
                    host_print_int(0, n, 5, 0);
                    const ZMAMAT* s = zma_rec(cb, n);
                    n = list.which == 0 ? s->next_lock : list.which == 1 ? s->next_mem : s->prev_mem;
                }
                host_print_endline(0);
            }
        }
    }
    host_log_printf("-----------------------------------------");
}

void zma_dump_all() {
    ZMAPROC* cb = zma_control();
    // Dumps every record from -2 through matmax.
    for (int32_t i = -2; i <= cb->matmax; ++i) zma_dump(i);
}

// zmachek checks the record and the control block. Each failure is logged and counted as an 'i'
// error, which may stop the step. A bad static zero, type or base is reset to 0.0, 'r' or 0, so
// later calls see a usable value if the step goes on.
void zmachek(int32_t number) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) { host_log_printf("zmachek: %i %s.", number, zma_name(c, number)); });
    if (cb == nullptr) return;
    const ZMAMAT* r = zma_valid_number(cb, number) ? zma_rec(cb, number) : nullptr;
    // A record is invalid if the number is not valid, a dimension is negative, the type is not a
    // stored type, or the lock is not one of u, f, l, b, s.
    if (r == nullptr || r->rows < 0 || r->cols < 0 || !zma_letter_in(r->type, kZmaStoredTypes) ||
        !zma_letter_in(r->lock, "uflbs")) {
        host_log_printf("%1zzmachek: invalid matrix=%i.", number);
        zma_dump(number);
        zmaerr('i');
    }
    if (cb->static_zero != 0.0) {
        host_log_printf("%1zzmachek: static zero is nonzero.");
        cb->static_zero = 0.0;
        zmaerr('i');
    }
    if (cb->type != 'r' && cb->type != 'c') {
        host_log_printf("%1zzmachek: zZMAPROC.type=%c is invalid.", cb->type);
        cb->type = 'r';
        zmaerr('i');
    }
    if (cb->base != 0 && cb->base != 1) {
        host_log_printf("%1zzmachek: ZMAPROC.base=%d is invalid.", cb->base);
        cb->base = 0;
        zmaerr('i');
    }
    if (zma_rec(cb, 0)->numused != 1) {
        host_log_printf("%1zzmachek: ZMAMAT(0).numused ne TRUE.");
        zmaerr('i');
    }
    // The list checks run only when memory tracing is on. A record with memory counts as listed if
    // it has a neighbour or is the head of the memory list (record 0's next_mem). All problems are
    // dumped first, then counted as a single error.
    if (cb->zmamemflow != 0) {
        bool found = false;
        for (int32_t i = 1; i <= cb->matmax; ++i) {
            if (i == number) continue;
            const ZMAMAT* m = zma_rec(cb, i);
            if (m->pointer != nullptr && m->prev_mem == 0 && m->next_mem == 0 && zma_rec(cb, 0)->next_mem != i) {
                host_log_printf("%1zzmachek: matptr = %p, %s", static_cast<void*>(m->pointer),
                                "but matrix not in memory list.");
                zma_dump(i);
                found = true;
            }
            if (m->lock == 'l' && m->next_lock == 0) {
                host_log_printf("%%1zzmachek: lock = %c %s", m->lock, "but matrix not in lock list.");
                zma_dump(i);
                found = true;
            }
        }
        if (found) zmaerr('i');
    }
    if (zma_frame_out(cb)) host_log_printf("zmachek: return.");
}

namespace {
// Most elements the memory map draws.
constexpr long kMapElements = 65536;
}  // namespace

void zmamap() {
    ZMAPROC* cb = zma_enter([](ZMAPROC*) { host_log_printf("zmamap : enter."); }, zma_control()->zmamap != 0);
    if (cb == nullptr) return;
    host_print_mode(0, -1);
    const char* origin = static_cast<const char*>(cb->pool_origin);
    // The memory list, head to tail (bounded walk).
    host_print_fmt_line("memory list:");
    int32_t n = zma_rec(cb, 0)->next_mem;
    // The walk is bounded at matmax + 3 steps and stops on any number outside 1..matmax.
    for (int32_t k = 0; k <= cb->matmax + 3 && n > 0 && n <= cb->matmax; ++k) {
        host_print_fmt_line(" %i %s", n, zma_name(cb, n));
        n = zma_rec(cb, n)->next_mem;
    }
    // Every record that holds memory, with its block's offset from the pool origin.
    long start = -1, stop = -1;
    for (int32_t i = -2; i <= cb->matmax; ++i) {
        const ZMAMAT* r = zma_rec(cb, i);
        // Records with lock 's' or without a pointer are left out here and in both maps below.
        if (r->lock == 's' || r->pointer == nullptr) continue;
        bool in_list = i == 0 || r->prev_mem != 0 || r->next_mem != 0 || zma_rec(cb, 0)->next_mem == i;
        if (!in_list) host_print_text(0, "*** not in memory list: ", -1, 0);
        // Blocks from pool 2 have no meaningful offset from the main pool's origin, so they are
        // only named.
        if (r->what_pool == 2) {
            host_print_fmt_line("matrix %d not in main pool.", i);
            continue;
        }
        long offset = static_cast<long>(reinterpret_cast<const char*>(r->pointer) - origin);
        host_print_fmt_line("matrix %i %s lock=%c type=%c offset=%li elements=%li.", i, r->name, r->lock, r->type,
                            offset, static_cast<long>(r->memory_space));
        // start is the lowest block offset and stop is the highest block end, both in bytes. A
        // 10-element block at 0 and a 4-element block at 160 give start 0 and stop 192.
        long end = offset + 8L * r->memory_space;
        if (start < 0 || offset < start) start = offset;
        if (end > stop) stop = end;
    }
    host_print_fmt_line("zmamap: start=%li stop=%li", start, stop);
    // Compact map: the covering matrix of every element between start and stop. The host's
    // pool need not keep its blocks together, so a span beyond kMapElements is not drawn.
    if (start >= 0 && (stop - start) / 8 > kMapElements) {
        host_print_fmt_line("zmamap: %li elements between start and stop are not mapped.", (stop - start) / 8);
    } else if (start >= 0 && cb->zmamap > 2) {
        // Element map: every element position with its value and the matrices covering it
        // (only positions inside the package's own blocks are read).
        host_print_fmt_line("  offset      value  matrices:");
        // Steps through the span one 8-byte element at a time. The value comes from the first
        // covering block, and every covering matrix is listed after it.
        for (long pos = start; pos < stop; pos += 8) {
            int32_t covers = 0;
            for (int32_t i = -2; i <= cb->matmax; ++i) {
                const ZMAMAT* r = zma_rec(cb, i);
                if (r->pointer == nullptr || r->what_pool == 2 || r->lock == 's') continue;
                long off = static_cast<long>(reinterpret_cast<const char*>(r->pointer) - origin);
                if (pos < off || pos >= off + 8L * r->memory_space) continue;
                if (covers++ == 0) host_print_fmt("%8li %12.99f", pos / 8, r->pointer[(pos - off) / 8]);
                host_print_fmt(" %4i %s", i, r->name);
            }
            if (covers > 1) host_print_fmt("  *** OVERLAP ***");
            if (covers > 0) host_print_endline(0);
        }
    } else if (start >= 0) {
        HostPrintState* state = nullptr;
        host_print_state(host_context->step->session, &state);
        // The line width comes from the host's print state, with 80 used when the state or its
        // line size is missing.
        int32_t width = state != nullptr && state->line_size > 0 ? state->line_size : 80;
        host_print_repeat(0, '-', 1, width, 1);
        host_print_endline(0);
        // Each element takes two columns: ".." when no block covers it, the matrix number when
        // exactly one does. At the second cover, an overlap note names the first covering matrix
        // and the new one.
        for (long pos = start; pos < stop; pos += 8) {
            int32_t cover = 0, covers = 0;
            for (int32_t i = -2; i <= cb->matmax; ++i) {
                const ZMAMAT* r = zma_rec(cb, i);
                if (r->pointer == nullptr || r->what_pool == 2 || r->lock == 's') continue;
                long off = static_cast<long>(reinterpret_cast<const char*>(r->pointer) - origin);
                if (pos >= off && pos < off + 8L * r->memory_space) {
                    if (++covers == 2) host_print_fmt("*** OVERLAP *** %i %i", cover, i);
                    cover = i;
                }
            }
            if (covers == 0) {
                host_print_text(0, "..", 2, 0);
            } else if (covers == 1) {
                host_print_int(0, cover, 2, 0);
            }
        }
        host_print_text(0, "|", 1, 0);
        host_print_endline(0);
        host_print_repeat(0, '-', 1, width, 1);
        host_print_endline(0);
    }
    host_print_mode(0, 0);
    if (zma_frame_out(cb) || cb->zmamap != 0) host_log_printf("zmamap : return.");
}

void zma_memuse_stats() {
    ZMAPROC* cb = zma_control();
    int32_t allocated = 0;
    // A record counts as allocated when its type is not '.'.
    for (int32_t i = -2; i <= cb->matmax; ++i) allocated += zma_rec(cb, i)->type != '.';
    // disk_next is used as an offset starting at 1, so this gives the doubles written so far: a
    // disk_next of 81 gives 10.
    double disk = (cb->disk_next - 1.0) / 8.0;
    bool rose = false;
    if (allocated > cb->structs_max) cb->structs_max = allocated, rose = true;
    if (cb->memspace > cb->memory_max) cb->memory_max = cb->memspace, rose = true;
    if (disk > cb->disk_max) cb->disk_max = disk, rose = true;
    int32_t level = cb->zmamemuse;
    // Level 3 logs memory use whenever any memory is held. Above 3, the level itself is a
    // threshold in doubles: level 1000 logs only while memspace exceeds 1000.
    if ((level == 3 && cb->memspace > 0) || (level > 3 && cb->memspace > level)) {
        host_log_printf("zmakey : memory doubles = %8g, max = %8g.", cb->memspace, cb->memory_max);
    }
    // The full report appears only when some maximum rose during this call, so repeated calls with
    // steady use stay quiet.
    if (level >= 2 && rose) {
        host_log_printf("zmakey : matrix structs = %8d, max = %8d.", allocated, cb->structs_max);
        if (level == 2) {
            host_log_printf("zmakey : memory doubles = %8g, max = %8g, lim = %8g.", cb->memspace, cb->memory_max,
                            cb->limit);
        }
        host_log_printf("zmakey : disk   doubles = %8g, max = %8g.", disk, cb->disk_max);
        host_log_printf("zmakey : total  doubles = %8g, max = %8g.", cb->memspace + disk,
                        cb->memory_max + cb->disk_max);
        host_log_printf("zmakey : disk writes    = %8ld.", static_cast<long>(cb->disk_writes));
    }
}

// Prints the lock and memory-list links of every record from -2 through matmax, one line each.
void zma_lock_listing() {
    ZMAPROC* cb = zma_control();
    for (int32_t i = -2; i <= cb->matmax; ++i) {
        const ZMAMAT* r = zma_rec(cb, i);
        host_log_printf("%s %2d, %s %c, memnext = %2d, memprev = %2d, %s %2d.", "Matrix", i, "lock =", r->lock,
                        r->next_mem, r->prev_mem, "locknext =", r->next_lock);
    }
}
