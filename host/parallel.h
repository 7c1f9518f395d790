// Parallel work of the module: the number of threads its parallel loops may use, the
// pinning of the BLAS to one thread, and the OpenMP runtime kept loaded.
//
// A parallel loop (scoring a block of observations, accumulating a block of rows) takes every
// buffer from host pools before it starts, calls no host service inside, and writes its results
// in the original order after it; a reduction combines fixed-size blocks in a fixed order, so
// that results are the same whatever the number of threads. txm_threads is a host service call:
// ask it before the loop, never inside.
#pragma once

#include <cstdint>

#include "host/sizes.h"
#include "host/zol_abi.h"  // kMaxThreads

// Bytes of a cache line. What one thread writes in a parallel loop lies in lines no other
// thread writes: two threads writing into one line take it from each other at every write
// (false sharing), which makes a loop slower the more threads it runs on.
inline constexpr int64_t kCacheLine = 64;

// `bytes` rounded up to whole cache lines: the stride of the threads' own areas in one block (a
// size beyond memory stays beyond any memory).
constexpr int64_t txm_line_bytes(int64_t bytes) { return size_sum(bytes, kCacheLine - 1) / kCacheLine * kCacheLine; }
// `doubles` rounded up to whole cache lines, in doubles.
constexpr int64_t txm_line_doubles(int64_t doubles) { return txm_line_bytes(size_of_array<double>(doubles)) / 8; }

// The first cache-line boundary of `block`, allocated kCacheLine bytes larger than what is laid
// out from that boundary (pool blocks are aligned to 16 bytes only).
template <class T>
T* txm_line_start(void* block) {
    const auto at = reinterpret_cast<uintptr_t>(block);
    return reinterpret_cast<T*>((at + kCacheLine - 1) / kCacheLine * kCacheLine);
}

// The host's THREADS setting (by default the CPUs of the process's affinity mask); 1 when the
// host has no such setting.
int32_t txm_threads();

// Pins the BLAS to one thread: the module's BLAS calls are small (vectors and matrices of the
// analysis variables), and the BLAS's own worker threads would only spin beside them. Does
// nothing with a BLAS that has no thread setting.
void txm_pin_blas_to_one_thread();

// Keeps the OpenMP runtime loaded for the rest of the process: it may have come in with this
// module, and its pool threads outlive the loops; were it unloaded with the module at the end
// of the step, they would wake up in unmapped code. Call before the first parallel loop.
void txm_keep_openmp_runtime();
