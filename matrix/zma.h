// The matrix package: a workspace of matrices named by number, with typed storage, locks and
// keys, paging to a host utility file when memory runs short, element access that works the
// same in memory and on disk, error counting with a stop threshold, and debug prints.
//
// Use: the procedure calls zmainit once per run, zmarset(0) at the start of every BY group
// and zmaend at the end; it asks for numbers with zmanum, allocates with zmaallo (or zmaalld
// for disk-only matrices), locks with zmakey before touching elements through zmaread /
// zmawrit, and releases with key 'r'. Matrix numbers are 32-bit ints; -3 means "no matrix",
// -2 and -1 are the operations' work matrices, 0 is an operation's temporary output.
// Positions (i, j) count from 0. Letters (types, keys, locks) are single characters.
//
// After an error that stops the step the package has closed the workspace and handed the
// return code to the host, whose stop-step service does not return.
//
// Results. An int result is 0 when the routine did its work and 1 (or the value its own line
// below gives) when it did nothing. A routine called while the workspace is closed (before
// zmainit, after zmaend) does nothing and says so: 1 from the operations, zmakey and zmaallo,
// ZMA_NOARG from zmanum, 0 numbers from zmanuml, `count` from zmakeyl, '.' from zmagord, -1
// from zmatabl, null from the element pointers, and 0 ("nothing to print") from zmapmat.
// Argument faults are reported as error 'i' of zmaerr (see zma_internal.h); the line of each
// operation says what its result is then.
#pragma once

#include <cstdint>

#include "matrix/zma_control.h"

// Reserved matrix numbers.
inline constexpr int32_t ZMA_NOARG = -3;   // no matrix; end of the lock list
inline constexpr int32_t ZMA_WORK2 = -2;   // first work matrix; also zmanum's work request
inline constexpr int32_t ZMA_WORK1 = -1;   // second work matrix
inline constexpr int32_t ZMA_TEMP0 = 0;    // temporary output of an operation

// ---- workspace (start, reset, end, numbers, shapes) ----
// 0 when the workspace is ready, 1 when it cannot start (memory is short), and
// kZmaNoPagingFile when its paging file cannot be opened (the host's message says why).
inline constexpr int kZmaNoPagingFile = 2;
int zmainit(int32_t matmax, int32_t min, int32_t max, int32_t over, int32_t percent);
void zmaend();
void zmarset(int32_t flag);
// A free matrix number >= minnum, marked in use; -3 when none can be had. minnum -2 asks for
// a work number of the calling operation.
int32_t zmanum(int32_t minnum);
// `count` numbers at once, stored through the following `int32_t*` arguments; the result is
// how many were obtained.
int32_t zmanuml(int32_t minnum, int32_t count, ...);
// Name (first 8 characters; null keeps it empty) and the four name/label matrix numbers.
void zmaname(int32_t number, const char* name, int32_t row_names, int32_t col_names, int32_t row_labels,
             int32_t col_labels);
// Stored elements of a rows x cols matrix of that type. A matrix of more than 2147483647
// bytes stops the step (error 'b', message 62 of catalogue 210 with the bytes it would need,
// return code 1008); the package's allocations ask this first, and so may a caller that sizes
// its own buffers from the count.
int32_t zmanele(int32_t rows, int32_t cols, char type);
// First and last stored position of row (rowcol 'r') or column ('c') `index`; rw 'w' asks for
// the positions to write, anything else for those to read.
void zmanonz(int32_t number, char rowcol, int32_t index, int32_t* first, int32_t* last, char rw);
// The shape of a row vector that holds `bytes` bytes: 1 x (bytes + 7) / 8.
void zmanrc(int64_t bytes, int32_t* rows, int32_t* cols);
// The type letter; rows and columns through the addresses (either may be null).
char zmagord(int32_t number, int32_t* rows, int32_t* cols);
// New shape and type over the same elements; rows = cols = 0 makes a vector of all of them.
void zmashap(int32_t number, int32_t rows, int32_t cols, char type);
// One property by letter: 'r' rows, 'c' columns, 't' type, 'l' lock, 'm' residence, 'i' / 'j'
// rows / columns contiguous, 'v' vector length; -1 for an invalid letter.
int32_t zmatabl(int32_t number, char which);

