// Number formatting of the listing: missing values, column formats aligned on their points,
// and the fields of the print services with their decimals codes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "zol/render_number.h"

namespace {

using zol::NumberFormat;
using Kind = NumberFormat::Kind;

double nan_with(uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(ListingNumbers, MissingValuesByKind) {
    struct {
        uint64_t bits;
        const char* shown;
    } cases[] = {
        {0xFFFFD10000000000, "."},      // the ordinary missing value
        {0xFFFFD20000000000, ""},       // no test: blank
        {0xFFFFB60000000000, "Infty"},  // no finite value
        {0xFFFFBE0000000000, ".A"},
        {0xFFFFA50000000000, ".Z"},
        {0x7FF8000000000000, "."},      // any other NaN
    };
    for (const auto& c : cases) EXPECT_EQ(zol::missing_text(nan_with(c.bits)), c.shown) << std::hex << c.bits;
    EXPECT_EQ(zol::missing_text(1.0 / 0.0), "");  // an infinity is a number, not missing
}

TEST(ListingNumbers, FitDecimals) {
    EXPECT_EQ(zol::fit_decimals(0.5, 13), 10);
    EXPECT_EQ(zol::fit_decimals(100.0, 9), 4);
    EXPECT_EQ(zol::fit_decimals(12345.6, 9), 2);
    EXPECT_EQ(zol::fit_decimals(1e12, 9), 0);
    EXPECT_EQ(zol::integer_digits(9.99), 1);
    EXPECT_EQ(zol::integer_digits(10.0), 2);
}

// All cells of a column have one width, and the points (real, or implied after an integer)
// fall in one position.
void expect_aligned(const std::vector<std::string>& cells, size_t point) {
    for (const std::string& cell : cells) {
        EXPECT_EQ(cell.size(), cells[0].size()) << "'" << cell << "'";
        size_t p = cell.find('.');
        if (p != std::string::npos) {
            EXPECT_EQ(p, point) << "'" << cell << "'";
        }
    }
}

TEST(ListingNumbers, ColumnsShareTheirDecimalPoint) {
    struct Case {
        std::vector<double> values;
        NumberFormat format;
        std::vector<std::string> expected;
    };
    const double missing = nan_with(0xFFFFD10000000000), blank = nan_with(0xFFFFD20000000000),
                 infinite = nan_with(0xFFFFB60000000000);
    const Case cases[] = {
        // The largest value decides the decimals; at most 4 by default.
        {{1.5, 123.25, -0.125, missing}, {Kind::kAuto, 12, 4}, {"  1.5000", "123.2500", " -0.1250", "   .    "}},
        // Whole numbers have no decimals.
        {{3, 147, 0}, {Kind::kAuto, 12, 4}, {"  3", "147", "  0"}},
        // Too large for the width, or all too small for the decimals: E notation.
        {{1.5e15, 2.0}, {Kind::kAuto, 12, 4}, {"1.5000E+15", "2.0000E+00"}},
        {{1.2e-7, -3.4e-9}, {Kind::kAuto, 12, 4}, {" 1.2000E-07", "-3.4000E-09"}},
        {{0.00003, 0.04999, 1, blank, -1}, {Kind::kPValue, 8, 4}, {"<.0001", "0.0500", "1.0000", "      ", " .    "}},
        {{-0.00001, 2.5}, {Kind::kFixed, 12, 2}, {"0.00", "2.50"}},
        // Counts stand at the right, fractions on their point; Infty at the right too.
        {{50, 150, 1.0 / 3, infinite}, {Kind::kCount, 12, 4}, {"    50", "   150", "0.3333", " Infty"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> cells = zol::format_column(c.values, c.format);
        EXPECT_EQ(cells, c.expected);
    }
    std::vector<std::string> mixed = zol::format_column(std::vector<double>{-12.5, 0.001, 999.75, blank},
                                                        {Kind::kAuto, 12, 4});
    expect_aligned(mixed, mixed[0].find('.'));
}

TEST(ListingNumbers, FieldsOfThePrintServices) {
    struct Case {
        double value;
        int width, decimals;
        const char* expected;
        bool fits;
    } cases[] = {
        {3.14159, 8, 2, "    3.14", true},
        {3.14159, 4, 3, "3.14", true},          // fewer decimals when they do not fit
        {123456.0, 4, 0, "****", false},
        {0.1, 10, 99, "       0.1", true},      // the best form
        {1.0 / 3, 6, 99, "0.3333", true},
        {2.5, 8, 98, "     2.5", true},         // best without E notation
        {1234.5, 10, -99, "1.2345E+03", true},  // E notation with all the digits that fit
        {0.000123, 10, -2, "  1.23E-04", true},
        {nan_with(0xFFFFD10000000000), 6, 4, "     .", true},
        {nan_with(0xFFFFD20000000000), 6, 4, "      ", true},
    };
    for (const Case& c : cases) {
        std::string field;
        EXPECT_EQ(zol::format_field(c.value, c.width, c.decimals, field), c.fits) << c.expected;
        EXPECT_EQ(field, c.expected);
    }
}

}  // namespace
