// The shortest round-trip text against std::to_chars(first, last, x), byte for byte: random
// bit patterns over the whole range, and the classes where a conversion goes wrong first
// (subnormals, powers of two and ten and their neighbours, the largest and smallest values,
// integers, the places where the fixed form gives way to the exponent form), each with both
// signs; the scale helpers against the logarithms; and the room the text may use. The road
// for short decimals: its read-back test against the division it stands for, and its texts
// against std::to_chars, over millions of decimals and their neighbours.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "zol/shortest.h"

namespace zol {
namespace {

// Fails with the first few doubles whose text differs from std::to_chars's.
void expect_texts_of_to_chars(const std::vector<double>& values) {
    int failures = 0;
    for (const double magnitude : values) {
        for (const double x : {magnitude, -magnitude}) {
            char text[kShortestRoom], expected[64];
            const std::string_view got(text, static_cast<size_t>(shortest_text(x, text) - text));
            const auto want_end = std::to_chars(expected, expected + sizeof expected, x).ptr;
            const std::string_view want(expected, static_cast<size_t>(want_end - expected));
            if (got != want && ++failures <= 10) ADD_FAILURE() << std::hexfloat << x << ": " << got << " for " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(ShortestText, RandomBitPatternsAsToChars) {
    std::mt19937_64 random(20261216);
    std::vector<double> values(2000000);
    for (double& x : values) x = std::bit_cast<double>(random() >> 1);  // every exponent, NaNs and infinities
    expect_texts_of_to_chars(values);
}

TEST(ShortestText, SubnormalsAndTheEdgesOfTheRange) {
    std::vector<double> values;
    for (uint64_t bits = 0; bits < (uint64_t{1} << 16); ++bits) values.push_back(std::bit_cast<double>(bits));
    const double largest_subnormal = std::nextafter(std::numeric_limits<double>::min(), 0.0);
    const auto walk = [&](double x, double toward) {
        for (int i = 0; i < 1000; ++i, x = std::nextafter(x, toward)) values.push_back(x);
    };
    walk(largest_subnormal, 0.0);
    walk(std::numeric_limits<double>::min(), 1.0);
    walk(std::numeric_limits<double>::max(), 0.0);
    values.push_back(std::numeric_limits<double>::infinity());
    values.push_back(std::numeric_limits<double>::quiet_NaN());
    expect_texts_of_to_chars(values);
}

// Powers of two have the uneven rounding interval; powers of ten sit on the boundary of the
// scale. Both with the neighbours on either side.
TEST(ShortestText, PowersOfTwoAndTenAndTheirNeighbours) {
    std::vector<double> values;
    const auto with_neighbours = [&](double x) {
        double below = x, above = x;
        for (int i = 0; i < 3; ++i) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, INFINITY);
            values.push_back(below);
            values.push_back(above);
        }
        values.push_back(x);
    };
    for (int e = -1074; e <= 1023; ++e) with_neighbours(std::ldexp(1.0, e));
    for (int e = -324; e <= 308; ++e) {
        for (const int m : {1, 2, 5, 9}) {
            double x = 0;
            const std::string text = std::to_string(m) + "e" + std::to_string(e);
            std::from_chars(text.data(), text.data() + text.size(), x);
            if (x != 0 && std::isfinite(x)) with_neighbours(x);
        }
    }
    expect_texts_of_to_chars(values);
}

// Integers are written in full in the fixed form, up to the point where the exponent form is
// shorter (near 10^21 to 10^22 for 17 digits); fractions below 1 until four zeros after the
// point. Random integers of every size, and decimals of every length around those places.
TEST(ShortestText, IntegersAndTheTurnBetweenFixedAndExponentForms) {
    std::mt19937_64 random(7);
    std::vector<double> values;
    for (int i = 0; i <= 100000; ++i) values.push_back(i);
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<double>(random() >> (random() % 64)));
    for (int e = 0; e < 80; ++e) {
        for (int i = 0; i < 200; ++i) values.push_back(std::ldexp(static_cast<double>(random() >> 11), e));
    }
    for (int e = -8; e <= 24; ++e) {
        for (int digits = 1; digits <= 17; ++digits) {
            for (int i = 0; i < 50; ++i) {
                const uint64_t limit = static_cast<uint64_t>(std::pow(10.0, digits));
                const double d = static_cast<double>(random() % limit + 1);
                values.push_back(d * std::pow(10.0, e - digits + 1));
            }
        }
    }
    expect_texts_of_to_chars(values);
}

// 17 significant digits, and the decimals of few digits next to them.
TEST(ShortestText, SeventeenDigitsAndShortDecimals) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> values;
    for (int i = 0; i < 300000; ++i) values.push_back(unit(random));
    for (int i = 0; i < 300000; ++i) values.push_back(std::round(unit(random) * 1e6) / 1e6 * std::pow(10.0, i % 20 - 10));
    values.push_back(0.1 + 0.2);
    values.push_back(2.2250738585072014e-308);
    values.push_back(9007199254740993.0);
    expect_texts_of_to_chars(values);
}

// Every text, even the longest, stays within kShortestRoom bytes.
TEST(ShortestText, StaysWithinItsRoom) {
    std::mt19937_64 random(3);
    std::vector<double> values = {-2.2250738585072014e-308, -std::numeric_limits<double>::max(), -1180591620717411303424.0,
                                  -0.00012345678901234567, -1.2345678901234567};
    for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<double>(random()));
    for (const double x : values) {
        char buffer[kShortestRoom + 8];
        std::memset(buffer, '#', sizeof buffer);
        const char* end = shortest_text(x, buffer);
        ASSERT_LE(end - buffer, static_cast<std::ptrdiff_t>(kShortestRoom));
        for (size_t i = kShortestRoom; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << std::hexfloat << x;
    }
}

TEST(ShortestText, EightDigitsWithLeadingZeros) {
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "00000000"}, {7, "00000007"}, {12345678, "12345678"}, {99999999, "99999999"}, {10203040, "10203040"}};
    for (const auto& c : cases) {
        char text[8];
        put_eight_digits(c.n, text);
        EXPECT_EQ(std::string_view(text, 8), c.text);
    }
}

