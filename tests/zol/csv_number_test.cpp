// The quick road for short decimals against strtod: every text it takes reads as strtod reads
// the same bytes, bit for bit; every short decimal is taken; what it must leave to the long
// road is left. Texts are put at the very end of a buffer of their own size, so that a read
// past the end is caught by the address sanitizer.
#include "zol/csv_number.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace zol::csv {
namespace {

struct Read {
    bool taken = false;
    size_t length = 0;  // bytes taken
    double value = 0;
};

// Reads `text` from a buffer that ends where the text ends, and after it `tail` when there is
// one (so that words are loaded where they can be).
Read read_at_end(const std::string& text, const std::string& tail = "") {
    const std::string all = text + tail;
    const std::unique_ptr<char[]> buffer(new char[all.size() + 1]);
    std::memcpy(buffer.get(), all.data(), all.size());
    Read r;
    const char* end = read_short_decimal(buffer.get(), buffer.get() + all.size(), r.value);
    r.taken = end != nullptr;
    if (r.taken) r.length = static_cast<size_t>(end - buffer.get());
    return r;
}

void expect_as_strtod(const std::string& text, const Read& r) {
    const std::string taken = text.substr(0, r.length);
    const double expected = std::strtod(taken.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&r.value, &expected, sizeof expected), 0)
        << text << ": " << r.value << " against strtod " << expected;
}

TEST(ShortDecimal, EdgeTextsAreTakenAsStrtodReadsThemOrLeft) {
    struct Case {
        const char* text;
        int taken;  // bytes taken, -1: left to the long road
    };
    const Case cases[] = {
        {"0", 1},
        {"-0", 2},
        {"1.", 2},
        {".5", 2},
        {"-.5", 3},
        {"-1.087856", 9},
        {"-0.000000", 9},                    // zeros keep their sign: eight digits with the point
        {"-0000000.0", 10},
        {"-.0", 3},
        {"-1.8475", 7},
        {"000123.4500", 11},
        {"12345678", 8},                     // one whole word
        {"123456789", 9},                    // a word and a byte
        {"1234567.12345678", 16},            // a point inside the first word
        {"9007199254740992", 16},            // 2^53: exact
        {"9007199254740993", -1},            // 2^53 + 1: m is not exact
        {"900719925474099.2", 17},            // m = 2^53, then one rounded division
        {"0.9007199254740993", -1},
        {"1234567890123456789", -1},         // 19 digits, above 2^53
        {"0000000000000000001", 19},         // 19 digits, m = 1
        {"00000000000000000001", -1},        // 20 digits
        {".0000000000000000001", 20},        // 19 decimals: 1e-19
        {"0.0000000000000000001", -1},       // the same with a zero before the point: 20 digits
        {"3.14159265358979", 16},
        {".12345678", 9},                    // eight decimals
        {"-.12345678", 10},
        {"1234567.8", 9},
        {"12345678.", 9},                    // the point after eight digits
        {"12/5", 2},                         // '/' lies between '.' and '0' in ASCII
        {"1.2/", 3},
        {"/5", -1},
        {"5..", 2},
        {"-1.5-", 4},
        {"1\xC3\xA9", 1},                    // a byte above the ASCII range ends it
        {"0.1", 3},
        {"1.2.3", 3},                        // the caller finds the field goes on
        {"12,5", 2},
        {"7\r\n", 1},
        {"1e5", 1},
        {"", -1},
        {"-", -1},
        {".", -1},
        {"-.", -1},
        {"+1", -1},
        {" 1", -1},
        {".A", -1},
        {"x1", -1},
    };
    for (const Case& c : cases) {
        // The last tail is long enough for a word to be loaded wherever a short text stands.
        for (const std::string tail : {"", ",0.5,0.25,xyz\n", ",0.5,0.25,0.125,0.0625\n"}) {
            SCOPED_TRACE(std::string(c.text) + (tail.empty() ? " at the end" : " before more"));
            const Read r = read_at_end(c.text, tail);
            ASSERT_EQ(r.taken ? static_cast<int>(r.length) : -1, c.taken);
            if (r.taken) expect_as_strtod(c.text, r);
        }
    }
}

// Random decimals of 1 to 24 digits with the point anywhere: a decimal of at most 15 digits
// (its integer is below 2^53) is always taken, and whatever is taken reads as strtod reads it.
TEST(ShortDecimal, RandomDecimalsReadAsStrtod) {
    std::mt19937_64 random(41);
    int taken = 0, left = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 3 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 24);
        const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: none
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            const uint64_t kind = random() % 8;
            text += static_cast<char>('0' + (kind == 0 ? 0 : kind == 1 ? 9 : random() % 10));
        }
        if (point == digits) text += '.';
        const char* tails[] = {"", ",", "\n", "\r\n", ",1.5,2.25,3.125\n", "e-7"};
        const std::string tail = tails[random() % 6];
        SCOPED_TRACE(text + tail);
        const Read r = read_at_end(text, tail);
        if (digits <= 15) {
            ASSERT_TRUE(r.taken);
        }
        if (!r.taken) {
            ++left;
            continue;
        }
        ++taken;
        ASSERT_EQ(r.length, text.size());
        expect_as_strtod(text, r);
    }
    EXPECT_GT(left, 0) << "long decimals go the long road";
    EXPECT_GT(taken, left) << "most decimals are short";
}

}  // namespace
}  // namespace zol::csv
