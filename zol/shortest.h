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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zol {

// The most bytes shortest_text writes ("-2.2250738585072014e-308").
inline constexpr size_t kShortestRoom = 24;

// Writes the text of x at `out`, which has room for kShortestRoom bytes; returns its end. The
// bytes after the text, within that room, may be written over.
char* shortest_text(double x, char* out);

inline constexpr uint64_t kEightDigitZeros = 0x3030303030303030;  // '0' in every byte of a digit word

// The eight digits of n < 10^8 as the bytes of a little-endian word, the first digit lowest,
// computed in lanes of one word: two halves of four digits (32-bit lanes), each split into two
// pairs (16-bit lanes), each pair into two digits (8-bit lanes). A quotient by 10^4, 100 or 10
// is a multiplication and a shift, exact for the values it takes: kTenThousandth / 2^40 for
// x < 10^8 (2^40 / 10^4 rounded up by less than 0.23, which adds under 10^-4 to the quotient),
// 10486 / 2^20 for x < 10^4, 103 / 2^10 for x < 100; no product in a lane reaches the lane
// above.
inline constexpr uint64_t kTenThousandth = 109951163;
inline constexpr int kTenThousandthShift = 40;
inline uint64_t eight_digit_word(uint64_t n) {
    static_assert(std::endian::native == std::endian::little, "digits are laid out as the bytes of a little-endian word");
    constexpr uint64_t kHundredsMask = 0x0000007F0000007F, kTensMask = 0x000F000F000F000F;
    const uint64_t fours = (n * kTenThousandth) >> kTenThousandthShift;  // n / 10^4
    uint64_t lanes = fours | (n - fours * 10000) << 32;
    const uint64_t hundreds = (lanes * 10486) >> 20 & kHundredsMask;
    lanes = hundreds | (lanes - hundreds * 100) << 16;
    const uint64_t tens = (lanes * 103) >> 10 & kTensMask;
    lanes = tens | (lanes - tens * 10) << 8;
    return lanes | kEightDigitZeros;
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
// `out`. With SSE2 the two halves take the steps of eight_digit_word side by side, one in each
// 64-bit lane of a vector register, where a 16-bit lane multiplies and keeps the high half of
// the product: x / 10^4 and x / 100 = (x * 10486 / 2^16) / 2^4 as in eight_digit_word,
// x / 10 = x * 6554 / 2^16 for x < 100 (6554 is 2^16 / 10 rounded up by 0.4).
inline void put_sixteen_digits(uint64_t high, uint64_t low, char* out) {
#if defined(__SSE2__)
    const __m128i halves = _mm_set_epi64x(static_cast<long long>(low), static_cast<long long>(high));
    const __m128i fours = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(kTenThousandth)), kTenThousandthShift);
    const __m128i fours_rest = _mm_sub_epi64(halves, _mm_mul_epu32(fours, _mm_set1_epi64x(10000)));
    const __m128i quads = _mm_or_si128(fours, _mm_slli_epi64(fours_rest, 32));  // 32-bit lanes below 10^4
    const __m128i twos = _mm_srli_epi16(_mm_mulhi_epu16(quads, _mm_set1_epi32(10486)), 4);
    const __m128i twos_rest = _mm_sub_epi32(quads, _mm_mullo_epi16(twos, _mm_set1_epi32(100)));
    const __m128i pairs = _mm_or_si128(twos, _mm_slli_epi32(twos_rest, 16));  // 16-bit lanes below 100
    const __m128i ones = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
    const __m128i ones_rest = _mm_sub_epi16(pairs, _mm_mullo_epi16(ones, _mm_set1_epi16(10)));
    const __m128i digits = _mm_or_si128(ones, _mm_slli_epi16(ones_rest, 8));  // bytes below 10
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(digits, _mm_set1_epi8('0')));
#else
    put_eight_digits(high, out);
    put_eight_digits(low, out + 8);
#endif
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
    constexpr int kWordDigits = 8, kVectorDigits = 16;
    if (count <= kWordDigits) {
        const uint64_t word = eight_digit_word(n) >> 8 * (kWordDigits - count);
        std::memcpy(out, &word, 8);
        return;
    }
    if (count <= kVectorDigits) {
        n *= kIntegerPowersOfTen[static_cast<size_t>(kVectorDigits - count)];
    } else {
        const int lead = count - kVectorDigits;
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
