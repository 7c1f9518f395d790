// Internals shared by the matrix package's units: the common call frame, fault reports,
// record names, the host allocators, and the memory-policy and paging routines that only the
// package itself calls.
//
// Every routine the package offers follows the common call frame: its entry line when
// tracing, depth += 1 (host_zma_enter on an outermost entry), and at every return depth -= 1
// and its return line. Write each public routine as a thin frame around a static body so that
// early returns cannot unbalance the depth.
//
// Argument and consistency faults are reported by zma_fault: a "%1z" log line and error 'i'
// while `checking` is on (off only under "nozma"). The check itself always runs: a routine
// never uses a matrix number, shape, position or pointer that failed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "host/bridges.h"
#include "matrix/zma.h"

// Open flags of the paging file.
inline constexpr uint32_t kZmaUfileFlags = 0x84000008u;  // paging-file open flags word

// The most bytes a matrix's elements may take (8 per element): sizes are 32-bit integers.
inline constexpr double kZmaLargestBytes = INT32_MAX;

// Valid letters.
inline constexpr const char* kZmaTypes = ".bcdlrsu";
inline constexpr const char* kZmaStoredTypes = "bcdlrsu";
inline constexpr const char* kZmaSquareTypes = "bdlsu";
inline constexpr const char* kZmaKeys = "ablfmurp";

// 1 when `c` is one of the letters (NUL is never one).
int zma_letter_in(char c, const char* letters);

// ---- the common call frame ----
// Whether the routine's entry line is written (before zma_frame_in).
inline bool zma_trace_in(const ZMAPROC* cb) {
    return cb->zmamemflow != 0 || (cb->depth == 0 && cb->zmacomflow != 0);
}
void zma_frame_in(ZMAPROC* cb);
// Leaves the frame; true when the routine's return line is to be written.
bool zma_frame_out(ZMAPROC* cb);
// The entry every public routine shares: null when the workspace is closed (the routine then
// does nothing and gives its closed result, see zma.h); otherwise the control block, after
// `trace(cb)` has written the entry line (when tracing, or when `always` is set) and the
// frame has been entered.
template <typename Trace>
ZMAPROC* zma_enter(Trace&& trace, bool always = false) {
    ZMAPROC* cb = zma_control();
    if (cb->table == nullptr) return nullptr;
    if (zma_trace_in(cb) || always) trace(cb);
    zma_frame_in(cb);
    return cb;
}
// The end of a matrix operation: the temporaries are released, keeping `hold` (which takes
// matrix 0 when it is the operation's output), the frame is left with the return line
// "<routine>: rc=<rc>." when it is traced, and `rc` is returned.
int zma_op_return(ZMAPROC* cb, int32_t hold, const char* routine, int rc);

// ---- faults ----
// Reports an argument or consistency fault while checking is on: the log line, then error 'i'.
template <typename... Args>
inline void zma_fault(ZMAPROC* cb, const char* format, Args... args) {
    if (!cb->checking) return;
    host_log_printf(format, args...);
    zmaerr('i');
}

// ---- records ----
inline bool zma_valid_number(const ZMAPROC* cb, int32_t number) {
    return cb->table != nullptr && number >= -2 && number <= cb->matmax;
}
// The matrix numbers a routine was given, in the order given: false after the fault
// "<routine>: matrix number N out of range." for the first outside the table. The routine then
// does nothing (an operation returns 1).
inline bool zma_check_numbers(ZMAPROC* cb, const char* routine, std::initializer_list<int32_t> numbers) {
    for (int32_t number : numbers) {
        if (!zma_valid_number(cb, number)) {
            zma_fault(cb, "%1z%s: matrix number %i out of range.", routine, number);
            return false;
        }
    }
    return true;
}
// The record's name for traces; "(> MATMAX)" for a number outside the table.
const char* zma_name(const ZMAPROC* cb, int32_t number);
// Stored elements of a shape and type, in double precision; -1 for an invalid type.
double zma_count(int32_t rows, int32_t cols, char type);
// Stored elements of a record's present shape (0 for an invalid type); no call frame, for
// records whose shape was checked when it was set.
int32_t zma_rec_nele(const ZMAMAT* rec);

// ---- host allocators ----
inline void* zma_pool_alloc(HostPool* pool, size_t bytes, uint32_t flags) {
    return pool->ops->xmalloc(pool, bytes, flags);
}
inline void zma_pool_free(HostPool* pool, void* block, int32_t size, int32_t flags) {
    pool->ops->xfree(pool, block, size, flags);
}

// ---- memory policy (keys unit) ----
int zmaroom(int32_t number, char key, char old_lock, int64_t* bytes);
int zmatry(int32_t number, int64_t bytes, int pool);
int32_t zmafind(char action);
void zmatodi(int32_t number);

// ---- paging (paging unit) ----
// Counts a disk transfer episode and issues the disk note once per run.
void zma_disk_note();
// Linear storage position of (i, j) for the type; -1 for a position with no storage, -2 for
// an invalid type.
int64_t zma_position(char type, int32_t rows, int32_t cols, int32_t i, int32_t j);

// ---- shortage (errors unit) ----
// A matrix that must be in memory and found no room: the host's out-of-memory line for
// `bytes` and error 'm', counted even under ignoremem (which lets a caller take a refused
// allocation, never a pointer to nothing). Returns as zmaerr when the step goes on.
int32_t zma_shortage(int64_t bytes);
// A matrix of `bytes` bytes, more than the package can hold: message 62 with its size, then
// error 'b', which stops the step.
void zma_too_large(double bytes);

// ---- tracing (errors unit) ----
// Memory-use statistics at the end of a key call ("zmamemuse").
void zma_memuse_stats();
// The lock listing of every record (zmamemflow above 10).
void zma_lock_listing();
// Every record dumped (infinite-loop guards).
void zma_dump_all();
