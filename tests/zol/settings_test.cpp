// Settings: values and their checks, host_option_get by name and by the number of the
// debugging-option text, the option texts the module reads, and the integer reader of
// debugging switches.
#include <gtest/gtest.h>

#include <cstring>

#include "host/bridges.h"
#include "host/parallel.h"
#include "support/test_host.h"

namespace {

// Reads an option by number alone, passing no name: length goes in as the buffer capacity and
// comes back as the length written. Status 0 gives that text, and any other status gives an empty
// string. It needs a loaded module, because the session comes from the running step's host
// context.
std::string option_by_number(int32_t number, int32_t capacity, int32_t* status) {
    char buffer[2048] = {};
    int32_t length = capacity;
    *status = host_option_get(nullptr, number, 0, 0, 0, buffer, &length, 0, host_context->step->session);
    return *status == 0 ? std::string(buffer, length) : std::string();
}

TEST(Settings, DefaultsAndChecks) {
    zol::test::TestHost t;
    zol::Settings& s = t.settings();
    EXPECT_EQ(s.value("VALIDVARNAME"), "V7");
    EXPECT_EQ(s.value("DEBUG"), "");
    EXPECT_EQ(s.value("FORMCHAR").size(), 20u);
    struct Case {
        const char* name;
        const char* value;
        bool good;
        const char* stored;
    };
    // Cases apply in order on one Settings object, so a rejected value leaves the last accepted
    // one stored. For example, LINESIZE stays "80" after "20" and "80x" fail. Names match in any
    // case, VALIDVARNAME is stored upper-cased, and THREADS is trimmed and accepted only from 1 to
    // 1024.
    const Case cases[] = {
        {"validvarname", "any", true, "ANY"},  {"VALIDVARNAME", "V6", false, "ANY"},
        {"linesize", "80", true, "80"},        {"LINESIZE", "20", false, "80"},
        {"LINESIZE", "80x", false, "80"},      {"pagesize", "15", true, "15"},
        {"MEMSIZE", "512m", true, "512m"},     {"MEMSIZE", "lots", false, "512m"},
        {"DEBUG", "syn sem", true, "syn sem"}, {"formchar", "", false, "|----|+|---+=|-/\\<>*"},
        {"threads", " 3 ", true, "3"},         {"THREADS", "0", false, "3"},
        {"THREADS", "1025", false, "3"},       {"THREADS", "1024", true, "1024"},
    };
    for (const Case& c : cases) {
        std::string error = t.set(c.name, c.value);
        EXPECT_EQ(error.empty(), c.good) << c.name << "=" << c.value << ": " << error;
        EXPECT_EQ(s.value(c.name), c.stored) << c.name;
    }
    // The suffix m scales by 2^20, so 512m is 536870912 bytes.
    EXPECT_EQ(s.memsize_bytes(), int64_t{512} << 20);
    EXPECT_EQ(s.threads(), 1024);
    EXPECT_NE(t.set("NOSUCH", "1").find("no setting NOSUCH"), std::string::npos);
    // G scales by 2^30 and a bare number counts bytes. A negative number or a suffix without
    // digits gives -1.
    EXPECT_EQ(zol::parse_memory_size("2G"), int64_t{2} << 30);
    EXPECT_EQ(zol::parse_memory_size("100"), 100);
    EXPECT_EQ(zol::parse_memory_size("-1"), -1);
    EXPECT_EQ(zol::parse_memory_size("K"), -1);
}

TEST(Settings, OptionGetGivesTheDebuggingOptionTextByItsNumber) {
    zol::test::TestHost t;
    t.load_module();
    int32_t status = 0;
    EXPECT_EQ(option_by_number(kDebugOptionNumber, 1024, &status), "");
    EXPECT_EQ(status, 0);
    // An options statement in the program sets the debugging-option text that the number lookup
    // returns.
    t.set_program("options debugopt='zmainit zmaprint=3';");
    EXPECT_EQ(option_by_number(kDebugOptionNumber, 1024, &status), "zmainit zmaprint=3");
    // Capacity 7 keeps only the first seven characters, so "zmainit zmaprint=3" becomes "zmainit".
    EXPECT_EQ(option_by_number(kDebugOptionNumber, 7, &status), "zmainit") << "cut to the buffer's capacity";
    // The number after the debugging option's number is expected to fail with a nonzero status.
    option_by_number(kDebugOptionNumber + 1, 1024, &status);
    EXPECT_NE(status, 0);

    char buffer[16] = {};
    int32_t length = sizeof buffer;
    // A lookup by name reads only the given length, 12 characters, so the trailing "XX" is
    // ignored. It works without a session.
    EXPECT_EQ(host_option_get("VALIDVARNAMEXX", 12, 0, 0, 0, buffer, &length, 0, nullptr), 0) << "by name and length";
    EXPECT_EQ(std::string(buffer, length), "V7");
    EXPECT_NE(host_option_get("NOSUCH", 6, 0, 0, 0, buffer, &length, 0, nullptr), 0);
}

TEST(Settings, ThreadsDefaultToTheAffinityMaskAndReachTheModule) {
    zol::test::TestHost t;
    t.load_module();
    // With no THREADS setting, the count is the CPUs in the affinity mask, and the module reads
    // the same value through txm_threads. A later set reaches it too.
    EXPECT_EQ(t.settings().threads(), zol::affinity_cpus());
    EXPECT_EQ(txm_threads(), zol::affinity_cpus());
    ASSERT_EQ(t.set("THREADS", "2"), "");
    EXPECT_EQ(txm_threads(), 2);
}

TEST(Settings, OptionTextOfDebugAndFormchar) {
    zol::test::TestHost t;
    t.load_module();
    ASSERT_EQ(t.set("DEBUG", "SYN"), "");
    int32_t length = -1;
    const char* text = host_option_text("DEBUG", &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "SYN");
    // The returned text is expected to end with a NUL just past length.
    EXPECT_EQ(text[length], '\0');
    text = host_option_text("FORMCHAR", &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(host_option_text("NOSUCH", &length), nullptr);
}

TEST(Settings, TextToIntReadsTheIntegerAtTheStart) {
    zol::test::TestHost t;
    t.load_module();
    struct Case {
        const char* text;
        int32_t status, used, value;
    };
    // used counts the characters read, sign included. "99999999999" reads all 11 digits and clamps
    // to INT32_MAX, while a lone sign or no digits fails with used 0.
    const Case cases[] = {{"3 zmamap", 0, 1, 3},    {"-12x", 0, 3, -12},          {"+7", 0, 2, 7},
                          {"abc", 1, 0, 0},         {"", 1, 0, 0},                {"99999999999", 0, 11, INT32_MAX},
                          {"-", 1, 0, 0}};
    for (const Case& c : cases) {
        int32_t used = -1, value = 0;
        int32_t status = host_text_to_int(c.text, static_cast<int32_t>(std::strlen(c.text)), 0, &used, &value);
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        // The value is compared only when the read succeeds.
        if (status == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(Settings, HarmlessServicesBehindTheNationalLanguageObject) {
    zol::test::TestHost t;
    t.load_module();
    char text[] = "abc_Z9";
    host_upcase(text, 6);
    EXPECT_STREQ(text, "ABC_Z9");
    // The comparison is expected to ignore case and trailing blanks, and a proper prefix sorts
    // first.
    EXPECT_EQ(host_collate_compare("ab", 2, "AB  ", 4, 0), 0);
    EXPECT_LT(host_collate_compare("ab", 2, "abc", 3, 0), 0);
    host_debug_mark(0, 28, 1);
    EXPECT_EQ(t.settings().debug_marks(), 1);
    MathErrorRecord record{1, "POW", 0, 0, 0};
    EXPECT_NE(host_math_error(&record), 0);
}

}  // namespace
