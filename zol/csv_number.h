// The quick road of the CSV load for the numbers most data sets hold: a short plain decimal
// (an optional minus, digits with at most one point among them) read eight digits at a time.
// The row store calls it for every value of a numeric column before anything else; what it
// does not take goes the long road, parse_numeric_field (zol/formats.h), which gives the same
// double for every text this one takes.
//
// Exactness: the digits (at most 19) make an integer m and k of them stand after the point.
// When m <= 2^53, m and 10^k (k <= 19 <= 22) are both exact doubles, so m / 10^k, one
// correctly rounded division, is the double nearest to the decimal: the value strtod and
// from_chars give. Anything else (more than 19 digits, a larger m, an exponent, a plus sign,
// blanks, missing values) is left to the long road.
//
// Eight digits at a time: eight bytes are loaded as one little-endian word (the first byte
// lowest), the bytes that are digits at its start are counted from the lowest byte whose
// value minus '0' is not below ten, and those digits are combined in three multiply-and-add
// steps (pairs, then fours, then eights) with no carry between the lanes. A word is loaded
// only where eight bytes remain before `end`; the last bytes of a text are read one by one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zol::csv {

static_assert(std::endian::native == std::endian::little, "words are read with the first byte lowest");

namespace number_detail {

inline constexpr uint64_t kZeros = 0x3030303030303030;      // '0' in every byte
inline constexpr uint64_t kAboveNine = 0x7676767676767676;  // a byte of 10 or more plus it has its top bit
inline constexpr uint64_t kTopBits = 0x8080808080808080;
inline constexpr uint64_t kPointsAndUp = 0x2E2E2E2E2E2E2E2E;  // '.' in every byte
inline constexpr uint64_t kAboveEleven = 0x7474747474747474;  // a byte of 12 or more plus it has its top bit

inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
// The divisors of the eight-digit road, by sign (a minus divides by the negative power: the
// one rounding is the same, and a zero comes out as -0).
inline constexpr double kSignedPowersOfTen[2][9] = {{1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8},
                                                    {-1e0, -1e1, -1e2, -1e3, -1e4, -1e5, -1e6, -1e7, -1e8}};
inline constexpr uint64_t kIntegerPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                   100000, 1000000, 10000000, 100000000};
inline constexpr int kMostDigits = 19;  // 10^19 - 1 still fits 64 bits
inline constexpr uint64_t kMostExact = uint64_t{1} << 53;

// The value of the eight digit bytes of `digits` (each 0 to 9, the lowest byte the leading one).
inline uint64_t eight_digits(uint64_t digits) {
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;           // pairs: 0 to 99
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;         // fours: 0 to 9999
    return (digits * 10000 + (digits >> 32)) & 0x00000000FFFFFFFF;         // eight: 0 to 99999999
}

// The bytes of `word` from the n-th up cleared (n from 0 to 7).
inline uint64_t first_bytes(uint64_t word, int n) { return word & ((uint64_t{1} << (8 * n)) - 1); }

// Flags the bytes of `values` (bytes minus '0') that are not digits; the lowest flag is right
// (a borrow or carry only runs upward from a byte that is not a digit).
inline uint64_t not_digits(uint64_t values) { return ((values + kAboveNine) | values) & kTopBits; }

inline uint64_t bytes_at(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}
inline uint64_t digit_values(const char* p) { return bytes_at(p) - kZeros; }

// Takes the run of digits at `p` into m (m * 10 + digit each), counting them in `digits`;
// returns the first byte after the run. Stops early (the count then passes kMostDigits) when
// the run is too long for m.
inline const char* take_digits(const char* p, const char* end, uint64_t& m, int& digits) {
    while (end - p >= 8 && digits <= kMostDigits) {
        const uint64_t values = digit_values(p);
        const uint64_t flags = not_digits(values);
        const int n = flags == 0 ? 8 : std::countr_zero(flags) / 8;
        if (n == 0) return p;
        // The n digits moved to the top bytes read as an eight-digit number with leading zeros.
        m = m * kIntegerPowersOfTen[n] + eight_digits(values << (8 * (8 - n)));
        digits += n;
        p += n;
        if (n < 8) return p;
    }
    for (; p < end && *p >= '0' && *p <= '9' && digits <= kMostDigits; ++p) {
        m = 10 * m + static_cast<uint64_t>(*p - '0');
        ++digits;
    }
    return p;
}

