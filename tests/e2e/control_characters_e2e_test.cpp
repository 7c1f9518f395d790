// Whole programs on values that hold control characters (a class level with line breaks and
// text that reads as a message, terminal escapes in a BY value and in a name under
// VALIDVARNAME=ANY): the listing and the log show them escaped, so that no value starts a line
// of its own or reaches the terminal; the output data set keeps the values as they were read.
#include <algorithm>

#include "e2e_util.h"

namespace {

const std::string kForged = "x\nERROR 999-1: forged line\nNOTE: Step 1 (PROC TAXOMAP, line 1): return code 0.";
const std::string kEscape = "set\x1b]0;pwned\x07\x1b[2Josa";

bool any_line_starts_with(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(" \f"));
        if (line.starts_with(start)) return true;
    }
    return false;
}

size_t controls_in(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n' && c != '\f') || u == 0x7F;
    }));
}

TEST(ControlCharacters, ValuesAndNamesAreEscapedInTheListingAndTheLog) {
    e2e::Workspace w;
    const std::string name = "v\x1b[1m";
    std::string csv = "g,x,\"" + name + "\",s\n";
    const std::string levels[] = {"\"" + kForged + "\"", kEscape};
    for (int i = 0; i < 8; ++i)
        csv += levels[i % 2] + "," + std::to_string(i * 3 % 7) + "," + std::to_string(i * 5 % 3) + ",\"b\x1b[2J\"\n";
    w.write("d.csv", csv);
    const e2e::Run r = w.run("options validvarname=any; proc taxomap data=d out=o; class g; var x '" + name +
                             "'n; by s; run;");
    ASSERT_LE(r.step_return_code(1), 4) << r.log;
    for (const std::string* text : {&r.log, &r.listing}) {
        EXPECT_EQ(controls_in(*text), 0u) << *text;
        EXPECT_FALSE(any_line_starts_with(*text, "ERROR 999-1")) << *text;
    }
    EXPECT_FALSE(any_line_starts_with(r.listing, "NOTE: Step 1 (PROC TAXOMAP, line 1): return code 0."));
    EXPECT_TRUE(r.listing.find("x\\nERROR 999-1") != std::string::npos) << r.listing;
    EXPECT_TRUE(r.listing.find("set\\x1B]0;pwned\\x07\\x1B[2Josa") != std::string::npos) << r.listing;
    EXPECT_TRUE(r.listing.find("s=b\\x1B[2J") != std::string::npos) << r.listing;
    EXPECT_TRUE(r.listing.find("v\\x1B[1m") != std::string::npos) << r.listing;
    // The data set keeps every value and name as read.
    const e2e::Csv out = w.data_set("o");
    ASSERT_EQ(out.rows.size(), 8u);
    EXPECT_EQ(out.cell(0, "g"), kForged);
    EXPECT_EQ(out.cell(1, "g"), kEscape);
    EXPECT_GE(out.column(name), 0);
    EXPECT_EQ(out.cell(0, "s"), "b\x1b[2J");

    // A message that names the variable (here: it is not numeric) escapes it in the log.
    w.write("t.csv", "g,\"" + name + "\"\nA,a\nB,b\n");
    const e2e::Run named = w.run("options validvarname=any; proc taxomap data=t; class g; var '" + name + "'n; run;");
    EXPECT_GE(named.step_return_code(1), 8) << named.log;
    EXPECT_EQ(controls_in(named.log), 0u) << named.log;
    EXPECT_TRUE(named.log.find("v\\x1B[1m") != std::string::npos) << named.log;
}

}  // namespace
