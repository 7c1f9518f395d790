// The head of the distributions: how each routine reports a result it cannot give, and the
// bound on the parameters they take. Every family header includes it, so a caller decodes a
// routine's result with the names below, never with the bare values.
//
// A status routine returns kPrbOk when its outputs hold the answer and kPrbFailed, or a code named
// for it, when they do not; every status of prob/ (the integrators', the exact families' and the
// mixture's among them) is returned and tested by its name, and all of them keep 0 for success.
// A value routine returns the value itself and, in its place, one of the codes listed for it.
//
//   routine                          result              in place of an answer
//   prb_lgamma                       log Gamma(x)        kPrbLgammaDomain: x at or below the smallest normal double
//   prb_lbeta                        log B(a, b)         kPrbLbetaDomain: a or b not positive
//   prb_mv_lgamma, prb_mv_lbeta      status              kPrbFailed (lgamma: out missing; lbeta: out untouched)
//   prb_bessel_i, prb_bessel_i_any   status              kPrbFailed (bad argument, overflow of the value forms,
//                                                        or a series that did not settle; `result` still stored)
//   prb_mills_ratio                  status              kPrbFailed when the fraction did not settle (last convergent stored)
//   prb_norm_log_tails               status              kPrbFailed when the Mills ratio fails (tails untouched)
//   prb_erf ... prb_invgauss_cdf     the value           none: fixed values at the ends of their ranges
//   prb_incbeta                      status              kPrbIncbetaBadArgument (lower = kPrbIncbetaNoLower, density 0)
//                                                        for x outside [0, 1], a or b not positive, or no convergence;
//                                                        kPrbIncbetaTooLarge (outputs untouched) for a or b above
//                                                        kPrbLargestParameter. Callers take any non-zero as failure.
//   prb_beta_quantile                status              kPrbFailed, out = kPrbIncbetaNoLower
//   prb_f_tail, prb_f1_tail          P(F > f)            kPrbTailBadArgument, kPrbTailFailed: negative, so a
//                                                        caller compares the value with 0 before using it
//   prb_f_tail_with_status,          status              kPrbBadArgument (out missing), kPrbTailNotFound
//     prb_f1_tail_with_status                            (f tail: out missing; f1 tail: out = kPrbIncbetaNoLower)
//   prb_incgamma                     status              kPrbFailed, both tails kPrbIncgammaNoTail, density 0
//   prb_chisq_tail, _real_df, 1_tail P(chi-square > x)   the module's missing value
//   prb_chisq_quantile               status              kPrbFailed, out untouched
//   prb_beta_engine, prb_gamma_engine,
//     prb_ncchisq_engine, log densities  status          kPrbFailed, fields partly written
//   prb_ncchisq_mix                  status              kPrbFailed (bad argument, start index too large, incomplete
//                                                        gamma failed, starting term too small); kPrbNotConverged
//   prb_nmix                         status              a validation code, kNmixFailed, kNmixBadScale (prob/normal_mixture.h)
//   exact Wilks, Hotelling-Lawley, Roy  status           kExact* (prob/exact_frame.h)
#pragma once

#include <cstdint>

// Statuses.
inline constexpr int32_t kPrbOk = 0;
inline constexpr int32_t kPrbFailed = 1;
inline constexpr int32_t kPrbIncbetaTooLarge = 1;      // prb_incbeta: a parameter above kPrbLargestParameter
inline constexpr int32_t kPrbIncbetaBadArgument = -1;  // prb_incbeta: out of its domain, or no convergence
inline constexpr int32_t kPrbBadArgument = -1;         // the *_with_status tails: an argument out of range
inline constexpr int32_t kPrbTailNotFound = -2;        // the *_with_status tails: the incomplete beta failed
inline constexpr int32_t kPrbNotConverged = -1;        // prb_ncchisq_mix: the series ran out of terms

// Values returned or stored in place of an answer.
inline constexpr double kPrbLgammaDomain = -99.0;
inline constexpr double kPrbLbetaDomain = 99.0;
inline constexpr double kPrbTailBadArgument = -1.0;  // prb_f_tail: f < 0 or a degrees of freedom not positive
inline constexpr double kPrbTailFailed = -2.0;       // prb_f_tail, prb_f1_tail: the incomplete beta failed
inline constexpr double kPrbIncbetaNoLower = -1.0;   // the lower tail of a failed incomplete beta or beta quantile
inline constexpr double kPrbIncgammaNoTail = -2.0;   // both tails of a failed incomplete gamma

// The largest shape, degrees of freedom or series index the distributions take: the largest
// 32-bit integer, since the routines count terms and orders in 32-bit integers.
inline constexpr double kPrbLargestParameter = INT32_MAX;
