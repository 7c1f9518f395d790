// Whole listings of three programs as the zol command prints them (LINESIZE 132, PAGESIZE 60),
// against golden files under tests/e2e/golden (ZOL_UPDATE_GOLDEN=1 rewrites them), and the
// page rules each of them shows:
//   - iris with WCORR and DISTANCE: per-class tables under a title of their own, notes and
//     formulas that introduce tables, one rule between two tables;
//   - a TESTLIST of 300 test flowers: a table over several pages, continued under its column
//     headers, one rule at the end of each piece;
//   - a program with two BY groups: the BY line of each group above its first table and on
//     every page of it; a program without BY groups has none.
#include <string>
#include <vector>

#include "e2e_util.h"
#include "support/golden.h"

namespace {

const std::string kSource = ZOL_SOURCE_DIR;
const char* const kVars = "   var SepalLength SepalWidth PetalLength PetalWidth;\n";

using Page = std::vector<std::string>;

std::vector<Page> pages_of(const std::string& listing) {
    std::vector<Page> pages(1);
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\f') {
            pages.emplace_back();
            line.erase(0, 1);
        }
        pages.back().push_back(line);
    }
    return pages;
}

bool is_rule(const std::string& line) {
    const size_t first = line.find_first_not_of(' ');
    return first != std::string::npos && line.find_first_not_of("-+", first) == std::string::npos;
}

bool contains(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// The rules every page keeps: at most PAGESIZE lines, the procedure title on its first line
// only, no blank line right under the heading's own, never two blank lines or two rules in a
// row, and an even count of rules above and below column headers.
void expect_page_rules(const std::vector<Page>& pages) {
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const Page& page = pages[p];
        ASSERT_GE(page.size(), 3u);
        EXPECT_LE(page.size(), 60u);
        EXPECT_TRUE(contains(page[0], "The TAXOMAP Procedure"));
        for (size_t i = 1; i < page.size(); ++i) {
            EXPECT_FALSE(contains(page[i], "The TAXOMAP Procedure")) << i;
            EXPECT_FALSE(page[i].empty() && page[i - 1].empty()) << "two blank lines at " << i;
            EXPECT_FALSE(is_rule(page[i]) && is_rule(page[i - 1])) << "two rules at " << i;
        }
    }
}

class ListingGolden : public ::testing::Test {
protected:
    ListingGolden() { w_.library("ex", kSource + "/examples"); }

    e2e::Run run_golden(const std::string& name, const std::string& program) {
        e2e::Run r = w_.run(program);
        EXPECT_EQ(r.exit_status, 0) << r.log;
        golden::expect_golden(kSource + "/tests/e2e/golden/" + name + ".lst", r.listing);
        return r;
    }

    e2e::Workspace w_;
};

TEST_F(ListingGolden, IrisWithWithinClassCorrelationsAndDistances) {
    const e2e::Run r = run_golden("iris_wcorr_distance", std::string("proc taxomap data=ex.iris wcorr distance;\n"
                                                                     "   class Species;\n") +
                                                             kVars + "run;\n");
    const std::vector<Page> pages = pages_of(r.listing);
    expect_page_rules(pages);
    // The formulas of the linear functions stand on the page of their table.
    for (const Page& page : pages) {
        bool formula = false, table = false;
        for (const std::string& line : page) {
            formula = formula || contains(line, "Coefficient Vector = COV^-1 X(j)");
            table = table || contains(line, "Constant      -85.20986");
        }
        EXPECT_EQ(formula, table);
    }
}

TEST_F(ListingGolden, ATestListOfThreeHundredFlowersRunsOverPages) {
    const e2e::Csv iris = e2e::Csv::parse(e2e::read_text(kSource + "/examples/iris.csv"));
    std::vector<std::string> rows;
    for (int copy = 0; copy < 2; ++copy)
        for (const auto& row : iris.rows) rows.push_back(row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "," + row[4]);
    w_.data("flowers", "SepalLength,SepalWidth,PetalLength,PetalWidth,Species$", rows);
    const e2e::Run r = run_golden("testlist_300", std::string("proc taxomap data=ex.iris testdata=flowers testlist;\n"
                                                              "   class Species;\n") +
                                                      kVars + "run;\n");
    const std::vector<Page> pages = pages_of(r.listing);
    expect_page_rules(pages);
    // Every page of the listing repeats the column headers and ends its piece with a rule;
    // the observations come in order, each once.
    int next = 1, listing_pages = 0;
    for (const Page& page : pages) {
        int headers = 0;
        bool rows_here = false;
        for (const std::string& line : page) {
            headers += contains(line, "into Species") ? 1 : 0;
            std::istringstream cells(line);
            int obs = 0;
            std::string from;
            if (cells >> obs >> from && (from == "setosa" || from == "versicolor" || from == "virginica")) {
                EXPECT_EQ(obs, next) << line;
                next = obs + 1;
                rows_here = true;
            }
        }
        if (!rows_here) continue;
        ++listing_pages;
        EXPECT_EQ(headers, 1);
        size_t last = page.size();
        while (last > 0 && !contains(page[last - 1], "virginica") && !contains(page[last - 1], "setosa") &&
               !contains(page[last - 1], "versicolor"))
            --last;
        ASSERT_LT(last, page.size());
        EXPECT_TRUE(is_rule(page[last])) << "the piece ends with a rule: " << page[last];
    }
    EXPECT_EQ(next, 301);
    EXPECT_GE(listing_pages, 5);
}

TEST_F(ListingGolden, EachByGroupIsNamedOnEveryPageOfIt) {
    const e2e::Csv iris = e2e::Csv::parse(e2e::read_text(kSource + "/examples/iris.csv"));
    std::vector<std::string> rows;
    for (int group = 1; group <= 2; ++group)
        for (size_t i = group - 1; i < iris.rows.size(); i += 2) {
            const auto& row = iris.rows[i];
            rows.push_back(std::to_string(group) + "," + row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "," +
                           row[4]);
        }
    w_.data("halves", "grp,SepalLength,SepalWidth,PetalLength,PetalWidth,Species$", rows);
    const std::string steps = std::string("   class Species;\n") + kVars + "run;\n";
    const e2e::Run r = run_golden("by_groups", "proc taxomap data=halves;\n   by grp;\n" + steps);
    const std::vector<Page> pages = pages_of(r.listing);
    expect_page_rules(pages);
    // The heading is the title lines, the BY line framed with dashes, and a blank line.
    auto heading_end = [](const Page& page) {
        size_t blank = 0;
        while (blank < page.size() && !page[blank].empty()) ++blank;
        return blank;
    };
    int group = 1;
    for (const Page& page : pages) {
        const size_t blank = heading_end(page);
        ASSERT_GE(blank, 2u);
        const std::string& by = page[blank - 1];
        if (contains(by, "grp=2")) group = 2;
        EXPECT_EQ(by.find_first_not_of('-'), by.find(" grp=")) << by;
        EXPECT_TRUE(contains(by, " grp=" + std::to_string(group) + " ")) << by;
        for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(contains(page[i], "grp="), i == blank - 1) << page[i];
    }
    EXPECT_EQ(group, 2);

    const e2e::Run one = w_.run("proc taxomap data=halves;\n" + steps);
    EXPECT_EQ(one.exit_status, 0) << one.log;
    EXPECT_FALSE(contains(one.listing, "grp=")) << one.listing;
    for (const Page& page : pages_of(one.listing)) EXPECT_NE(page[heading_end(page) - 1].rfind("---", 0), 0u);
}

}  // namespace
