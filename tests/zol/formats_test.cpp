// Values and formats: numeric CSV fields read back exactly, the default and w.d formats, the
// order of missing values, and how class values are formatted for binding kind 4.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "zol/formats.h"

namespace zol {
namespace {

// Each case gives a field text, whether parse_numeric_field accepts it, and for accepted texts
// either the missing kind that missing_kind reports or the exact double. An empty or all-blank
// field is the plain missing value '.'. A dot followed by one letter or an underscore is a special
// missing value, and a lower-case letter is reported in upper case: ".z" gives 'Z'.
TEST(NumericFields, ParseNumbersAndMissingValues) {
    struct Case {
        const char* text;
        bool numeric;
        double value;   // when numeric and not missing
        char missing;   // 0, '.', 'A'..'Z', '_'
    };
    const Case cases[] = {
        {"1", true, 1, 0},          {" -2.5 ", true, -2.5, 0},     {"+3", true, 3, 0},
        {".5", true, 0.5, 0},       {"1e-3", true, 1e-3, 0},       {"1E300", true, 1e300, 0},
        {"", true, 0, '.'},            {".", true, 0, '.'},
        {".A", true, 0, 'A'},       {".z", true, 0, 'Z'},          {"._", true, 0, '_'},
        {"  ", true, 0, '.'},       {"nan", false, 0, 0},          {"1,5", false, 0, 0},
        {"abc", false, 0, 0},       {"1.2.3", false, 0, 0},        {"..", false, 0, 0},
        {".AB", false, 0, 0},       {"+-1", false, 0, 0},          {"0x10", false, 0, 0},
        // Spelled-out infinities and NaNs and numbers beyond the double range are not numbers;
        // a number too small for a double is one, read as a zero of its sign.
        {"inf", false, 0, 0},       {"-inf", false, 0, 0},         {"Infinity", false, 0, 0},
        {"NaN", false, 0, 0},       {"1e400", false, 0, 0},        {"-1e999", false, 0, 0},
        {"1e-400", true, 0, 0},     {"-2e-324", true, -0.0, 0},    {"4.9e-324", true, 4.9e-324, 0},
        {"1e-310", true, 1e-310, 0}, {"1.7976931348623157e308", true, 1.7976931348623157e308, 0},
    };
    // The sign is checked on its own because EXPECT_EQ counts -0.0 equal to 0.0. Without it,
    // "-2e-324" would pass even if it underflowed to a positive zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double x = 0;
        ASSERT_EQ(parse_numeric_field(c.text, x), c.numeric);
        if (!c.numeric) continue;
        EXPECT_EQ(missing_kind(x), c.missing);
        if (c.missing == 0) {
            EXPECT_EQ(x, c.value);
            EXPECT_EQ(std::signbit(x), std::signbit(c.value));
        }
    }
}

// Writing a value with numeric_field_text and reading it back must give the same 64 bits. memcmp
// is used rather than ==, so a negative zero and each missing value's exact bits are held to it.
// The 2000 random bit patterns reach subnormals and extreme exponents, and the ones that are NaN
// are skipped.
TEST(NumericFields, WrittenTextReadsBackTheSameBits) {
    std::mt19937_64 random(12345);
    std::vector<double> values = {0.0, -0.0, 0.1, 1.0 / 3, 1e-310, std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::min()};
    // Missing values with '.', '_' and the letters at both ends of A..Z join the list, so their
    // texts must round-trip as well.
    for (char k : std::string("._ABYZ")) values.push_back(missing_value(k));
    for (int i = 0; i < 2000; ++i) {
        const uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isnan(x)) values.push_back(x);
    }
    for (const double x : values) {
        // back starts at 1, so a parse that never stores into it cannot pass for a value whose
        // bits are all zero.
        double back = 1;
        ASSERT_TRUE(parse_numeric_field(numeric_field_text(x), back)) << numeric_field_text(x);
        EXPECT_EQ(std::memcmp(&x, &back, sizeof x), 0) << numeric_field_text(x);
    }
    // An infinity has no number text: it is written as the missing value, an empty field.
    for (const double x : {INFINITY, -INFINITY}) EXPECT_EQ(numeric_field_text(x), "");
}

