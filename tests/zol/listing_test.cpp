// The listing print services as the matrix printer and the debug prints use them: fields at
// positions within the margin, the live print state, line ends, skips and pages, and the
// small text services (split, hexadecimal, integer, format requests, fit decimals).
#include <gtest/gtest.h>

#include <cstring>

#include "output_fixture.h"

namespace output_test {
namespace {

HostPrintState* live_state() {
    HostPrintState* state = nullptr;
    EXPECT_EQ(host_print_state(nullptr, &state), 0);
    return state;
}

TEST(ListingServices, FieldsGoToTheirPositionsWithinTheMargin) {
    OutputFixture f(80);
    f.step([&] {
        HostPrintState* state = live_state();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->line_size, 80);
        host_print_text(0, "ab", -1, 0);
        host_print_text(0, "cd", 2, -3);  // after three blanks
        host_print_text(0, "X", 1, 10);   // at column 10
        host_print_endline(0);
        state->margin = 5;
        host_print_int(0, 42, 4, 0);
        host_print_num(0, 2.5, 6, 2, 0);
        host_print_repeat(0, '=', 1, 3, 1);
        host_print_fmt_line(" %s=%d", "n", 7);
        state->margin = 1;
        host_print_fmt("%05.1f", 3.14159);
        state->column = 12;  // the caller moves the column itself
        host_print_text(0, "|", 1, 0);
        host_print_endline(0);
        host_print_endline(0);  // an empty line
        EXPECT_EQ(state->column, 0);
    });
    const std::vector<std::string> expected = {"ab   cd  X", "      42  2.50=== n=7", "003.1       |", ""};
    EXPECT_EQ(f.listing(), expected);
}

TEST(ListingServices, SkipsAndPagesKeepTheLinesLeftCurrent) {
    OutputFixture f(80, 15);
    f.step([&] {
        f.start();  // a title: every page starts with it and a blank line
        HostPrintState* state = live_state();
        EXPECT_EQ(state->lines_left, 13);
        host_print_text(0, "first", -1, 0);
        host_print_skip(2);  // ends the line, then two blank lines
        EXPECT_EQ(state->lines_left, 15 - 2 - 3);
        host_print_newpage(0);
        host_print_fmt_line("second page");
        EXPECT_EQ(state->lines_left, 15 - 3);
        for (int i = 0; i < 13; ++i) host_print_fmt_line("line %d", i);
    });
    const auto& lines = f.listing();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_NE(lines[0].find("The TAXOMAP Procedure"), std::string::npos);
    EXPECT_EQ(lines[2], "first");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5].substr(0, 1), "\f");
    EXPECT_NE(lines[5].find("The TAXOMAP Procedure"), std::string::npos);
    EXPECT_EQ(lines[7], "second page");
    // The thirteen lines fill the second page (12 after its heading) and run onto a third.
    EXPECT_EQ(lines[7 + 13].substr(0, 1), "\f");
    EXPECT_EQ(lines.back(), "line 12");
}

TEST(ListingServices, TextSplitGivesEachLineThenEnds) {
    OutputFixture f(64);
    f.step([&] {
        std::string title = "Short line\n" + std::string(50, 'a') + " " + std::string(30, 'b') + "\nlast  ";
        int32_t state = 0, start = 0, length = 0, spare = 7;
        std::vector<std::string> lines;
        while (true) {
            host_text_split(0x20000, title.c_str(), -1, 0, &state, &start, &length, &spare);
            if (state < 0) break;
            lines.push_back(title.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"Short line", std::string(50, 'a'), std::string(30, 'b'), "last"}));
        EXPECT_EQ(spare, 0);
    });
}

TEST(ListingServices, SmallTextServices) {
    OutputFixture f;
    f.step([&] {
        double missing = kMissing;
        char hex[17] = {};
        host_hex_text(&missing, 8, 16, 0, hex);
        EXPECT_STREQ(hex, "FFFFD10000000000");

        char digits[9] = {};
        host_int_text(42, 8, digits);
        EXPECT_STREQ(digits, "      42");
        host_int_text(123456789, 8, digits);
        EXPECT_STREQ(digits, "********");

        char field[9] = {};
        double value = 3.14159;
        HostFormatRequest request{8, 3, &value, 8, field, 8, nullptr};
        EXPECT_EQ(host_format_number(&request), 0);
        EXPECT_STREQ(field, "   3.142");
        double none = kNoTest;
        HostFormatRequest blank{6, 4, &none, 6, field, 0, nullptr};
        EXPECT_EQ(host_format_missing(&blank), 0);
        EXPECT_EQ(std::string(field, 6), "      ");

        EXPECT_EQ(host_fit_decimals(100.0, 9), 4);
        EXPECT_EQ(host_fit_decimals(0.5, 13), 10);
        host_print_mode(0, -1);
        EXPECT_EQ(f.output().listing().mode(), -1);
    });
}

// Lines of the print services that would pass the line size are cut there.
TEST(ListingServices, NoLineIsLongerThanTheLineSize) {
    OutputFixture f(64);
    f.step([&] {
        host_print_repeat(0, '-', 1, 500, 1);
        host_print_endline(0);
    });
    ASSERT_EQ(f.listing().size(), 1u);
    EXPECT_EQ(f.listing()[0], std::string(64, '-'));
}

}  // namespace
}  // namespace output_test