// Flags the bytes of `bytes` outside '.' to '9' (the digits, the point and '/'); as in
// not_digits, the lowest flag is right.
inline uint64_t outside_digits_and_point(uint64_t bytes) {
    const uint64_t values = bytes - kPointsAndUp;
    return ((values + kAboveEleven) | values) & kTopBits;
}

// The shape most measurements take, an optional minus and at most eight digits with at most
// one point among them, in one conversion. The end of the number is found first, as the first
// byte outside '.' to '9', from one load of 16 bytes: so the next field's start waits on few
// steps, and the digits are checked and combined beside it. Below the end, the bytes that are
// not digits ('.' and '/') are the ones whose bit 4 is clear, which tells them without a
// carry between the bytes; one of them, a point, is closed up, the digits are put in one word,
// and the sign is taken by the divisor. Needs 16 bytes at `p`; null (and x as it was) for any
// other shape.
[[gnu::always_inline]] inline const char* eight_or_fewer_digits(const char* p, double& x) {
    const uint64_t low = bytes_at(p), high = bytes_at(p + 8);
    const bool minus = (low & 0xFF) == '-';
    // The bytes after the sign: the first eight, and the ninth in the low byte of `ninth`.
    const int shift = 8 * minus;
    const uint64_t body = (low >> shift) | ((high << (56 - shift)) << 8);
    const uint64_t ninth = high >> shift;
    // The end's byte: 8 + 0 to 2 when the first eight bytes do not hold it (10: further).
    const uint64_t ends = outside_digits_and_point(body);
    const int end = std::countr_zero(ends) / 8 +
                    (ends == 0 ? std::countr_zero(outside_digits_and_point(ninth) | 0x800000) / 8 : 0);
    if (end == 0 || end > 9) return nullptr;
    constexpr uint64_t kBitFours = 0x1010101010101010;
    const uint64_t others = ~body & kBitFours & (end >= 8 ? ~uint64_t{0} : first_bytes(~uint64_t{0}, end));
    const bool other_ninth = end == 9 && (ninth & 0x10) == 0;
    uint64_t digits = body;
    int count = end;
    int decimals = 0;
    if ((others | other_ninth) != 0) {
        // One point, among the first eight bytes; no other byte that is not a digit.
        if (others == 0 || other_ninth || (others & (others - 1)) != 0 || (others & (body << 4)) != 0) return nullptr;
        const int point = std::countr_zero(others) / 8;
        const uint64_t before = first_bytes(~uint64_t{0}, point);
        digits = (body & before) | (((body >> 8) | (ninth << 56)) & ~before);
        count = end - 1;
        decimals = end - 1 - point;
    }
    if (count == 0 || count > 8) return nullptr;
    const uint64_t values = digits - kZeros;
    x = static_cast<double>(eight_digits(values << (8 * (8 - count)))) / kSignedPowersOfTen[minus][decimals];
    return p + minus + end;
}

// Any unsigned short decimal at [p, end): digits with at most one point among them, at most
// 19 digits, their integer at most 2^53. Kept out of line, so that the callers of the common
// shape above stay small.
[[gnu::noinline]] inline const char* any_short_decimal(const char* p, const char* end, double& x) {
    uint64_t m = 0;
    int digits = 0;
    const char* q = take_digits(p, end, m, digits);
    int decimals = 0;
    if (q < end && *q == '.') {
        const char* first = q + 1;
        q = take_digits(first, end, m, digits);
        decimals = static_cast<int>(q - first);
    }
    if (digits == 0 || digits > kMostDigits || m > kMostExact) return nullptr;
    x = static_cast<double>(m) / kPowersOfTen[decimals];
    return q;
}

}  // namespace number_detail

// Reads the short plain decimal at [p, end) into `value`; returns the byte after it, or null
// when the text there is not one this road takes exactly (the caller then asks
// parse_numeric_field). Whatever follows the decimal is the caller's to check.
[[gnu::always_inline]] inline const char* read_short_decimal(const char* p, const char* end, double& value) {
    using namespace number_detail;
    if (end - p >= 16) {
        if (const char* q = eight_or_fewer_digits(p, value)) return q;
    }
    // The sign is taken without a branch: signs of data mostly alternate at random.
    const bool minus = p < end && *p == '-';
    p += minus;
    double x;  // apart from value, so that a value of the common shape never goes through memory
    const char* const q = any_short_decimal(p, end, x);
    if (q != nullptr) value = minus ? -x : x;
    return q;
}

}  // namespace zol::csv