// ---- keys, locks and memory ----
// Key letters: 'a' allocate, 'l' lock, 'f' fasten or lock, 'b' bolt, 'm' mark, 'u' unlock,
// 'p' unlock keeping a bolt, 'r' release. 0 on success, 1 when the matrix cannot be brought
// into memory.
int zmakey(int32_t number, char key);
// One key on `count` matrix numbers (the following int32_t arguments; -3 entries skipped);
// the sum of the zmakey results.
int zmakeyl(char key, int32_t count, ...);
// Shape, type and memory (key 'a'); 0 on success; on failure (1) the matrix is released.
int zmaallo(int32_t number, int32_t rows, int32_t cols, char type);
// Shape, type and a paging-file slot, without memory.
void zmaalld(int32_t number, int32_t rows, int32_t cols, char type);
// End-of-operation clean-up; `hold` is the operation's requested output (0 = none).
void zmaclea(int32_t hold);
// Gives a matrix's memory back (package operations only; not procedure code).
void zmafree(int32_t number);

// ---- paging file and element access ----
// Makes sure the matrix has a slot of at least n elements and positions the file at it.
void zmagetd(int32_t number, int32_t n);
// The elements of a locked matrix in memory, for reading / for writing.
const double* zmaread(int32_t number);
double* zmawrit(int32_t number);
// Address of element (i, j) of a matrix in memory (the shared zero for a position with no
// storage: read it, never write it; see zma_has_storage); sets `current` to 0.
double* zma_elem_addr(int32_t number, int32_t i, int32_t j);
// 1 when position (i, j) of the matrix's type has storage.
int zma_has_storage(char type, int32_t i, int32_t j);
double zma_get_elem(ZMAPROC* cb, int32_t number, int32_t i, int32_t j);
int zma_put_elem(int32_t number, int32_t i, int32_t j, double value);
double zma_get_linear(int32_t number, int32_t k);
int zma_put_linear(int32_t number, int32_t k, double value);
// Elements first..last of row (rowcol 'r') or column ('c') `index`; `work` holds
// last - first + 1 doubles or is null; action 'r' read access (may point into the matrix),
// 'c' copy into work, 'w' write work into the matrix.
double* zmavec(int32_t number, char rowcol, int32_t index, int32_t first, int32_t last, double* work,
               char action);

// ---- errors, checks, tracing ----
// Counts an error of the letter ('a', 'b', 'd', 'i', 'm'; 'r' re-check, 'z' reset) and stops
// the step when the count exceeds the threshold; the result is the error count. 'b' (a matrix
// too large) writes no message of its own: zma_too_large, which knows the size, has.
int32_t zmaerr(char letter);
// Consistency check of one matrix record and of the control block.
void zmachek(int32_t number);
// Dump of one matrix record to the log.
void zma_dump(int32_t number);
// Map of the main pool on the listing.
void zmamap();
// Prints a matrix on the listing; 0 printed or nothing to print, 1 a names matrix cannot be
// locked, 4 the generated labels cannot get memory.
int zmapmat(int32_t number, const char* caption);
// zmapmat's element routine: element (i, j) of the block's matrix (its `context`); missing
// stays missing, a magnitude below 1e-12 shows as 0.0.
struct ZpmBlock;
double zma_pmat_value(ZpmBlock* block, int32_t i, int32_t j);
// The memory self-tests of the "zmamemtest" switches; each runs only when its switch is set.
void zma_memtests();

