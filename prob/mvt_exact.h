// The exact distributions of the three multivariate test statistics that have one: Wilks'
// lambda, the Hotelling-Lawley trace and Roy's greatest root. The multivariate tests
// (prob/mvt_stats.h, codes '1', '3' and '4') ask each for its CDF at the observed statistic.
//
// Each family takes a request record that the caller zeroes on its own stack, fills (mode
// word, value or probability, dimensions) and passes to its entry routine. The routine checks
// the request when `validated` is 0, creates a private host pool "WORKPOOL" for its work
// arrays, computes the CDF (mode bit 0) or the quantile (mode bit 1), destroys the pool and
// returns a status (prob/exact_frame.h names them):
//     kExactDelivered      result delivered (`probability` in CDF mode, `value` in quantile mode)
//     kExactFailed         Wilks, Roy: bad argument (or a huge-df incomplete beta), a quantile
//                          outside its range or not found; Hotelling-Lawley CDF: the
//                          probability reached the integrator's output limit 0.99999
//     kExactBelowFloor     Wilks CDF: the probability is below 1.0000000000287557e-06
//     kExactHlBadArgument  Hotelling-Lawley: bad argument or probability out of range
//     kExactHlChisqFailed  Hotelling-Lawley: the chi-square quantile failed
//     kExactNoMemory       the pool or a work array cannot be had
//     kExactTooLarge       the smallest dimension s is above kExactMaxDim
//     kExactNotAccurate    an approximation that cannot answer (Roy's quantile far in the tail)
//     20002, 20003  integrator failures
// The Roy CDF integrates wherever its upper-tail approximation fails, and delivers 0.999999
// with status 0 past the integrator's limit. Nothing survives a call: work1, work2 and the
// coefficient arrays point into the destroyed pool afterwards.
#pragma once

#include "prob/hotelling_exact.h"
#include "prob/roy_exact.h"
#include "prob/wilks_exact.h"