// Seventeen digits with the first apart from the other sixteen (as the exponent form lays
// them out, the point between): the split at the first nine digits and the last eight, the
// leading zeros, and nothing written in the gap.
TEST(ShortestText, SeventeenDigitsWithTheFirstApart) {
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0.0000000000000000"},
                 {7, "0.0000000000000007"},
                 {99999999, "0.0000000099999999"},
                 {100000000, "0.0000000100000000"},
                 {9999999999999999, "0.9999999999999999"},
                 {10000000000000000, "1.0000000000000000"},
                 {12345678901234567, "1.2345678901234567"},
                 {90000000800000001, "9.0000000800000001"},
                 {99999999999999999, "9.9999999999999999"}};
    for (const auto& c : cases) {
        char text[18];
        text[1] = '.';
        put_seventeen_digits(c.n, text, text + 2);
        EXPECT_EQ(std::string_view(text, sizeof text), c.text) << c.n;
    }
}

// The doubles the quicker road for short decimals is taken for: 8-decimal wholes of every
// length (the decimals of 1 to 15 digits), around powers of two (whose rounding interval is
// uneven) and around 10^-8 to 10^7, each with its neighbouring doubles; and doubles of every
// bit pattern in the exponents the road covers.
std::vector<double> short_decimal_candidates() {
    std::mt19937_64 random(20261217);
    std::vector<double> values;
    const auto with_neighbours = [&](double x) {
        double below = x, above = x;
        values.push_back(x);
        for (int i = 0; i < 3; ++i) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, INFINITY);
            values.push_back(below);
            values.push_back(above);
        }
    };
    const auto of_whole = [&](uint64_t whole) { with_neighbours(static_cast<double>(whole) / 1e8); };
    for (int i = 0; i < 300000; ++i) of_whole(random() % kIntegerPowersOfTen[1 + random() % 15]);
    for (int e = -28; e <= 24; ++e) {
        const double power = std::ldexp(1.0, e), scaled = power * 1e8;
        with_neighbours(power);
        for (int d = -3; d <= 3; ++d) {
            const double whole = std::floor(scaled) + d;
            if (whole >= 0) of_whole(static_cast<uint64_t>(whole));
        }
    }
    for (int e = -9; e <= 8; ++e) {
        for (int m = 1; m < 1000; ++m) with_neighbours(m * std::pow(10.0, e));
    }
    // Either side of an integer, where the integer part turns.
    for (const uint64_t n : {1, 2, 9, 10, 99, 100, 12345, 999999, 1000000, 9999999}) {
        for (const uint64_t d : {1, 2, 50}) {
            of_whole(n * kShortUnit - d);
            of_whole(n * kShortUnit + d);
        }
    }
    for (int i = 0; i < 1000000; ++i) {
        const uint64_t biased = 990 + random() % 60;  // about 2^-33 to 2^27
        values.push_back(std::bit_cast<double>(biased << 52 | (random() >> 12)));
    }
    return values;
}

