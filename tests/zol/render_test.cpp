// The listing of the output system: golden listings of a data table, a labelled matrix and a
// two-fill matrix object at line sizes 80 and 132, and the properties every layout must keep
// (line length, decimal points, continuation blocks, notes, special missing values, the BY
// line, FORMCHAR), the pages (one blank line between items and none at a page top, notes kept
// with the table they introduce, a new page for a new heading, long tables continued under
// their column headers with one rule per piece), plus tables without rows and with an unknown
// template.
//
// Set ZOL_UPDATE_GOLDEN=1 to write the golden files from the current layout (then read them).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "output_fixture.h"
#include "support/golden.h"

namespace output_test {
namespace {

using Sender = void (*)(OutputFixture&);

struct Case {
    const char* name;  // golden file stem
    Sender send;
    const char* table;  // recorder name
};
const Case kCases[] = {
    {"canon", &send_canon_table, "CanCorr"},
    {"pooled_cov", &send_pooled_covariance, "PCov"},
    {"classified", &send_classified, "ClassifiedResub"},
};

void expect_golden(const std::string& name, const std::string& text) {
    golden::expect_golden(std::string(ZOL_SOURCE_DIR) + "/tests/zol/golden/" + name, text);
}

// One step that prints the table after the procedure title and a BY line.
std::vector<std::string> listing_of(OutputFixture& f, Sender send) {
    f.step([&] {
        f.start();
        f.component().set_by_line("Site=North");
        send(f);
    });
    return f.listing();
}

bool is_rule(const std::string& line) {
    size_t first = line.find_first_not_of(" \f");
    return first != std::string::npos && line.find_first_not_of("-+", first) == std::string::npos;
}

// The pages of a listing, without their form feeds.
std::vector<std::vector<std::string>> pages_of(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> pages(1);
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '\f') pages.emplace_back();
        pages.back().push_back(!line.empty() && line[0] == '\f' ? line.substr(1) : line);
    }
    return pages;
}

long index_of(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

// A note as the procedure's builders send one (method 358); a rule line.
void send_note(OutputFixture& f, const char* name, const char* text) {
    std::vector<ObjAttr> note = {lit_attr(kAttrName, name), char_attr(kAttrAlignment, 'c'), int_attr(kAttrHost371, 1), lit_attr(kAttrTextBody, text)};
    EXPECT_EQ(send(f.out(), 358, note), 0);
}
void send_rule_note(OutputFixture& f) {
    std::vector<ObjAttr> rule = {lit_attr(kAttrName, "LineNote"), char_attr(kAttrRuleChar, '-'), int_attr(kAttrHost371, 1)};
    EXPECT_EQ(send(f.out(), 358, rule), 0);
}

// A data table of one column and `rows` rows 0.5, 1.5, ...
void send_long_table(OutputFixture& f, const char* label, int rows) {
    void* table = f.create_table("Long", label);
    double value = 0;
    f.double_column(table, "Value", &value);
    send(table, 298);
    void* binding = f.bind(table, "Quan.Taxomap.AveRSquare");
    for (int r = 0; r < rows; ++r) {
        value = r + 0.5;
        send(table, 329);
    }
    send(table, 299);
    f.output_table(binding);
}

void expect_no_doubled_rules(const std::vector<std::string>& lines) {
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_FALSE(is_rule(lines[i]) && is_rule(lines[i - 1])) << "two rules at line " << i;
}

struct Block {
    std::vector<std::string> header;
    std::vector<std::string> body;
    size_t bottom = 0;  // line index of the bottom rule
};

// The blocks of a listing: top rule, header lines, rule, body lines, bottom rule.
std::vector<Block> blocks_of(const std::vector<std::string>& lines) {
    std::vector<size_t> rules;
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_rule(lines[i])) rules.push_back(i);
    std::vector<Block> blocks;
    for (size_t k = 0; k + 2 < rules.size(); k += 3) {
        Block b;
        b.header.assign(lines.begin() + static_cast<long>(rules[k] + 1), lines.begin() + static_cast<long>(rules[k + 1]));
        b.body.assign(lines.begin() + static_cast<long>(rules[k + 1] + 1), lines.begin() + static_cast<long>(rules[k + 2]));
        b.bottom = rules[k + 2];
        blocks.push_back(b);
    }
    return blocks;
}

