// The posterior listings of the classification passes: which observations LIST, LISTERR,
// CROSSLIST, CROSSLISTERR, TESTLIST and TESTLISTERR list, with their numbers or ID values,
// actual and chosen classes, markers, posteriors (against R, tests/reference/classify_reference.R)
// and the notes under the listing; the headings and method notes of each pass and criterion;
// and an exact tie, which sends its observation to Other.
#include <algorithm>
#include <cmath>

#include "program_fixture.h"

namespace classify_program {
namespace {

// One expected line of a posterior listing.
struct Line {
    int id;              // observation number within the pass
    std::string from;    // actual class ("" when missing; not shown without a test class)
    std::string into;    // chosen class or "Other"
    char marker;         // ' ', or the misclassified, Other or tie marker
    std::vector<double> posteriors;
};

struct Expected {
    std::vector<Line> lines;
    bool misclassified = false;  // some classified observation is misclassified
    bool other = false;          // some went to Other
};

enum class Mode { kAll, kErrors };

// The listing of a pass from the reference classifications and the actual classes, the way the
// pass decides: an observation with a missing analysis value is never listed; one whose largest
// posterior is not above the threshold goes to Other. Listing errors lists, for calibration
// data, every observation not put in its own class, for test data the misclassified ones (an
// observation put in Other is not misclassified).
Expected expected_listing(const std::string& reference, const std::vector<std::string>& actual, bool test, Mode mode,
                          double threshold = 0.0) {
    const Csv ref(read_text(kReferenceDir + reference + ".csv"));
    Expected e;
    for (size_t i = 0; i < ref.rows.size(); ++i) {
        Line line{static_cast<int>(i) + 1, actual.at(i), ref.cell(i, "into"), ' ', {}};
        double largest = 0;
        for (const std::string& k : kSpecies) {
            line.posteriors.push_back(ref.number(i, "post." + k));
            largest = std::fmax(largest, line.posteriors.back());
        }
        if (std::isnan(line.posteriors[0])) continue;
        const bool other = !(largest > threshold);
        if (other) line.into = "Other";
        const bool misclassified = !other && (line.from.empty() || line.from != line.into);
        line.marker = other ? 'P' : misclassified ? '*' : ' ';
        e.misclassified = e.misclassified || misclassified;
        e.other = e.other || other;
        const bool listed = mode == Mode::kAll || (test ? misclassified : line.into != line.from);
        if (listed) e.lines.push_back(line);
    }
    return e;
}

std::vector<std::string> column_values(const std::string& path, const std::string& column) {
    const Csv data(read_text(path));
    std::vector<std::string> values;
    for (size_t i = 0; i < data.rows.size(); ++i) values.push_back(data.cell(i, column));
    return values;
}

class Listings : public ProgramFixture {
protected:
    // The table holds exactly the expected lines, and the notes of the markers used.
    void expect_listing(const zol::Table& table, const Expected& want, bool with_from = true) {
        SCOPED_TRACE(table.name);
        std::vector<std::string> columns = {"Id"};
        if (with_from) columns.push_back("From");
        for (const char* c : {"Into", "Note", "setosa", "versicolor", "virginica"}) columns.emplace_back(c);
        std::vector<std::string> names;
        for (const zol::Column& c : table.columns) names.push_back(trim(c.name));
        EXPECT_EQ(names, columns);
        ASSERT_EQ(table.rows.size(), want.lines.size());
        for (size_t r = 0; r < want.lines.size(); ++r) {
            const Line& line = want.lines[r];
            SCOPED_TRACE("observation " + std::to_string(line.id));
            EXPECT_EQ(table.number(r, "Id"), line.id);
            if (with_from) {
                EXPECT_EQ(trim(table.text(r, "From")), line.from);
            }
            EXPECT_EQ(trim(table.text(r, "Into")), line.into);
            EXPECT_EQ(table.text(r, "Note"), line.marker == ' ' ? "" : std::string(1, line.marker));
            for (size_t k = 0; k < kSpecies.size(); ++k)
                EXPECT_NEAR(table.rows[r][static_cast<size_t>(column_of(table, kSpecies[k]))].number,
                            line.posteriors[k], 1e-10);
        }
        std::string note;
        if (want.misclassified) note += catalogue_text(130);
        if (want.other) note += (note.empty() ? "" : "\n") + catalogue_text(131);
        if (note.empty()) {
            EXPECT_TRUE(table.notes.empty());
        } else {
            ASSERT_EQ(table.notes.size(), 1u);
            EXPECT_EQ(table.notes[0].text, note);
        }
    }
};

struct ListingCase {
    const char* options;
    const char* table;      // the listing table
    const char* reference;  // the reference classifications
    bool test;
    Mode mode;
    double threshold;
};

TEST_F(Listings, EachListingOptionListsExactlyItsObservations) {
    const std::vector<std::string> species = column_values(ZOL_SOURCE_DIR "/examples/iris.csv", "Species");
    const std::vector<std::string> test_species = column_values(ZOL_SOURCE_DIR "/examples/iris_test.csv", "Species");
    const ListingCase cases[] = {
        {"listerr", "PostResub", "pooled_equal_resub", false, Mode::kErrors, 0},
        {"list", "PostResub", "pooled_equal_resub", false, Mode::kAll, 0},
        {"pool=no listerr", "PostResub", "within_equal_resub", false, Mode::kErrors, 0},
        {"threshold=0.9 listerr", "PostResub", "pooled_equal_resub", false, Mode::kErrors, 0.9},
        {"crossvalidate crosslisterr", "PostCrossVal", "pooled_equal_cv", false, Mode::kErrors, 0},
        {"crossvalidate crosslist", "PostCrossVal", "pooled_equal_cv", false, Mode::kAll, 0},
        {"pool=no crossvalidate crosslisterr", "PostCrossVal", "within_equal_cv", false, Mode::kErrors, 0},
        {"testdata=iris_test testlist", "PostTestClass", "pooled_equal_test", true, Mode::kAll, 0},
        {"testdata=iris_test testlisterr", "PostTestClass", "pooled_equal_test", true, Mode::kErrors, 0},
        {"testdata=iris_test testlist threshold=0.9", "PostTestClass", "pooled_equal_test", true, Mode::kAll, 0.9},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.options);
        clear_recorder();
        ASSERT_EQ(run_proc(c.options, "").return_code, 0) << log();
        for (const char* name : {"PostResub", "PostCrossVal", "PostTestClass"})
            EXPECT_EQ(rec().count(name), std::string(name) == c.table ? 1u : 0u) << name;
        ASSERT_NE(rec().find(c.table), nullptr);
        expect_listing(rec().table(c.table),
                       expected_listing(c.reference, c.test ? test_species : species, c.test, c.mode, c.threshold));
    }
}

// Pooled resubstitution: 3 of 150 misclassified, observations 71, 84 and 134.
TEST_F(Listings, ListErrOfPooledResubstitutionShowsObservations71And84And134) {
    ASSERT_EQ(run_proc("listerr", "").return_code, 0) << log();
    const zol::Table& t = rec().table("PostResub");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.column_numbers("Id"), (std::vector<double>{71, 84, 134}));
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(t.text(r, "Note"), "*");
}

