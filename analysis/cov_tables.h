// The covariance tables of a BY group (output group "Covariances": WCov per class, PCov, BCov,
// TCov and the degrees-of-freedom table CovDF) and their OUTSTAT= rows (COV per class, PCOV,
// BCOV, the total COV, STD per class, PSTD, BSTD and the total STD).
//
// txm_cov_tables turns the group's SSCP matrices into covariance matrices in place and sets
// the class, pooled and (with ANOVA) between standard deviations; it copies the class and
// pooled covariances into the matrices that the log-determinant step inverts. The main
// routine calls it once per BY group, right after the SSCP tables; every later step works on
// the covariances it leaves behind.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Always 0. pool_code: 1 POOL=YES, -1 NO, 0 TEST.
int32_t txm_cov_tables(HostDataSet* outstat_set, HostDef* outstat_layout, int32_t pool_code);

// As txm_unscale_copy, with work matrix 1 locked rather than bolted and missing elements
// left as they are.
void txm_unscale_copy_keep_missing(int32_t matrix);
