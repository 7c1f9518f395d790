// Simple statistics and standardized class means of a BY group.
//
// txm_simple_stats_table prints the output group "SimpleStats": one SimpleStatistics block for
// the total sample and one per class (N, sum, mean, variance and standard deviation of each
// analysis variable, in the data's units). The main routine calls it under SIMPLE, after the
// correlation tables.
//
// txm_std_means_tables prints the output group "Means" (the class means less the total means,
// divided by the total-sample standard deviations, TStdMeans, and by the pooled within-class
// standard deviations, PStdMeans; from raw data and statistics alike) under STDMEAN, and
// writes the OUTSTAT= rows STDMEAN and PSTDMEAN.
// The main routine calls it under STDMEAN or OUTSTAT=, and ends the group when it returns a
// positive value. Both read what the covariance step leaves: the class covariances,
// total_std, pooled_std and pooled_std_flags.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Result not used by the caller; always 0.
int32_t txm_simple_stats_table();

// 0, or 1 (return code at least 116) when its work arrays cannot be allocated.
int32_t txm_std_means_tables(HostDataSet* outstat_set, HostDef* outstat_layout);