// Without a test class variable the listing has no From column and no observation is marked.
TEST_F(Listings, TestDataWithoutTestClassHaveNoFromColumn) {
    std::string csv = "SepalLength,SepalWidth,PetalLength,PetalWidth\n";
    const Csv test(read_text(ZOL_SOURCE_DIR "/examples/iris_test.csv"));
    for (const auto& row : test.rows) csv += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "\n";
    write_data("unlabelled", csv);
    ASSERT_EQ(run_proc("testdata=unlabelled testlist", "").return_code, 0) << log();
    Expected want = expected_listing("pooled_equal_test", std::vector<std::string>(11), true, Mode::kAll);
    for (Line& line : want.lines) line.marker = ' ';
    want.misclassified = false;
    expect_listing(rec().table("PostTestClass"), want, false);
}

// ID and TESTID values stand in for the observation numbers.
TEST_F(Listings, IdAndTestIdValuesNameTheListedObservations) {
    auto with_id = [](const std::string& path, const std::string& prefix) {
        const Csv data(read_text(path));
        std::string csv = "Flower";
        for (const std::string& n : data.names) csv += "," + n;
        csv += "\n";
        for (size_t i = 0; i < data.rows.size(); ++i) {
            csv += prefix + std::to_string(1000 + i + 1).substr(1);
            for (const std::string& cell : data.rows[i]) csv += "," + cell;
            csv += "\n";
        }
        return csv;
    };
    write_data("named", with_id(ZOL_SOURCE_DIR "/examples/iris.csv", "f"));
    write_data("named_test", with_id(ZOL_SOURCE_DIR "/examples/iris_test.csv", "t"));
    ASSERT_EQ(run_proc("testdata=named_test listerr testlisterr", "id Flower; testid Flower;", "named").return_code, 0)
        << log();

    const zol::Table& resub = rec().table("PostResub");
    ASSERT_EQ(resub.rows.size(), 3u);
    EXPECT_EQ(resub.text(0, "Id"), "f071");
    EXPECT_EQ(resub.text(1, "Id"), "f084");
    EXPECT_EQ(resub.text(2, "Id"), "f134");
    const zol::Column& id = resub.columns[0];
    EXPECT_EQ(id.kind, zol::kColumnChar);
    ASSERT_NE(id.property("VarName"), nullptr);
    EXPECT_EQ(id.property("VarName")->value.text, "Flower");
    EXPECT_EQ(id.property("MinWidth")->integer(), 8);  // a narrow ID column is widened to 8

    const std::vector<std::string> test_species = column_values(ZOL_SOURCE_DIR "/examples/iris_test.csv", "Species");
    const Expected want = expected_listing("pooled_equal_test", test_species, true, Mode::kErrors);
    const zol::Table& test = rec().table("PostTestClass");
    ASSERT_EQ(test.rows.size(), want.lines.size());
    for (size_t r = 0; r < want.lines.size(); ++r)
        EXPECT_EQ(test.text(r, "Id"), "t" + std::to_string(1000 + want.lines[r].id).substr(1));
}

