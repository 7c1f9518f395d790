// The matrix workspace: start (zmainit), per-group reset (zmarset) and end (zmaend), matrix
// numbers (zmanum, zmanuml), names, and questions about a matrix's shape and storage.
//
// The procedure starts the workspace once per run with zmainit(30, 512, 4096, 2, 50), resets
// it at the start of every BY group with zmarset(0) and closes it with zmaend. The table only
// grows; zmanum grows it when it is full by eleven numbers or a quarter of its size, whichever
// is more, so that a group with many class levels (two matrices each) copies the table a
// number of times that grows with the logarithm of its size, not with the size.
#include <cstdarg>
#include <cstring>

#include "host/rt_text.h"
#include "host/rt_tolerance.h"
#include "matrix/zma_internal.h"

namespace {

// Largest matrix table the "zmamatmax" switch may ask for.
constexpr int32_t kMatmaxSwitchLimit = 1000000;
// Largest first block, in elements, that the size switches may ask for (its bytes fit 31 bits).
constexpr int32_t kPoolElementsLimit = 268435455;

// A switch that sizes something: 0 when absent; a value outside lo..hi is ignored with a
// log line (the text comes from outside).
int32_t sizing_switch(const char* name, int32_t lo, int32_t hi) {
    // A switch set to 0 reads the same as an absent one, so 0 can never be chosen through a
    // switch. Each caller tests the result for nonzero before using it.
    int32_t value = rt_debug_option(name);
    if (value == 0) return 0;
    if (value < lo || value > hi) {
        host_log_printf("%2zzmainit: %s=%d is out of range; the switch is ignored.", name, value);
        return 0;
    }
    return value;
}

// Four records more than matmax cover the numbers -3 through matmax. The product is taken in 64
// bits, so a matmax near the int32 limit does not overflow before callers compare it with
// INT32_MAX.
int64_t table_bytes(int32_t matmax) { return static_cast<int64_t>(matmax + 4) * static_cast<int64_t>(sizeof(ZMAMAT)); }

// Type '.' is what find_free_number and the zmaend and zmarset listings take as unallocated. Every
// other field, counts and pointers included, starts at zero.
void clear_record(ZMAMAT* rec) {
    std::memset(rec, 0, sizeof *rec);
    rec->type = '.';
    rec->lock = 'u';
}

// At most 8 characters of the name are copied, and none when it is null. rt_copy_pad fills the
// record's name field from them.
void name_record(ZMAMAT* rec, const char* name) {
    size_t n = name ? strnlen(name, 8) : 0;
    rt_copy_pad(name, static_cast<int32_t>(n), rec->name, -9);
}

// Reads the switches of the first step of zmainit.
void read_trace_switches(ZMAPROC* cb) {
    // Checking is on unless "nozma" is set. zmadetail is kept as 0 or 1, while the flow, print and
    // map switches keep their value, because other code compares them with levels such as > 1 or >
    // 3.
    cb->checking = rt_debug_option("nozma") ? 0 : 1;
    cb->zmadetail = rt_debug_option("zmadetail") ? 1 : 0;
    cb->zmacomflow = rt_debug_option("zmacomflow");
    cb->zmamemflow = rt_debug_option("zmamemflow");
    cb->zmamemuse = rt_debug_option("zmamemuse");
    cb->zmaprint = rt_debug_option("zmaprint");
    cb->zmamap = rt_debug_option("zmamap");
    cb->zmasentinel = rt_debug_option("zmasentinel");
    // Compared with the count that zmaerr('i') returns in apply_sizing. It stays 0 when the switch
    // is absent, so the first invalid-percent error already stops the step.
    cb->zmaabort = sizing_switch("zmaabort", 1, 2147483646);
}

// Creates the main pool, halving its first block from the larger towards the smaller size.
HostPool* create_main_pool(ZMAPROC* cb, int32_t min, int32_t max, int32_t over, bool trace) {
    // Element counts become bytes (8 per double) in 64 bits. With min 512 and max 4096 the sizes
    // tried are 32768, 16384, 8192 and 4096 bytes, and then null is returned.
    int64_t larger = 8LL * (min > max ? min : max), smaller = 8LL * (min < max ? min : max);
    int64_t size = larger;
    for (;;) {
        HostPool* pool = host_pool_create(static_cast<int32_t>(size), over, XM_NOSIG);
        if (trace) {
            host_log_printf("zmainit: head = %p, size = %ld, max = %ld, min = %ld.", static_cast<void*>(pool),
                            static_cast<long>(size), static_cast<long>(larger), static_cast<long>(smaller));
        }
        if (pool != nullptr) return pool;
        // Each failed size is reported and lowers the limit to half the failed block's elements.
        // After a failed 32768-byte try the limit is 2048.
        host_mem_shortage(-1);
        cb->limit = static_cast<double>(size / 16);
        // The smaller size has already been tried, so the search gives up.
        if (size <= smaller) return nullptr;
        // Halving never goes below the smaller size, so that size is always the last one tried.
        size = size / 2 > smaller ? size / 2 : smaller;
    }
}

// The start-up arguments of zmainit.
struct StartArgs {
    // Highest matrix number of the first table.
    int32_t matmax;
    int32_t min;      // main-pool block elements, smallest and largest
    int32_t max;
    int32_t over;     // over-allocation
    int32_t percent;  // of real memory the workspace may use
};

// The switches that override the start-up arguments, and the arguments brought into range;
// false when an invalid percent stopped the step.
bool apply_sizing(ZMAPROC* cb, StartArgs& a) {
    // The `if (int32_t v = ...)` form overrides an argument only with a nonzero, in-range switch
    // value.
    if (int32_t v = sizing_switch("zmamatmax", 1, kMatmaxSwitchLimit)) a.matmax = v;
    if (int32_t v = sizing_switch("zmapercent", 1, 99)) a.percent = v;
    if (int32_t v = sizing_switch("zmaover", 1, kPoolElementsLimit)) a.over = v;
    // zmasize sets both block sizes and wins over the other two switches. zmamemmin pins the
    // largest size to the smallest, and zmamemmax does the reverse.
    if (int32_t v = sizing_switch("zmasize", 1, kPoolElementsLimit)) {
        a.min = a.max = v;
    } else if (rt_debug_option("zmamemmin")) {
        a.max = a.min;
    } else if (rt_debug_option("zmamemmax")) {
        a.min = a.max;
    }
    // A negative matmax still leaves the reserved records -3..0.
    if (a.matmax < 0) a.matmax = 0;
    // An over of 2 or 3, as the procedure passes, means the standard pool extension. Any other
    // value up to 3, negatives included, means none.
    if (a.over <= 3) a.over = (a.over == 2 || a.over == 3) ? kPoolExtension : 0;
    // Block sizes under two elements become 0.
    if (a.min < 2) a.min = 0;
    if (a.max < 2) a.max = 0;
    // The cap keeps 8 times the count inside the int32 that host_pool_create takes.
    if (a.min > kPoolElementsLimit) a.min = kPoolElementsLimit;
    if (a.max > kPoolElementsLimit) a.max = kPoolElementsLimit;
    // Only the argument can fail here, since the switch was already range-checked. The step goes
    // on with 75 percent unless zmaerr's count passes zmaabort.
    if (a.percent < 1 || a.percent > 99) {
        host_log_printf("%1zzmainit: invalid percent=%i.", a.percent);
        if (zmaerr('i') > cb->zmaabort) return false;  // the step was stopped
        a.percent = 75;
    }
    return true;
}

// The memory limit in elements (a "zmalimit" switch, else `percent` of real memory), and the
// reserve block given back when the main pool first runs dry.
void set_memory_limit(ZMAPROC* cb, const StartArgs& a, bool trace) {
    cb->fraction = a.percent / 100.0;
    // With zmalimit=v the limit is v-1 elements. Otherwise it is the given percent of real memory
    // in doubles. For example, 75 percent of 8388608K is 0.75 × 8388608 × 1024 / 8 = 805306368
    // elements, truncated to a whole number.
    if (int32_t v = sizing_switch("zmalimit", 1, INT32_MAX)) {
        cb->limit = v - 1.0;
    } else {
        int64_t kilobytes = 0;
        host_xmrlmem(&kilobytes, 0);
        if (trace)
            host_log_printf("xmrlmem = %ldK, %ldMeg.", static_cast<long>(kilobytes),
                            static_cast<long>(kilobytes / 1024));
        cb->limit =
            static_cast<double>(static_cast<int64_t>(cb->fraction * static_cast<double>(kilobytes) * 1024.0 / 8.0));
    }
    HostPool* heap = host_context->heap_pool;
    // The reserve is 65536 bytes when the limit came out 0, else 16384. Failing to get it is
    // reported as a shortage but does not stop zmainit.
    cb->reserve = zma_pool_alloc(heap, cb->limit == 0.0 ? 65536 : 16384, kXmInstanceBlock);
    if (cb->reserve == nullptr) host_mem_shortage(-1);
    if (trace) {
        host_log_printf("zmainit: mat=%i min=%li max=%li over=%li percent=%i, limit=%g.", a.matmax,
                        static_cast<long>(a.min), static_cast<long>(a.max), static_cast<long>(a.over), a.percent,
                        cb->limit);
        host_log_printf("zmainit: ISA = %ld, OSA = %ld.", long{kPoolFirstSize}, long{kPoolExtension});
    }
}

// The package's settings that do not depend on memory.
void set_defaults(ZMAPROC* cb, int32_t matmax) {
    // The paging file's first slot index. zmarset restores the same value.
    cb->disk_next = 1.0;
    cb->matmax = matmax;
    cb->recent = rt_debug_option("zmarecent") ? 1 : 0;
    cb->zmanofree = rt_debug_option("zmanofree") ? 1 : 0;
    cb->keepmem = rt_debug_option("keepmem") ? 1 : 0;
    cb->zmageneral = rt_debug_option("zmageneral") ? 1 : 0;
    // A limit of exactly 1.0, as zmalimit=2 gives, also turns junk fill on.
    cb->junkfill = (cb->limit == 1.0 || rt_debug_option("zmajunkfill")) ? 1 : 0;
    cb->tolerance = kRtRootRoundoff;
    cb->type = 'r';
}

// The paging file; false (after the host's message) when it cannot be opened.
bool open_paging_file(ZMAPROC* cb) {
    // The open parameters are a zeroed 196-byte block with one flags word at byte 64. The host's
    // status is negative on failure.
    alignas(8) uint8_t parameters[196] = {};
    uint32_t flags = kZmaUfileFlags;
    std::memcpy(parameters + 64, &flags, sizeof flags);
    int32_t status = host_ufile_open(&cb->utility, parameters);
    if (status >= 0) return true;
    // Clearing the handle keeps zmaend from closing a file that never opened.
    cb->utility = nullptr;
    host_status_msg(0, status);
    return false;
}

// The two pools and the matrix table with its reserved records; false when memory is short.
bool build_table(ZMAPROC* cb, const StartArgs& a, bool trace) {
    // Both pools are created before either is tested, so after a failure zmaend deletes whichever
    // one exists.
    int64_t bytes = table_bytes(a.matmax);
    cb->pool2 = host_pool_create(static_cast<int32_t>(bytes), kPoolExtension, 0);
    cb->main_pool = create_main_pool(cb, a.min, a.max, a.over, trace);
    if (cb->main_pool == nullptr || cb->pool2 == nullptr) return false;
    // Counted in 8-byte units at 1.5 times the table's bytes. grow_table adds and removes by the
    // same formula, so leave always follows the current table.
    cb->leave += static_cast<int32_t>(bytes * 1.5 / 8);
    void* block = zma_pool_alloc(cb->pool2, static_cast<size_t>(bytes), kXmTableBlock);
    cb->pool_origin = zma_pool_alloc(cb->main_pool, 8, kXmBlockZeroed);
    if (block == nullptr || cb->pool_origin == nullptr) return false;
    // table points at record 0, three records into the block, so the reserved records -3..-1 lie
    // before it. grow_table copies and frees from table - 3 for that reason.
    cb->table = static_cast<ZMAMAT*>(block) + 3;
    for (int32_t i = -3; i <= a.matmax; ++i) {
        clear_record(zma_rec(cb, i));
        if (cb->zmamemflow && cb->zmadetail && i >= -2) zma_dump(i);
    }
    name_record(zma_rec(cb, -3), "(NOARG)");
    zmaname(-2, "(WORK-2)", 0, 0, 0, 0);
    zmaname(-1, "(WORK-1)", 0, 0, 0, 0);
    zmaname(0, "(TEMP-0)", 0, 0, 0, 0);
    // Marking 0 in use keeps find_free_number from ever handing it out. Its next_lock of -3 is the
    // end mark of the chain that zmanum_body links work matrices onto.
    zma_rec(cb, 0)->numused = 1;
    zma_rec(cb, 0)->next_lock = -3;
    return true;
}

}  // namespace