char at(const std::string& line, size_t p) { return p < line.size() ? line[p] : ' '; }

// No line has a digit where another line has its decimal point: numbers of one column share
// their point position (the words "Infty" and blanks may stand there).
void expect_points_aligned(const std::vector<std::string>& lines) {
    std::vector<size_t> points;
    for (const std::string& line : lines)
        for (size_t p = 0; p < line.size(); ++p)
            if (line[p] == '.') points.push_back(p);
    for (size_t p : points)
        for (const std::string& line : lines)
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(at(line, p)))) << "column " << p << " of\n" << line;
}

class Layout : public testing::TestWithParam<std::tuple<int, Case>> {};

TEST_P(Layout, MatchesItsGoldenListing) {
    auto [line_size, c] = GetParam();
    OutputFixture f(line_size);
    listing_of(f, c.send);
    expect_golden(std::string(c.name) + "_" + std::to_string(line_size) + ".txt", f.listing_text());
}

TEST_P(Layout, KeepsTheRulesOfEveryLayout) {
    auto [line_size, c] = GetParam();
    OutputFixture f(line_size);
    std::vector<std::string> lines = listing_of(f, c.send);
    const zol::Table& table = f.recorder().table(c.table);

    for (const std::string& line : lines) {
        size_t length = line.size() - (!line.empty() && line[0] == '\f' ? 1 : 0);
        EXPECT_LE(length, static_cast<size_t>(line_size)) << line;
    }

    std::vector<Block> blocks = blocks_of(lines);
    ASSERT_FALSE(blocks.empty());
    bool two_fill = !table.second_rows.empty();
    size_t per_row = two_fill ? 3 : 1;  // a value line, the second values, a blank line
    for (const Block& b : blocks) {
        // Each block repeats the row labels, in order.
        ASSERT_EQ(b.body.size(), table.rows.size() * per_row - (two_fill ? 1 : 0));
        for (size_t r = 0; r < table.rows.size(); ++r) {
            std::string label = table.rows[r][0].is_text() ? table.rows[r][0].text : "";
            if (label.empty()) label = std::to_string(static_cast<int>(table.rows[r][0].number));
            EXPECT_NE(b.body[r * per_row].find(label), std::string::npos) << b.body[r * per_row];
        }
        if (two_fill) {
            std::vector<std::string> first, second;
            for (size_t i = 0; i < b.body.size(); i += 3) first.push_back(b.body[i]);
            for (size_t i = 1; i < b.body.size(); i += 3) second.push_back(b.body[i]);
            expect_points_aligned(first);
            expect_points_aligned(second);
        } else {
            expect_points_aligned(b.body);
        }
    }
    // Columns that do not fit continue in a further block.
    size_t shown_columns = 0;
    for (const Block& b : blocks) shown_columns += b.header.empty() ? 0 : 1;
    if (std::string(c.name) == "pooled_cov") {
        EXPECT_EQ(blocks.size(), line_size == 80 ? 2u : 1u);
    }
    if (std::string(c.name) == "canon") {
        EXPECT_GE(blocks.size(), line_size == 80 ? 3u : 2u);
    }
    EXPECT_EQ(shown_columns, blocks.size());

    // The title lines, then the BY line, then the table's own title.
    auto index_of = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    long title = index_of("The TAXOMAP Procedure");
    long by = index_of("Site=North");
    long own = index_of(table.heading.empty() ? table.label : table.heading);
    EXPECT_GE(title, 0);
    EXPECT_LT(title, by);
    EXPECT_LT(by, own);
}

INSTANTIATE_TEST_SUITE_P(LineSizes, Layout, testing::Combine(testing::Values(80, 132), testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<int, Case>>& info) {
                             return std::string(std::get<1>(info.param).name) + "_" +
                                    std::to_string(std::get<0>(info.param));
                         });

// The column of a header word: the span of the header text in its header line.
std::pair<size_t, size_t> header_span(const Block& b, const std::string& word) {
    for (const std::string& line : b.header) {
        size_t p = line.find(word);
        if (p != std::string::npos) return {p, p + word.size()};
    }
    return {std::string::npos, std::string::npos};
}

