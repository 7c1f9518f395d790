// The summary tables of a classification pass. txm_error_count_tables runs after
// txm_classify_end unless NOPRINT is given; it prints the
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

#include "host/zol_abi.h"

// The summary tables of the pass over `data_set`: 0, or a positive value that ends the passes.
int32_t txm_error_count_tables(HostDataSet* data_set, char pass_code);

// What the two cell routines of the Classified table read besides the summary matrices.
struct SummaryCellContext {
    const double* column_totals;  // G doubles: column totals, the grand total last (by actual row only)
    int32_t total_offset;         // column of the row total counted from the end of a row: -2 or -1
    int32_t columns;              // G, the columns shown: the classes, Other when shown, Total
};

// What a display row of a summary by actual row shows, top to bottom: the row of missing or
// unknown actual classes (stored last, at index r) when one was met, the r summary rows, the
// total row, the priors row. The row's stored index goes to *stored (r for the unknown row).
enum class SummaryRowKind { kStored, kTotal, kPriors };
SummaryRowKind txm_summary_display_row(int32_t row, int32_t* stored);

// Stored rows of the count matrix: the summary rows and, when one was met, the unknown row;
// one row without a summary by actual class.
int32_t txm_summary_stored_rows();

// A matrix table of a pass's summary (Classified, AvePosteriors): rows by actual class as
// txm_summary_display_row lays them out, a column per class (and Other and Total where shown),
// two values in every cell given by the two cell routines. The host asks for the cells while
// it outputs the table.
using SummaryCell = double (*)(void* context, int32_t row, int32_t column);
struct SummaryMatrixTable {
    const char* template_path;  // "Quan.Taxomap.<name>"
    const char* names[3];       // the table's name for passes 'R', 'X' and 'T'
    int32_t label_text;         // text of the table's label
    int32_t heading_text;       // text of its heading, with the CLASS variable name
    int32_t columns;            // columns shown
    SummaryCell first_cell;     // the first value of a cell
    void* first_context;
    SummaryCell second_cell;    // the second value
    void* second_context;
    int32_t second_decimals;    // decimals of the second value
};
void txm_summary_matrix_table(const SummaryMatrixTable& layout, char pass_code);

// The columns and template of a table of rates (ErrorCounts, PosteriorErrors), created as the
// current table: a text-handle column for the row's label, one column per entry, "Total" at
// values[n], then the template with the title text (the CLASS variable name its insert).
struct RateColumns {
    const char* label_name;       // name of the label column
    TextHandle* label;            // its cell
    int32_t n;                    // entries
    const TextHandle* names;      // n column names
    const TextHandle* labels;     // n column labels
    double* values;               // n + 1 cells, the total last
    const char* column_template;  // the template column of the entries
};
void txm_rate_table_columns(const RateColumns& columns, const char* template_path, int32_t title_text);

// Display rows of the Classified and AvePosteriors tables and their labels (the first of the
// display rows' handles in ClassifyState::row_value_texts).
int32_t txm_summary_display_rows();
TextHandle* txm_summary_row_labels();

// Cell routines handed to the host's matrix object; row and column are 0-based display
// indexes, the context a SummaryCellContext.
double txm_count_cell(void* context, int32_t row, int32_t column);
double txm_percent_cell(void* context, int32_t row, int32_t column);

// The index of the first of `nclasses` class values (fields of `width` characters) equal byte
// for byte to field `row` of `row_values`, or -1.
int32_t txm_class_match_index(const char* row_values, const char* class_values, int32_t row, int32_t nclasses,
                              int32_t width);