int zmainit(int32_t matmax, int32_t min, int32_t max, int32_t over, int32_t percent) {
    ZMAPROC* cb = zma_control();
    // The whole control block is zeroed, so nothing from an earlier run survives. The switches are
    // read again below.
    std::memset(cb, 0, sizeof *cb);
    bool trace_init = rt_debug_option("zmainit") != 0;
    bool abend = rt_debug_option("zmaabend") != 0;
    read_trace_switches(cb);
    bool trace = trace_init || cb->zmamemflow || cb->zmacomflow || cb->zmamap || cb->zmamemuse;
    if (trace) {
        host_log_printf("zmainit: mat=%i min=%li max=%li over=%li percent=%i.", matmax, static_cast<long>(min),
                        static_cast<long>(max), static_cast<long>(over), percent);
    }
    // The zmaabend switch stops the step before anything is allocated.
    if (abend) {
        zmaerr('a');  // stops the step
        return 1;
    }
    StartArgs args{matmax, min, max, over, percent};
    // The order matters. The percent must be settled before the limit is set, and set_defaults
    // reads the limit for junk fill.
    if (!apply_sizing(cb, args)) return 1;
    set_memory_limit(cb, args, trace);
    set_defaults(cb, args.matmax);
    // A missing paging file gets its own return code, and zmaend releases the memory reserve that
    // is already held.
    if (!open_paging_file(cb)) {
        zmaend();
        return kZmaNoPagingFile;
    }
    // zmaend deletes whichever pools were created, since it tests each handle for null.
    if (!build_table(cb, args, trace)) {
        zmaend();
        return 1;
    }
    if (trace) {
        host_log_printf("zmainit: ready for memory testing.");
        zma_memtests();
        host_log_printf("zmainit: rc=%d.", 0);
    }
    return 0;
}

