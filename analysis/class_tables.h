// The small data tables that describe the calibration data of a BY group and the test data:
// Counts (sample size, variables, classes and the degrees of freedom), NObs (observations and
// frequency and weight sums, read and used), Levels (one row per class level) and Messages (a
// one-row table of a message text, which the procedure does not call).
//
// The prior-probability step calls txm_counts_table (which ends with the NObs table of raw
// DATA=) and then txm_levels_table in every printed BY group; the test-data summary calls
// txm_test_nobs_table. Each routine builds and outputs its table in one call.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// The NObs record: the cell of column N (overwritten row by row), observations read and used,
// frequency sums read and used, weight sums read and used.
struct NObsRecord {
    double n;            // the cell of column N
    double nobs_read;    // observations read
    double nobs_used;    // observations used
    double freq_read;    // sum of the frequencies read
    double freq_used;    // sum of the frequencies used
    double weight_read;  // sum of the weights read
    double weight_used;  // sum of the weights used
};

void txm_counts_table();
// The NObs table under the title text `title_msg`; `source_msg` is the DataSource text (shown
// when TESTDATA= is given); test_flag 1: the test data (no weight columns or rows, frequency
// rows with TESTFREQ).
void txm_nobs_table(NObsRecord* record, int32_t title_msg, int32_t source_msg, int32_t test_flag);
void txm_test_nobs_table(NObsRecord* record, int32_t title_msg, int32_t source_msg, int32_t test_flag);
void txm_levels_table();
void txm_messages_table(TextHandle text);
