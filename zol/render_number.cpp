// Number formatting of the listing (see render_number.h for the rules).
#include "zol/render_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zol {

namespace {

// Upper bound on the precision passed to printf; format_field takes 0 to 32 fixed decimals and -1
// to -32 for E notation.
constexpr int kMaxDecimals = 32;

// Prints into a 512-byte stack buffer first; snprintf returns the full length it needed, so a
// longer text is printed again into a string of n+1 bytes (room for the terminator), which is then
// cut back to n.
std::string printf_double(const char* format, int precision, double value) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, precision, value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, precision, value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Drops the sign of a text that shows zero ("-0.000" -> "0.000").
void drop_negative_zero(std::string& text) {
    // Only digits before the exponent count, so "-0.00E+00" loses its sign while "-0.01" keeps it.
    if (text.empty() || text[0] != '-') return;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == 'E' || c == 'e') break;
        if (c >= '1' && c <= '9') return;
    }
    text.erase(0, 1);
}

// Magnitudes of 1e15 or more never count as whole here, so kCount gives them decimals and
// auto_decimals skips its all-whole branch for them.
bool is_whole(double v) { return std::fabs(v) < 1e15 && v == std::floor(v); }

// A cell split at its decimal point: `left` ends just before the point, `right` starts at it.
struct Split {
    std::string left;
    std::string right;
};

// No point but an exponent splits at the 'E' ("1E+05" -> "1" | "E+05"); no point at all leaves the
// whole text on the left, as an integer's point follows its last digit.
Split split_at_point(const std::string& text) {
    size_t point = text.find('.');
    if (point == std::string::npos) point = text.find_first_of("Ee");
    if (point == std::string::npos) return {text, {}};
    return {text.substr(0, point), text.substr(point)};
}

Split split_missing(double value) {
    return {{}, missing_text(value)};  // "." or ".A" sits at the point; the no-test value is blank
}

// The E form's overhead beyond its decimals is 7 characters ("-d.E+xx"), so width 12 gives 5
// decimals: "-1.23457E+08" is exactly 12.
std::string exponent_or_fixed_fit(double value, int width, int decimals) {
    std::string text = format_fixed(value, decimals);
    if (static_cast<int>(text.size()) <= width) return text;
    return format_exponent(value, std::max(1, width - 7));
}

// The caller keeps decimals at least 1. With 4 decimals, 0.00003 is below 1e-4 and shows as "<." +
// "000" + "1" = "<.0001".
std::string pvalue_text(double value, int decimals) {
    if (value < 0) return ".";  // a failed probability has no value to show
    if (value < std::pow(10.0, -decimals)) return "<." + std::string(static_cast<size_t>(decimals - 1), '0') + "1";
    return format_fixed(value, decimals);
}

// The texts of the numbers of a kAuto column.
std::vector<std::string> auto_texts(std::span<const double> values, const NumberFormat& format) {
    // The same width-7 rule as exponent_or_fixed_fit, capped by the column's decimals.
    const int mantissa = std::max(1, std::min(format.decimals, format.width - 7));
    // One call for the whole column, so every cell shares the same decimals, or every cell turns
    // to E notation.
    const int decimals = auto_decimals(values, format);
    std::vector<std::string> texts;
    for (double v : values) {
        if (missing_kind(v) != 0) {
            texts.emplace_back();
        } else {
            texts.push_back(decimals < 0 ? format_exponent(v, mantissa) : format_fixed(v, decimals));
        }
    }
    return texts;
}

std::string stars(int width) { return std::string(static_cast<size_t>(std::max(width, 0)), '*'); }

// Decimals of an E-notation field of `width` characters ("d.dddE+xx", and a sign).
int exponent_decimals(double value, int width) { return std::max(0, width - (value < 0 ? 7 : 6)); }

}  // namespace