TEST(LayoutCells, SpecialMissingValuesShowBlankAndInfty) {
    OutputFixture f(132);
    std::vector<Block> blocks = blocks_of(listing_of(f, &send_canon_table));
    bool found_difference = false;
    for (const Block& b : blocks) {
        auto [from, to] = header_span(b, "Difference");
        if (from == std::string::npos) continue;
        found_difference = true;
        // Row 1: infinite; row 2 a number; row 3 the no-test value: blank.
        EXPECT_EQ(b.body[0].substr(from, to - from).find("Infty") != std::string::npos, true) << b.body[0];
        EXPECT_NE(b.body[1].substr(from, to - from).find("0.3175"), std::string::npos) << b.body[1];
        EXPECT_EQ(b.body[2].substr(from, to - from).find_first_not_of(' '), std::string::npos) << b.body[2];
        auto [pfrom, pto] = header_span(b, "Proportion");
        ASSERT_NE(pfrom, std::string::npos);
        EXPECT_EQ(b.body[0].substr(pfrom, pto - pfrom).find_first_not_of(' '), b.body[0].substr(pfrom, pto - pfrom).find('.'));
    }
    EXPECT_TRUE(found_difference);
}

TEST(LayoutCells, NotesStandBelowTheirTable) {
    for (int line_size : {80, 132}) {
        OutputFixture f(line_size);
        std::vector<std::string> lines = listing_of(f, &send_canon_table);
        std::vector<Block> blocks = blocks_of(lines);
        ASSERT_FALSE(blocks.empty());
        size_t note = 0;
        while (note < lines.size() && lines[note].find(kCanonNote) == std::string::npos) ++note;
        ASSERT_LT(note, lines.size());
        EXPECT_GT(note, blocks.back().bottom);
    }
}

// A text block made with "%3.64a" is printed under its table in lines of at most 64
// characters, continuation lines indented by 3.
TEST(LayoutCells, TextBlockUnderATableKeepsItsOwnWrap) {
    OutputFixture f(132);
    std::string first = "The chi-square value is significant at the 0.1 level, so the within-class covariance "
                        "matrices are used in the classification criterion.";
    f.step([&] {
        f.start();
        void* table = f.create_table("ChiSq", "Test of Homogeneity");
        double chisq = 12.5;
        f.double_column(table, "ChiSq", &chisq);
        send(table, 298);
        void* binding = f.bind(table, "Quan.Taxomap.ChiSq");
        send(table, 329);
        send(table, 299);
        TextHandle text = host_text_fmt("%3.64a%k%n%k", 12, host_text_lit(first.c_str(), -1),
                                        host_text_lit("Reference: a closing line.", -1));
        std::vector<ObjAttr> block = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "title"), object_attr(kAttrCreated),
                                      char_attr(kAttrAlignment, 'l'), int_attr(kAttrHost371, 0), handle_attr(kAttrTextBody, text)};
        ASSERT_EQ(send(f.out(), 147, block), 0);
        f.output_table(binding, object_attr(kAttrAfterTable, block[2].value.p));
        host_obj_end(block[2].value.p);
    });
    const auto& lines = f.listing();
    std::vector<Block> blocks = blocks_of(lines);
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<std::string> below(lines.begin() + static_cast<long>(blocks[0].bottom + 1), lines.end());
    ASSERT_GE(below.size(), 3u);
    size_t left = below[0].find_first_not_of(' ');
    for (const std::string& line : below) EXPECT_LE(line.size() - left, 64u) << line;
    EXPECT_EQ(below[1].find_first_not_of(' '), left + 3);
    EXPECT_NE(below.back().find("Reference: a closing line."), std::string::npos);
}

TEST(LayoutTables, TableWithoutRowsStillShowsItsHeading) {
    OutputFixture f(80);
    f.step([&] {
        f.start();
        void* table = f.create_table("ChiSq", "Test of Homogeneity of Within Covariance Matrices");
        double chisq = 0, df = 0, prob = 0;
        f.double_column(table, "ChiSq", &chisq);
        f.double_column(table, "DF", &df);
        f.double_column(table, "ProbChiSq", &prob);
        send(table, 298);
        void* binding = f.bind(table, "Quan.Taxomap.ChiSq");
        send(table, 299);
        EXPECT_EQ(f.output_table(binding), 0);
    });
    std::string text = f.listing_text();
    EXPECT_NE(text.find("Test of Homogeneity of Within Covariance Matrices"), std::string::npos) << text;
    EXPECT_NE(text.find("Chi-Square"), std::string::npos) << text;
    EXPECT_NE(text.find("Pr > ChiSq"), std::string::npos) << text;
    std::vector<Block> blocks = blocks_of(f.listing());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].body.empty());
    EXPECT_EQ(f.recorder().table("ChiSq").rows.size(), 0u);
}

