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

#include <cstddef>
#include <cstdint>

namespace zol {

// The most bytes shortest_text writes ("-2.2250738585072014e-308").
inline constexpr size_t kShortestRoom = 24;

// Writes the text of x at `out`, which has room for kShortestRoom bytes; returns its end. The
// bytes after the text, within that room, may be written over.
char* shortest_text(double x, char* out);

// The eight digits of n < 10^8, leading zeros included, at `out`.
void put_eight_digits(uint64_t n, char* out);

// floor(q * log10(2)), floor(log10(3/4 * 2^q)) and floor(e * log2(10)), exact over the
// exponents of doubles (|q| <= 1100, |e| <= 330).
constexpr int floor_log10_pow2(int q) { return static_cast<int>((int64_t{q} * 661971961083) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int q) {
    return static_cast<int>((int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

}  // namespace zol