// Missing values are skipped. If all are missing, largest stays 0 and all_whole stays true, so the
// result is 0. For width 12, decimals 4 and {3.5, 120.25}, largest 120.25 has 3 integer digits,
// and fit_decimals gives 12-3-2 = 7, so min(4, 7) = 4.
int auto_decimals(std::span<const double> values, const NumberFormat& format) {
    double largest = 0;
    bool all_whole = true;
    for (double v : values) {
        if (missing_kind(v) != 0) continue;
        largest = std::max(largest, std::fabs(v));
        all_whole = all_whole && is_whole(v);
    }
    if (std::isinf(largest)) return -1;
    if (all_whole) return integer_digits(largest) > format.width ? -1 : 0;
    if (integer_digits(largest) > format.width - 2) return -1;
    if (largest < std::pow(10.0, -format.decimals)) return -1;  // every value would show as zero
    return std::min(format.decimals, fit_decimals(largest, format.width));
}

std::string missing_text(double value) {
    switch (char kind = missing_kind(value)) {
        case 0: return {};
        case '_': return {};
        case 'I': return "Infty";
        case '.': return ".";
        default: return std::string(".") + kind;
    }
}

// A NaN fails every comparison and counts as 1 digit. The loop stops at 400 digits, and infinity
// returns 400, so either of them is wider than any field.
int integer_digits(double magnitude) {
    magnitude = std::fabs(magnitude);
    if (std::isinf(magnitude)) return 400;
    int digits = 1;
    for (double limit = 10; magnitude >= limit && digits < 400; limit *= 10) ++digits;
    return digits;
}

// Two characters are kept for a sign and the point: 123.4 in width 12 gets 12-3-2 = 7.
int fit_decimals(double magnitude, int width) {
    if (std::isnan(magnitude)) return 0;
    return std::max(0, width - integer_digits(magnitude) - 2);
}

std::string format_fixed(double value, int decimals) {
    std::string text = printf_double("%.*f", std::clamp(decimals, 0, kMaxDecimals), value);
    drop_negative_zero(text);
    return text;
}

std::string format_exponent(double value, int decimals) {
    std::string text = printf_double("%.*E", std::clamp(decimals, 0, kMaxDecimals), value);
    drop_negative_zero(text);
    return text;
}

// The first loop raises the precision until the text reads back exactly, and stops once a text is
// too wide. The second loop takes the most precise text that fits. The last fallback may still be
// too wide, and format_field then shows stars.
std::string format_best(double value, int width) {
    auto shape = [](std::string text) {
        for (char& c : text)
            if (c == 'e') c = 'E';
        drop_negative_zero(text);
        return text;
    };
    for (int precision = 1; precision <= 17; ++precision) {
        std::string text = shape(printf_double("%.*g", precision, value));
        if (static_cast<int>(text.size()) > width) break;
        if (std::strtod(text.c_str(), nullptr) == value) return text;
    }
    for (int precision = 17; precision >= 1; --precision) {
        std::string text = shape(printf_double("%.*g", precision, value));
        if (static_cast<int>(text.size()) <= width) return text;
    }
    return shape(printf_double("%.*g", 1, value));
}