TEST(LayoutTables, UnknownTemplateGivesAHostMessageAndThePlainLayout) {
    OutputFixture f(80);
    f.step([&] {
        f.start();
        void* table = f.create_table("Oddity", "An unusual table");
        double value = 0;
        TextHandle label = nullptr;
        std::vector<ObjAttr> text_column = {int_attr(kAttrColumnKind, 66), lit_attr(kAttrName, "Name"), ptr_attr(kAttrCellBuffer, 17, &label)};
        send(table, 338, text_column);
        f.double_column(table, "Value", &value);
        send(table, 298);
        void* binding = f.bind(table, "Quan.Taxomap.NoSuchTemplate");
        label = host_text_lit("first", 5);
        value = 1.25;
        send(table, 329);
        label = host_text_lit("second", 6);
        value = 10;
        send(table, 329);
        send(table, 299);
        EXPECT_EQ(f.output_table(binding), 0);
        // Reported once per step, however often the template is met.
        binding = f.bind(table, "Quan.Taxomap.NoSuchTemplate");
        EXPECT_EQ(f.output_table(binding), 0);
    });
    size_t reported = 0;
    for (const std::string& line : f.host().log())
        reported += line.find("Quan.Taxomap.NoSuchTemplate") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reported, 1u);
    std::vector<Block> blocks = blocks_of(f.listing());
    ASSERT_GE(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].body.size(), 2u);
    EXPECT_NE(blocks[0].header[0].find("Name"), std::string::npos);
    EXPECT_NE(blocks[0].header[0].find("Value"), std::string::npos);
    EXPECT_NE(blocks[0].body[0].find("first"), std::string::npos);
    EXPECT_NE(blocks[0].body[1].find("10.00"), std::string::npos) << blocks[0].body[1];
    expect_points_aligned(blocks[0].body);
}

// Degenerate tables are shown as far as they go, and nothing fails.
TEST(LayoutTables, TablesWithoutColumnsOrCells) {
    OutputFixture f(80);
    f.step([&] {
        f.start();
        void* table = f.create_table("Empty", "A table without columns");
        EXPECT_EQ(f.output_one_row(table, "Quan.Taxomap.ChiSq"), 0);
        std::vector<ObjAttr> matrix = {lit_attr(kAttrTemplate, "Quan.Taxomap.PCov"), lit_attr(kAttrName, "None"),
                                       ptr_attr(kAttrMatrixData, 11, nullptr), int_attr(kAttrMatrixRows, 0), int_attr(kAttrMatrixCols, 0),
                                       text_attr(kAttrShape, "sa")};
        EXPECT_EQ(send(f.out(), 388, matrix), 0);
        std::vector<ObjAttr> shapeless = {lit_attr(kAttrTemplate, "Quan.Taxomap.PCov"), lit_attr(kAttrName, "Shapeless"),
                                          int_attr(kAttrMatrixRows, 2), int_attr(kAttrMatrixCols, 2), text_attr(kAttrShape, "zz")};
        EXPECT_EQ(send(f.out(), 388, shapeless), 0);
    });
    EXPECT_NE(f.listing_text().find("A table without columns"), std::string::npos);
    EXPECT_EQ(f.recorder().table("None").rows.size(), 0u);
    EXPECT_TRUE(f.recorder().table("Shapeless").rows[1][2].is_empty());
    EXPECT_TRUE(f.host().log_contains("shape code \"z\""));
}

