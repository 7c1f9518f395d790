// Missing values, numeric CSV fields and formats; the rules are in zol/formats.h.
#include "zol/formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zol/shortest.h"

namespace zol {

namespace {

// "1.5e+07" -> "1.5E7", "1e-07" -> "1E-7": the shortest exponent form that still parses.
std::string tidy_exponent(std::string s) {
    // Only text with an exponent changes: "1.5e+07" finds 'e' at 3, keeps "1.5E", skips the '+',
    // then the zero, and ends "1.5E7". Fixed text such as "0.25" comes back as it is.
    const size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string out = s.substr(0, e) + "E";
    size_t i = e + 1;
    if (s[i] == '-') out += '-';
    if (s[i] == '-' || s[i] == '+') ++i;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return out + s.substr(i);
}

// Gives exactly `width` characters: text that is too long becomes `width` asterisks, and a width
// of zero or less gives an empty string.
std::string right_justify(std::string_view text, int width) {
    if (width <= 0) return "";
    if (static_cast<int>(text.size()) > width) return std::string(static_cast<size_t>(width), '*');
    std::string out(static_cast<size_t>(width), ' ');
    text.copy(out.data() + (width - static_cast<int>(text.size())), text.size());
    return out;
}

// A negative precision uses to_chars without a format, which gives the shortest text that reads
// back as the same double. Any other precision gives that many significant digits in `form`.
std::string chars(double x, std::chars_format form, int precision) {
    char buf[64];
    const auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, x)
                                 : std::to_chars(buf, buf + sizeof buf, x, form, precision);
    return tidy_exponent(std::string(buf, r.ptr));
}

// The default rule: shortest round trip when it fits, else the most digits that fit.
std::string best_fit(double x, int width) {
    // Zero, negative zero included (-0 == 0), always shows as "0", so "-0" never appears.
    if (x == 0) return right_justify("0", width);
    std::string s = chars(x, std::chars_format::general, -1);
    // Drops one significant digit at a time until the text fits. For 1/3 at width 12, the shortest
    // text "0.3333333333333333" has 18 characters; precision 10 gives "0.3333333333", which has
    // 12.
    for (int precision = 17; static_cast<int>(s.size()) > width && precision >= 1; --precision) {
        s = chars(x, std::chars_format::general, precision);
    }
    // Even one digit may not fit: 1e-7 at width 3 gives "1E-7", four characters, so the result is
    // "***".
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<size_t>(width), '*');
    return right_justify(s, width);
}

// Rounds to nearest on the double's exact binary value, ties to even (printf's rounding).
std::string fixed_point(double x, int width, int decimals) {
    // Holds the longest "%f" text: a maximal double has 309 integer digits, plus a sign, a point
    // and up to the 31 decimals parse_format allows.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    std::string s = buf;
    // A value that rounds to zero loses its sign: -0.001 with 2 decimals prints "-0.00", which
    // holds nothing but '-', '0' and '.', so it becomes "0.00".
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    // Falls back to the default rule at the same width: 123456.5 in "5.1" gives "123456.5", which
    // is too long, and best_fit goes down to precision 2, "1.2E5".
    if (static_cast<int>(s.size()) > width) return best_fit(x, width);
    return right_justify(s, width);
}

// Digits only, with no sign and at most 5 of them, so the value always fits an int.
bool parse_width(std::string_view text, int& value) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Only `a` is upper-cased, so `b` must already be upper case, as "BEST" is.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

int missing_rank(double x) {
    const char kind = missing_kind(x);
    if (kind == '_') return 1;
    if (kind == '.') return 2;
    // 'A' (65) gives 3 and 'Z' (90) gives 28, following '_' = 1 and '.' = 2.
    return kind - 62;
}

int compare_values(double a, double b) {
    const bool ma = is_missing(a), mb = is_missing(b);
    // A missing value sorts below every number. Two missing values compare by rank, so ._ < . <
    // .A.
    if (ma || mb) {
        if (!ma) return 1;
        if (!mb) return -1;
        const int ra = missing_rank(a), rb = missing_rank(b);
        return (ra > rb) - (ra < rb);
    }
    return (a > b) - (a < b);
}

