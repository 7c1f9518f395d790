// The summary tables of a classification pass. txm_error_count_tables (declared with the other
// phases in proc/phases.h) runs after txm_classify_end unless NOPRINT is given; it prints the
// pass's heading and method notes, for test data the test NObs table, then the "Classified"
// table (frequencies and percentages by actual row and chosen class, with a total row and a
// priors row) and, when the actual classes are known, the "ErrorCounts" table (the error rate
// of each actual class and their prior-weighted total).
//
// It reads the summary matrices of the pass (classify/passes.h): rows of c + 2 doubles, the c
// classes, "Other" and the row total, which it computes here. The "Other" column is shown only
// when some observation went there; otherwise the row total is kept in the Other slot.
#pragma once

#include <cstdint>

// What the two cell routines of the Classified table read besides the summary matrices.
struct SummaryCellContext {
    const double* column_totals;  // G doubles: column totals, the grand total last (by actual row only)
    int32_t total_offset;         // column of the row total counted from the end of a row: -2 or -1
    int32_t columns;              // G, the columns shown: the classes, Other when shown, Total
};

// Cell routines handed to the host's matrix object; row and column are 0-based display
// indexes, the context a SummaryCellContext.
double txm_count_cell(void* context, int32_t row, int32_t column);
double txm_percent_cell(void* context, int32_t row, int32_t column);

// The index of the first of `nclasses` class values (fields of `width` characters) equal byte
// for byte to field `row` of `row_values`, or -1.
int32_t txm_class_match_index(const char* row_values, const char* class_values, int32_t row, int32_t nclasses,
                              int32_t width);