// PAGESIZE: a table longer than a page runs on to the next pages, each of which starts with
// the title lines and the BY line and repeats the column headers, not the table's title; each
// piece ends with one rule.
TEST(LayoutPages, LongTableRunsOverPagesWithItsHeadings) {
    const int page_size = 20;
    OutputFixture f(80, page_size);
    f.step([&] {
        f.start();
        f.component().set_by_line("Site=North");
        send_long_table(f, "A long table", 50);
    });
    std::vector<std::vector<std::string>> pages = pages_of(f.listing());
    ASSERT_GE(pages.size(), 3u);
    int rows_seen = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const auto& page = pages[p];
        EXPECT_LE(page.size(), static_cast<size_t>(page_size));
        ASSERT_GE(page.size(), 3u);
        EXPECT_NE(page[0].find("The TAXOMAP Procedure"), std::string::npos);
        EXPECT_NE(page[1].find("Site=North"), std::string::npos);
        EXPECT_EQ(page[2], "");
        EXPECT_EQ(index_of(page, "A long table") >= 0, p == 0);
        int headers = 0, rules = 0;
        for (const std::string& line : page) {
            headers += line.find("Value") != std::string::npos ? 1 : 0;
            rules += is_rule(line) ? 1 : 0;
            rows_seen += line.find(".5") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(headers, 1);
        EXPECT_EQ(rules, 3) << "the rules above and below the headers, and the one that ends the piece";
        EXPECT_TRUE(is_rule(page.back()));
        expect_no_doubled_rules(page);
    }
    EXPECT_EQ(rows_seen, 50);
}

TEST(LayoutPages, OneBlankLineSeparatesTablesAndNotesAndNoneStandsAtThePageTop) {
    OutputFixture f(132);
    f.step([&] {
        f.start();
        send_note(f, "First", "A note before the first table");
        send_pooled_covariance(f);
        send_note(f, "Second", "A note between two tables");
        send_note(f, "Third", "and one more");
        send_classified(f);
        send_canon_table(f);
    });
    const std::vector<std::string>& lines = f.listing();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("The TAXOMAP Procedure"), std::string::npos);
    EXPECT_EQ(lines[1], "") << "the page heading ends with one blank line";
    EXPECT_NE(lines[2].find("A note before the first table"), std::string::npos);
    EXPECT_EQ(lines[3], "");
    EXPECT_NE(lines[4].find("Pooled Within-Class Covariance Matrix"), std::string::npos);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(lines[i].empty() && lines[i - 1].empty()) << i;
    const long second = index_of(lines, "A note between two tables");
    ASSERT_GT(second, 2);
    EXPECT_EQ(lines[second - 1], "");
    EXPECT_TRUE(is_rule(lines[second - 2])) << lines[second - 2];
    EXPECT_EQ(index_of(lines, "and one more"), second + 2);
    EXPECT_EQ(index_of(lines, "Number of Observations and Percent Classified"), second + 4);
    // A table's own note stands right under it.
    const long note = index_of(lines, kCanonNote);
    ASSERT_GT(note, 0);
    EXPECT_TRUE(is_rule(lines[note - 1])) << lines[note - 1];
}

// The formula that introduces a table is never left at the foot of a page without it.
TEST(LayoutPages, ANoteGoesToTheNextPageWithTheTableItIntroduces) {
    OutputFixture f(132, 30);
    f.step([&] {
        f.start();
        send_long_table(f, "A long table", 15);
        send_note(f, "Formula", "D = (x - m)' S (x - m)");
        send_pooled_covariance(f);
    });
    std::vector<std::vector<std::string>> pages = pages_of(f.listing());
    ASSERT_EQ(pages.size(), 2u) << f.listing_text();
    EXPECT_GE(index_of(pages[0], "A long table"), 0);
    EXPECT_LT(index_of(pages[0], "D = (x - m)"), 0);
    EXPECT_EQ(index_of(pages[1], "D = (x - m)"), 2);
    EXPECT_EQ(index_of(pages[1], "Pooled Within-Class Covariance Matrix"), 4);
}

// A rule note between two tables adds nothing to the rule that ends the first.
TEST(LayoutPages, ARuleBetweenTwoTablesIsDrawnOnce) {
    OutputFixture f(132);
    f.step([&] {
        f.start();
        send_pooled_covariance(f);
        send_rule_note(f);
        send_pooled_covariance(f);
    });
    size_t rules = 0;
    for (const std::string& line : f.listing()) rules += is_rule(line) ? 1 : 0;
    EXPECT_EQ(rules, 6u);
    expect_no_doubled_rules(f.listing());
    EXPECT_EQ(f.recorder().notes().size(), 1u);
}