// Blanks and tabs around the field are ignored before any test.
bool parse_numeric_field(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text == ".") {
        value = missing_value('.');
        return true;
    }
    // ".a" reads as .A. A second character that is not a letter or '_', as in ".5", falls through
    // to number parsing.
    if (text.size() == 2 && text[0] == '.') {
        const char c = text[1] >= 'a' && text[1] <= 'z' ? static_cast<char>(text[1] - 32) : text[1];
        if ((c >= 'A' && c <= 'Z') || c == '_') {
            value = missing_value(c);
            return true;
        }
    }
    // from_chars takes no leading '+', so one is dropped. "+-1" keeps its '+' and then fails, and
    // a lone "+" fails as well.
    if (text[0] == '+' && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    // Any text left over makes the field non-numeric. "0x10" stops at the 'x'.
    if (r.ptr != end) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value as it was: strtod tells an underflow (a valid number,
        // read as a zero of its sign) from an overflow (not a number). zol never sets a
        // locale, so strtod reads the C locale's decimal point as from_chars does.
        const double rounded = std::strtod(std::string(text).c_str(), nullptr);
        // "1e400" overflows to infinity and is rejected. "-1e-400" underflows and reads as -0.0.
        if (std::isinf(rounded)) return false;
        value = std::copysign(0.0, rounded);
        return true;
    }
    return r.ec == std::errc() && std::isfinite(value);  // "inf", "infinity" and "nan" are not numbers
}

// Called when short_decimal_text declined, and writes at most kNumericFieldRoom bytes.
char* other_numeric_field_text(double x, char* out) {
    static_assert(kNumericFieldRoom >= kShortestRoom);
    if (std::isfinite(x)) [[likely]] return shortest_text(x, out);
    if (is_missing(x)) {
        const char kind = missing_kind(x);
        if (kind == '.') return out;  // the ordinary missing value: an empty field
        *out++ = '.';
        *out++ = kind;
        return out;
    }
    return out;  // an infinity: no number text reads as one, it is written as missing
}

std::string numeric_field_text(double x) {
    char buf[kNumericFieldRoom];
    return std::string(buf, numeric_field_text(x, buf));
}

// The empty text is the None format. "8.2" gives Fixed with width 8 and 2 decimals, "$20." gives
// Char with width 20, and "BEST12." gives Best with width 12. "BEST." has a head of only 4
// characters, so it is read as Fixed and its width "BEST" fails.
std::optional<Format> parse_format(std::string_view text) {
    Format f;
    if (text.empty()) return f;
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, dot), tail = text.substr(dot + 1);
    // Numeric widths go up to 32, character widths up to 32767.
    int max_width = 32;
    if (!head.empty() && head[0] == '$') {
        f.kind = Format::Char;
        head.remove_prefix(1);
        max_width = 32767;
    } else if (head.size() > 4 && equal_nocase(head.substr(0, 4), "BEST")) {
        f.kind = Format::Best;
        head.remove_prefix(4);
    } else {
        f.kind = Format::Fixed;
    }
    if (!parse_width(head, f.width) || f.width < 1 || f.width > max_width) return std::nullopt;
    if (tail.empty()) return f;
    // Only "w.d" takes decimals, and d must be below w: "5.5" and "BEST12.3" are rejected.
    if (f.kind != Format::Fixed || !parse_width(tail, f.decimals) || f.decimals > 31 || f.decimals >= f.width) {
        return std::nullopt;
    }
    return f;
}

std::string format_text(const Format& format) {
    const std::string w = std::to_string(format.width);
    switch (format.kind) {
        case Format::None: return "";
        case Format::Char: return "$" + w + ".";
        case Format::Best: return "BEST" + w + ".";
        // Zero decimals are written as "w.", so "8.0" comes back as "8.".
        case Format::Fixed: return w + "." + (format.decimals > 0 ? std::to_string(format.decimals) : "");
    }
    return "";
}

std::string_view format_name(const Format& format) {
    if (format.kind == Format::Best) return "BEST";
    if (format.kind == Format::Char) return "$";
    return "";
}

int formatted_width(bool numeric, int length, const Format& format) {
    if (format.kind != Format::None) return format.width;
    // Without a format, a number takes 12 bytes and a character value its length.
    return numeric ? kDefaultNumericWidth : length;
}

std::string format_number(double x, const Format& format, int width) {
    // Missing .A at width 12 gives 11 blanks, then 'A'.
    if (is_missing(x)) {
        const char kind[1] = {missing_kind(x)};
        return right_justify(std::string_view(kind, 1), width);
    }
    if (format.kind == Format::Fixed) return fixed_point(x, width, format.decimals);
    return best_fit(x, width);
}

void format_class_value(double x, const Format& format, int width, char* out, int n) {
    // The text has exactly min(n, width) characters, because right_justify and best_fit always
    // fill their width. With width 12 and n 16, the 12 characters are followed by 4 blanks.
    const std::string text = format_number(x, format, n < width ? n : width);
    std::memcpy(out, text.data(), text.size());
    std::memset(out + text.size(), ' ', static_cast<size_t>(n) - text.size());
}

void format_class_text(std::string_view value, int width, char* out, int n) {
    // Cuts at the value's size, the format width or the buffer, whichever is least, and then pads
    // with blanks to n.
    const size_t keep = std::min({value.size(), static_cast<size_t>(width), static_cast<size_t>(n)});
    std::memcpy(out, value.data(), keep);
    std::memset(out + keep, ' ', static_cast<size_t>(n) - keep);
}

}  // namespace zol
