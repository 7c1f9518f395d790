// The posterior-probability error tables of a classification pass. With POSTERR the main
// routine calls txm_posterior_error_tables after the summary tables of the pass. It prints "AvePosteriors" (the frequencies by actual
// and chosen class with their average posterior probabilities) and "PosteriorErrors" (error
// rates estimated from the posteriors instead of from the misclassified counts):
//   stratified, per class i:   e(i) = 1 - P(i) / prior(i),
//       P(i) = SUM over rows j of prior(j) s(j,i) / T(j)  /  SUM over rows j of prior(j),
//       s(j,i) the sum of frequency x posterior of the observations of row j put in class i,
//       T(j) the row's total frequency;
//   unstratified, per class i: u(i) = 1 - SUM over observations put in i of frequency x
//       posterior / (N prior(i)), N the frequency of the classified observations;
// and the totals, the prior-weighted averages of the class estimates.
//
// It reads the pass's sums (ClassifyState sum_counts, sum_post, row_totals, post_by_into,
// pass_freq_total; miss_post and miss_counts for test data with a missing test class) and
// writes posterr_counts, posterr_strat, posterr_unstrat and posterr_avepost (element c the
// total); it overwrites sum_post with the average posterior of each cell.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// The two tables of the pass over `data_set`: 0, or a positive value that ends the passes.
int32_t txm_posterior_error_tables(HostDataSet* data_set, char pass_code);

// Cell routines handed to the host's matrix object of the AvePosteriors table; row and column
// are 0-based display indexes. The frequencies take no context, the average posteriors the
// pass's input data set (DATA= or TESTDATA=).
double txm_avepost_count_cell(void* context, int32_t row, int32_t column);
double txm_avepost_mean_cell(void* data_set, int32_t row, int32_t column);
