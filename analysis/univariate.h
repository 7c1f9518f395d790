// The univariate tests of a BY group: for every analysis variable the one-way analysis of
// variance on the classes (table ANOVA: total, pooled within-class and between-class standard
// deviations, R-square, R-square / (1 - R-square), F with its probability and degrees of
// freedom), then the simple and the variance-weighted averages of the R-squares (table
// AveRSquare).
//
// The main routine calls txm_anova_table once per BY group under ANOVA (which NOPRINT clears),
// after the squared distances, and ignores its result. It reads what the SSCP and covariance
// steps leave under ANOVA: ProcState::rsquare, between_std, pooled_std, total_std and
// std_scaled, and the degrees of freedom between_df and pooled_df.
#pragma once

#include <cstdint>

// Always 0.
int32_t txm_anova_table();
