// Set-up and end of a classification pass. The main routine runs each pass of a BY group as
//     txm_classify_begin(d, code);  txm_classify_observations(d, code);  txm_classify_end(d, code);
// then the summary tables, with d the pass's input (DATA= for 'R' and 'X', TESTDATA= for 'T').
//
// The set-up makes the pass's two pools (the pass pool, which the summary tables still read
// and the main routine deletes, and the observation pool, deleted at the end), picks the input
// and output data sets, allocates the per-class work arrays and the summary matrices, copies
// the priors and sets the listing mode. The end closes the posterior listing with its notes
// and completes the summary rows; for test data it turns the test-class values met into rows.
//
// Summary matrices are stored row by row with c + 2 doubles a row: the c classes, "Other" and
// the row total (filled by the summary tables).
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Texts of catalogue 0 that label the Total and Priors rows of the classification summaries.
inline constexpr int32_t kTextTotal = 132;
inline constexpr int32_t kTextPriors = 134;

// One distinct formatted test-class value met by the test pass, kept in the host ordered set
// ClassifyPass::test_class_set; the key (class_fmt_width characters) follows the fixed part.
struct TestClassEntry {
    TestClassEntry* next;  // link of the host ordered set, then of the list
    double* counts;        // c + 1 doubles: frequency by chosen column 0..c (c is Other)
    double* post_sums;     // c + 1 doubles: frequency x posterior by chosen column
    double prior;          // prior of the group's class with this value; 0 when none has it
    int32_t row;           // summary row, numbered in key order at the end of the pass
};

// Byte position of the formatted value within a test-class entry: the key of the set.
inline constexpr int32_t kTestEntryKeyOffset = static_cast<int32_t>(sizeof(TestClassEntry));

inline char* test_entry_key(TestClassEntry* entry) { return reinterpret_cast<char*>(entry) + kTestEntryKeyOffset; }

// Set-up and end of a pass over `data_set` with pass code `pass_code`: 0 or a positive value
// that ends the passes of the group.
int32_t txm_classify_begin(HostDataSet* data_set, char pass_code);
int32_t txm_classify_end(HostDataSet* data_set, char pass_code);
