// The fourth statement phase: TESTDATA= checked against DATA= and bound for the test-data
// pass, the ID variable of DATA= bound, OUTSTAT= created with its TYPE, label and variables,
// the matrix numbers and buffers of later phases reserved, the canonical variable names made,
// and the decision whether the run has anything to do.
//
// txm_setup_testdata_outstat runs once, after option resolution and before the class-level
// pass; it returns 0 to go on and 1 to end the run (also without a failure: nothing to do,
// or data that cannot be read, when the output data sets are created without rows).
#pragma once

#include <cstdint>

// 0 go on, 1 end the run.
int32_t txm_setup_testdata_outstat();

// The canonical variable names: ncan names of 32 characters in canon_names, the prefix cut
// so that prefix and number fit the name-length limit of the output data sets that carry
// them; canon_scores (ncan doubles) and canon_name_len are set with them.
void txm_canonical_names();
