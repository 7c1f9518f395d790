// The built-in templates: every template the procedure names has a rule, and the rules decide
// headers, number formats, hidden columns, subtitles and footnotes as documented.
#include <gtest/gtest.h>

#include <cstring>

#include "output_fixture.h"
#include "zol/templates.h"

namespace output_test {
namespace {

// Each name is looked up under kTemplatePrefix, while the later lookups pass whole paths, so the
// same find_template serves both prefixed and "common." keys.
TEST(Templates, EveryTemplateTheProcedureNamesIsKnown) {
    const char* const names[] = {
        "ANOVA",     "AvePosteriors", "AveRSquare",    "BCorr",     "BStruc",     "Canon",      "CanonicalMeans",
        "ChiSq",     "Classified",    "Counts",        "CovDF",     "ErrorCounts", "Levels",    "LinearDuzFunc",
        "LogDet",    "Messages",      "MultStat",      "NObs",      "PCoef",      "PCorr",      "PCov",
        "PSSCP",     "PStdMeans",     "PStruc",        "PosteriorErrors", "Posteriors", "RCoef", "SimpleStatistics",
        "TCoef",     "TCorr",         "TStdMeans",     "TStruc",    "WCorr",      "WCov",       "WSSCP",
        // "Quan.Taxomap." followed by a table name
        "BSSCP",     "TSSCP",         "BCov",          "TCov",      "Dist",       "DistFValues", "DistProb",
        "DistGeneralized",
    };
    // Streaming the name into the failure message tells which entry of the list has no rule.
    for (const char* name : names)
        EXPECT_NE(zol::find_template(std::string(zol::kTemplatePrefix) + name), nullptr) << name;
    // MultStat and Canon are also found under a "common." path, so find_template holds keys
    // outside the Taxomap prefix too.
    EXPECT_NE(zol::find_template("common.MultStat"), nullptr);
    EXPECT_NE(zol::find_template("common.Canon"), nullptr);
    // A table name not in the list gives nullptr even under the right prefix; there is no fallback
    // rule.
    EXPECT_EQ(zol::find_template("Quan.Taxomap.Nothing"), nullptr);
    EXPECT_EQ(zol::find_template("MultStat"), nullptr);  // the whole path is the key
}

// Returns the first listing line that contains text, or an empty string when none does; a find on
// that empty string then gives npos, so a missing line fails the checks instead of crashing.
std::string line_with(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return line;
    return {};
}

// Headers: the column's label, its "Header", "From<name>" when "PrintIt" is 1, the class
// variable's name, the rule's header, the column name, in that order.
TEST(Templates, HeadersComeFromLabelsNamesAndRules) {
    OutputFixture f;
    f.step([&] {
        f.start();
        void* table = f.create_table("Dist", "Squared Distance to Species");
        // The class column's cell buffer holds the address of this handle, so the value assigned
        // after binding needs no further send.
        TextHandle from = nullptr;
        double setosa = 0, prob = 0, plain = 0, headed = 0;
        std::vector<ObjAttr> class_column = {int_attr(kAttrColumnKind, 66), lit_attr(kAttrName, "ClassVar"), ptr_attr(kAttrCellBuffer, 17, &from)};
        // These dynamic properties feed the header rule: with PrintIt at 1 the FromVarName text
        // heads the class column, and the checks below find the header line by "From Species".
        dynamic(class_column, "ClassVarName", lit_attr(kAttrPropertyValue, "Species"));
        dynamic(class_column, "FromVarName", lit_attr(kAttrPropertyValue, "From Species"));
        dynamic(class_column, "PrintIt", int13_attr(kAttrPropertyValue, 1));
        send(table, 338, class_column);
        // This column has both a name and a label; the label comes first in the header order, so
        // "Setosa" must show and "_Setosa_" must not.
        std::vector<ObjAttr> level = {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, "_Setosa_"), lit_attr(kAttrLabel, "Setosa"),
                                      ptr_attr(kAttrCellBuffer, 17, &setosa), lit_attr(kAttrTemplate, "Level")};
        send(table, 338, level);
        // ProbF has no label or Header, so the Dist rule's "Pr > F" heads it; Plain matches no
        // rule and falls back to its own name.
        f.double_column(table, "ProbF", &prob);
        f.double_column(table, "Plain", &plain);
        // A "Header" property comes before the rule and the name, so "Own header" must head column
        // H.
        std::vector<ObjAttr> header = {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, "H"), ptr_attr(kAttrCellBuffer, 17, &headed)};
        dynamic(header, "Header", lit_attr(kAttrPropertyValue, "Own header"));
        send(table, 338, header);
        send(table, 298);
        // Binding comes after the 298 send and before the row's value and the 329 send, the same
        // order as the other tests.
        void* binding = f.bind(table, "Quan.Taxomap.Dist");
        from = host_text_lit("Versicolor", -1);
        send(table, 329);
        send(table, 299);
        f.output_table(binding);
    });
    // The checks on "Setosa", "Pr > F" and "Plain" all run on this one line, so those headers must
    // share the line that holds "From Species".
    std::string header = line_with(f.listing(), "From Species");
    EXPECT_NE(header.find("Setosa"), std::string::npos) << header;
    EXPECT_EQ(header.find("_Setosa_"), std::string::npos) << header;
    EXPECT_NE(header.find("Pr > F"), std::string::npos) << header;
    EXPECT_NE(header.find("Plain"), std::string::npos) << header;
    // "Own header" is looked up on its own line, so it need not share the line found above.
    EXPECT_NE(line_with(f.listing(), "Own").find("header"), std::string::npos);
}