void zmaend() {
    ZMAPROC* cb = zma_control();
    // v is the largest of comflow, memflow and twice memuse. A memuse of 1 therefore already gives
    // v = 2 and the detailed lines below.
    int32_t v = cb->zmacomflow;
    if (cb->zmamemflow > v) v = cb->zmamemflow;
    if (2 * cb->zmamemuse > v) v = 2 * cb->zmamemuse;
    if (v != 0) host_log_printf("zmaend : enter.");
    // The frame is entered but never left, because the depth is among the fields cleared at the
    // end.
    zma_frame_in(cb);
    if (v > 1 || cb->error > 1) host_log_printf("zmaend : ZMAPROC.error       = %10d.", cb->error);
    if (v > 1) {
        host_log_printf("zmaend : ZMAMEM.matmax       = %10d.", cb->matmax);
        host_log_printf("zmaend : ZMAPROC.diskmes     = %10d.", cb->diskmes);
    }
    if (cb->zmamemuse != 0) {
        host_log_printf("zmaend : matrix structs max  = %10d.", cb->structs_max);
        host_log_printf("zmaend : memory doubles max  = %10g.", cb->memory_max);
        host_log_printf("zmaend : disk   doubles max  = %10g.", cb->disk_max);
        host_log_printf("zmaend : total  doubles max  = %10g.", cb->memory_max + cb->disk_max);
        host_log_printf("zmaend : outside allocations = %10ld.", static_cast<long>(cb->outside_allocations));
        host_log_printf("zmaend : disk writes         = %10ld.", static_cast<long>(cb->disk_writes));
        host_log_printf("zmaend : abandoned           = %10g.", cb->abandoned);
        host_log_printf("zmaend : leave               = %10ld.", static_cast<long>(cb->leave));
        host_log_printf("zmaend : memspace            = %10g.", cb->memspace);
        host_log_printf("zmaend : limit               = %10g.", cb->limit);
        if (cb->zmamemuse >= 2 && cb->table != nullptr) {
            for (int32_t i = -2; i <= cb->matmax; ++i) {
                const ZMAMAT* r = zma_rec(cb, i);
                const char* state = r->type != '.' ? "allocated  " : r->numused ? "marked 'number in use'"
                                                                                 : "unallocated";
                host_log_printf("Matrix %5i is %s, %s.", i, state, r->name);
            }
        }
    }
    if (v != 0) host_log_printf("zmaend : memory pools.");
    // The reserve goes back to the heap pool it came from in set_memory_limit.
    if (cb->reserve != nullptr) zma_pool_free(host_context->heap_pool, cb->reserve, -1, 4);
    if (cb->main_pool != nullptr) host_pool_delete(cb->main_pool);
    if (cb->pool2 != nullptr) host_pool_delete(cb->pool2);
    if (v != 0) host_log_printf("zmaend : pool freed.");
    if (cb->utility != nullptr) {
        host_ufile_close(cb->utility, 1);
        if (v != 0) host_log_printf("zmaend : utility data set closed.");
    }
    // Closed: everything from the table through the disk-note flag is cleared (the depth
    // with it, so the frame is not left); switches, the error count and counters stay.
    cb->table = nullptr;
    // This clears the ZMAPROC fields from static_zero through diskmes inclusive, so it depends on
    // their declaration order. After it, zmarset finds a null table and returns at once.
    std::memset(&cb->static_zero, 0,
                offsetof(ZMAPROC, diskmes) + sizeof cb->diskmes - offsetof(ZMAPROC, static_zero));
    if (v != 0) host_log_printf("zmaend : return, depth = %d.", cb->depth);
}

