// Shortest round-trip text of a double; the rules are in zol/shortest.h.
//
// A finite non-zero magnitude is c * 2^q (c the significand with its hidden bit, q the
// binary exponent). Its rounding interval is [c - 1/2, c + 1/2] * 2^q, or [c - 1/4, c + 1/2]
// * 2^q for a power of two above the subnormals (its lower neighbour is nearer), open when c
// is odd. With k = floor(log10 of the interval's width), 10^k fits in the interval, so one of
// the integers s = floor(x / 10^k) and s + 1 is in it (scaled by 10^-k), and at most one
// multiple of 10 is: that one, when there is one, has a digit fewer. All is computed on the
// four-fold values 4 * x * 10^-k (the bounds then are integers or odd), from
// g = floor(10^-k * 2^(125 - floor(log2 10^-k))) + 1, a 126-bit number, and rounded to odd:
// the product's integer part with its lowest bit set when any fraction is left, which keeps
// every comparison with an even integer exact.
#include "zol/shortest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zol {

namespace {

using uint128 = unsigned __int128;

// ---- the table of g for the exponents e = -k of 10 that doubles need ----
constexpr int kLowestPower = -292;   // -k for the largest doubles
constexpr int kHighestPower = 324;   // -k for the smallest subnormals
constexpr int kPowers = kHighestPower - kLowestPower + 1;

// An unsigned integer of kWords 64-bit words, lowest first: big enough for 10^324 and
// 2^kReciprocalBits.
constexpr int kWords = 20;
constexpr int kReciprocalBits = 1216;  // 2^1216 / 10^m keeps 126 bits down to m = 324
using Wide = std::array<uint64_t, kWords>;

constexpr void multiply_by_ten(Wide& n) {
    uint64_t carry = 0;
    for (uint64_t& word : n) {
        const uint128 product = uint128{word} * 10 + carry;
        word = static_cast<uint64_t>(product);
        carry = static_cast<uint64_t>(product >> 64);
    }
}

constexpr void divide_by_ten(Wide& n) {  // rounds down
    uint64_t remainder = 0;
    for (int i = kWords - 1; i >= 0; --i) {
        const uint128 dividend = (uint128{remainder} << 64) | n[static_cast<size_t>(i)];
        n[static_cast<size_t>(i)] = static_cast<uint64_t>(dividend / 10);
        remainder = static_cast<uint64_t>(dividend % 10);
    }
}

constexpr int bit_length(const Wide& n) {
    for (int i = kWords - 1; i >= 0; --i) {
        if (n[static_cast<size_t>(i)] != 0) return 64 * i + std::bit_width(n[static_cast<size_t>(i)]);
    }
    return 0;
}

constexpr bool bit(const Wide& n, int i) { return (n[static_cast<size_t>(i / 64)] >> (i % 64)) & 1; }

// The 126 leading bits of n (n scaled by a power of two into [2^125, 2^126)) plus one, and a
// check that the scale is the one the conversion assumes: binary_exponent = floor(log2 of
// the number n stands for).
constexpr uint128 leading_bits_plus_one(const Wide& n, int binary_exponent, int power) {
    if (binary_exponent != floor_log2_pow10(power)) throw std::logic_error("floor_log2_pow10 is off");
    const int length = bit_length(n);
    uint128 top = 0;
    for (int i = length - 1; i >= 0 && i >= length - 126; --i) top = (top << 1) | uint128{bit(n, i)};
    if (length < 126) top <<= 126 - length;
    return top + 1;
}

constexpr std::array<uint128, kPowers> make_powers() {
    std::array<uint128, kPowers> g{};
    Wide power{};  // 10^e for e >= 0
    power[0] = 1;
    for (int e = 0; e <= kHighestPower; ++e) {
        g[static_cast<size_t>(e - kLowestPower)] = leading_bits_plus_one(power, bit_length(power) - 1, e);
        multiply_by_ten(power);
    }
    Wide reciprocal{};  // floor(2^kReciprocalBits / 10^m) for e = -m < 0
    reciprocal[kReciprocalBits / 64] = uint64_t{1} << (kReciprocalBits % 64);
    for (int e = -1; e >= kLowestPower; --e) {
        divide_by_ten(reciprocal);
        g[static_cast<size_t>(e - kLowestPower)] =
            leading_bits_plus_one(reciprocal, bit_length(reciprocal) - 1 - kReciprocalBits, e);
    }
    return g;
}

constexpr std::array<uint128, kPowers> kPowerTable = make_powers();

// floor(g * cp / 2^127), rounded to odd: the bits of g * cp below 2^64 are dropped (g is one
// above the truncated power, and its excess never reaches them), the rest tells whether a
// fraction is left.
uint64_t round_to_odd(uint128 g, uint64_t cp) {
    const uint128 high = uint128{static_cast<uint64_t>(g >> 64)} * cp;
    const uint128 low = uint128{static_cast<uint64_t>(g)} * cp;
    const uint128 p = high + (low >> 64);  // floor(g * cp / 2^64)
    constexpr uint64_t kFraction = (uint64_t{1} << 63) - 1;
    return static_cast<uint64_t>(p >> 63) | ((static_cast<uint64_t>(p) & kFraction) != 0 ? 1 : 0);
}

constexpr int kMostDigits = 17;  // of a shortest decimal

struct Decimal {
    uint64_t digits;  // maybe with trailing zeros, at most kMostDigits digits
    int exponent;     // of 10
};

// The shortest decimal in the rounding interval of c * 2^q; `irregular` for a power of two
// whose lower neighbour is at half the distance. Which candidate is taken depends on the
// digits, unforeseeable from one value to the next: the choices are selections, not jumps.
Decimal shortest_decimal(uint64_t c, int q, bool irregular) {
    const uint64_t open = c & 1;  // an odd significand's interval leaves its bounds out
    const uint64_t cb = c << 2, cbr = cb + 2, cbl = irregular ? cb - 1 : cb - 2;
    const int k = irregular ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
    const int h = q + floor_log2_pow10(-k) + 2;  // 1 to 8: the scaled significands fit 63 bits
    const uint128 g = kPowerTable[static_cast<size_t>(-k - kLowestPower)];
    const uint64_t vb = round_to_odd(g, cb << h), vbl = round_to_odd(g, cbl << h), vbr = round_to_odd(g, cbr << h);
    const uint64_t s = vb >> 2, t = s + 1;
    // A multiple of 10 in the interval has a digit fewer; of the two around s at most one is.
    const uint64_t sp = s / 10, sp10 = sp * 10, tp10 = sp10 + 10;
    const uint64_t lower_ten_in = vbl + open <= sp10 << 2, upper_ten_in = (tp10 << 2) + open <= vbr;
    const uint64_t shorter = (s >= 10) & (lower_ten_in ^ upper_ten_in);
    // Else s or t, whichever is in; both in: the nearer, the even one on a tie (vb is 4x
    // scaled, s + t the midpoint doubled).
    const uint64_t lower_in = vbl + open <= s << 2, upper_in = (t << 2) + open <= vbr;
    const uint64_t midpoint = (s + t) << 1;
    const uint64_t nearer_lower = (vb < midpoint) | ((vb == midpoint) & ~s & 1);
    const uint64_t take_lower = (lower_in & ~upper_in) | (~(lower_in ^ upper_in) & nearer_lower & 1);
    // Selected by masks: the compiler would jump on the conditions.
    const uint64_t shorter_mask = 0 - shorter;
    const uint64_t digits = ((sp + 1 - lower_ten_in) & shorter_mask) | ((t - take_lower) & ~shorter_mask);
    return {digits, k + static_cast<int>(shorter)};
}

// ---- laying out the digits ----

constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* put_integer(uint128 n, char* out) {
    constexpr uint64_t kNineteenDigits = 10000000000000000000u;
    if (n >> 64 == 0) {
        const auto small = static_cast<uint64_t>(n);
        const int count = digit_count(small);
        put_digits(small, count, out);
        return out + count;
    }
    out = put_integer(n / kNineteenDigits, out);
    put_digits(static_cast<uint64_t>(n % kNineteenDigits), 19, out);
    return out + 19;
}

// The digits (count of them, at most 17) in the exponent form: the first, the point unless it
// is the only one, the others, then the exponent.
char* put_exponent_form(uint64_t digits, int count, int exponent, char* out) {
    put_seventeen_digits(digits * kIntegerPowersOfTen[static_cast<size_t>(kMostDigits - count)], out, out + 2);
    out[1] = '.';
    out += count + (count > 1 ? 1 : 0);
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) {
        *out++ = static_cast<char>('0' + magnitude / 100);
        std::memcpy(out, &kDigitPairs[static_cast<size_t>(2 * (magnitude % 100))], 2);
    } else {
        std::memcpy(out, &kDigitPairs[static_cast<size_t>(2 * magnitude)], 2);
    }
    return out + 2;
}

