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

inline constexpr int32_t kMaxThreads = 1024;  // the largest THREADS setting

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