void zmarset(int32_t flag) {
    ZMAPROC* cb = zma_control();
    // Before zmainit or after zmaend, there is nothing to reset.
    if (cb->table == nullptr) return;
    bool trace = cb->zmamemflow != 0 || cb->zmacomflow != 0;
    if (trace) host_log_printf("zmarset: enter.");
    zma_frame_in(cb);
    // A reset is expected only from outside every package operation, where one frame gives depth
    // 1.
    if (cb->checking && cb->depth != 1) host_log_printf("%1zzmarset, depth = %d is not 1.", cb->depth);
    // Group statistics are printed only when memuse is set and the group used any memory.
    if (cb->zmamemuse != 0 && cb->memory_max != 0.0) {
        host_log_printf("zmarset: ZMAMEM.matmax       = %10d.", cb->matmax);
        host_log_printf("zmarset: ZMAPROC.diskmes     = %10d.", cb->diskmes);
        host_log_printf("zmarset: matrix structs max  = %10d.", cb->structs_max);
        host_log_printf("zmarset: memory doubles max  = %10g.", cb->memory_max);
        if (cb->disk_max != 0.0) {
            host_log_printf("zmarset: disk   doubles max  = %10g.", cb->disk_max);
            host_log_printf("zmarset: total  doubles max  = %10g.", cb->memory_max + cb->disk_max);
        }
        if (cb->outside_allocations != 0)
            host_log_printf("zmarset: outside allocations = %10ld.", static_cast<long>(cb->outside_allocations));
        if (cb->disk_writes != 0)
            host_log_printf("zmarset: disk writes         = %10ld.", static_cast<long>(cb->disk_writes));
        if (cb->abandoned != 0.0) host_log_printf("zmarset: abandoned           = %10g.", cb->abandoned);
        if (cb->zmamemuse >= 2) {
            for (int32_t i = -2; i <= cb->matmax; ++i) {
                const ZMAMAT* r = zma_rec(cb, i);
                const char* state = r->type != '.' ? "allocated" : r->numused ? "marked 'number in use'"
                                                                             : "unallocated";
                host_log_printf("Matrix %i %s is %s.", i, r->name, state);
            }
        }
    }
    zmaclea(0);
    // A nonzero flag applies zmakey(i, 'r') to every record whose lock is not 'b'. It then forgets
    // each record's paging-file slot and restarts disk_next at 1.0, so the paging file is refilled
    // from its first slot.
    if (flag != 0) {
        for (int32_t i = -2; i <= cb->matmax; ++i) {
            if (zma_rec(cb, i)->lock != 'b') zmakey(i, 'r');
        }
        for (int32_t i = -2; i <= cb->matmax; ++i) {
            ZMAMAT* r = zma_rec(cb, i);
            r->disk_index = 0.0;
            r->disk_space = 0;
            r->current = 0;
        }
        cb->disk_next = 1.0;
    }
    // The maxima restart, so each group's report covers that group alone.
    cb->memory_max = cb->disk_max = cb->abandoned = 0.0;
    cb->outside_allocations = cb->disk_writes = cb->structs_max = 0;
    if (zma_frame_out(cb) || trace) host_log_printf("zmarset: return.");
}

