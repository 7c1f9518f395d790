// Runtime helpers for counted, blank-padded texts, missing-value tests, key comparison and
// sorting, and the host's debugging switches. They hold no state; the case-folding and
// name-character tests use the host's tables from the context record.
//
// Texts are a pointer and a length, blank-padded on the right, with no terminating NUL
// unless a routine says so.
#pragma once

#include <cstdint>

// ---- texts ----
// Length without trailing blanks; 0 for a null text or a length of 0 or below.
int32_t rt_strip_len(const char* text, int32_t length);
// 1 when all n bytes equal `ch` (n <= 0 gives 1), else 0.
int32_t rt_all_equal_char(int32_t ch, const char* text, int32_t n);
// 0-based index of the first `ch` among n bytes; -1 when absent, n <= 0 or a null text.
int32_t rt_find_char(const char* text, int32_t n, int32_t ch);
// 0-based index of the first occurrence of the pattern; -1 when absent or the text is empty.
// A pattern length below 0 means a NUL-terminated pattern; an empty or null pattern gives 0.
int32_t rt_find_text(const char* text, int32_t text_length, const char* pattern, int32_t pattern_length);
// Longest stripped length over n labels of `width` bytes lying `stride` bytes apart; n <= 0
// gives 0, a null base or a zero width gives the width.
int32_t rt_max_label_len(const char* base, int32_t width, int32_t stride, int32_t n);
// Copies min(length, width) bytes and blank-fills the rest of the width; a width below 0
// means a NUL-terminated destination of -width bytes. Overlap is safe. Returns the bytes copied.
int32_t rt_copy_pad(const char* source, int32_t length, char* destination, int32_t width);
// Justifies the text inside its field in place: 'L' left, 'R' right, 'C' centred (either
// case); any other letter only measures. Reports the stripped length and the text's offset
// in the field; either out pointer may be null. Returns the stripped length.
int32_t rt_justify_field(char* text, int32_t field_length, int32_t letter, int32_t* trimmed_length,
                         int32_t* offset);
// `rt_justify_field` without the out values.
int32_t rt_justify(char* text, int32_t field_length, int32_t letter);
// Compares two blank-padded texts without regard to case: 0 when equal, else +-k with k the
// 1-based position of the first difference, negative when a sorts first.
int32_t rt_name_compare(const char* a, int32_t a_length, const char* b, int32_t b_length, int32_t flag);

// ---- values ----
// 1 when any of the n doubles is a missing value (a NaN), else 0.
int32_t rt_has_missing(const double* values, int32_t n);
int32_t rt_has_nan(const double* values, int32_t n);
double rt_fabs(double x);
int32_t rt_imax(int32_t a, int32_t b);
int32_t rt_imin(int32_t a, int32_t b);
// Compares the keys at `key_offset` of two records: 1 a greater, 0 equal, -1 smaller. A key
// length below 0 is one double (missing values first, by rank), 0 a signed 32-bit integer,
// above 0 that many bytes compared unsigned.
int32_t rt_compare_key(const void* a, const void* b, int32_t key_length, int32_t key_offset);
// Sorts record pointers in ascending key order, in place; equal keys keep their order.
void rt_sort_records(void** records, int32_t n, int32_t key_length, int32_t key_offset);
// Whether the grammar set-up hands its grammar to the host's grammar hook: never.
int32_t mod_grammar_hook_on();

// ---- debugging switches ----
// Value of the named switch in the host's debugging-option text; 0 when absent.
int32_t rt_debug_option(const char* name);
