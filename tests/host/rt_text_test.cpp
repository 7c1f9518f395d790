// Runtime text, compare, sort and debug-switch helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_host.h"
#include "host/globals.h"
#include "host/rt_text.h"

namespace test_host {
namespace {

// Builds a double from an exact bit pattern, so NaNs with chosen payloads can be made.
double from_bits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// A missing value of the given kind character: its bits 40..47 hold the complement.
double missing_of_kind(char kind, uint64_t low_bits = 0) {
    // The all-ones top 16 bits make the value a negative NaN; low_bits lets two values of one kind
    // differ in payload, as at 547.
    return from_bits(0xFFFF000000000000ull | (uint64_t{static_cast<uint8_t>(~kind)} << 40) | low_bits);
}

// ---- texts ----

TEST(RtText, StripLength) {
    // Only trailing blanks are dropped ("a      b" keeps all 8); a length of 0 or below gives 0,
    // as does a null text.
    struct Case {
        const char* text;
        int32_t length, expected;
    } cases[] = {
        {"abc   ", 6, 3},         {"        ", 8, 0},        {"a      b", 8, 8}, {"abcde      ", 11, 5},
        {"ab c     ", 9, 4},      {"x", 1, 1},               {" ", 1, 0},       {"abc", 0, 0},
        {"abc", -3, 0},           {"abcdefgh    ", 12, 8},   {"abcdefg  ", 9, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rt_strip_len(c.text, c.length), c.expected);
    }
    EXPECT_EQ(rt_strip_len(nullptr, 5), 0);
}

TEST(RtText, FindCharTextAndEqualChars) {
    // Returns the zero-based index of the first match within the first length bytes, or -1; 0xe9,
    // a byte above 0x7f, is found at 1.
    EXPECT_EQ(rt_find_char("abcabc", 6, 'c'), 2);
    EXPECT_EQ(rt_find_char("abcabc", 2, 'c'), -1);
    EXPECT_EQ(rt_find_char("abc", 0, 'a'), -1);
    EXPECT_EQ(rt_find_char(nullptr, 3, 'a'), -1);
    EXPECT_EQ(rt_find_char("a\xe9", 2, 0xe9), 1);

    // A pattern length of -1 still finds "SYN" at 6; an empty or null pattern matches at 0, and a
    // pattern longer than the text is never found.
    EXPECT_EQ(rt_find_text("DEBUG=SYNSEM", 12, "SEM", 3), 9);
    EXPECT_EQ(rt_find_text("DEBUG=SYNSEM", 12, "SYN", -1), 6);
    EXPECT_EQ(rt_find_text("DEBUG=SYNSEM", 11, "SEM", 3), -1);  // only a part of it lies inside
    EXPECT_EQ(rt_find_text("abc", 3, "abcd", 4), -1);
    EXPECT_EQ(rt_find_text("abc", 3, "", 0), 0);
    EXPECT_EQ(rt_find_text("abc", 3, nullptr, 2), 0);
    EXPECT_EQ(rt_find_text("abc", 0, "a", 1), -1);

    // A length of 0 gives 1, as there is no byte that differs.
    EXPECT_EQ(rt_all_equal_char('-', "----", 4), 1);
    EXPECT_EQ(rt_all_equal_char('-', "--+-", 4), 0);
    EXPECT_EQ(rt_all_equal_char('-', "+", 0), 1);
}

TEST(RtText, LongestLabel) {
    // Three labels of width 6, 8 bytes apart (two bytes of other data between them).
    const char labels[] = "ab    XXabcd  XX      XX";
    // The stripped lengths are 2, 4 and 0 for the three labels, so all three give 4 and the first
    // alone gives 2; a null table gives the full width of 6.
    EXPECT_EQ(rt_max_label_len(labels, 6, 8, 3), 4);
    EXPECT_EQ(rt_max_label_len(labels, 6, 8, 1), 2);
    EXPECT_EQ(rt_max_label_len(labels + 16, 6, 8, 1), 0);  // all blank
    EXPECT_EQ(rt_max_label_len(labels, 6, 8, 0), 0);
    EXPECT_EQ(rt_max_label_len(nullptr, 6, 8, 3), 6);
}

// A positive width blank-pads or truncates to exactly that many bytes; a negative width means a
// destination of that many bytes ending in NUL, so at most |width| - 1 bytes are copied. The
// result counts the bytes copied; width 0 writes nothing, and a null source copies nothing.
TEST(RtText, CopyPad) {
    struct Case {
        const char* source;
        int32_t length, width;
        const char* expected;  // the destination afterwards ('#' = untouched)
        int32_t copied;
    } cases[] = {
        {"abcdef", 6, 8, "abcdef  ##", 6},
        {"abcdef", 6, 3, "abc#######", 3},
        {"abcdef", 6, -4, "abc\0######", 3},  // NUL-terminated destination of 4 bytes
        {"abcdef", 2, -4, "ab\0#######", 2},
        {"abcdef", 6, -1, "\0#########", 0},
        {"abcdef", 0, 4, "    ######", 0},
        {nullptr, 6, 4, "    ######", 0},
        {nullptr, 6, -4, "\0#########", 0},
        {"abcdef", 6, 0, "##########", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " length " << c.length);
        // The '#' fill shows which bytes the call left alone.
        char out[10];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(rt_copy_pad(c.source, c.length, out, c.width), c.copied);
        EXPECT_EQ(std::string(out, sizeof out), std::string(c.expected, sizeof out));
    }
}

// Copying forwards here would overwrite "cd" at buf+2 before reading them; the expected "ababcdef
// ." keeps the untouched "ab" in front and the '.' past the 8-byte field.
TEST(RtText, CopyPadOverlappingFields) {
    // Destination starting inside the source: copied backwards.
    char buf[12] = "abcdef.....";
    EXPECT_EQ(rt_copy_pad(buf, 6, buf + 2, 8), 6);
    EXPECT_EQ(std::string(buf, 11), "ababcdef  .");
    // Destination before the source.
    char buf2[12] = "..abcdef...";
    EXPECT_EQ(rt_copy_pad(buf2 + 2, 6, buf2, 8), 6);
    EXPECT_EQ(std::string(buf2, 11), "abcdef  ...");
}

// The call returns the length from the first to the last non-blank; offset is where that text
// starts afterwards. For "  ab      " the 8 spare blanks split 4 and 4 when centred, so the offset
// is 4; for "ab   " the 3 spare split 1 and 2.
TEST(RtText, JustifyField) {
    struct Case {
        const char* field;
        int letter;
        const char* expected;
        int32_t trimmed, offset;
    } cases[] = {
        {"  ab      ", 'C', "    ab    ", 2, 4},
        {"  ab      ", 'x', "  ab      ", 2, 2},  // other letters only measure
        {"  ab      ", 'L', "ab        ", 2, 0},
        {"  ab      ", 'l', "ab        ", 2, 0},
        {"  ab      ", 'R', "        ab", 2, 8},
        {"  ab      ", 'r', "        ab", 2, 8},
        {" a b ", 'R', "  a b", 3, 2},           // inner blanks stay
        {"ab   ", 'C', " ab  ", 2, 1},           // the odd spare blank goes right
        {"abcde", 'C', "abcde", 5, 0},
        {"     ", 'C', "     ", 0, 0},           // all blank: left as it is
        {"    x", 'c', "  x  ", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.field << "\" " << static_cast<char>(c.letter));
        std::string field = c.field;
        // Seeded with -1 so outputs left unset fail.
        int32_t trimmed = -1, offset = -1;
        EXPECT_EQ(rt_justify_field(field.data(), static_cast<int32_t>(field.size()), c.letter, &trimmed, &offset),
                  c.trimmed);
        EXPECT_EQ(field, c.expected);
        EXPECT_EQ(trimmed, c.trimmed);
        EXPECT_EQ(offset, c.offset);
    }
    // The short form returns the same trimmed length, moving the text in place.
    char field[] = "   abc";
    EXPECT_EQ(rt_justify(field, 6, 'L'), 3);
    EXPECT_STREQ(field, "abc   ");
}

// ---- name comparison ----

int32_t collate_stub(const char*, int32_t a_length, const char*, int32_t b_length, int32_t flag) {
    // Packs both lengths and the flag into the result, so 2, 3 and 7 come back as 237 and show
    // what was passed through.
    return a_length * 100 + b_length * 10 + flag;
}

// The sign gives the order; a shorter name compares as if padded with blanks, so whether it sorts
// first depends on the longer name's next byte against the blank ('!' above it, \x01 below).
TEST(RtText, NameCompareIgnoresCaseAndTrailingBlanks) {
    FakeHost host;
    struct Case {
        const char* a;
        const char* b;
        int32_t expected;
    } cases[] = {
        {"ab", "AB  ", 0},   {"ab", "abc", -3},  {"abc", "ab", 3},    {"abc", "ABD", -3},
        {"b", "A", 1},       {"Zeta", "zeta", 0}, {"", "", 0},        {"", "  ", 0},
        {"ab", "ab!", -3},   // '!' is above the blank: the shorter a sorts first
        {"ab!", "ab", 3},
        {"ab\x01", "ab", -3},  // a byte below the blank in the longer a
        {"ab", "ab  \x01", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(rt_name_compare(c.a, static_cast<int32_t>(std::strlen(c.a)), c.b,
                                  static_cast<int32_t>(std::strlen(c.b)), 0),
                  c.expected);
    }
    // No case reaches the host's trap routine.
    EXPECT_EQ(trap_calls, 0);
}

TEST(RtText, NameCompareUsesNationalCollatingSequenceWhenActive) {
    FakeHost host;
    HostNlsRecord record{0};
    HostNls nls{&record};
    host.context.nls = &nls;
    // Puts collate_stub in the host slot the compare calls; host.used[4] then shows whether the
    // stub was reached.
    host.set(4, 65, &collate_stub);
    // While collating_active is 0 the compare does its own upper-case comparison and never calls
    // the stub.
    EXPECT_EQ(rt_name_compare("ab", 2, "AB", 2, 7), 0);  // flag off: the upper-case table
    EXPECT_EQ(host.used[4], 0);
    record.collating_active = 1;
    EXPECT_EQ(rt_name_compare("ab", 2, "abc", 3, 7), 237);
    EXPECT_EQ(host.used[4], 1);
}

// ---- values, keys and sorting ----

TEST(RtText, MissingValuesAreNaNsOnly) {
    // Zeros, infinities and the smallest subnormal are numbers; any NaN, a positive quiet NaN
    // included, counts as missing, and only the first n values are scanned.
    const double inf = from_bits(0x7ff0000000000000ull);
    const double numbers[] = {1.0, -0.0, inf, -inf, 1e308, 4.9e-324};
    EXPECT_EQ(rt_has_missing(numbers, 6), 0);
    EXPECT_EQ(rt_has_nan(numbers, 6), 0);
    const double with_missing[] = {1.0, 2.0, missing_of_kind('.')};
    EXPECT_EQ(rt_has_missing(with_missing, 3), 1);
    EXPECT_EQ(rt_has_nan(with_missing, 3), 1);
    EXPECT_EQ(rt_has_missing(with_missing, 2), 0);
    EXPECT_EQ(rt_has_missing(with_missing, 0), 0);
    const double quiet_nan[] = {from_bits(0x7ff8000000000000ull)};
    EXPECT_EQ(rt_has_missing(quiet_nan, 1), 1);

    // rt_fabs clears the sign of -0.0 as well.
    EXPECT_FALSE(std::signbit(rt_fabs(-0.0)));
    EXPECT_EQ(rt_fabs(-2.5), 2.5);
}

struct DoubleRecord {
    int32_t tag;
    double key;
};

// A key type of -1 selects the double comparison at the given offset; these tests use 0 for a
// signed int32 and a positive count for that many bytes.
int32_t compare_doubles(double a, double b) {
    const DoubleRecord ra{0, a}, rb{0, b};
    return rt_compare_key(&ra, &rb, -1, offsetof(DoubleRecord, key));
}

// Every missing value ranks below every number, even below -infinity. Among missing values the
// order checked is '-', '.', 'A', 'Z', '_', and the payload is ignored; -0.0 equals 0.0.
TEST(RtText, DoubleKeysRankMissingValuesBelowNumbers) {
    const double dot = missing_of_kind('.'), a = missing_of_kind('A'), z = missing_of_kind('Z');
    const double dash = missing_of_kind('-'), underscore = missing_of_kind('_');
    ASSERT_EQ(std::memcmp(&dot, "\0\0\0\0\0\xd1\xff\xff", 8), 0);  // the module's own missing value
    const double inf = from_bits(0x7ff0000000000000ull);

    EXPECT_EQ(compare_doubles(a, dot), 1);
    EXPECT_EQ(compare_doubles(dot, a), -1);
    EXPECT_EQ(compare_doubles(a, -1e300), -1);
    EXPECT_EQ(compare_doubles(dot, -1e300), -1);
    EXPECT_EQ(compare_doubles(-1e300, dot), 1);
    EXPECT_EQ(compare_doubles(dash, dot), -1);
    EXPECT_EQ(compare_doubles(z, a), 1);
    EXPECT_EQ(compare_doubles(underscore, z), 1);
    EXPECT_EQ(compare_doubles(a, missing_of_kind('A', 12345)), 0);  // equal ranks are equal
    EXPECT_EQ(compare_doubles(-inf, z), 1);
    EXPECT_EQ(compare_doubles(1.0, 2.0), -1);
    EXPECT_EQ(compare_doubles(2.0, 1.0), 1);
    EXPECT_EQ(compare_doubles(-0.0, 0.0), 0);
    EXPECT_EQ(compare_doubles(inf, 1e308), 1);
}

// As int32, -5 sorts below 3; as unsigned bytes 0x80 sorts above 0x7f, the reverse of a signed
// char comparison, and the two bytes from offset + 1 are equal.
TEST(RtText, IntegerAndByteKeys) {
    struct Rec {
        char pad[3];
        int32_t number;
        unsigned char bytes[4];
    };
    const Rec a{{}, -5, {0x80, 'a', 'b', 'c'}};
    const Rec b{{}, 3, {0x7f, 'a', 'b', 'd'}};
    EXPECT_EQ(rt_compare_key(&a, &b, 0, offsetof(Rec, number)), -1);  // signed
    EXPECT_EQ(rt_compare_key(&b, &a, 0, offsetof(Rec, number)), 1);
    EXPECT_EQ(rt_compare_key(&a, &a, 0, offsetof(Rec, number)), 0);
    EXPECT_EQ(rt_compare_key(&a, &b, 1, offsetof(Rec, bytes)), 1);  // unsigned
    EXPECT_EQ(rt_compare_key(&a, &b, 4, offsetof(Rec, bytes)), 1);
    EXPECT_EQ(rt_compare_key(&a, &b, 2, offsetof(Rec, bytes) + 1), 0);  // "ab" and "ab"
}

// Only the pointer array is reordered. Equal keys keep their input order, so ids 1 and 4 stay in
// that order, as do 0, 2 and 5.
TEST(RtText, SortIsStableAndAscending) {
    struct Rec {
        int32_t key;
        int32_t id;
    };
    Rec recs[] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {3, 5}, {0, 6}};
    void* ptrs[7];
    for (int i = 0; i < 7; ++i) ptrs[i] = &recs[i];
    rt_sort_records(ptrs, 7, 0, offsetof(Rec, key));
    const int32_t expected_ids[] = {6, 1, 4, 3, 0, 2, 5};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<Rec*>(ptrs[i])->id, expected_ids[i]) << "position " << i;

