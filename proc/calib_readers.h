// The data pass for DATA= that holds a finished calibration: TYPE=LINEAR, QUAD or MIXED (our
// own OUTSTAT=, TYPE codes -1 to -3) and TYPE=DISCAL (code -4). Such a data set only
// classifies TESTDATA=: the main routine skips the statistics and runs the test-data pass on
// what these readers leave.
//
//     LINEAR, QUAD, MIXED:  if (txm_read_function_rows() != 0) ...the group ends
//     DISCAL:               if (txm_read_discal_rows() != 0 || txm_check_discal() != 0) ...
//
// LINEAR, QUAD and MIXED rows (a row with a missing CLASS value or a missing analysis value is
// skipped): per class a PRIOR row (its first value is the prior), _TYPE_ LINEAR or QUAD with
// _NAME_ "_LINEAR_" (the coefficients b) and "_CONST_" (its first value is the constant c),
// and for quadratic functions one QUAD row per analysis variable named by _NAME_ (the rows of
// the matrix A). A class scores x'Ax + b'x + c, or b'x + c with the pooled functions. A class
// whose prior is not above the tolerance may lack its constant (the writer leaves it missing):
// it is never scored and gets posterior 0. QUAD rows decide MIXED data: with them the class
// functions are used, without them the pooled linear ones.
// Leaves per class `prior`, `linear_const`, `linear_coef` and (not pooled) the matrix A in
// `inv_matrix`; pooled: ClassifyState::lin_coef and lin_const by class index.
//
// DISCAL rows, in this order: a header row whose _TYPE_ is PLEQ, PLPR, NOEQ or NOPR (pooled or
// not, equal or proportional priors; its _LNDET_ counts the classes, for information only);
// then, in any order of blocks, an optional pooled block (a STD row and p RINV rows without a
// CLASS value), before or after the classes, and per class a MEAN row (with _PRIOR_ and the
// class covariance's _LNDET_), a STD row and p RINV rows. RINV rows hold the inverse
// correlation matrix and are placed by their position after the MEAN row (a class) or the STD
// row (pooled), whatever their _NAME_; rows beyond p are ignored. Under PLPR and NOPR the
// _PRIOR_ value is 2 ln(prior).
// Leaves per class `means`, `prior`, `log_prior`; pooled: the inverse covariance matrix in
// ProcState::pooled_inverse_matrix and the linear functions m'S^-1 x - m'S^-1 m / 2
// (+ log prior under PLPR) in lin_coef and lin_const; not pooled: per class the inverse
// covariance in `inv_matrix` and -log|S_c| / 2 (+ log prior under NOPR) in `linear_const`.
//
// Bad input ends the group with a message and a return code of at least 108; memory that
// cannot be had raises it to 116.
#pragma once

#include <cstdint>

int32_t txm_read_function_rows();
int32_t txm_read_discal_rows();
int32_t txm_check_discal();
