// Control characters of values, escaped for the listing and the log.
#include <gtest/gtest.h>

#include <string>

#include "zol/escape.h"

namespace {

TEST(Escape, ControlCharactersAreShownAndNothingElseChanges) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"North", "North"},
        {"", ""},
        {"a\nERROR 999-1: forged", "a\\nERROR 999-1: forged"},
        {"a\tb\r", "a\\tb\\x0D"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"\x1f \x20", "\\x1F  "},
        // C1 controls in UTF-8, by their code point; the letters around them stay.
        {"\xc2\x80" "x\xc2\x9b" "2J", "\\x80x\\x9B2J"},
        // Not C1: NBSP and e-acute (C2 A0, C3 A9), a lone lead byte at the end, a bare 0x9B.
        {"\xc2\xa0\xc3\xa9\xc2", "\xc2\xa0\xc3\xa9\xc2"},
        {"\x9b", "\x9b"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(zol::escape_controls(c.text), c.shown) << c.shown;
}

}  // namespace