    // Double keys with missing values; n of 0 and 1 change nothing.
    DoubleRecord d[] = {{0, 2.0}, {1, missing_of_kind('A')}, {2, -1e300}, {3, missing_of_kind('.')}, {4, 1.0}};
    void* dp[5];
    for (int i = 0; i < 5; ++i) dp[i] = &d[i];
    // Counts of 0 and 1 leave the array as it was.
    rt_sort_records(dp, 0, -1, offsetof(DoubleRecord, key));
    rt_sort_records(dp, 1, -1, offsetof(DoubleRecord, key));
    EXPECT_EQ(dp[0], &d[0]);
    rt_sort_records(dp, 5, -1, offsetof(DoubleRecord, key));
    // The '.' missing value sorts first, then 'A', then -1e300, then 1.0 and 2.0.
    const int32_t expected_tags[] = {3, 1, 2, 4, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<DoubleRecord*>(dp[i])->tag, expected_tags[i]) << i;
}

// ---- debugging switches ----

// The host side of the debugging-option text and the services rt_debug_option calls.
struct DebugHost {
    // Static members let plain function pointers reach this state; the fixture's SetUp resets
    // every one of them.
    static inline std::string text;
    // -1 means report the length actually copied.
    static inline int32_t reported_length = -1;  // >= 0: the length the host claims
    static inline int32_t status = 0;
    static inline bool wrong_request = false;
    static inline std::vector<std::string> calls;