// The two heading lines and the method notes of each pass, listing and summary alike; the
// notes in a monospace region unless FORMULA asks for plain notes.
TEST_F(Listings, HeadingsAndNotesNameThePassAndTheCriterion) {
    struct Case {
        const char* options;
        const char* statements;
        const char* formula[3];  // the distance note of passes 'R', 'X' and 'T'
        const char* method;  // the criterion's duzurodinant function
        const char* style;
    };
    const Case cases[] = {
        {"pool=yes", "", {"Formula9Note", "Formula13Note", "Formula9Note"}, "Linear", "MONOSPACE"},
        {"pool=yes", "priors 'setosa'=0.2 'versicolor'=0.3 'virginica'=0.5;",
         {"Formula10Note", "Formula14Note", "Formula10Note"}, "Linear", "MONOSPACE"},
        {"pool=no", "", {"Formula11Note", "Formula15Note", "Formula11Note"}, "Quadratic", "MONOSPACE"},
        {"pool=no", "priors proportional;", {"Formula12Note", "Formula16Note", "Formula12Note"}, "Quadratic",
         "MONOSPACE"},
        {"formula", "", {"Formula9Note", "Formula13Note", "Formula9Note"}, "Linear", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.statements);
        clear_recorder();
        ASSERT_EQ(run_proc(std::string("list crossvalidate crosslist testdata=iris_test testlist ") + c.options,
                           c.statements)
                      .return_code,
                  0)
            << log();
        // From the first note of the classification passes on: listing and summary of each pass.
        std::vector<std::string> names;
        bool passes = false;
        for (const zol::Note& n : rec().notes()) {
            passes = passes || n.name == "GenDistNote";
            if (!passes) continue;
            names.push_back(n.name);
            EXPECT_EQ(n.style, c.style) << n.name;
        }
        std::vector<std::string> want;
        for (const char* formula : c.formula)
            for (int twice = 0; twice < 2; ++twice)
                for (const char* name : {"GenDistNote", formula, "PostProbNote", "Formula17Note"})
                    want.emplace_back(name);
        EXPECT_EQ(names, want);

        const struct {
            const char* table;
            std::string line2, line3;
        } headings[] = {
            {"PostResub", "Classification Results for Calibration Data: WORK.IRIS", "Resubstitution Results using "},
            {"ClassifiedResub", "Classification Summary for Calibration Data: WORK.IRIS",
             "Resubstitution Summary using "},
            {"PostCrossVal", "Classification Results for Calibration Data: WORK.IRIS",
             "Cross-validation Results using "},
            {"ErrorCrossVal", "Classification Summary for Calibration Data: WORK.IRIS",
             "Cross-validation Summary using "},
            {"PostTestClass", "Classification Results for Test Data: WORK.IRIS_TEST", "Results using "},
            {"ClassifiedTestClass", "Classification Summary for Test Data: WORK.IRIS_TEST", "Summary using "},
        };
        for (const auto& h : headings) {
            const zol::Table& t = rec().table(h.table);
            ASSERT_GE(t.titles.size(), 3u) << h.table;
            EXPECT_EQ(t.titles[1], h.line2) << h.table;
            EXPECT_EQ(t.titles[2], h.line3 + c.method + " Duzurodinant Function") << h.table;
        }
    }
}

