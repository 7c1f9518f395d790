// The digits of the shortest round-trip text against Python's repr() and int()
// (tests/reference/shortest_reference.py writes the table): for every double of the table, the
// significant digits and the place of the first one, or the exact digits of a whole number
// written without a point, and the sign; both through shortest_text and through
// numeric_field_text, whose quicker road for short decimals gives the same text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/csv_table.h"
#include "zol/formats.h"
#include "zol/shortest.h"

namespace zol {
namespace {

struct ReprRow {
    uint64_t bits;
    std::string digits;   // significant, no trailing zeros ("0" for zero)
    int point;            // the power of ten of the first digit
    std::string integer;  // the exact digits of a whole number below 10^22, else empty
};

std::vector<ReprRow> read_repr_table() {
    const test::CsvTable table = test::parse_csv(test::read_text(ZOL_SOURCE_DIR "/tests/reference/shortest/repr_digits.csv"));
    std::vector<ReprRow> rows;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        rows.push_back({std::stoull(table.cell(i, "bits"), nullptr, 16), table.cell(i, "digits"),
                        std::stoi(table.cell(i, "point")), table.cell(i, "integer")});
    }
    return rows;
}

// A number text read as repr's columns: its significant digits without leading and trailing
// zeros, the power of ten of the first, and whether it is a whole number without a point.
struct TextDigits {
    bool negative = false;
    bool plain_integer = false;
    std::string magnitude;  // the text after the sign
    std::string digits;
    int point = 0;
};

TextDigits read_text(std::string_view text) {
    TextDigits t;
    t.negative = !text.empty() && text[0] == '-';
    if (t.negative) text.remove_prefix(1);
    t.magnitude = std::string(text);
    const size_t e = text.find('e');
    const std::string_view mantissa = text.substr(0, e);
    const int exponent = e == std::string_view::npos ? 0 : std::stoi(std::string(text.substr(e + 1)));
    const size_t dot = mantissa.find('.');
    t.plain_integer = e == std::string_view::npos && dot == std::string_view::npos;
    const std::string_view whole = mantissa.substr(0, dot);
    std::string all(whole);
    if (dot != std::string_view::npos) all += mantissa.substr(dot + 1);
    const size_t first = all.find_first_not_of('0');
    if (first == std::string::npos) {
        t.digits = "0";
        return t;
    }
    t.point = exponent + static_cast<int>(whole.size()) - 1 - static_cast<int>(first);
    t.digits = all.substr(first, all.find_last_not_of('0') + 1 - first);
    return t;
}

// The first few differences between a text and the row it stands for, as failures.
void expect_as_repr(const ReprRow& row, std::string_view text, const char* road, int& failures) {
    const double x = std::bit_cast<double>(row.bits);
    const TextDigits t = read_text(text);
    const bool same = t.negative == std::signbit(x) &&
                      (t.plain_integer ? t.magnitude == row.integer : t.digits == row.digits && t.point == row.point);
    if (!same && ++failures <= 10)
        ADD_FAILURE() << road << ": " << std::hexfloat << x << " is written " << text << "; repr digits " << row.digits
                      << " first at 10^" << row.point << (row.integer.empty() ? "" : ", integer ") << row.integer;
}

TEST(ShortestReference, DigitsAsPythonRepr) {
    const std::vector<ReprRow> rows = read_repr_table();
    ASSERT_FALSE(rows.empty()) << "tests/reference/shortest/repr_digits.csv is not read";
    int failures = 0;
    for (const ReprRow& row : rows) {
        const double x = std::bit_cast<double>(row.bits);
        char text[kNumericFieldRoom];
        expect_as_repr(row, std::string_view(text, static_cast<size_t>(shortest_text(x, text) - text)), "shortest_text",
                       failures);
        expect_as_repr(row, std::string_view(text, static_cast<size_t>(numeric_field_text(x, text) - text)),
                       "numeric_field_text", failures);
    }
    EXPECT_EQ(failures, 0);
}

// The reading of texts the comparison rests on, on texts of each layout.
TEST(ShortestReference, ReadsEachLayout) {
    const struct {
        const char* text;
        const char* digits;
        int point;
        bool plain_integer;
    } cases[] = {{"0.00125", "125", -3, false}, {"-1.5e+300", "15", 300, false}, {"1e-05", "1", -5, false},
                 {"123.25", "12325", 2, false}, {"1180591620717411303424", "1180591620717411303424", 21, true},
                 {"-0", "0", 0, true},          {"5e-324", "5", -324, false}};
    for (const auto& c : cases) {
        const TextDigits t = read_text(c.text);
        EXPECT_EQ(t.digits, c.digits) << c.text;
        EXPECT_EQ(t.point, c.point) << c.text;
        EXPECT_EQ(t.plain_integer, c.plain_integer) << c.text;
    }
}

}  // namespace
}  // namespace zol