// The title lines head a page: a new one starts a page instead of standing in the middle of one.
TEST(LayoutPages, ANewTitleStartsANewPage) {
    OutputFixture f(132);
    f.step([&] {
        f.start();
        send_pooled_covariance(f);
        f.set_title(2, "Per-class matrices");
        send_pooled_covariance(f);
        send_pooled_covariance(f);
        f.clear_titles(2);
        send_pooled_covariance(f);
    });
    std::vector<std::vector<std::string>> pages = pages_of(f.listing());
    ASSERT_EQ(pages.size(), 3u) << f.listing_text();
    EXPECT_NE(pages[1][1].find("Per-class matrices"), std::string::npos);
    EXPECT_LT(index_of(pages[2], "Per-class matrices"), 0);
    for (const auto& page : pages) {
        EXPECT_EQ(index_of(page, "The TAXOMAP Procedure"), 0);
        long titles = 0;
        for (const std::string& line : page) titles += line.find("The TAXOMAP Procedure") != std::string::npos;
        EXPECT_EQ(titles, 1);
    }
}

// A section break (method 435) starts a new page before the next output.
TEST(LayoutPages, SectionBreakStartsANewPage) {
    OutputFixture f(80);
    f.step([&] {
        f.start();
        send_pooled_covariance(f);
        send_pooled_covariance(f);
        send(f.out(), 435);
        f.set_title(2, "A new section");
        send_pooled_covariance(f);
    });
    size_t breaks = 0;
    for (const std::string& line : f.listing()) breaks += !line.empty() && line[0] == '\f';
    EXPECT_EQ(breaks, 1u);
    EXPECT_EQ(f.recorder().table("PCov", 2).titles.size(), 2u);
}

TEST(LayoutFormchar, RulesAndSeparatorsUseFormchar) {
    OutputFixture f(132);
    f.host().set("FORMCHAR", "!=ABCDEFGHI");
    listing_of(f, &send_pooled_covariance);
    bool rule = false, separator = false, cross = false;
    for (const std::string& line : f.listing()) {
        rule = rule || line.find("=====") != std::string::npos;
        cross = cross || line.find("=E=") != std::string::npos;  // position 7: rule meets separator
        separator = separator || line.find(" ! ") != std::string::npos;
        EXPECT_EQ(line.find("---"), std::string::npos) << line;
    }
    EXPECT_TRUE(rule);
    EXPECT_TRUE(cross);
    EXPECT_TRUE(separator);
}

// A matrix column of zeros (a variable constant within every class) shows the decimals of the
// other columns, not a bare 0.
TEST(LayoutCells, AColumnOfZerosInAMatrixHasTheDecimalsOfTheOthers) {
    const double zero_second[10] = {0.265008, 0, 0, 0.167514, 0, 0.185188, 0.038401, 0, 0.042665, 0.041882};
    OutputFixture f(132);
    f.step([&] {
        f.start();
        send_pooled_covariance(f, zero_second);
    });
    std::vector<Block> blocks = blocks_of(f.listing());
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].body.size(), 4u);
    const std::regex four_decimals("\\d+\\.\\d{4}");
    for (const std::string& line : blocks[0].body) {
        std::istringstream cells(line.substr(line.find('|') + 1));
        int count = 0;
        for (std::string cell; cells >> cell; ++count) EXPECT_TRUE(std::regex_match(cell, four_decimals)) << line;
        EXPECT_EQ(count, 4) << line;
    }
}

// A text wider than the line wraps inside its column.
TEST(LayoutCells, LongTextWrapsWithinTheLine) {
    OutputFixture f(80);
    std::string message(30, 'x');
    for (int i = 0; i < 8; ++i) message += " word" + std::to_string(i) + " and more words";
    f.step([&] {
        f.start();
        void* table = f.create_table("Messages", "Messages");
        TextHandle cell = host_text_lit(message.c_str(), static_cast<int32_t>(message.size()));
        std::vector<ObjAttr> column = {int_attr(kAttrColumnKind, 66), lit_attr(kAttrName, "Message"), ptr_attr(kAttrCellBuffer, 17, &cell)};
        send(table, 338, column);
        f.output_one_row(table, "Quan.Taxomap.Messages");
    });
    std::string joined;
    for (const std::string& line : f.listing()) {
        EXPECT_LE(line.size(), 80u) << line;
        joined += line;
    }
    EXPECT_NE(joined.find("word7"), std::string::npos);
}

}  // namespace
}  // namespace output_test
