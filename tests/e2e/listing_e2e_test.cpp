// The classification listings and summary tables as a user gets them from the zol command:
// one step on iris with resubstitution, cross-validation and test data, listing the
// misclassified observations of each pass. The printed lines of the posterior listings and
// of the error rates hold R's classifications, posteriors and rates (tests/reference/classify),
// each value in its place on its line; the output data sets agree with the listings.
#include <cstdio>

#include "e2e_util.h"

namespace {

const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/classify/";
const char* const kSpecies[] = {"setosa", "versicolor", "virginica"};

std::string fixed4(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// The listing has a line that matches `pattern` whole, blanks between its fields.
bool has_line(const std::string& listing, const std::string& pattern) {
    const std::regex line("^\\s*" + pattern + "\\s*$");
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, line)) return true;
    return false;
}

// The listing line of observation `obs` (1-based) of a reference file: number, actual class,
// chosen class, the misclassified marker and the posteriors with 4 decimals.
std::string listing_line(const e2e::Csv& ref, size_t obs, const std::string& actual) {
    std::string pattern = std::to_string(obs) + "\\s+" + actual + "\\s+" + ref.cell(obs - 1, "into") + "\\s+\\*";
    for (const char* k : kSpecies) pattern += "\\s+" + fixed4(ref.number(obs - 1, std::string("post.") + k));
    return pattern;
}

TEST(ListingE2E, ListingsAndErrorRatesOfThreePassesAgreeWithR) {
    e2e::Workspace w;
    w.library("EX", ZOL_SOURCE_DIR "/examples");
    const e2e::Run r = w.run(
        "proc taxomap data=ex.iris crossvalidate listerr crosslisterr out=pred outcross=cvpred "
        "testdata=ex.iris_test testout=tpred testlisterr; class Species; "
        "var SepalLength SepalWidth PetalLength PetalWidth; run;");
    ASSERT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.step_return_code(1), 0);
    EXPECT_TRUE(r.messages(190).empty()) << r.log;

    const e2e::Csv iris = e2e::Csv::parse(e2e::read_text(ZOL_SOURCE_DIR "/examples/iris.csv"));
    const e2e::Csv test = e2e::Csv::parse(e2e::read_text(ZOL_SOURCE_DIR "/examples/iris_test.csv"));
    const struct {
        const char* reference;
        const char* out;
        const e2e::Csv& data;
    } passes[] = {
        {"pooled_equal_resub", "pred", iris},
        {"pooled_equal_cv", "cvpred", iris},
        {"pooled_equal_test", "tpred", test},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.reference);
        const e2e::Csv ref = e2e::Csv::parse(e2e::read_text(kReference + p.reference + ".csv"));
        const e2e::Csv out = w.data_set(p.out);
        ASSERT_EQ(out.rows.size(), ref.rows.size());
        int listed = 0;
        for (size_t i = 0; i < ref.rows.size(); ++i) {
            EXPECT_EQ(out.cell(i, "_INTO_"), ref.cell(i, "into")) << i + 1;
            const std::string actual = p.data.cell(i, "Species");
            if (ref.cell(i, "into").empty() || ref.cell(i, "into") == actual) continue;
            ++listed;
            // A missing test class is listed with a blank actual class.
            EXPECT_TRUE(has_line(r.listing, listing_line(ref, i + 1, actual.empty() ? "" : actual)))
                << "observation " << i + 1 << "\n" << r.listing;
        }
        EXPECT_GT(listed, 0);
    }

    // The rate rows of the three ErrorCounts tables, in pass order.
    const e2e::Csv rates = e2e::Csv::parse(e2e::read_text(kReference + "summary_rates.csv"));
    std::istringstream in(r.listing);
    std::vector<std::string> rate_lines;
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, std::regex("^\\s*Rate\\s.*"))) rate_lines.push_back(l);
    ASSERT_EQ(rate_lines.size(), 3u) << r.listing;
    const char* const pass_names[] = {"resub", "cv", "test"};
    for (size_t p = 0; p < 3; ++p) {
        std::string pattern = "Rate";
        for (size_t i = 0; i < rates.rows.size(); ++i) {
            if (rates.cell(i, "variant") != "pooled_equal" || rates.cell(i, "pass") != pass_names[p]) continue;
            if (rates.cell(i, "class").empty()) continue;  // the missing test class has no column
            const std::string v = rates.cell(i, "rate");
            pattern += "\\s+" + (v == "NA" ? std::string("\\.") : fixed4(std::stod(v)));
        }
        EXPECT_TRUE(has_line(rate_lines[p], pattern)) << rate_lines[p] << "\n" << pattern;
    }
}

}  // namespace
