// The body of a classification pass: txm_classify_observations reads every observation of the
// pass's input in the current BY group,
// makes its frequency and weight sound, calls the density estimator of the method, turns its
// result into the chosen class or "Other", adds the observation to the summary matrices,
// writes its rows to the pass's output data sets and, when the listing mode asks for it, a
// line of the posterior listing. Called once per pass, between txm_classify_begin and
// txm_classify_end (classify/passes.h).
//
// The estimators share one interface: the pass code and an out argument for the chosen class
// index (-1 when no class has a usable density); each fills the class posteriors, the class
// densities (when the pass writes densities) and the tie flag, and returns 0 or a positive
// value that ends the pass. The normal-theory estimator is classify/normal_density.h, in
// ClassifyState's vectors; the nonparametric ones follow, in the NparWork they are given
// (classify/npar_search.h): ClassifyState's vectors in the observation's turn, or a thread's
// while a block of observations is scored on all threads (a thread's estimate that would
// need a host service is deferred to the observation's turn: NparWork::deferred).
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

struct NparWork;

// The pass over `data_set`: 0, or a positive value that ends the passes of the group.
int32_t txm_classify_observations(HostDataSet* data_set, char pass_code);

int32_t txm_knn_density(NparWork& w, char pass_code, int32_t* chosen);             // k nearest neighbours
int32_t txm_kernel_normal_pooled(NparWork& w, char pass_code, int32_t* chosen);    // normal kernel, pooled metric
int32_t txm_kernel_normal_by_class(NparWork& w, char pass_code, int32_t* chosen);  // normal kernel, class metrics
int32_t txm_kernel_density(NparWork& w, char pass_code, int32_t kernel_index,
                           int32_t* chosen);  // "UEBT"[kernel_index]
