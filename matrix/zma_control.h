// The matrix package's control block and matrix records.
//
// The control block (ZMAPROC) is the head of the procedure's work area: the main routine
// zero-fills the work area, hooks it into the host's invocation record, and zmainit fills
// the block. Every package routine finds it through the host context with zma_control().
// The first part of the block, up to `matmax`, is what the package's log texts call ZMAMEM.
//
// The matrix table holds one ZMAMAT record per matrix number, -3 to matmax; `table` points
// at the record of number 0, so numbers index it directly. The table grows by moving to a new
// block: never keep a record pointer across a call that may take a matrix number (zmanum,
// zmanuml, or anything that allocates); fetch it again with zma_rec().
#pragma once

#include <cstdint>

#include "host/globals.h"

extern "C" {

// One matrix of the workspace.
struct ZMAMAT {
    double* pointer;       // the elements in memory; null when the matrix has no memory
    double disk_index;     // byte offset of its paging-file slot; 0 = no slot
    int32_t memory_space;  // elements of memory held (suballocated: element offset in parent)
    int32_t disk_space;    // elements in its paging-file slot
    int32_t rows;          // rows, >= 0
    int32_t cols;          // columns, >= 0
    int32_t next_mem;      // next (newer) in the memory list, 0 at the end; parent when lock 's'
    int32_t prev_mem;      // previous (older) in the memory list, 0 at the start
    int32_t next_lock;     // next in the lock list; 0 = not listed; the list ends with -3
    int32_t next_sub;      // next matrix suballocated inside this one; 0 = none
    int32_t row_names;     // matrix holding the row names; 0 = none
    int32_t col_names;     // matrix holding the column names; 0 = none
    int32_t row_labels;    // matrix holding the row labels; 0 = none
    int32_t col_labels;    // matrix holding the column labels; 0 = none
    int32_t what_pool;     // 0 main pool, 2 second pool
    int32_t work_level;    // 0, or the call depth of the operation using it as a work matrix
    uint8_t current;       // 1: the disk copy equals the memory copy
    uint8_t numused;       // 1 while the number is handed out
    char type;             // storage type letter of ".bcdlrsu"; '.' = unallocated
    char lock;             // lock letter of "uflbs"
    char name[12];         // at most 8 characters and a NUL
};

// The workspace's control block.
struct ZMAPROC {
    ZMAMAT* table;            // record of number 0 (records -3..-1 lie before it); null = closed
    double static_zero;       // 0.0; the element of every position with no storage
    double disk_next;         // next free byte offset of the paging file; 1 at start
    double fraction;          // memory percentage / 100
    double memspace;          // elements held in memory by all matrices, both pools
    double limit;             // memory limit in elements; 0 = no limit
    void* pool_origin;        // 8-byte block taken first from the main pool (memory map origin)
    HostUfile* utility;       // the paging file
    HostPool* main_pool;      // the main matrix pool
    HostPool* pool2;          // second pool: the table and blocks outside the main pool
    void* reserve;            // reserve block from the heap allocator; null once given back
    int32_t matmax;           // highest matrix number
    int32_t depth;            // call depth of the package; 0 outside it
    uint8_t diskmes;          // 1 once the disk note (message 55 of catalogue 210) was issued
    uint8_t checking;         // argument and consistency checks on (off only under "nozma")
    uint8_t recent;           // "zmarecent": the room search takes the newest matrix first
    uint8_t keepmem;          // "keepmem": a released matrix keeps its memory
    uint8_t zmadetail;        // "zmadetail": detail traces
    uint8_t zmageneral;       // "zmageneral": operations take their element-by-element paths
    uint8_t zmanofree;        // "zmanofree": unlocking a second-pool matrix does not page it out
    uint8_t junkfill;         // fill freed memory and released slots with the missing value
    int32_t zmacomflow;       // trace level of calls from outside the package
    int32_t zmamemflow;       // trace level of every call
    int32_t zmamemuse;        // memory-use statistics level
    int32_t zmaprint;         // operations print their matrices at this level
    int32_t error;            // error count
    int32_t zmaabort;         // abort threshold: the step stops when error exceeds it
    int32_t base;             // index base (0 or 1) of block positions and printed numbers
    int32_t zmamap;           // memory-map trace level
    int32_t zmasentinel;      // sentinel check level
    int32_t structs_max;      // high-water mark of allocated matrices ("zmamemuse")
    int32_t ignoremem;        // counter; > 0: the room search gives up early, 'm' not counted
    char type;                // default storage type, 'r' or 'c'
    int32_t disk_writes;      // disk transfer episodes counted by the disk note
    int32_t outside_allocations;  // attempts to allocate outside the main pool
    int32_t leave;            // elements of the limit held back (table share, class nodes)
    double memory_max;        // high-water mark of elements in memory ("zmamemuse")
    double disk_max;          // high-water mark of elements on disk ("zmamemuse")
    double abandoned;         // disk elements abandoned when a slot was replaced ("zmamemuse")
    double tolerance;         // relative tolerance, 2^-26.5 at start
    void* eig_note_object;    // output object for EigenNote rows; nothing sets it (null)
    TextHandle eig_note_text; // text handle of the first eigen note issued; null before
};

}  // extern "C"

// The control block of the running invocation: the head of its work area.
inline ZMAPROC* zma_control() {
    return static_cast<ZMAPROC*>(host_context->step->link->invocation->work_area);
}

// The record of matrix number `number` (-3..matmax). Re-fetch after the table may have grown.
inline ZMAMAT* zma_rec(ZMAPROC* cb, int32_t number) { return cb->table + number; }
inline const ZMAMAT* zma_rec(const ZMAPROC* cb, int32_t number) { return cb->table + number; }