// Formats: the column's "w.d", its decimals, an integer kind, the rule's format, the generic.
TEST(Templates, NumberFormatsPerColumn) {
    OutputFixture f;
    f.step([&] {
        f.start();
        void* table = f.create_table("Posteriors", "Posterior Probabilities");
        // Worked values: 0.123456 in "6.4" prints as 0.1235, 2.0 with 3 decimals as 2.000, and 1.5
        // under the generic format as 1.5000.
        double wd = 0.123456, decimals = 2.0, rank = 4, generic = 1.5;
        int32_t obs = 17;
        std::vector<std::vector<ObjAttr>> columns = {
            {int_attr(kAttrColumnKind, 4), lit_attr(kAttrName, "Id"), ptr_attr(kAttrCellBuffer, 17, &obs), int_attr(kAttrDecimals, 99)},
            {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, "WD"), ptr_attr(kAttrCellBuffer, 17, &wd), lit_attr(kAttrFormat, "6.4")},
            {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, "Decimals"), ptr_attr(kAttrCellBuffer, 17, &decimals), int_attr(kAttrDecimals, 3)},
            {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, "Generic"), ptr_attr(kAttrCellBuffer, 17, &generic)},
        };
        for (auto& c : columns) send(table, 338, c);
        // All four columns land in one row, so every check below runs on the line found through
        // "0.1235".
        f.output_one_row(table, "Quan.Taxomap.Posteriors");
        // LogDet: the rank is a whole number, the log determinant has 5 decimals.
        table = f.create_table("LogDet", "Log Determinants");
        // The LogDet rule prints the rank as a whole number and the log determinant with 5
        // decimals: -10.2345678 rounds to -10.23457.
        f.double_column(table, "CovMatrixRank", &rank);
        double logdet = -10.2345678;
        f.double_column(table, "LogDet", &logdet);
        f.output_one_row(table, "Quan.Taxomap.LogDet");
    });
    std::string row = line_with(f.listing(), "0.1235");
    EXPECT_NE(row.find("17"), std::string::npos) << row;
    EXPECT_NE(row.find("2.000"), std::string::npos) << row;
    // The second check rules out a four-decimal rendering, so the column's own 3 decimals win over
    // the generic format.
    EXPECT_EQ(row.find("2.0000"), std::string::npos) << row;
    EXPECT_NE(row.find("1.5000"), std::string::npos) << row;  // generic: up to 4 decimals
    std::string logdet = line_with(f.listing(), "-10.23457");
    // The spaces around 4 keep this from matching digits inside -10.23457 or a rank shown with
    // decimals.
    EXPECT_NE(logdet.find(" 4 "), std::string::npos) << logdet;
}