// ---- matrix numbers ----

namespace {

// Grows the table to new_matmax; false when the new table cannot be had (error 'm').
bool grow_table(ZMAPROC* cb, int32_t minnum, int32_t new_matmax) {
    bool flow = cb->zmacomflow != 0 || cb->zmamemflow != 0;
    if (flow) {
        host_log_printf("zmanum : reallocate matrix table with %d matrices.", new_matmax);
        host_log_printf("zmanum : %mUnless you really %s %s %s", "cannot know in advance how many matrix",
                        "structures you will need, you should make", "every effort to avoid having this happen.");
    }
    int64_t new_bytes = table_bytes(new_matmax), old_bytes = table_bytes(cb->matmax);
    // When matrix 0 is unallocated it is allocated at the new table's size, with ignoremem raised
    // and memuse statistics off, and then passed to zmakey with 'r'. zmanrc shapes it: 800 bytes
    // give a 1 by 100 matrix.
    if (zma_rec(cb, 0)->type == '.') {
        // Make room in the memory limit for the new table by allocating matrix 0 at its size.
        cb->ignoremem += 1;
        int32_t memuse = cb->zmamemuse;
        if (memuse != 0) {
            host_log_printf("zmanum : memuse debugging %s %s.", "turned off while space is reserved for",
                            "matrix table reallocation");
        }
        cb->zmamemuse = 0;
        int32_t rows = 0, cols = 0;
        zmanrc(new_bytes, &rows, &cols);
        zmaallo(0, rows, cols, 'r');
        zmakey(0, 'r');
        cb->zmamemuse = memuse;
        cb->ignoremem -= 1;
    } else if (flow) {
        host_log_printf("zmanum : %mWARNING: matrix zero is %s", "unavailable for reserving space.");
        if (minnum == -2) {
            host_log_printf("zmanum : %m%s %s %s %s %s %s", "This is occurring during a zma attempt to get a work",
                            "matrix.  You should probably increase your matmax argument",
                            "to zmainit by 1 and leave matrix number 1 available to zma",
                            "for a work matrix.  If you have already done this, leave 2",
                            "available, and so on.  This problem should be avoided in",
                            "production code if at all possible.");
        } else {
            host_log_printf("zmanum : minnum is not WORKSTRUCT, %s", "so this should not have happened.");
        }
    }
    if (flow) host_log_printf("zmanum : allocate %ld bytes for matrix structures.", static_cast<long>(new_bytes));
    // A table whose bytes pass INT32_MAX is refused, since the free call below takes an int32
    // size.
    void* block =
        new_bytes <= INT32_MAX ? zma_pool_alloc(cb->pool2, static_cast<size_t>(new_bytes), kXmTableBlock) : nullptr;
    if (block == nullptr) {
        host_log_printf("%1zzmanum: too many matrix tables.");
        zmaerr('m');
        return false;
    }
    cb->leave += static_cast<int32_t>(new_bytes * 1.5 / 8);
    ZMAMAT* fresh = static_cast<ZMAMAT*>(block);
    // The three reserved records are copied along with the rest. Any ZMAMAT pointer taken before
    // the grow points into freed memory afterwards, so records must be looked up again with
    // zma_rec.
    std::memcpy(fresh, cb->table - 3, static_cast<size_t>(old_bytes));
    zma_pool_free(cb->pool2, cb->table - 3, static_cast<int32_t>(old_bytes), 0);
    if (flow) host_log_printf("zmanum : free %ld bytes for old structures.", static_cast<long>(old_bytes));
    cb->leave -= static_cast<int32_t>(old_bytes * 1.5 / 8);
    cb->table = fresh + 3;
    // Only the new records are cleared. Those copied keep their state.
    for (int32_t i = cb->matmax + 1; i <= new_matmax; ++i) clear_record(zma_rec(cb, i));
    cb->matmax = new_matmax;
    return true;
}

// The highest number of the grown table when number `base` is wanted: at least eleven numbers,
// or a quarter of the table, more; never past the largest int32 less one.
int32_t grown_matmax(int32_t matmax, int32_t base) {
    // The step is the larger of 10 and a quarter of matmax. For matmax 30 and wanted number 31 the
    // new matmax is 41, which gives eleven new numbers. For matmax 200 and number 201 it is 251.
    const int64_t step = matmax / 4 > 10 ? matmax / 4 : 10;
    const int64_t grown = static_cast<int64_t>(base) + step;
    return grown < 2147483646 ? static_cast<int32_t>(grown) : 2147483646;
}

// A number is free only when unallocated, not marked in use and not held as a work matrix at any
// level. matmax + 1 means none is free.
int32_t find_free_number(const ZMAPROC* cb, int32_t from) {
    for (int32_t i = from; i <= cb->matmax; ++i) {
        const ZMAMAT* r = zma_rec(cb, i);
        if (r->type == '.' && r->numused == 0 && r->work_level == 0) return i;
    }
    return cb->matmax + 1;
}

int32_t zmanum_body(ZMAPROC* cb, int32_t minnum) {
    // Below -2 is read as -2, so the NOARG record -3 is never handed out.
    int32_t from = minnum < -2 ? -2 : minnum;
    int32_t i = find_free_number(cb, from);
    if (i > cb->matmax) {
        // When minnum lies beyond the table, the table grows from minnum rather than from matmax +
        // 1. The guard keeps base plus the step below the int32 limit.
        int32_t base = from > i ? from : i;
        if (base > INT32_MAX - 11 || !grow_table(cb, minnum, grown_matmax(cb->matmax, base))) return ZMA_NOARG;
        // The search runs again because the new records are all clear.
        i = find_free_number(cb, from);
        if (i > cb->matmax) return ZMA_NOARG;
    }
    ZMAMAT* r = zma_rec(cb, i);
    r->numused = 1;
    // A work number records the caller's level, one below the current depth. A positive one is
    // pushed once onto the chain headed by record 0's next_lock, and a zero next_lock means it is
    // not yet linked.
    if (minnum == -2) {
        r->work_level = cb->depth - 1;
        if (i > 0 && r->next_lock == 0) {
            r->next_lock = zma_rec(cb, 0)->next_lock;
            zma_rec(cb, 0)->next_lock = i;
        }
    }
    if (cb->zmamemflow > 1 && minnum < 0 && i > 0) {
        for (int32_t k = -2; k <= 0; ++k) zma_dump(k);
    }
    return i;
}

}  // namespace

