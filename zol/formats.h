// Values of data sets: missing values, reading a number from CSV text, writing it back so that
// it reads the same, and the formats that turn a value into the text of a class level, a BY
// line or a listing cell. Used by the row store, the output writer and the binding sets.
//
// Missing values. A missing value is a NaN whose byte at bits 40 to 47 is the complement of
// its kind character: '.' the ordinary missing value (0xFFFFD10000000000), 'A' to 'Z' the
// special missing values .A to .Z, and '-' for ._ (0xFFFFD20000000000). They order
// ._ < . < .A < ... < .Z, all below every number. Any other NaN counts as '.'.
//
// Formats (written "w.", "w.d", "BESTw." or "$w."):
// - numeric without a format, and "BESTw.": width 12 (or w), the shortest text that reads back
//   as the same double when it fits the width, else the most digits that fit (exponents as
//   "1.5E-7"), else w asterisks; right-justified.
// - "w.d": fixed point with d decimals (a negative zero loses its sign), right-justified; a
//   value that does not fit falls back to the default rule at width w.
// - a missing value formats as its kind character ('.', 'A' to 'Z', '_'), right-justified.
// - character values stand as they are; "$w." takes the first w bytes (blank padded).
//
// Class values (binding kind 4 into a buffer of n bytes): the value is formatted at the
// variable's formatted width W (as above, so numbers are right-justified within W) and put
// at the start of the buffer, blanks after it, when n >= W. When n < W a number is formatted
// again at width n and a character value is cut to n bytes. Class levels are ordered by
// these bytes (see zol/sets.h). Numbers being right-justified, a shorter text has more
// leading blanks and sorts first: non-negative integers order numerically, but 9.5 sorts
// after 10, and -1 after 2 ('-' is 0x2d, above the blank). Character values order by their
// bytes, unsigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zol/context.h"
#include "zol/shortest.h"

namespace zol {

// ---- missing values (missing_value, is_missing and missing_kind are in zol/context.h) ----
int missing_rank(double x);   // 1 for ._, 2 for ., 3..28 for .A..Z
// Orders two numeric values as BY groups and keys do: -1, 0, 1.
int compare_values(double a, double b);

// ---- reading and writing numbers in CSV text ----
// Parses a CSV field as a numeric value: a finite decimal number (optionally signed,
// surrounding blanks allowed; one too small for a double, such as 1e-400, reads as 0), or a
// missing value: empty, ".", ".A" to ".Z", "._" (either case). "inf", "nan", hexadecimal
// ("0x10") and numbers too large for a double ("1e400") are not numeric. Returns false when
// the text is not numeric.
bool parse_numeric_field(std::string_view text, double& value);
// The shortest text that parse_numeric_field reads back as the same value. The ordinary
// missing value is an empty field (which other CSV readers take as missing by default), the
// special ones are ".A" to ".Z" and "._"; an infinity, which no number text gives, is written
// as the ordinary missing value.
std::string numeric_field_text(double x);
// The same text written at `out`, which has room for kNumericFieldRoom bytes; returns the end
// of the text. The longest text, such as "-2.2250738585072014e-308", is 24 bytes. Short
// decimals are written inline (zol/shortest.h), every other value by other_numeric_field_text.
inline constexpr size_t kNumericFieldRoom = 32;
char* other_numeric_field_text(double x, char* out);
[[gnu::always_inline]] inline char* numeric_field_text(double x, char* out) {
    if (char* end = short_decimal_text(x, out)) return end;  // no missing value or infinity is one
    return other_numeric_field_text(x, out);
}

// ---- formats ----
struct Format {
    enum Kind : uint8_t { None, Fixed, Best, Char };
    Kind kind = None;
    int width = 0;     // w; 0 with None
    int decimals = 0;  // d of "w.d"
};
std::optional<Format> parse_format(std::string_view text);  // "", "w.", "w.d", "BESTw.", "$w."
std::string format_text(const Format& format);              // the inverse of parse_format
// Name of the format as the variable descriptor carries it: "", "BEST" or "$".
std::string_view format_name(const Format& format);

inline constexpr int kDefaultNumericWidth = 12;

// Width in bytes of a formatted value of a variable.
int formatted_width(bool numeric, int length, const Format& format);
// A number in exactly `width` characters by the format (None and Best: the default rule).
std::string format_number(double x, const Format& format, int width);
// Formats a class value into `out` of `n` bytes (see the rules above).
void format_class_value(double x, const Format& format, int width, char* out, int n);
void format_class_text(std::string_view value, int width, char* out, int n);

}  // namespace zol