// A kernel's formula note gives the radius it names with the value of R=.
TEST_F(Listings, TheKernelFormulaNoteGivesTheRadius) {
    const std::string support = "for Z'Z <= R^2 and 0 beyond, with Z = X - Y in the metric and R the radius R=0.375";
    const struct {
        const char* kernel;
        const char* note;
        std::string line;  // the note's line that names the radius
    } cases[] = {
        {"normal", "Formula22Note", "and R the radius R=0.375"},
        {"epa", "Formula23Note", support},
        {"biweight", "Formula23Note", support},
        {"triweight", "Formula23Note", support},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kernel);
        clear_recorder();
        ASSERT_EQ(run_proc(std::string("method=npar r=0.375 short kernel=") + c.kernel, "").return_code, 0) << log();
        int notes = 0;
        for (const zol::Note& n : rec().notes()) {
            if (n.name != c.note) continue;
            ++notes;
            std::istringstream lines(n.text);
            std::vector<std::string> got;
            for (std::string line; std::getline(lines, line);) got.push_back(line);
            EXPECT_NE(std::find(got.begin(), got.end(), c.line), got.end()) << n.text;
        }
        EXPECT_GT(notes, 0);
    }
}

// An observation exactly between two classes ties: it goes to Other with the tie marker and
// its note, and only then does the summary show an Other column.
TEST_F(Listings, AnExactTieGoesToOtherWithTheTieMarker) {
    write_data("line", "x,cls\n-3,a\n-2,a\n-1,a\n1,b\n2,b\n3,b\n");
    write_data("line_test", "x,cls\n0,a\n-2,a\n2,b\n");
    ASSERT_EQ(run("proc taxomap data=line testdata=line_test list testlist; class cls; var x; run;").return_code, 0)
        << log();
    const zol::Table& listing = rec().table("PostTestClass");
    ASSERT_EQ(listing.rows.size(), 3u);
    EXPECT_EQ(trim(listing.text(0, "Into")), "Other");
    EXPECT_EQ(listing.text(0, "Note"), "T");
    EXPECT_NEAR(listing.rows[0][static_cast<size_t>(column_of(listing, "a"))].number, 0.5, 1e-13);
    EXPECT_EQ(listing.text(1, "Note"), "");
    EXPECT_EQ(listing.text(2, "Note"), "");
    ASSERT_EQ(listing.notes.size(), 1u);
    EXPECT_EQ(listing.notes[0].text, catalogue_text(315));

    const zol::Table& test = rec().table("ClassifiedTestClass");
    EXPECT_EQ(number_at(test, "a", "Other"), 1);
    EXPECT_EQ(number_at(test, "a", "a"), 1);
    EXPECT_EQ(number_at(test, "Total", "Other"), 1);
    EXPECT_NEAR(number_at(rec().table("ErrorTestClass"), catalogue_text(233), "a"), 0.5, 1e-13);
    // Every training observation lies on its own side: no Other column.
    const zol::Table& resub = rec().table("ClassifiedResub");
    EXPECT_EQ(column_of(resub, "Other"), -1);
    EXPECT_TRUE(rec().table("PostResub").notes.empty());
}

}  // namespace
}  // namespace classify_program