// The longest texts fill at most kNumericFieldRoom bytes of the caller's buffer.
TEST(NumericFields, TextIntoABufferOfTheStatedRoom) {
    // The two longest texts are 24 bytes: a sign, 17 significant digits with a point, and a
    // five-character exponent. kNumericFieldRoom must therefore be at least 24.
    const struct {
        double x;
        const char* text;
    } cases[] = {{-2.2250738585072014e-308, "-2.2250738585072014e-308"},
                 {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
                 {-4.9406564584124654e-324, "-5e-324"},
                 {-0.0, "-0"},
                 {1e21, "1e+21"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {-1234.5, "-1234.5"},
                 {missing_value('.'), ""},
                 {missing_value('Q'), ".Q"},
                 {missing_value('_'), "._"},
                 {-INFINITY, ""}};
    // The buffer overload returns the end of what it wrote, and the string overload must give the
    // same text.
    for (const auto& c : cases) {
        char buffer[kNumericFieldRoom];
        EXPECT_EQ(std::string(buffer, numeric_field_text(c.x, buffer)), c.text);
        EXPECT_EQ(numeric_field_text(c.x), c.text);
    }
}

// Short decimals take a quicker road to their text; it must be the text std::to_chars gives:
// decimals of every length and place, the doubles next to them, powers of ten, and numbers
// at the edges of the fixed and exponent forms.
TEST(NumericFields, ShortDecimalsHaveTheTextOfTheShortestRoundTrip) {
    // Three groups of values are compared with std::to_chars in its shortest round-trip form. The
    // first is random integers of 1 to 16 digits divided by 10^0..10^11. The second is m·10^e for
    // m in 1..199 and e in -10..16, each with its two neighbouring doubles. The third is values at
    // the fixed/exponent edges.
    std::mt19937_64 random(2026);
    std::vector<double> values;
    double power[17] = {1};
    // power[i] is exactly 10^i, because 5^16 is below 2^53 and so 10^16 is representable.
    for (int i = 1; i < 17; ++i) power[i] = power[i - 1] * 10;
    for (int i = 0; i < 200000; ++i) {
        // whole is below 10^k for a random k in 1..16. For example, k = 3 gives 0..999.
        const uint64_t whole = random() % static_cast<uint64_t>(power[1 + random() % 16]);
        // Dividing by 10^0..10^11 moves the point. For example, 1234 / 10^2 gives the double
        // nearest 12.34.
        const double x = static_cast<double>(whole) / power[random() % 12];
        values.push_back(random() % 2 == 0 ? x : -x);
    }
    for (int e = -10; e <= 16; ++e) {
        for (int m = 1; m < 200; ++m) {
            // std::pow with a negative e is not exact, so x is only near the decimal. The
            // nextafter calls toward 0 and toward 1e300 add the doubles on each side of it.
            const double x = m * std::pow(10.0, e);
            for (const double y : {x, std::nextafter(x, 0.0), std::nextafter(x, 1e300)}) values.push_back(y);
        }
    }
    for (const double x : {1e-5, 1e-4, 0.001, 0.00012, 1e6, 1e7, 9999999.99999999, 1234567.5, 1e15, 999999999999999.0}) {
        values.push_back(x);
    }
    for (const double x : values) {
        char text[kNumericFieldRoom], expected[kNumericFieldRoom];
        const std::string_view got(text, static_cast<size_t>(numeric_field_text(x, text) - text));
        const std::string_view want(expected, static_cast<size_t>(std::to_chars(expected, expected + sizeof expected, x).ptr - expected));
        // The hexfloat output in a failure message shows the exact bits that broke.
        ASSERT_EQ(got, want) << std::hexfloat << x;
    }
}

// The array is in ascending order, so compare_values(ordered[i], ordered[j]) must equal (i > j) -
// (i < j): 1, 0 or -1. Missing values sort below -INFINITY, '_' first, then '.', then A to Z.
TEST(MissingValues, OrderBelowEveryNumber) {
    const double ordered[] = {missing_value('_'), missing_value('.'), missing_value('A'), missing_value('Z'),
                              -INFINITY, -1e300, 0, 2, INFINITY};
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            EXPECT_EQ(compare_values(ordered[i], ordered[j]), (i > j) - (i < j)) << i << " " << j;
        }
    }
    EXPECT_EQ(compare_values(0.0, -0.0), 0);
    EXPECT_EQ(missing_rank(missing_value('C')), 5);
}

// An empty text is Format::None, and a BEST name is accepted in any case. format_text followed by
// parse_format must keep the width.
TEST(Formats, ParseAndWriteBack) {
    const struct {
        const char* text;
        Format::Kind kind;
        int width, decimals;
    } good[] = {{"", Format::None, 0, 0},      {"8.", Format::Fixed, 8, 0},  {"8.2", Format::Fixed, 8, 2},
                {"BEST6.", Format::Best, 6, 0}, {"best12.", Format::Best, 12, 0}, {"$20.", Format::Char, 20, 0}};
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        const std::optional<Format> f = parse_format(g.text);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->kind, g.kind);
        EXPECT_EQ(f->width, g.width);
        EXPECT_EQ(f->decimals, g.decimals);
        EXPECT_EQ(parse_format(format_text(*f))->width, g.width);
    }
    // The texts refused include one with no trailing dot, widths 0 and 33, decimals on $ or BEST,
    // an unknown name, negative numbers and "$." with no width.
    for (const char* bad : {"8", "8.8", "0.", "33.", "$4.2", "BEST6.1", "DATE9.", "-3.", "8.-1", "$."}) {
        EXPECT_FALSE(parse_format(bad).has_value()) << bad;
    }
}

