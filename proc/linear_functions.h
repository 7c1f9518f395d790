// The linear functions of the pooled criterion: with m the uncentred class mean in stored
// units and S^-1 the pooled inverse covariance there (ProcState::pooled_inverse_matrix),
// class k gets the coefficients b = S^-1 m and the constant -m'b / 2, plus ln prior(k) unless
// the priors are equal (then the log prior is the same for every class and left out). A mean
// within the tolerance of 0 (relative to the variable's weight-normalised standard deviation,
// txm_stored_deviation) counts as 0.
//
// The METHOD=NORMAL criterion (analysis/duzurodinant_functions.h) computes them from the
// statistics of the data pass, the TYPE=DISCAL reader (proc/calib_readers.h) from the means
// and inverse it read; both then bring the coefficients back to the data's units (raw data
// only) through the same routine.
#pragma once

#include <cstdint>

struct ClassNode;

// Fills ClassifyState::lin_coef and lin_const (c x p and c doubles, by class index); `work`
// holds c x p doubles of scratch.
void txm_linear_functions(double* work);

// The uncentred class mean of variable j in stored units; 0 within the tolerance.
double txm_uncentred_mean(const ClassNode* node, int32_t j);

// The class mean of variable j less the total mean, in stored units: raw data hold the class
// means so; statistics read as DATA= hold them in data units and are centred here.
double txm_centred_mean(const ClassNode* node, int32_t j);

// The p coefficients `b` of one function back to the data's units (raw data only).
void txm_coefficients_to_data_units(double* b);
