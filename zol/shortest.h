// The shortest decimal text of a double that reads back as the same double, in the text
// std::to_chars(first, last, x) gives, byte for byte, at a fraction of its cost. Output data
// sets write most of their numbers through it (numeric_field_text in zol/formats.h): a
// posterior probability or a distance has 16 or 17 significant digits, and there are a few
// of them on every row.
//
// The digits: the shortest decimal in the double's rounding interval (the reals that read
// back as it: its half-way points to both neighbours, included when its significand is even);
// of two such decimals the nearer, of two equally near the one with the even last digit. They
// are found at one scale 10^k chosen from the double's binary exponent, from a 126-bit
// approximation of 10^-k (a table computed at compile time) and three products rounded to
// odd, which tell exactly on which side of a bound a candidate lies.
//
// The layout: fixed ("123.25", "0.001") or with an exponent ("1e-05", "1.5e+300", two
// exponent digits at least), whichever is shorter, fixed on a tie; a fixed integer is written
// with all the digits of its exact value ("1180591620717411303424" for 2 to the 70th). Zero
// is "0" or "-0", the infinities "inf" and "-inf", a NaN "nan" or "-nan".
//
// Short decimals, numbers of at most 15 significant digits and 8 decimals such as most
// measured values and counts, have a quicker road to the same text (short_decimal_text),
// inline for the writer's loop over the fields of a row.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zol {

// The most bytes shortest_text writes ("-2.2250738585072014e-308").
inline constexpr size_t kShortestRoom = 24;

// Writes the text of x at `out`, which has room for kShortestRoom bytes; returns its end. The
// bytes after the text, within that room, may be written over.
char* shortest_text(double x, char* out);

// The four digits of each n < 10^4 as the bytes of a little-endian 32-bit word, the first
// digit lowest: 40 KB, in the cache while rows are written, where a digit word is two
// look-ups instead of a chain of a dozen dependent steps.
inline constexpr std::array<uint32_t, 10000> kFourDigitWords = [] {
    std::array<uint32_t, 10000> words{};
    for (uint32_t n = 0; n < words.size(); ++n) {
        const uint32_t digits[4] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
        for (int i = 0; i < 4; ++i) words[n] |= ('0' + digits[i]) << (8 * i);
    }
    return words;
}();

inline constexpr uint64_t kEightDigitZeros = 0x3030303030303030;  // '0' in every byte of a digit word

// The eight digits of n < 10^8 as the bytes of a little-endian word, the first digit lowest:
// the words of its two halves of four digits. n / 10^4 is a multiplication and a shift,
// exact for n < 10^8: kTenThousandth / 2^40 is 2^40 / 10^4 rounded up by less than 0.23,
// which adds under 10^-4 to the quotient.
inline constexpr uint64_t kTenThousandth = 109951163;
inline constexpr int kTenThousandthShift = 40;
inline uint64_t eight_digit_word(uint64_t n) {
    static_assert(std::endian::native == std::endian::little, "digits are laid out as the bytes of a little-endian word");
    const uint64_t high = (n * kTenThousandth) >> kTenThousandthShift;  // n / 10^4
    return kFourDigitWords[high] | uint64_t{kFourDigitWords[n - high * 10000]} << 32;
}

// The eight digits of n < 10^8, leading zeros included, at `out`.
inline void put_eight_digits(uint64_t n, char* out) {
    const uint64_t word = eight_digit_word(n);
    std::memcpy(out, &word, 8);
}

