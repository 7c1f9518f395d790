// The matrix listing printer: one labelled block of numbers on the host's listing, with row
// labels on the left, column labels on top, numbers in fixed-width fields split into bands of
// columns when the block is wider than the line, a centred title, page breaks that keep row
// groups together and an optional rule line under the column labels.
//
// The caller fills a ZpmBlock (zero means "default" unless said otherwise) and calls
// zpmprint; it may supply its own element, cell, label and title routines, which read the
// printer's working state through `state`. The matrix package's debug print zmapmat is the
// one caller. Titles are NUL-terminated texts split into at most ten lines, kept for the
// invocation in the host's per-invocation record.
#pragma once

#include <cstdint>

struct ZpmBlock;
struct ZpmState;

using ZpmValueFn = double (*)(ZpmBlock* block, int32_t i, int32_t j);
using ZpmCellFn = void (*)(ZpmBlock* block, int32_t row, int32_t col, int32_t width);
using ZpmLabelFn = void (*)(ZpmBlock* block, int32_t index, int32_t width);
using ZpmTitleFn = int32_t (*)(const char* title);

struct ZpmBlock {
    int32_t rows, cols;          // size; nothing is printed unless both are above 0
    const double* data;          // the elements, for the default element routine
    int32_t shape;               // 0/'r' row-major, 'c' column-major, 'd', 'l'/'t', 's', 'u' packed
    int32_t ld;                  // leading dimension of 'r'/'c' data; 0: rows for 'c', else cols
    ZpmValueFn value_fn;         // element (i, j); default zpmval
    ZpmCellFn cell_fn;           // prints a cell itself instead of the number; default none
    int32_t width;               // number field width, magnitude at most 32; 0 = automatic
    int32_t gap;                 // blanks between columns; 0 = 2, negative = 0
    int32_t spread;              // most extra blanks per column from spare width; 0 = 4, negative = 0
    int32_t group;               // rows per group (blank line between, not split by a page); 0 = none
    const int32_t* decimals;     // per column ('c' format) or one value; null = computed
    const char* row_labels;      // fixed-width row labels, or null
    int32_t row_label_width;     // 0 = 8
    int32_t row_label_stride;    // bytes from one label to the next; 0 = the width
    ZpmLabelFn row_label_fn;     // default zpmrlab
    const char* col_labels;      // fixed-width column labels, or null
    int32_t col_label_width;     // 0 = 8
    int32_t col_label_stride;    // 0 = the width
    ZpmLabelFn col_label_fn;     // default zpmclab
    const char* corner;          // NUL-terminated text above the row labels, or null
    ZpmTitleFn title_fn;         // default zpmtcb (and then title_lines comes from zpmtsplit)
    int32_t title_lines;         // lines the title takes, plus 1
    const char* title;           // NUL-terminated title, or null
    const char* notes;           // fixed-width texts printed after each row, or null
    int32_t note_width;          // 0 = 40
    int32_t note_stride;         // 0 = the width
    char format;                 // 'p' p-values, 'c' decimals per column, 'b'/'q'/'e' codes, else one value
    uint8_t same_indent;         // every band uses the first band's left margin
    uint8_t head_class;          // column-label lines are heading lines ('h') instead of data ('d')
    uint8_t small_alt;           // small values get decimals -k (k = width - 7 in 1..8)
    uint8_t rule;                // a rule line under the column labels
    int32_t context;             // free for the caller's routines
    int32_t first_indent;        // out: left margin of the first band
    int32_t first_width;         // out: total width of the first band
    ZpmState* state;             // the printer's working state while printing
};

// The printer's working state, which the default routines (and callers' routines) read.
struct ZpmState {
    int32_t row, col;            // the cell being printed
    int32_t c0, c1;              // the band's first and end column
    int32_t lw;                  // row-label column width
    int32_t fw;                  // number field width
    int32_t colw;                // column width (field, gap and spread)
    int32_t gap;                 // blanks between columns
    int32_t clw;                 // column-label width
    int32_t note_width;          // width of the notes; 0 = none
    int32_t row_label_width, row_label_stride;
    int32_t col_label_width, col_label_stride;
    int32_t note_stride;
    int32_t ld;                  // leading dimension of the data
    char shape;                  // resolved shape letter
    char rule_char;              // the rule line's character
    ZpmValueFn value_fn;
    ZpmLabelFn row_label_fn, col_label_fn;
    ZpmTitleFn title_fn;
};

// Split title lines of the invocation (in the host's per-invocation record).
struct ZpmTitleLines {
    int32_t count;       // lines stored, at most 10
    int16_t start[10];   // offsets into the title text
    int16_t length[10];  // line lengths
};
static_assert(sizeof(ZpmTitleLines) == 44);

int32_t zpmprint(ZpmBlock* block);
void zpmend(ZpmBlock* block);
double zpmval(ZpmBlock* block, int32_t i, int32_t j);
void zpmrlab(ZpmBlock* block, int32_t row, int32_t width);
void zpmclab(ZpmBlock* block, int32_t col, int32_t width);
double zpmscale(int32_t width, int32_t decimals);
int32_t zpmindent(int32_t width);
int32_t zpmtsplit(int32_t mode, const char* text);
int32_t zpmtprint(const char* text);
int32_t zpmtcb(const char* text);
int32_t zpmtitle(const char* text);
int32_t zpmpval(double value, int32_t width, int32_t decimals, char* buffer);