// The multivariate-test template: the exact p-value column only with "exact", the two
// heading variables under the title, and the footnotes of its flags.
TEST(Templates, MultStatSubtitlesExactColumnAndFootnotes) {
    // Each pass builds a fresh fixture, so the listing of one pass cannot satisfy the checks of
    // the other.
    for (int exact : {0, 1}) {
        OutputFixture f;
        f.step([&] {
            f.start();
            void* table = f.create_table("MultStat", "Multivariate Statistics and F Approximations");
            // The text copied in is padded to exactly 24 characters, the field width given to the
            // Statistic column.
            char label[25];
            double value = 0.0234, pvalue = 0.001;
            std::vector<ObjAttr> statistic = {int_attr(kAttrColumnKind, 6), lit_attr(kAttrName, "Statistic"), int_attr(kAttrFieldWidth, 24),
                                              ptr_attr(kAttrCellBuffer, 17, label)};
            send(table, 338, statistic);
            f.double_column(table, "Value", &value);
            f.double_column(table, "PValue", &pvalue);
            send(table, 298);
            std::vector<ObjAttr> variables;
            dynamic(variables, "dyn_head1", lit_attr(kAttrPropertyValue, "Statistics for the class effect"));
            dynamic(variables, "dyn_head2", lit_attr(kAttrPropertyValue, "S=2    M=0.5    N=71"));
            dynamic(variables, "p1flag", int_attr(kAttrPropertyValue, 1));
            // p1flag is 1 in both passes and the Roy footnote is expected in both; p2flag is 1
            // only when exact is 0, the same pass in which the Wilks footnote is expected.
            dynamic(variables, "p2flag", int_attr(kAttrPropertyValue, exact ? 0 : 1));
            dynamic(variables, "exact", int_attr(kAttrPropertyValue, exact));
            // The dynamic variables are handed over at binding, after the 298 send.
            void* binding = f.bind(table, "Quan.Taxomap.MultStat", true, variables);
            std::memcpy(label, "Wilks' Lambda           ", 24);
            send(table, 329);
            send(table, 299);
            f.output_table(binding);
        });
        const auto& lines = f.listing();
        std::string text = f.listing_text();
        // Positions in the whole listing text; the three EXPECT_LT checks fix the order as title,
        // first subtitle, second subtitle, then the Wilks row.
        size_t title = text.find("Multivariate Statistics"), head1 = text.find("Statistics for the class"),
               head2 = text.find("S=2    M=0.5"), row = text.find("Wilks' Lambda");
        EXPECT_LT(title, head1);
        EXPECT_LT(head1, head2);
        EXPECT_LT(head2, row);
        EXPECT_EQ(text.find("Exact Pr > F") != std::string::npos, exact == 1) << text;
        EXPECT_NE(text.find("Roy's greatest root is an upper bound"), std::string::npos);
        EXPECT_EQ(text.find("Wilks' lambda is exact") != std::string::npos, exact == 0);
        EXPECT_FALSE(lines.empty());
    }
}

// Columns a template hides are recorded but not shown; a headerless template shows no header.
TEST(Templates, HiddenColumnsAndHeaderlessTables) {
    OutputFixture f;
    f.step([&] {
        f.start();
        void* table = f.create_table("NObs", "Number of Observations");
        // Only the first five slots are bound: N 150, NObsRead 150, NObsUsed 148, SumFreqsRead
        // 150, SumFreqsUsed 148.
        double record[7] = {150, 150, 148, 150, 148, 0, 0};
        TextHandle label = host_text_lit("Number of Observations Read", -1);
        std::vector<ObjAttr> text = {int_attr(kAttrColumnKind, 66), lit_attr(kAttrName, "Label"), ptr_attr(kAttrCellBuffer, 17, &label)};
        send(table, 338, text);
        const char* names[] = {"N", "NObsRead", "NObsUsed", "SumFreqsRead", "SumFreqsUsed"};
        for (int i = 0; i < 5; ++i) f.double_column(table, names[i], &record[i]);
        f.output_one_row(table, "Quan.Taxomap.NObs");

        table = f.create_table("Counts", "Counts");
        TextHandle l1 = host_text_lit("Total Sample Size", -1);
        double v1 = 150;
        std::vector<ObjAttr> label1 = {int_attr(kAttrColumnKind, 66), lit_attr(kAttrName, "Label1"), ptr_attr(kAttrCellBuffer, 17, &l1)};
        send(table, 338, label1);
        f.double_column(table, "Value1", &v1);
        f.output_one_row(table, "Quan.Taxomap.Counts");
    });
    // The recorder keeps the value of a column that the template hides from the listing.
    EXPECT_DOUBLE_EQ(f.recorder().table("NObs").number(0, "NObsUsed"), 148);
    std::string text = f.listing_text();
    EXPECT_EQ(text.find("NObsRead"), std::string::npos) << text;
    // No "148" in the text means both columns that hold it are left out of the listing.
    EXPECT_EQ(text.find("148"), std::string::npos) << text;
    EXPECT_NE(text.find("Number of Observations Read"), std::string::npos);
    // The Counts template shows no header, so the column name is absent while the label text of
    // its row still shows.
    EXPECT_EQ(text.find("Value1"), std::string::npos) << text;
    EXPECT_NE(text.find("Total Sample Size"), std::string::npos);
}

}  // namespace
}  // namespace output_test
