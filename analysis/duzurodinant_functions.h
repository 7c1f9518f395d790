// The normal-theory criterion of METHOD=NORMAL: the log normalising constants of the normal
// densities, and either the linear duzurodinant functions (pooled covariance: the LINEAR rows
// of OUTSTAT= and the LinearDuzFunc table with its notes) or the quadratic functions (class
// covariances: only the QUAD rows of OUTSTAT=; the classifier works from the class inverses
// and log determinants).
//
// Every function is computed in the stored units of the data pass (uncentred: the total means
// are added back to the class means) and its coefficients are brought back to the data's
// units at the end (raw data only). The main routine calls txm_duzurodinant_functions as the
// criterion step of every BY group.
#pragma once

#include <cstdint>

// 0, or 1 to end the BY group (return code 116 when memory runs out).
int32_t txm_duzurodinant_functions();
// The OUTSTAT= rows of the linear and of the quadratic functions: 0, or 1 out of memory.
int32_t txm_linear_rows();
int32_t txm_quadratic_rows();