// ---- operations: copy, type change, element-wise and scalar operations, products, inverse ----
// An operation's output may be one of its inputs (the result is built in matrix 0 and
// delivered into it at the end). Letters are single characters; a blank type means the
// operation's default.
// Copies `in` into `out` with storage type `type` (' ': in's type). 0, or 1 when nothing was
// copied (no work vector for the element path, or an output the type cannot hold).
int zmacopy(int32_t out, char type, int32_t in);
// Re-labels the storage type of `number` in place without moving elements; 't' transposes.
// A change the storage cannot carry is refused (error 'i'). 0, or 1 on a closed workspace.
int zmatype(int32_t number, char type);
// out := left op right element by element, a one-row or one-column operand applied to every
// row or column; op one of "+-*/p<>=bislgnruxz" ('i' the inner product, a 1 x 1 result).
// 0, or 1 on a closed workspace or a bad matrix number (error 'i'). Also 0, with error 'i'
// counted and the output untouched, for operands that do not conform, and with the allocation
// checks' report when the output cannot be had; an unknown op gives missing values and error 'i'.
int zmaelop(int32_t out, char type, int32_t left, char op, int32_t right);
// out := op applied to each stored element of `in` with `scalar`; op one of
// ".+-*/2<>abcefilmnprstxyz". The output takes in's shape and type. 0, or 1 on a closed
// workspace or a bad matrix number (error 'i'). Also 0, the output untouched, for an output
// that cannot be had; an unknown op gives missing values and error 'i'.
int zmascop(int32_t out, double scalar, char op, int32_t in);
// Type ' ': sets rows r1..r2 and columns c1..c2 (counted from ZMAPROC.base; below the base
// means the first / last) of `number` to `scalar`. Otherwise creates `number` as an r2 x c2
// matrix of that type filled with `scalar`. 0, or 1 on a closed workspace. Also 0, nothing
// set, for a bad matrix number or a block outside the matrix (error 'i').
int zmareps(int32_t number, double scalar, int32_t r1, int32_t r2, int32_t c1, int32_t c2, char type);
// out := A S A' (acc 0) or out + A S A' (acc not 0); S of type 'b', 'd' or 's'; the result is
// n x n of type 'd' (its diagonal) or 's' (' ': 'd' when A and S are both 'd'). 0, or 1 when
// the arguments are refused or the old output cannot be copied.
int zmatrip(int32_t out, char type, int32_t A, int32_t S, int32_t acc);
// out := X'X (acc 0) or out + X'X, a p x p 's' matrix. 0, or 1 when the arguments are
// refused or the old output cannot be copied.
int zmaxpx(int32_t out, int32_t X, int32_t acc);
// out := the inverse of `in`: 'd' element by element, 'l' / 'u' triangular, 's' / 'b' through
// LDL', 'r' / 'c' the least-squares inverse through QR with column pivoting (a cols x rows
// result). 0; 1 when a copy, an allocation or a lock fails; negative for a singular matrix.
int zmainv(int32_t out, int32_t in);

// ---- eigen-decomposition ----
// values := the n eigenvalues (descending) of the symmetric input (type 'b', 'd' or 's'), an
// n x 1 'r' matrix; vectors := the first nvec eigenvectors as unit columns of an n x nvec
// 'c' matrix (nvec < 0: all n, 0: none). Option letters (NUL-terminated text, null for none):
// 's' work on a copy (without it an 's' input is reduced in place and its elements are lost),
// 'u' extend the vectors computed over values tied with the last wanted one, 'z' / '.' no
// vectors for values at or below 1000 x 2^-53 times the largest (those values become 0, their
// columns zero / missing), 'f' repeat a failed inverse iteration in the '.' manner, 'r' orient
// the vectors, 'n' no EigenNote rows. 0, or 1 when the arguments are refused or a lock or an
// allocation fails. Trouble is reported by zma_eig_note, which stops the step (9999) for the
// failures whose results cannot be used.
int zmaeig(int32_t values, int32_t vectors, int32_t in, int32_t nvec, const char* options);
// The notes of catalogue 271 for an eigen result code (99, 98, 97 and -30 also stop the step
// with 9999); each is also an EigenNote row of `object` when it is not null. The text handle
// of the last note, or null when there was none.
TextHandle zma_eig_note(int32_t code, void* object);
// Issues note `number` of catalogue 271 and its EigenNote row; its text handle.
TextHandle zma_eig_note_msg(int32_t number, void* object);