// A value is right-justified in the width, using the shortest text that fits. At width 12, 1/3
// keeps ten decimals, and 123456789012345 switches to E form with a rounded mantissa. Exponents
// carry no plus sign or leading zeros ("1E20", "1.5E-7"). -123456 cannot fit in 3 even as "-1E5",
// which is 4 bytes, so it becomes stars. A special missing value shows its letter alone.
TEST(Formats, DefaultRuleShortestThatFitsTheWidth) {
    const Format none;
    const struct {
        double x;
        int width;
        const char* text;
    } cases[] = {
        {1, 12, "           1"},
        {-1.5, 12, "        -1.5"},
        {0.1, 12, "         0.1"},
        {-0.0, 12, "           0"},
        {1.0 / 3, 12, "0.3333333333"},
        {123456789012345.0, 12, "1.2345679E14"},
        {1e20, 12, "        1E20"},
        {1.5e-7, 12, "      1.5E-7"},
        {2.0 / 3, 4, "0.67"},
        {1000, 3, "1E3"},
        {-123456, 3, "***"},
        {missing_value('.'), 12, "           ."},
        {missing_value('B'), 3, "  B"},
        {missing_value('_'), 1, "_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_number(c.x, none, c.width), c.text) << c.x << " in " << c.width;
    }
}

// The format is width 6 with 2 decimals. -0.001 rounds to 0.00 and prints without its minus.
// 12345.678 needs "12345.68", 8 bytes, so it falls back to the default rule at width 6.
TEST(Formats, FixedDecimals) {
    const Format f{Format::Fixed, 6, 2};
    EXPECT_EQ(format_number(3.14159, f, 6), "  3.14");
    EXPECT_EQ(format_number(-0.001, f, 6), "  0.00") << "a negative zero loses its sign";
    EXPECT_EQ(format_number(12345.678, f, 6), " 12346") << "too wide: the default rule at width 6";
    EXPECT_EQ(format_number(2.5, Format{Format::Fixed, 3, 0}, 3), "  2") << "ties to even on the exact value";
    EXPECT_EQ(format_number(missing_value('.'), f, 6), "     .");
}

// Class values: formatted at the variable's width W, placed at the start of the buffer.
TEST(ClassValues, NumericAndCharacterWithAndWithoutFormat) {
    // The value is formatted at width W and put at the start of the n-byte buffer. When n > W,
    // blanks follow it. When n < W, it is formatted again at n, so 12345 becomes "1E4".
    char out[40];
    auto value = [&](double x, const Format& f, int width, int n) {
        format_class_value(x, f, width, out, n);
        return std::string(out, static_cast<size_t>(n));
    };
    const Format none;
    EXPECT_EQ(value(7, none, 12, 12), "           7");
    EXPECT_EQ(value(7, none, 12, 16), "           7    ") << "a longer buffer: blanks after the W-wide value";
    EXPECT_EQ(value(12345, none, 12, 3), "1E4") << "a shorter buffer: formatted again at its width";
    // 2.25 is exact in binary, so one decimal is a true tie, and rounding to even gives 2.2.
    EXPECT_EQ(value(2.25, Format{Format::Fixed, 5, 1}, 5, 5), "  2.2");
    EXPECT_EQ(value(2.25, Format{Format::Fixed, 5, 1}, 5, 8), "  2.2   ");
    EXPECT_EQ(value(missing_value('.'), none, 12, 12), "           .");

    // The first `width` bytes of the text are taken, then cut or blank-padded to n: "setosa" at
    // width 2 with n = 6 gives "se    ".
    auto text = [&](const char* v, int width, int n) {
        format_class_text(v, width, out, n);
        return std::string(out, static_cast<size_t>(n));
    };
    EXPECT_EQ(text("ab ", 3, 5), "ab   ") << "as it stands, blank padded";
    EXPECT_EQ(text("setosa", 6, 3), "set");
    EXPECT_EQ(text("setosa", 2, 6), "se    ") << "$2.: the first 2 bytes";
    EXPECT_EQ(text(" a", 2, 2), " a") << "leading blanks stay";
}

TEST(ClassValues, ByteOrderOfFormattedNumbers) {
    // Right-justified texts: a shorter text has more leading blanks and sorts first. So
    // non-negative integers order numerically, but 9.5 sorts after 10 and -1 after 2.
    auto key = [](double x) {
        char out[12];
        format_class_value(x, Format{}, 12, out, 12);
        return std::string(out, 12);
    };
    EXPECT_LT(key(2), key(10));
    EXPECT_GT(key(9.5), key(10));
    EXPECT_LT(key(9.5), key(10.5));
    EXPECT_LT(key(2), key(-1));
    EXPECT_LT(key(-1), key(10));
    EXPECT_LT(key(missing_value('.')), key(0)) << "'.' (0x2e) is below the digits";
}

}  // namespace
}  // namespace zol
