// Log determinants of the covariance matrices that the criterion needs: the class matrices
// (POOL=NO or TEST) and the pooled matrix (POOL=YES or TEST), inverted through the tolerance-
// guarded inverse of the covariance helpers, with their ranks. Under METHOD=NORMAL with
// printing on and without SHORT the LogDet table is printed; with OUTSTAT= the LNDETERM rows
// are written.
//
// The matrices are inverted in the stored units of the data pass; the log determinants are
// reported in the data's own units. The main routine calls txm_log_determinants once per BY
// group after the descriptive tables.
#pragma once

#include <cstdint>

struct ClassNode;

// 0, or 1 to end the BY group.
int32_t txm_log_determinants();
// The inverse and log determinant of the class matrix of `node`, or of the pooled matrix
// when `node` is null: 0, or 1 to end the BY group.
int32_t txm_log_determinant(ClassNode* node);