int32_t zmanum(int32_t minnum) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) { host_log_printf("zmanum : %i %s.", minnum, zma_name(c, minnum)); });
    if (cb == nullptr) return ZMA_NOARG;
    int32_t number = zmanum_body(cb, minnum);
    if (zma_frame_out(cb)) {
        host_log_printf("zmanum : return,%s num=%d.",
                        minnum == -2 && number > 0 ? " (POSITIVE WORK MATRIX NUMBER)" : "", number);
    }
    return number;
}

int32_t zmanuml(int32_t minnum, int32_t count, ...) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmanuml: minnum=%d %s nargs=%d.", minnum, zma_name(c, minnum), count);
    });
    if (cb == nullptr) return 0;
    va_list args;
    va_start(args, count);
    int32_t obtained = 0, from = minnum, number = 0;
    // zmanuml(-2, 2, &a, &b) asks for two work matrices and returns how many it got. Other numbers
    // are sought upward from one past the last, so they come out ascending. Work numbers stay
    // distinct because each is marked in use.
    for (int32_t k = 0; k < count; ++k) {
        int32_t* out = va_arg(args, int32_t*);
        // After a failure the remaining numbers are -3 too, so callers never see garbage.
        number = number == ZMA_NOARG ? ZMA_NOARG : zmanum(from);
        *out = number;
        if (number == ZMA_NOARG) continue;
        obtained += 1;
        if (minnum == -2) {
            // zmanum set the level inside a frame nested one deeper under zmanuml. The extra
            // decrement brings it back to zmanuml's caller.
            zma_rec(cb, number)->work_level -= 1;
        } else {
            from = number + 1;
        }
    }
    va_end(args);
    if (zma_frame_out(cb)) host_log_printf("zmanuml: return, number=%d.", number);
    return obtained;
}

