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
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zol {

// The most bytes shortest_text writes ("-2.2250738585072014e-308").
inline constexpr size_t kShortestRoom = 24;

// Writes the text of x at `out`, which has room for kShortestRoom bytes; returns its end. The
// bytes after the text, within that room, may be written over.
char* shortest_text(double x, char* out);

// The eight digits of n < 10^8 as the bytes of a little-endian word, the first digit lowest,
// computed in lanes of one word: two halves of four digits (32-bit lanes), each split into two
// pairs (16-bit lanes), each pair into two digits (8-bit lanes). A quotient by 100 or 10 in a
// lane is a multiplication and a shift, exact for the lane's values: 10486 / 2^20 for
// x < 10^4, 103 / 2^10 for x < 100; no product reaches the lane above.
inline uint64_t eight_digit_word(uint64_t n) {
    static_assert(std::endian::native == std::endian::little, "digits are laid out as the bytes of a little-endian word");
    constexpr uint64_t kHundredsMask = 0x0000007F0000007F, kTensMask = 0x000F000F000F000F;
    constexpr uint64_t kZeros = 0x3030303030303030;  // '0' in every byte
    uint64_t lanes = n / 10000 | (n % 10000) << 32;
    const uint64_t hundreds = (lanes * 10486) >> 20 & kHundredsMask;
    lanes = hundreds | (lanes - hundreds * 100) << 16;
    const uint64_t tens = (lanes * 103) >> 10 & kTensMask;
    lanes = tens | (lanes - tens * 10) << 8;
    return lanes | kZeros;
}

// The eight digits of n < 10^8, leading zeros included, at `out`.
inline void put_eight_digits(uint64_t n, char* out) {
    const uint64_t word = eight_digit_word(n);
    std::memcpy(out, &word, 8);
}

// floor(q * log10(2)), floor(log10(3/4 * 2^q)) and floor(e * log2(10)), exact over the
// exponents of doubles (|q| <= 1100, |e| <= 330).
constexpr int floor_log10_pow2(int q) { return static_cast<int>((int64_t{q} * 661971961083) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int q) {
    return static_cast<int>((int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

}  // namespace zol