// Whether a decimal reads back as a double is told without dividing: the same answer as the
// division for the candidate the road forms, over the candidates and every exponent it covers.
TEST(ShortDecimals, ReadBackTestAgreesWithTheDivision) {
    int failures = 0, short_ones = 0;
    for (const double x : short_decimal_candidates()) {
        const double scaled = x * 1e8;
        if (!(scaled >= 0.5 && scaled < 1e15)) continue;
        const auto whole = static_cast<uint64_t>(scaled + 0.5);
        for (const uint64_t w : {whole, whole - 1, whole + 1}) {
            const bool divided = static_cast<double>(w) / 1e8 == x;
            short_ones += divided ? 1 : 0;
            if (short_decimal_reads_back(w, x) != divided && ++failures <= 10)
                ADD_FAILURE() << std::hexfloat << x << " and " << w << ": the division says " << divided;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(short_ones, 300000);  // the candidates do reach the road
}

// The quicker road gives the text std::to_chars gives, or none, for both signs.
TEST(ShortDecimals, TextsAsToChars) {
    int failures = 0, taken = 0;
    for (const double magnitude : short_decimal_candidates()) {
        for (const double x : {magnitude, -magnitude}) {
            char text[kShortestRoom + 8], expected[64];
            const char* end = short_decimal_text(x, text);
            if (end == nullptr) continue;
            ++taken;
            const std::string_view got(text, static_cast<size_t>(end - text));
            const std::string_view want(expected, static_cast<size_t>(std::to_chars(expected, expected + sizeof expected, x).ptr - expected));
            if (got != want && ++failures <= 10) ADD_FAILURE() << std::hexfloat << x << ": " << got << " for " << want;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(taken, 600000);
}

// The short decimals the road must take: the integers, the fractions below 0.001 and the
// exponent forms as well as the common fixed form, and the fractions either side of 0.001.
TEST(ShortDecimals, TakesEveryLayout) {
    const struct {
        double x;
        const char* text;
    } cases[] = {{0.25, "0.25"},   {-1.087856, "-1.087856"}, {1234.5, "1234.5"},         {9999999.99999999, "9999999.99999999"},
                 {0.1, "0.1"},     {0.05, "0.05"},           {0.00012, "0.00012"},       {1e-5, "1e-05"},
                 {0.001, "0.001"}, {-0.0032, "-0.0032"},     {0.00999999, "0.00999999"}, {0.00099, "0.00099"},
                 {0.0001, "1e-04"},
                 {-3e-8, "-3e-08"}, {1.2e-7, "1.2e-07"},     {1.0, "1"},                 {-120.0, "-120"},
                 {1e6, "1e+06"},   {1234567.0, "1234567"}, {1200000.0, "1200000"}, {9e6, "9e+06"}};
    for (const auto& c : cases) {
        char text[kShortestRoom];
        const char* end = short_decimal_text(c.x, text);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(std::string_view(text, static_cast<size_t>(end - text)), c.text);
    }
    for (const double x : {0.0, 1.0 / 3, 1e15, 5e-9, 1.5e-8, 0.1 + 0.2, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        char text[kShortestRoom];
        EXPECT_EQ(short_decimal_text(x, text), nullptr) << x;
    }
}

// The scale helpers are integer approximations of logarithms: exact over the exponents of
// doubles (none of the logarithms there is within 1e-5 of an integer, far above the error of
// long double).
TEST(ShortestText, ScaleHelpersAreTheFloorsOfTheLogarithms) {
    const long double log10_2 = std::log10(2.0L), log2_10 = std::log2(10.0L), log10_3_4 = std::log10(0.75L);
    for (int q = -1100; q <= 1100; ++q) {
        ASSERT_EQ(floor_log10_pow2(q), static_cast<int>(std::floor(q * log10_2))) << q;
        ASSERT_EQ(floor_log10_three_quarters_pow2(q), static_cast<int>(std::floor(q * log10_2 + log10_3_4))) << q;
    }
    for (int e = -330; e <= 330; ++e) ASSERT_EQ(floor_log2_pow10(e), static_cast<int>(std::floor(e * log2_10))) << e;
}

}  // namespace
}  // namespace zol
