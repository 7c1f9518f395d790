// The raw-data pass of one BY group: the data pass for raw DATA= (TYPE code 0).
//
// It replays the group's record of the raw-data utility file (the deferred messages and the
// total summary of the class-level pass), reads the group's observations again, centres each
// analysis value at its total mean and divides it by its total standard deviation (unless
// the variable is nearly constant: then it is only centred), and accumulates one ClassNode
// per class: frequency and weight sums, weighted sums and the class SSCP matrix. From them it
// derives the corrected class matrices (kind 3) and the group's pooled-within, between and
// total matrices (ProcState::psscp_matrix, bsscp_matrix, tsscp_matrix). Everything is left in
// these standardized units, ProcState::standardized = 1; consumers convert back with
// total_std, std_scaled and total_means.
//
// Memory: with the classes in runs (the sorted flag of the record) only the current class
// matrix is bolted in memory; otherwise as many as fit are bolted and the group is read again
// for the others, as often as needed.
//
// The checks and rules on a group's matrices that the TYPE= readers (proc/stat_readers.h,
// proc/calib_readers.h) share with this pass live here too: missing elements, the
// relative-zero rules, the negative pooled variances and the POOL= rule on a class of one
// observation.
#pragma once

#include <cstdint>

struct ClassNode;

// Message 182 of catalogue 190: the group has fewer than two classes. The raw-data pass and
// the TYPE= readers end the group with it.
inline constexpr int32_t kMsgTooFewClasses = 182;

// 0 to go on; 1 when the group ends (the return code has been raised).
int32_t txm_raw_sscp_pass();

// The POOL= rule on a class without degrees of freedom (n_c - 1 below 1). Under POOL=NO: message
// 180, return code 108, and false (the group ends); under YES note 224; under TEST note 181,
// and the pooled criterion is used. True but under POOL=NO.
bool txm_class_without_df(ClassNode* node);

// 0, or 1 after message 196 (return code 108) when a diagonal element of the pooled matrix is
// negative. The data pass runs it after the raw-data pass, and the readers of pooled
// statistics after reading them, whichever tables are requested: a pooled matrix that is not
// positive semi-definite must never reach the inverse.
int32_t txm_check_pooled_variances();

// 1 when some element of the symmetric matrix is missing, else 0.
int32_t txm_matrix_has_missing(int32_t matrix);

// The relative-zero rules on a packed symmetric p x p matrix: zeroes row and column i, and
// sets every off-diagonal A_ij with A_ij^2 <= A_ii A_jj eps to 0.
void txm_zero_row_col(double* packed, int32_t p, int32_t i);
void txm_zero_small_offdiagonal(double* packed, int32_t p);
