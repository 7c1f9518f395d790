// The correlation tables of a BY group (output group "Correlations": WCorr per class, PCorr,
// BCorr, TCorr), each correlation shown over the p-value of the test that it is zero, and
// their OUTSTAT= rows (CORR per class, PCORR, BCORR and the total CORR rows).
//
// The main routine calls txm_corr_tables once per BY group after the covariance tables, so
// the class, pooled, between and total matrices are covariances (in stored units; the
// correlations do not depend on the scale). None of them is changed: the correlations are
// built in work matrix 1, their p-values in ProcState::corr_pvalue_matrix.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// The "no test" value of the p-value cells (shown blank): the diagonal, and every cell of a
// matrix that has missing elements.
double txm_no_test_value();

// Result not used by the caller; always 0.
int32_t txm_corr_tables(HostDataSet* outstat_set, HostDef* outstat_layout);

// Work matrix 1 := the correlations of the covariance matrix `matrix`; when `print` is
// non-zero, corr_pvalue_matrix := their p-values with `df` degrees of freedom.
void txm_cov_to_corr(int32_t matrix, int32_t print, double df);