// Removes `Zeros` trailing zeros of digits into the exponent when it has them.
template <int Zeros>
void drop_zeros(uint64_t& digits, int& exponent) {
    constexpr uint64_t kUnit = kIntegerPowersOfTen[Zeros];
    if (digits % kUnit == 0) {
        digits /= kUnit;
        exponent += Zeros;
    }
}

// Removes the trailing zeros of digits (not 0, at most 18 digits) into the exponent: 16, 8,
// 4, 2 and 1 at a time, so the work does not grow with their number.
void drop_trailing_zeros(uint64_t& digits, int& exponent) {
    if (digits % 10 != 0) return;  // most often
    drop_zeros<16>(digits, exponent);
    drop_zeros<8>(digits, exponent);
    drop_zeros<4>(digits, exponent);
    drop_zeros<2>(digits, exponent);
    drop_zeros<1>(digits, exponent);
}

char* put_text(const char* text, char* out) {
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

}  // namespace

// Integers, and fractions below 0.001: the fixed form or the exponent form, whichever is the
// shorter (the exponent is -8 to 6 here: two exponent digits).
char* other_short_decimal_text(double x, uint64_t whole, char* out) {
    char digits[kShortestRoom];
    int n = digit_count(whole);
    put_digits(whole, n, digits);
    const int exponent = n - 1 - kShortDecimals;  // of the first digit
    while (digits[n - 1] == '0') --n;
    const int exponent_form = n + (n > 1 ? 1 : 0) + 4;
    const int fixed_form = exponent >= 0 ? std::max(n, exponent + 1) + (n > exponent + 1 ? 1 : 0) : 1 - exponent + n;
    if (std::signbit(x)) *out++ = '-';
    if (fixed_form > exponent_form) {
        *out++ = digits[0];
        if (n > 1) *out++ = '.';
        out = std::copy(digits + 1, digits + n, out);
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        *out++ = '0';
        *out++ = static_cast<char>('0' + std::abs(exponent));
    } else if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -exponent - 1, '0');
        out = std::copy(digits, digits + n, out);
    } else if (n <= exponent + 1) {
        out = std::copy(digits, digits + n, out);
        out = std::fill_n(out, exponent + 1 - n, '0');
    } else {
        out = std::copy(digits, digits + exponent + 1, out);
        *out++ = '.';
        out = std::copy(digits + exponent + 1, digits + n, out);
    }
    return out;
}

