// Prior probabilities of the classes of a BY group: equal, proportional to the class
// frequencies, or given by the PRIORS statement as level values with probabilities. The first
// statistics step of every group with raw data or SSCP-type statistics: it sets each class's
// prior and log prior, prints the Counts and Levels tables, and writes the OUTSTAT= rows N,
// SUMWGT, MEAN and PRIOR.
#pragma once

#include <cstdint>

// 0, or 1 to end the BY group (return code 108: unusable priors, or a PRIORS value that
// matches more than one class or names a class twice).
int32_t txm_prior_probabilities();
// The priors of the PRIORS list: 0, or 1 with return code 108 when a value matches more than one
// class or a class a second time.
int32_t txm_priors_list();