void zmaname(int32_t number, const char* name, int32_t row_names, int32_t col_names, int32_t row_labels,
             int32_t col_labels) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC*) {
        host_log_printf("%s=%d %s=%s row names=%i col names=%i rowlab=%i collab=%i.", "zmaname: matrix number",
                        number, "corner", name ? name : "", row_names, col_names, row_labels, col_labels);
    });
    if (cb == nullptr) return;
    if (!zma_valid_number(cb, number)) {
        zma_fault(cb, "%1zzmaname: matrix number %i out of range.", number);
    } else {
        // Only the record's label numbers and name are set. Neither is checked here.
        ZMAMAT* r = zma_rec(cb, number);
        r->row_names = row_names;
        r->col_names = col_names;
        r->row_labels = row_labels;
        r->col_labels = col_labels;
        name_record(r, name);
        if (cb->zmacomflow > 3) zma_dump(number);
    }
    if (zma_frame_out(cb)) host_log_printf("zmaname: return.");
}

// ---- shapes ----

int32_t zmanele(int32_t rows, int32_t cols, char type) {
    ZMAPROC* cb = zma_control();
    if (zma_trace_in(cb)) host_log_printf("zmanele: rows=%i cols=%i type=%c.", rows, cols, type);
    zma_frame_in(cb);
    // A negative count from zma_count marks a type it does not know. The fault is raised and the
    // count becomes 0.
    double count = zma_count(rows, cols, type);
    if (count < 0.0) {
        zma_fault(cb, "%1zzmanele: %c is an invalid matrix type.", type);
        count = 0.0;
    }
    // A count whose bytes pass the largest allowed size also returns 0, after zma_too_large.
    if (8.0 * count > kZmaLargestBytes) {
        zma_too_large(8.0 * count);  // stops the step
        count = 0.0;
    }
    int32_t nele = static_cast<int32_t>(count);
    if (zma_frame_out(cb)) host_log_printf("zmanele: return, nele=%li.", static_cast<long>(nele));
    return nele;
}

// The result is the index range of the row or column that has storage; rw 'w' asks for writing.
// With an invalid number, and with types not listed such as 'd', first and last stay at index, so
// only the diagonal element is given.
void zmanonz(int32_t number, char rowcol, int32_t index, int32_t* first, int32_t* last, char rw) {
    ZMAPROC* cb = zma_control();
    if (cb->zmadetail) {
        host_log_printf("zmanonz: %i %s r/c=%c index=%i r/w=%c, type=%c.", number, zma_name(cb, number), rowcol,
                        index, rw, zma_valid_number(cb, number) ? zma_rec(cb, number)->type : '.');
    }
    *first = *last = index;
    if (zma_valid_number(cb, number)) {
        const ZMAMAT* r = zma_rec(cb, number);
        int32_t end = rowcol == 'r' ? r->cols - 1 : r->rows - 1;
        switch (r->type) {
            case 'r':
            case 'c': *first = 0, *last = end; break;
            // A symmetric matrix reads its whole row but writes only 0..index, the stored
            // triangle.
            case 's':
                *first = 0;
                if (rw != 'w') *last = end;
                break;
            case 'b':
                if (rw == 'w') {
                    *first = *last = 0;
                } else {
                    *first = 0, *last = end;
                }
                break;
            // For 'l', row i gives 0..i and column j gives j..rows-1. A 4 by 4 matrix's column 1
            // gives rows 1..3.
            case 'l':
                if (rowcol == 'r') {
                    *first = 0;
                } else {
                    *last = r->rows - 1;
                }
                break;
            // For 'u' it is the mirror: column j gives 0..j and row i gives i..cols-1.
            case 'u':
                if (rowcol == 'c') {
                    *first = 0;
                } else {
                    *last = r->cols - 1;
                }
                break;
            default: break;
        }
    }
    if (cb->zmadetail) host_log_printf("zmanonz: return first=%i last=%i.", *first, *last);
}

void zmanrc(int64_t bytes, int32_t* rows, int32_t* cols) {
    ZMAPROC* cb = zma_control();
    if (zma_trace_in(cb)) host_log_printf("zmanrc : bytes=%ld.", static_cast<long>(bytes));
    // Always one row of whole doubles, rounded up. 20 bytes give 1 by 3.
    zma_frame_in(cb);
    *rows = 1;
    *cols = static_cast<int32_t>((bytes + 7) / 8);
    if (zma_frame_out(cb)) host_log_printf("zmanrc : return, nrows=%d ncols=%d.", *rows, *cols);
}