    // Flags any request that differs from the expected form: null name, kDebugOptionNumber, zero
    // extra arguments, a 1024-byte buffer and the current step's session. TearDown fails on the
    // flag. A nonzero status returns before anything is copied, and at most 1024 characters are
    // copied.
    static int32_t option_get(const char* name, int32_t number, int32_t a3, int32_t a4, int32_t a5, char* buffer,
                              int32_t* length, int32_t a8, void* session) {
        if (name != nullptr || number != kDebugOptionNumber || a3 || a4 || a5 || a8 || *length != 1024 ||
            session != host_context->step->session)
            wrong_request = true;
        if (status != 0) return status;
        const size_t n = std::min(text.size(), size_t{1024});
        std::memcpy(buffer, text.data(), n);
        *length = reported_length >= 0 ? reported_length : static_cast<int32_t>(n);
        return 0;
    }
    // The host text has no NUL, so it is copied into a std::string before strtol; used counts the
    // characters parsed, and the result is nonzero when none were.
    static int32_t text_to_int(const char* text, int32_t length, int32_t, int32_t* used, int32_t* value) {
        const std::string s(text, static_cast<size_t>(length));
        char* end = nullptr;
        *value = static_cast<int32_t>(std::strtol(s.c_str(), &end, 10));
        *used = static_cast<int32_t>(end - s.c_str());
        return *used == 0;
    }
    // Each call is recorded as a string so a test can compare the whole call sequence.
    static int32_t print_mode(int32_t file, int32_t mode) {
        calls.push_back("mode " + std::to_string(file) + " " + std::to_string(mode));
        return 0;
    }
    static void debug_mark(int32_t a, int32_t b, int32_t c) {
        calls.push_back("mark " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
};

struct DebugOption : testing::Test {
    FakeHost host;
    void SetUp() override {
        DebugHost::text.clear();
        DebugHost::reported_length = -1;
        DebugHost::status = 0;
        DebugHost::wrong_request = false;
        DebugHost::calls.clear();
        // Binds each stub to the host slot that rt_debug_option calls.
        host.set(30, 56, &DebugHost::option_get);
        host.set(0, 320, &DebugHost::text_to_int);
        host.set(30, 108, &DebugHost::print_mode);
        host.set(30, 138, &DebugHost::debug_mark);
    }
    // Every test also checks the request form and that no trap fired.
    void TearDown() override {
        EXPECT_FALSE(DebugHost::wrong_request);
        EXPECT_EQ(trap_calls, 0);
    }
};

// Tokens match the whole name without regard to case, after the name's leading '-' and blanks. A
// bare token gives 1 and "=n" gives n, and a later matching token overrides an earlier one. A
// token ending in '*' matches any name with that prefix, but a name character after the '*'
// matches nothing.
TEST_F(DebugOption, SwitchValuesByTheTokenRules) {
    struct Case {
        const char* text;
        const char* name;
        int32_t expected;
    } cases[] = {
        {"zmainit zmaprint=3", "zmainit", 1},
        {"zmainit zmaprint=3", "zmaprint", 3},
        {"zmainit zmaprint=3", "zmamap", 0},
        {"zmainit zmaprint=3", "ZMAINIT", 1},
        {"ZMAINIT zmaprint=3", "zmaInit", 1},
        {"zmainit zmaprint=3", "-zmaprint", 3},
        {"zmainit zmaprint=3", "-  zmaprint", 3},
        {"zma* zmamap=0", "zmamap", 0},  // the later token wins
        {"zma* zmamap=0", "zmainit", 1},
        {"zmamap=0 zma*", "zmamap", 1},
        {"zmainitx", "zmainit", 0},
        {"zmaini", "zmainit", 0},
        {"zmainit_x", "zmainit", 0},
        {"*", "kddisktest", 1},
        {"zma*x", "zmainit", 0},        // a name character after the '*'
        {"zma*=4", "zmalimit", 4},
        {"zmaprint=7 zmaprint", "zmaprint", 1},
        {"zmaprint=7 other", "zmaprint", 7},  // a token that does not match changes nothing
        {"zmaprint=-2", "zmaprint", -2},
        {"  zmainit   zmaprint=12  ", "zmaprint", 12},
        {"\tzmainit", "zmainit", 1},   // characters of class 0x08 before a token are skipped
        {"zmainit,", "zmainit", 1},
        {"zkdbucket=25 kddisktest", "zkdbucket", 25},
        {"zmainit", "zmainit ", 1},     // a blank ends the name
        {"", "zmainit", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" asked for \"" << c.name << '"');
        DebugHost::text = c.text;
        EXPECT_EQ(rt_debug_option(c.name), c.expected);
    }
}

// Only a found switch marks the output, and always in this order: mode -1, the mark, then mode 0.
TEST_F(DebugOption, FoundSwitchMarksTheDebugOutput) {
    DebugHost::text = "zmaprint=3";
    EXPECT_EQ(rt_debug_option("zmamap"), 0);
    EXPECT_TRUE(DebugHost::calls.empty());
    EXPECT_EQ(rt_debug_option("zmaprint"), 3);
    const std::vector<std::string> expected{"mode 0 -1", "mark 0 28 1", "mode 0 0"};
    EXPECT_EQ(DebugHost::calls, expected);
}

// A nonzero status and a reported length of 0 both count as no text: the switch reads 0 and
// nothing is marked.
TEST_F(DebugOption, NoTextMeansEverySwitchIsZero) {
    DebugHost::text = "zmainit";
    DebugHost::status = 1;
    EXPECT_EQ(rt_debug_option("zmainit"), 0);
    DebugHost::status = 0;
    DebugHost::reported_length = 0;
    EXPECT_EQ(rt_debug_option("zmainit"), 0);
    EXPECT_TRUE(DebugHost::calls.empty());
}

TEST_F(DebugOption, OverlongReportedLengthStaysInsideTheBuffer) {
    // The host claims more than the 1024 characters the buffer holds.
    DebugHost::text = std::string(1000, ' ') + "zmainit" + std::string(100, ' ');
    DebugHost::reported_length = 5000;
    // The switch ends at character 1007, inside the buffer, and is still found although the host
    // claims 5000.
    EXPECT_EQ(rt_debug_option("zmainit"), 1);
}

}  // namespace
}  // namespace test_host