// Missing values get empty texts in both branches; the alignment loop below replaces them.
std::vector<std::string> format_column(std::span<const double> values, NumberFormat format) {
    using Kind = NumberFormat::Kind;
    std::vector<std::string> texts;
    if (format.kind == Kind::kAuto) {
        texts = auto_texts(values, format);
    } else {
        for (double v : values) {
            if (missing_kind(v) != 0) {
                texts.emplace_back();
                continue;
            }
            switch (format.kind) {
                case Kind::kFixed: texts.push_back(exponent_or_fixed_fit(v, format.width, format.decimals)); break;
                case Kind::kInteger: texts.push_back(exponent_or_fixed_fit(v, format.width, 0)); break;
                case Kind::kCount:
                    texts.push_back(exponent_or_fixed_fit(v, format.width, is_whole(v) ? 0 : format.decimals));
                    break;
                case Kind::kPValue: texts.push_back(pvalue_text(v, std::max(1, format.decimals))); break;
                default: texts.push_back(format_best(v, format.width)); break;
            }
        }
    }
    // Cells split at their points line up on them; whole numbers of a kCount column and the
    // "Infty" of a number without a finite value stand at the right end instead.
    std::vector<Split> parts(values.size());
    // Example, kCount with 2 decimals over {2, 0.25}: "2" is whole and goes to the right end, and
    // "0.25" splits as "0" | ".25". So left_width is 1, right_width is 3, and the width is max(4,
    // 1) = 4, giving "   2" and "0.25".
    std::vector<bool> at_right(values.size(), false);
    size_t left_width = 0, right_width = 0, right_only = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        char kind = missing_kind(values[i]);
        at_right[i] = kind == 'I' || (kind == 0 && format.kind == Kind::kCount && is_whole(values[i]));
        if (at_right[i]) {
            // The formatting above left a missing cell empty, so the "Infty" text is put in here.
            if (kind == 'I') texts[i] = "Infty";
            right_only = std::max(right_only, texts[i].size());
            continue;
        }
        parts[i] = kind != 0 ? split_missing(values[i]) : split_at_point(texts[i]);
        left_width = std::max(left_width, parts[i].left.size());
        right_width = std::max(right_width, parts[i].right.size());
    }
    size_t width = std::max(left_width + right_width, right_only);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Trailing blanks pad a shorter right part, such as a lone "." for a missing value, so its
        // point stays in the column's point position.
        std::string cell = at_right[i] ? texts[i]
                                       : std::string(left_width - parts[i].left.size(), ' ') + parts[i].left +
                                             parts[i].right + std::string(right_width - parts[i].right.size(), ' ');
        texts[i] = std::string(width - cell.size(), ' ') + cell;
    }
    return texts;
}

bool format_field(double value, int width, int decimals, std::string& field) {
    std::string text;
    if (missing_kind(value) != 0) {
        text = missing_text(value);
    } else if (decimals >= 0 && decimals <= kMaxDecimals) {
        // Drops one decimal at a time until the text fits: 123.456 in width 6 with 3 decimals
        // gives "123.456" (7), then "123.46" (6). If even 0 decimals is too wide, the value falls
        // back to E notation.
        for (int d = decimals; d >= 0 && (text.empty() || static_cast<int>(text.size()) > width); --d)
            text = format_fixed(value, d);
        if (static_cast<int>(text.size()) > width) text = format_exponent(value, exponent_decimals(value, width));
    } else if (decimals == 98) {
        text = format_fixed(value, 0);
        // A value of zero or more needs no sign, so the width passed is one wider, offsetting the
        // sign room fit_decimals keeps. For 2.5 in width 8: fit_decimals(2.5, 9) = 6, "2.500000"
        // fits, and it is trimmed to "2.5". If no decimal count fits, the whole-number text stays.
        for (int d = fit_decimals(value, width + (value < 0 ? 0 : 1)); d > 0; --d) {
            std::string candidate = format_fixed(value, d);
            if (static_cast<int>(candidate.size()) > width) continue;
            while (candidate.back() == '0') candidate.pop_back();
            if (candidate.back() == '.') candidate.pop_back();
            text = candidate;
            break;
        }
    } else if (decimals < 0 && decimals >= -kMaxDecimals) {
        // Like the fixed case, with E-notation decimals lowered from -decimals until the text
        // fits.
        for (int d = -decimals; d >= 0 && (text.empty() || static_cast<int>(text.size()) > width); --d)
            text = format_exponent(value, d);
    } else if (decimals == -99) {
        text = format_exponent(value, exponent_decimals(value, width));
    } else {
        text = format_best(value, width);
    }
    // A text still too wide becomes a field of width '*' characters, and the call reports failure.
    if (static_cast<int>(text.size()) > width) {
        field = stars(width);
        return false;
    }
    field = std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
    return true;
}

}  // namespace zol