char zmagord(int32_t number, int32_t* rows, int32_t* cols) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) { host_log_printf("zmagord: %i %s.", number, zma_name(c, number)); });
    if (cb == nullptr) return '.';
    char type = '.';
    int32_t r = 0, c = 0;
    // An invalid number faults and returns type '.' with 0 rows and 0 columns. Either output
    // pointer may be null.
    if (!zma_valid_number(cb, number)) {
        zma_fault(cb, "%1zzmagord: matrix number %i out of range.", number);
    } else {
        const ZMAMAT* rec = zma_rec(cb, number);
        type = rec->type, r = rec->rows, c = rec->cols;
    }
    if (rows) *rows = r;
    if (cols) *cols = c;
    if (zma_frame_out(cb)) {
        host_log_printf("zmagord: %s=%d nrows=%d ncols=%d type=%c.", "return, matrix", number, r, c, type);
    }
    return type;
}

namespace {

// Elements a matrix holds: its memory when it has some, else its paging-file slot.
int32_t held_elements(const ZMAMAT* r) { return r->pointer != nullptr ? r->memory_space : r->disk_space; }

void zmashap_body(ZMAPROC* cb, int32_t number, int32_t rows, int32_t cols, char type) {
    if (!zma_check_numbers(cb, "zmashap", {number})) return;
    ZMAMAT* r = zma_rec(cb, number);
    // Zero rows and columns keep the element count. With n elements, 'r' gives 1 by n, 'c' gives n
    // by 1 and other types n by n. A diagonal of 5 elements reshaped to 'r' becomes 1 by 5.
    if (rows == 0 && cols == 0) {
        int32_t n = zma_rec_nele(r);
        rows = type == 'r' ? 1 : n;
        cols = type == 'c' ? 1 : n;
    }
    // Each of these checks faults and returns before the record is changed.
    if (!zma_letter_in(type, kZmaStoredTypes) || rows < 0 || cols < 0 ||
        (zma_letter_in(type, kZmaSquareTypes) && rows != cols)) {
        zma_fault(cb, "%1zzmashap: matrix %d cannot take rows=%i cols=%i type=%c.", number, rows, cols, type);
        return;
    }
    // Never a shape larger than the storage the matrix holds.
    int32_t need = zmanele(rows, cols, type);
    // A shape needing more elements than the memory, or else the paging-file slot, holds is
    // refused. A smaller one is allowed.
    if (need > held_elements(r)) {
        zma_fault(cb, "%1zzmashap: matrix %d holds %li elements, not %li.", number, static_cast<long>(held_elements(r)),
                  static_cast<long>(need));
        return;
    }
    // Only the record changes. The stored elements are reread under the new shape, not moved.
    r->rows = rows;
    r->cols = cols;
    r->type = type;
    if (cb->zmamemflow > 3 || cb->zmacomflow > 3) zma_dump(number);
}

}  // namespace

void zmashap(int32_t number, int32_t rows, int32_t cols, char type) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmashap: %i %s rows=%i cols=%i type=%c.", number, zma_name(c, number), rows, cols, type);
    });
    if (cb == nullptr) return;
    zmashap_body(cb, number, rows, cols, type);
    if (zma_frame_out(cb)) host_log_printf("zmashap: return.");
}

int32_t zmatabl(int32_t number, char which) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmatabl: %i %s lookup=%c.", number, zma_name(c, number), which);
    });
    if (cb == nullptr) return -1;
    int32_t answer = -1;
    if (!zma_valid_number(cb, number)) {
        zma_fault(cb, "%1zzmatabl: matrix number %i out of range.", number);
    } else {
        const ZMAMAT* r = zma_rec(cb, number);
        // A vector is an 'r' or 'c' matrix with a single row or column. Its 'v' answer is its
        // length, since rows + cols - 1 drops the dimension of 1.
        bool vector = (r->type == 'r' || r->type == 'c') && (r->rows == 1 || r->cols == 1);
        switch (which) {
            case 'r': answer = r->rows; break;
            case 'c': answer = r->cols; break;
            case 't': answer = r->type; break;
            case 'l': answer = r->lock; break;
            // 'm' means the matrix is in memory, 'd' means it lives only on the paging file, and
            // '.' means it is unallocated.
            case 'm': answer = r->type == '.' ? '.' : r->pointer != nullptr ? 'm' : 'd'; break;
            case 'i': answer = zma_letter_in(r->type, "dlr") || vector; break;
            case 'j': answer = zma_letter_in(r->type, "cdu") || vector; break;
            case 'v': answer = vector ? r->rows + r->cols - 1 : 0; break;
            // An unknown lookup letter faults and returns -1, the same answer as an invalid
            // number.
            default: zma_fault(cb, "%1zzmatabl: invalid whichone: %c.", which); break;
        }
    }
    if (zma_frame_out(cb)) host_log_printf("zmatabl: return, %c=%d.", which, answer);
    return answer;
}