char* shortest_text(double x, char* out) {
    constexpr int kFractionBits = 52, kExponentBias = 1075, kBiasedMax = 0x7ff;
    const auto bits = std::bit_cast<uint64_t>(x);
    const uint64_t fraction = bits & ((uint64_t{1} << kFractionBits) - 1);
    const int biased = static_cast<int>(bits >> kFractionBits) & kBiasedMax;
    if (bits >> 63 != 0) *out++ = '-';
    if (biased == kBiasedMax) return put_text(fraction != 0 ? "nan" : "inf", out);
    if (biased == 0 && fraction == 0) {
        *out = '0';
        return out + 1;
    }
    // c * 2^q; a subnormal has no hidden bit and the lowest exponent.
    const uint64_t c = biased != 0 ? fraction | (uint64_t{1} << kFractionBits) : fraction;
    const int q = biased != 0 ? biased - kExponentBias : 1 - kExponentBias;
    const Decimal decimal = shortest_decimal(c, q, fraction == 0 && biased > 1);
    uint64_t digits = decimal.digits;
    int exponent = decimal.exponent;
    drop_trailing_zeros(digits, exponent);
    const int count = digit_count(digits);
    const int leading = exponent + count - 1;  // the exponent of the first digit
    const int magnitude = leading < 0 ? -leading : leading;
    const int exponent_form = count + (count > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    const int fixed_form = leading < 0 ? count + 1 - leading : leading >= count - 1 ? leading + 1 : count + 1;
    if (fixed_form > exponent_form) return put_exponent_form(digits, count, leading, out);
    if (leading >= count - 1) {
        // An integer: all the digits of its exact value (below 10^22 here, so within 2^74),
        // which is the nearest of the texts of that length.
        return put_integer(q >= 0 ? uint128{c} << q : uint128{c >> -q}, out);
    }
    // The digits as seventeen, zeros after them: the same writes whatever their count.
    const uint64_t seventeen = digits * kIntegerPowersOfTen[static_cast<size_t>(kMostDigits - count)];
    if (leading < 0) {
        // "0." and at most three zeros: a longer run of zeros takes the exponent form.
        std::memcpy(out, "0.000", 5);
        out += 1 - leading;
        put_seventeen_digits(seventeen, out, out + 1);
        return out + count;
    }
    // The digits one place on, the integer part moved back before the point.
    put_seventeen_digits(seventeen, out + 1, out + 2);
    for (int i = 0; i <= leading; ++i) out[i] = out[i + 1];
    out[leading + 1] = '.';
    return out + count + 1;
}

}  // namespace zol
