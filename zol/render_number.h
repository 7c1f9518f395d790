// Number formatting of the listing: how a table column or a printed field shows its values.
//
// Missing values are NaNs; their kind is zol::missing_kind (context.h). The listing shows them:
//   '.' (and any NaN of no other kind)        "."      at the decimal point of the column
//   '_' (0xFFFFD20000000000, the "no test" value of the tables, also ._ of the data)  blank
//   'I' (0xFFFFB60000000000, no finite value)  "Infty"
//   'A' to 'Z' other than 'I'                  ".A" to ".Z"
//
// A column is formatted as a whole (format_column): every cell is split at its decimal point
// (an integer has its point after its last digit) and the cells are padded so that all points
// fall in one position; so decimals always line up, whatever format the column uses. Two kinds
// of cell stand at the right end of the column instead: "Infty", and the whole numbers of a
// kCount column (counts over fractions such as prior probabilities).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zol/context.h"

namespace zol {

// What the listing shows for a missing value ("" for the no-test value).
std::string missing_text(double value);

// Digits before the decimal point of a magnitude (at least 1).
int integer_digits(double magnitude);
// Decimals that let `magnitude` (with a sign and a point) fit in `width` characters; >= 0.
int fit_decimals(double magnitude, int width);

std::string format_fixed(double value, int decimals);     // "%.*f", never "-0.00"
std::string format_exponent(double value, int decimals);  // "1.25E+03"
// The shortest text that reads back as `value` and fits `width`, else the closest that fits.
std::string format_best(double value, int width);

struct NumberFormat {
    enum class Kind {
        kAuto,     // one number of decimals for the column, chosen from its largest value
        kFixed,    // `decimals` decimals
        kInteger,  // no decimals
        kCount,    // whole numbers without decimals, others with `decimals` decimals
        kPValue,   // `decimals` decimals; below 10^-decimals shown as "<.0001"
        kBest,     // each value in its shortest form within `width`
    };
    Kind kind = Kind::kAuto;
    int width = 12;    // widest a value may be before the column turns to E notation
    int decimals = 4;  // kAuto: at most this many; kFixed, kCount, kPValue: exactly
};

// The decimals a kAuto column of `values` shows; -1 when it turns to E notation.
int auto_decimals(std::span<const double> values, const NumberFormat& format);

// Formats the values of one column; all results have the same width and one point position.
std::vector<std::string> format_column(std::span<const double> values, NumberFormat format);

// A field of exactly `width` characters, right-justified, for the listing print services.
// `decimals`: 0 to 32 fixed decimals; 99 the best form; 98 the best form without E notation;
// -99 E notation with as many digits as fit; -1 to -32 E notation with that many decimals.
// Returns false (and a field of '*') when the value cannot be shown in the width.
bool format_field(double value, int width, int decimals, std::string& field);

}  // namespace zol
