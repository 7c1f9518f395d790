// The chi-square test of homogeneity of the class covariance matrices under POOL=TEST: it
// decides for a BY group whether the pooled matrix (linear functions) or the class matrices
// (quadratic functions) are used, from the log determinants and the SLPOOL= level, and with
// printing on shows the formulas, the ChiSq table and the decision.
//
// The main routine calls it under METHOD=NORMAL after the log determinants, only when neither
// ProcState::pooled nor not_pooled is set yet.
#pragma once

#include <cstdint>

// Sets ProcState::pooled or not_pooled; the result (0) is not tested.
int32_t txm_cov_homogeneity_test();