inline constexpr std::array<uint64_t, 20> kIntegerPowersOfTen = [] {
    std::array<uint64_t, 20> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

// The number of digits of n > 0.
inline int digit_count(uint64_t n) {
    const int guess = (std::bit_width(n) * 1233) >> 12;  // floor(log10 2^bits), one short at most
    return guess + (n >= kIntegerPowersOfTen[static_cast<size_t>(guess)] ? 1 : 0);
}

// The sixteen digits of high * 10^8 + low (high, low < 10^8), leading zeros included, at
// `out`.
inline void put_sixteen_digits(uint64_t high, uint64_t low, char* out) {
    put_eight_digits(high, out);
    put_eight_digits(low, out + 8);
}

// The seventeen digits of n < 10^17, leading zeros included: the first at `first`, the other
// sixteen at `rest`.
[[gnu::always_inline]] inline void put_seventeen_digits(uint64_t n, char* first, char* rest) {
    constexpr uint64_t kEightDigits = 100000000;
    // The first nine digits and the last eight at once; then the first of the nine.
    const uint64_t nine = n / kEightDigits, low = n - nine * kEightDigits, leading = nine / kEightDigits;
    *first = static_cast<char>('0' + leading);
    put_sixteen_digits(nine - leading * kEightDigits, low, rest);
}

// The `count` digits of n (1 to 20; leading zeros when n has fewer) at `out`: up to eight from
// one digit word; nine to sixteen as the leading digits of sixteen, n scaled up by the power
// of ten that makes the digits after them zeros; more as a leading chunk and sixteen. Up to 7
// bytes after the digits may be written over.
[[gnu::always_inline]] inline void put_digits(uint64_t n, int count, char* out) {
    constexpr uint64_t kEightDigits = 100000000, kSixteenDigits = kEightDigits * kEightDigits;
    constexpr int kWordDigits = 8, kTwoWordDigits = 16;
    if (count <= kWordDigits) {
        const uint64_t word = eight_digit_word(n) >> 8 * (kWordDigits - count);
        std::memcpy(out, &word, 8);
        return;
    }
    if (count <= kTwoWordDigits) {
        n *= kIntegerPowersOfTen[static_cast<size_t>(kTwoWordDigits - count)];
    } else {
        const int lead = count - kTwoWordDigits;
        const uint64_t word = eight_digit_word(n / kSixteenDigits) >> 8 * (kWordDigits - lead);
        std::memcpy(out, &word, 8);
        out += lead;
        n %= kSixteenDigits;
    }
    put_sixteen_digits(n / kEightDigits, n % kEightDigits, out);
}

// floor(q * log10(2)), floor(log10(3/4 * 2^q)) and floor(e * log2(10)), exact over the
// exponents of doubles (|q| <= 1100, |e| <= 330).
constexpr int floor_log10_pow2(int q) { return static_cast<int>((int64_t{q} * 661971961083) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int q) {
    return static_cast<int>((int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

// ---- short decimals ----

inline constexpr int kShortDecimals = 8;
inline constexpr uint64_t kShortUnit = 100000000;  // 10 to the kShortDecimals

// Whether the double nearest whole / 10^8 is `magnitude`, a double of at least 2^-28 and below
// 2^24, told without a division. magnitude is m * 2^-s exactly (m its significand with the
// hidden bit, 29 <= s <= 80), and the quotient is in its rounding interval when whole * 2^s
// is within 10^8 / 2 of m * 10^8. whole being the nearest integer to magnitude * 10^8, that
// distance is below 2^(s - 1) + 2^(s - 3): it is worked out in 64 bits when s <= 63
// (magnitude at least 2^-11), else in 128 (both products stay below 2^81). No bound is ever met
// exactly, so no tie is to be broken: whole * 2^s = m * 10^8 +- 10^8 / 2 would need 2^s to
// divide 2^7 times an odd number. Nor does the nearer lower neighbour of a power of two 2^k
// matter: 2^k * 10^8 is an integer for k >= -8 (the distance is then 0 or at least 2^s) and
// further than 2^(k + 8) from one below, a distance of at least 2^60.
inline bool short_decimal_reads_back(uint64_t whole, double magnitude) {
    constexpr int kFractionBits = 52, kExponentBias = 1075, kNarrowShift = 63;
    constexpr uint64_t kFraction = (uint64_t{1} << kFractionBits) - 1;
    constexpr int64_t kBound = kShortUnit / 2;
    const auto bits = std::bit_cast<uint64_t>(magnitude);
    const uint64_t m = (bits & kFraction) | (kFraction + 1);
    const int s = kExponentBias - static_cast<int>(bits >> kFractionBits);
    if (s <= kNarrowShift) [[likely]] {
        const auto distance = static_cast<int64_t>((whole << s) - m * kShortUnit);  // modulo 2^64
        return distance < kBound && distance > -kBound;
    }
    using int128 = __int128;
    const int128 distance = static_cast<int128>(static_cast<unsigned __int128>(whole) << s) -
                            static_cast<int128>(static_cast<unsigned __int128>(m) * kShortUnit);
    return distance < kBound && distance > -kBound;
}

// The text of a short decimal in the other layouts (see short_decimal_text); whole is
// |x| * 10^8 below 10^15: a multiple of 10^8 (an integer), or less than 10^5 (below 0.001).
char* other_short_decimal_text(double x, uint64_t whole, char* out);

// The shortest text of x when |x| is a decimal of at most 15 significant digits and at most
// kShortDecimals decimals; null when it is not, is 0, or is not a finite number. No other
// decimal of at most 15 digits reads as the same double, so its digits, trailing zeros
// dropped, are the shortest that read back. They are laid out as shortest_text lays out the
// shortest digits: in fixed or exponent form, whichever is shorter, fixed on a tie. Decimals
// that are not integers and have their first digit at most three places after the point (the
// most common: 0.25, -1.087856, 1234.5, 0.0032) are always fixed (with two zeros after the
// point, "0.00d" is as long as "de-03"), and laid out here from the digit words of the
// integer part and the fraction; the others in other_short_decimal_text. Writes within
// kShortestRoom bytes at `out`.
[[gnu::always_inline]] inline char* short_decimal_text(double x, char* out) {
    constexpr double kShortScale = 1e8;  // kShortUnit
    const double magnitude = std::fabs(x), scaled = magnitude * kShortScale;
    if (!(scaled >= 0.5 && scaled < 1e15)) return nullptr;
    // Below 2^63: the signed conversion (one instruction, where the unsigned takes a test) is exact.
    const auto whole = static_cast<uint64_t>(static_cast<int64_t>(scaled + 0.5));
    if (!short_decimal_reads_back(whole, magnitude)) return nullptr;
    // The integer part of whole / 10^8 is that of magnitude, whose conversion runs beside the
    // scaling: the doubles below 2^24 lie less than 10^-8 apart, and a multiple of 10^-8 that is
    // no integer is at least 10^-8 from one, so the double nearest it has its integer part.
    const auto integer = static_cast<uint64_t>(static_cast<int64_t>(magnitude));  // below 10^7
    const uint64_t fraction = whole - integer * kShortUnit;
    constexpr uint64_t kThousandth = kShortUnit / 1000;
    if (fraction == 0 || (integer == 0 && fraction < kThousandth)) return other_short_decimal_text(x, whole, out);
    *out = '-';
    out += std::signbit(x) ? 1 : 0;
    // The integer part's digits without its leading zeros (one digit below 10, the most
    // common), then the point and the fraction's digits, its leading zeros kept, without its
    // trailing zeros: the low bytes of a digit word hold its leading digits.
    if (integer < 10) {
        *out++ = static_cast<char>('0' + integer);
    } else {
        const uint64_t integer_word = eight_digit_word(integer);
        const int integer_digits = 8 - std::countr_zero(integer_word - kEightDigitZeros) / 8;
        const uint64_t integer_text = integer_word >> 8 * (8 - integer_digits);
        std::memcpy(out, &integer_text, 8);
        out += integer_digits;
    }
    *out++ = '.';
    const uint64_t fraction_word = eight_digit_word(fraction);
    std::memcpy(out, &fraction_word, 8);
    return out + 8 - std::countl_zero(fraction_word - kEightDigitZeros) / 8;
}

}  // namespace zol
