// Whole programs on the promise around output data sets and on bad input values:
//   - an output that cannot be put in place is an error of the step (exit status 2) and
//     places nothing of that data set;
//   - two outputs of one step naming one member are refused before anything is written;
//   - a copied input column is never displaced: a class level, _INTO_ or canonical variable
//     that bears its name is left out with a warning (190-911, return code 4), also when an
//     earlier OUT= is read back as DATA= (or OUT= names DATA=, twice);
//   - a step that fails for every BY group, or DATA= without observations, keeps an earlier
//     data set (WARNING 600-27) and places none when there was none;
//   - values too close together to be squared are refused by name; tiny values that can be
//     squared give the iris result of tests/reference/classify/ (R);
//   - a character column used as a number names its first value that is not a number; a
//     sidecar number out of the double range is message 600-12.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "e2e_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = ZOL_SOURCE_DIR;
const std::string kIrisStep =
    "proc taxomap data=%DATA% out=%OUT% noprint; class Species;"
    " var SepalLength SepalWidth PetalLength PetalWidth; run;";

std::string iris_step(const std::string& data, const std::string& out) {
    std::string step = kIrisStep;
    step.replace(step.find("%DATA%"), 6, data);
    step.replace(step.find("%OUT%"), 5, out);
    return step;
}

// iris with its four measurements multiplied by `factor`, as WORK.<member> (no sidecar).
void scaled_iris(const e2e::Workspace& w, const std::string& member, double factor) {
    const e2e::Csv iris = e2e::Csv::parse(e2e::read_text(kSource + "/examples/iris.csv"));
    std::ostringstream out;
    out.precision(17);
    out << "SepalLength,SepalWidth,PetalLength,PetalWidth,Species\n";
    for (const auto& row : iris.rows) {
        for (int j = 0; j < 4; ++j) out << std::stod(row[j]) * factor << ",";
        out << row[4] << "\n";
    }
    w.write(member + ".csv", out.str());
}

std::vector<std::string> hidden_files(const e2e::Workspace& w) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(w.dir()))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename());
    return names;
}

bool has_line(const e2e::Run& r, const std::string& tag, const std::string& text) {
    for (const std::string& line : r.log_lines())
        if (line.rfind(tag, 0) == 0 && line.find(text) != std::string::npos) return true;
    return false;
}

class Outputs : public ::testing::Test {
protected:
    void SetUp() override { w_.write("iris.csv", e2e::read_text(kSource + "/examples/iris.csv")); }
    e2e::Workspace w_;
};

TEST_F(Outputs, AnOutputThatCannotBePutInPlaceIsAnErrorAndPlacesNothing) {
    // A directory in the way of the CSV file, and one in the way of the sidecar over an
    // earlier data set: neither of the new files is placed, and the step fails.
    fs::create_directory(w_.dir() + "/o.csv");
    e2e::Run r = w_.run(iris_step("iris", "o"));
    EXPECT_TRUE(has_line(r, "ERROR 600-26:", "WORK.o")) << r.log;
    EXPECT_GE(r.step_return_code(1), 8);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_FALSE(fs::exists(w_.dir() + "/o.csv-metadata.json")) << "no new sidecar beside what is in the way";
    EXPECT_EQ(hidden_files(w_), std::vector<std::string>{});

    w_.write("p.csv", "old\n1\n");
    fs::create_directory(w_.dir() + "/p.csv-metadata.json");
    r = w_.run(iris_step("iris", "p"));
    EXPECT_TRUE(has_line(r, "ERROR 600-26:", "WORK.p")) << r.log;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(e2e::read_text(w_.dir() + "/p.csv"), "old\n1\n");
    EXPECT_EQ(hidden_files(w_), std::vector<std::string>{});
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A private output stays private when it is replaced; one its owner made read-only is refused
// with a message that names it, and stays as it was (for the superuser too).
TEST_F(Outputs, AReplacedOutputKeepsItsModeAndAReadOnlyOneIsRefused) {
    ASSERT_EQ(w_.run(iris_step("iris", "o")).exit_status, 0);
    ASSERT_EQ(::chmod((w_.dir() + "/o.csv").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((w_.dir() + "/o.csv-metadata.json").c_str(), 0600), 0);
    ASSERT_EQ(w_.run(iris_step("iris", "o")).exit_status, 0);
    EXPECT_EQ(mode_of(w_.dir() + "/o.csv"), 0600u);
    EXPECT_EQ(mode_of(w_.dir() + "/o.csv-metadata.json"), 0600u);

    w_.write("o.csv", "Earlier\n1\n");
    ASSERT_EQ(::chmod((w_.dir() + "/o.csv").c_str(), 0444), 0);
    const e2e::Run r = w_.run(iris_step("iris", "o"));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(has_line(r, "ERROR 600-25: Output data set WORK.o cannot be written:",
                         "the file " + w_.dir() + "/o.csv is read-only"))
        << r.log;
    EXPECT_EQ(e2e::read_text(w_.dir() + "/o.csv"), "Earlier\n1\n");
    EXPECT_EQ(mode_of(w_.dir() + "/o.csv"), 0444u);
    EXPECT_EQ(hidden_files(w_), std::vector<std::string>{}) << "no record and no temporary file is left";
}

// After a step, each data set it wrote is named with its observations (of every BY group) and
// variables, and whether it replaced an earlier one; then the step's time, on a line of its own.
TEST_F(Outputs, EachDataSetAStepWroteIsNamedInTheLog) {
    w_.write("by.csv", "g,c,x\n1,A,1\n1,A,2\n1,B,5\n1,B,7\n2,A,1\n2,A,3\n2,B,8\n2,B,9\n");
    const std::string step = "proc taxomap data=by out=o outstat=s noprint; class c; var x; by g; run;";
    e2e::Run r = w_.run(step);
    ASSERT_EQ(r.exit_status, 0) << r.log;
    EXPECT_TRUE(has_line(r, "NOTE 600-46:", "The data set WORK.o has 8 observations and 6 variables.")) << r.log;
    EXPECT_TRUE(has_line(r, "NOTE 600-46:", "The data set WORK.s has ")) << r.log;
    EXPECT_EQ(w_.data_set("o").names.size(), 6u);
    r = w_.run(step);
    EXPECT_TRUE(has_line(r, "NOTE 600-47:",
                         "The data set WORK.o has 8 observations and 6 variables; it replaces an earlier one."))
        << r.log;
    EXPECT_EQ(r.messages(600), (std::vector<int>{47, 47})) << r.log;
    const std::vector<std::string> lines = r.log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                                 std::regex("NOTE: The step used [0-9]+\\.[0-9]{2} seconds of real time and "
                                            "[0-9]+\\.[0-9]{2} seconds of CPU time\\.")))
        << r.log;
    EXPECT_EQ(lines.back().rfind("NOTE: Step 1 (PROC TAXOMAP, line 1): return code 0", 0), 0u) << r.log;
}

// A NUL byte in a value is refused where it stands, in DATA= and TESTDATA= (quoted or not)
// and as \u0000 in a sidecar's text; nothing of it reaches an output.
TEST_F(Outputs, ANulByteInAValueIsRefusedWithItsPlace) {
    std::string iris = e2e::read_text(w_.dir() + "/iris.csv");
    std::string unquoted = iris, quoted = iris;
    const size_t setosa = iris.find("setosa", iris.find("setosa") + 1);  // line 3, column 15
    unquoted.replace(setosa, 6, std::string("set\0osa", 7));
    quoted.replace(setosa, 6, std::string("\"set\0osa\"", 9));
    w_.write("nul.csv", unquoted);
    w_.write("nulq.csv", quoted);
    struct Case {
        std::string step;
        std::string message;
    };
    const std::string place = "line 3, column ";
    const Case cases[] = {
        {iris_step("nul", "o"), "File " + w_.dir() + "/nul.csv, " + place + "18: the value holds a NUL byte"},
        {iris_step("nulq", "o"), "File " + w_.dir() + "/nulq.csv, " + place + "19: the value holds a NUL byte"},
        {"proc taxomap data=iris testdata=nul testout=o noprint; class Species; var SepalLength; run;",
         "File " + w_.dir() + "/nul.csv, " + place + "18: the value holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const e2e::Run r = w_.run(c.step);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(has_line(r, "ERROR 600-45:", c.message)) << r.log;
        EXPECT_FALSE(w_.has_data_set("o"));
    }
    w_.data("side", "c$,x", {"A,1", "B,2"}, "", {{"c", R"("dc:title": "a\\u0000b\u0000")"}});
    const e2e::Run r = w_.run("proc taxomap data=side noprint; class c; var x; run;");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(has_line(r, "ERROR 600-45:", "File " + w_.dir() + "/side.csv-metadata.json, line ")) << r.log;
}

TEST_F(Outputs, TwoOutputsOfOneStepNamingOneMemberAreRefusedBeforeAnythingIsWritten) {
    w_.write("x.csv", "old\n1\n");
    w_.library("SAME", w_.dir());
    for (const std::string options : {"out=x outstat=X", "out=x outd=same.x", "outstat=t out=y outd=Y"}) {
        SCOPED_TRACE(options);
        const e2e::Run r = w_.run("proc taxomap data=iris noprint " + options +
                                  "; class Species; var SepalLength SepalWidth; run;");
        EXPECT_EQ(r.messages(600), std::vector<int>{37}) << r.log;
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(e2e::read_text(w_.dir() + "/x.csv"), "old\n1\n");
        EXPECT_FALSE(w_.has_data_set("y"));
        EXPECT_FALSE(w_.has_data_set("t")) << "nothing of the step is written";
    }
}

TEST_F(Outputs, ACopiedInputColumnKeepsItsPlaceAndTheVariableOfItsNameIsLeftOut) {
    // Class levels named x (a VAR variable) and C (the CLASS variable c, names compared
    // without regard to case), and a variable Can1 beside the canonical scores.
    w_.data("clash", "c$,x,y,Can1",
            {"x,1,2,7", "x,2,3,7", "x,1.5,2.2,7", "C,5,1,7", "C,6,0,7", "C,5.5,0.4,7", "k,9,9,7", "k,8,9.5,7",
             "k,9,8.8,7"});
    const e2e::Csv input = w_.data_set("clash");
    const struct {
        const char* options;
        std::vector<std::string> names;  // of o, in order
        std::vector<std::string> left_out;  // what each message 911 names, in level order
    } cases[] = {
        {"out=o", {"c", "x", "y", "Can1", "k", "_INTO_"},
         {"posterior probability of class C", "posterior probability of class x"}},
        {"outd=o", {"c", "x", "y", "Can1", "k"}, {"density of class C", "density of class x"}},
        {"testdata=clash testout=o", {"c", "x", "y", "Can1", "k", "_INTO_"},
         {"posterior probability of class C", "posterior probability of class x"}},
        {"out=o canonical ncan=1", {"c", "x", "y", "Can1", "k", "_INTO_"},
         {"canonical variable Can1", "posterior probability of class C", "posterior probability of class x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const e2e::Run r =
            w_.run(std::string("proc taxomap data=clash noprint ") + c.options + "; class c; var x y; run;");
        EXPECT_EQ(r.messages(190), std::vector<int>(c.left_out.size(), 911)) << r.log;
        for (const std::string& what : c.left_out)
            EXPECT_TRUE(has_line(r, "WARNING 190-911:", "gets no " + what + ";")) << what << "\n" << r.log;
        EXPECT_EQ(r.messages(600), std::vector<int>{&c == &cases[0] ? 46 : 47}) << "the note of o alone\n" << r.log;
        EXPECT_EQ(r.step_return_code(1), 4) << r.log;
        EXPECT_EQ(r.exit_status, 1);
        const e2e::Csv o = w_.data_set("o");
        EXPECT_EQ(o.names, c.names);
        ASSERT_EQ(o.rows.size(), input.rows.size());
        for (size_t i = 0; i < o.rows.size(); ++i) {
            for (const char* copied : {"c", "x", "Can1"}) EXPECT_EQ(o.cell(i, copied), input.cell(i, copied)) << i;
        }
    }
}

TEST_F(Outputs, AnEarlierOutputReadBackKeepsItsColumns) {
    // An earlier OUT= of another model read back as DATA=: its posteriors and _INTO_ are input
    // values, and stay as they were; the new model's variables of those names are left out.
    e2e::Run r = w_.run("proc taxomap data=iris out=first noprint; class Species; var PetalLength; run;");
    ASSERT_EQ(r.exit_status, 0) << r.log;
    r = w_.run(iris_step("first", "second") + "\n" + iris_step("iris", "fresh"));
    EXPECT_EQ(r.step_return_code(1), 4) << r.log;
    EXPECT_EQ(r.step_return_code(2), 0) << r.log;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.messages(190), std::vector<int>(4, 911)) << r.log;
    EXPECT_TRUE(has_line(r, "WARNING 190-911:", "gets no classification variable _INTO_;")) << r.log;
    EXPECT_EQ(r.messages(600), (std::vector<int>{46, 46})) << "the notes of second and fresh alone\n" << r.log;
    const e2e::Csv first = w_.data_set("first"), second = w_.data_set("second"), fresh = w_.data_set("fresh");
    ASSERT_EQ(second.rows.size(), 150u);
    EXPECT_EQ(second.names, first.names) << "the copied columns, each once";
    EXPECT_EQ(second.rows, first.rows);
    int differ = 0;
    for (size_t i = 0; i < 150; ++i) differ += first.cell(i, "_INTO_") != fresh.cell(i, "_INTO_");
    EXPECT_GT(differ, 0) << "the two models classify some flowers differently, so the kept column is the old one";

    // OUT= naming DATA=, run twice: the second run keeps the first's columns.
    w_.write("a.csv", e2e::read_text(w_.dir() + "/iris.csv"));
    for (int run = 1; run <= 2; ++run) {
        r = w_.run(iris_step("a", "a"));
        EXPECT_EQ(r.step_return_code(1), run == 1 ? 0 : 4) << r.log;
        EXPECT_EQ(r.messages(190), run == 1 ? std::vector<int>{} : std::vector<int>(4, 911)) << r.log;
    }
    const e2e::Csv twice = w_.data_set("a");
    EXPECT_EQ(twice.names, fresh.names);
    for (size_t i = 0; i < 150; ++i) EXPECT_EQ(twice.cell(i, "setosa"), fresh.cell(i, "setosa")) << i;
}

TEST_F(Outputs, AStepThatFailsBeforeAnyRowKeepsTheEarlierDataSet) {
    // A data set with one class only (every group fails, 190-182), and DATA= without any
    // observation (190-908): return code 108 and no row.
    w_.write("one.csv", "Species,SepalLength,SepalWidth,PetalLength,PetalWidth\nA,1,2,3,4\nA,2,3,4,6\n");
    w_.write("empty_flowers.csv", "Species,SepalLength,SepalWidth,PetalLength,PetalWidth\n");
    for (const auto& [data, message] : {std::pair<std::string, int>{"one", 182}, {"empty_flowers", 908}}) {
        SCOPED_TRACE(data);
        fs::remove(w_.dir() + "/o.csv");
        fs::remove(w_.dir() + "/o.csv-metadata.json");
        e2e::Run r = w_.run(iris_step(data, "o"));  // no earlier data set: a note, no warning
        EXPECT_EQ(r.messages(190), std::vector<int>{message}) << r.log;
        EXPECT_EQ(r.step_return_code(1), 108);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_FALSE(w_.has_data_set("o"));
        EXPECT_EQ(r.messages(600), std::vector<int>{56}) << r.log;
        EXPECT_TRUE(has_line(r, "NOTE 600-56:", "WORK.o")) << r.log;
        EXPECT_FALSE(r.any_warning()) << r.log;
        if (message == 908) {
            EXPECT_TRUE(has_line(r, "ERROR 190-908:", "DATA=WORK.EMPTY_FLOWERS has no")) << r.log;
        }

        ASSERT_EQ(w_.run(iris_step("iris", "o")).exit_status, 0);
        const std::string good = e2e::read_text(w_.dir() + "/o.csv");
        r = w_.run(iris_step(data, "o"));
        EXPECT_EQ(r.step_return_code(1), 108);
        EXPECT_TRUE(has_line(r, "WARNING 600-27:", "WORK.o")) << r.log;
        EXPECT_EQ(e2e::read_text(w_.dir() + "/o.csv"), good);
        EXPECT_EQ(hidden_files(w_), std::vector<std::string>{});
    }
}

TEST_F(Outputs, AGroupThatCompletedKeepsItsRowsWhenALaterOneFails) {
    w_.write("by.csv", "g,c,x\n1,A,1\n1,A,2\n1,B,5\n1,B,7\n2,A,1\n2,A,3\n");
    w_.write("o.csv", "old\n1\n");
    const e2e::Run r = w_.run("proc taxomap data=by out=o outstat=s noprint; class c; var x; by g; run;");
    EXPECT_EQ(r.step_return_code(1), 108);
    EXPECT_EQ(r.messages(190), std::vector<int>{182});
    const e2e::Csv o = w_.data_set("o");
    ASSERT_EQ(o.rows.size(), 4u) << "the rows of group 1";
    EXPECT_EQ(o.cell(3, "_INTO_"), "B");
    // Each data set says it has no rows of the group that was not analysed.
    for (const char* name : {"WORK.o ", "WORK.s "})
        EXPECT_TRUE(has_line(r, "NOTE 600-57:", std::string(name) + "holds no rows of the 1 BY group that")) << r.log;
}

TEST_F(Outputs, EveryDataSetOfAStepWhoseGroupsAllFailSaysSo) {
    w_.write("by.csv", "g,c,x\n1,A,1\n1,A,2\n2,A,1\n2,A,3\n");
    w_.write("o.csv", "old\n1\n");
    const e2e::Run r = w_.run("proc taxomap data=by out=o outstat=s noprint; class c; var x; by g; run;");
    EXPECT_EQ(r.step_return_code(1), 108);
    EXPECT_TRUE(has_line(r, "WARNING 600-27:", "WORK.o")) << r.log;
    EXPECT_TRUE(has_line(r, "NOTE 600-56:", "WORK.s")) << r.log;
    EXPECT_EQ(e2e::read_text(w_.dir() + "/o.csv"), "old\n1\n");
    EXPECT_FALSE(w_.has_data_set("s"));
}

TEST_F(Outputs, ValuesTooCloseTogetherToBeSquaredAreRefusedTinyOnesThatCanBeAreAnalysed) {
    scaled_iris(w_, "tiny", 1e-170);
    e2e::Run r = w_.run(iris_step("tiny", "o"));
    EXPECT_EQ(r.messages(190), std::vector<int>{907}) << r.log;
    EXPECT_TRUE(has_line(r, "ERROR 190-907:", "SepalLength")) << r.log;
    EXPECT_EQ(r.step_return_code(1), 108);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_FALSE(w_.has_data_set("o"));

    // Squarable tiny values give the posteriors R gives for iris (they do not depend on the
    // scale), and a few values far below the squarable range among normal ones change nothing.
    scaled_iris(w_, "small", 1e-150);
    std::string with_tiny = e2e::read_text(w_.dir() + "/iris.csv");
    with_tiny.replace(with_tiny.find("5.1,3.5"), 3, "1e-300");
    w_.write("few.csv", with_tiny);
    r = w_.run(iris_step("small", "small_out") + iris_step("few", "few_out"));
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    EXPECT_EQ(r.step_return_code(2), 0) << r.log;
    EXPECT_EQ(r.messages(190), std::vector<int>{}) << r.log;
    const e2e::Csv want = e2e::Csv::parse(e2e::read_text(kSource + "/tests/reference/classify/pooled_equal_resub.csv"));
    const e2e::Csv got = w_.data_set("small_out");
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) {
        for (const std::string c : {"setosa", "versicolor", "virginica"})
            EXPECT_NEAR(got.number(i, c), want.number(i, "post." + c), 1e-9) << i + 1 << " " << c;
        EXPECT_EQ(got.cell(i, "_INTO_"), want.cell(i, "into")) << i + 1;
    }
    EXPECT_EQ(w_.data_set("few_out").rows.size(), 150u);
}

TEST_F(Outputs, ACharacterColumnUsedAsANumberNamesItsFirstValueThatIsNotANumber) {
    w_.write("m.csv", "c,x,f,w,t\nA,1,1,1e-400,1\nA,2,1,1,2\nA,nan,2,1,3\nB,0x10,inf,1,4\nB,5,1e400,1,5\nB,6,1,1,6\n");
    struct Case {
        std::string statements;
        std::string value;  // the value and line the message names
    };
    for (const Case& c : {Case{"var x;", "its value 'nan' on line 4"}, Case{"var t; freq f;", "its value 'inf' on line 5"}}) {
        SCOPED_TRACE(c.statements);
        const e2e::Run r = w_.run("proc taxomap data=m noprint; class c; " + c.statements + " run;");
        EXPECT_EQ(r.messages(190), std::vector<int>{905}) << r.log;
        EXPECT_EQ(r.messages(600), std::vector<int>{36}) << r.log;
        EXPECT_TRUE(has_line(r, "ERROR 600-36:", c.value)) << r.log;
        EXPECT_EQ(r.step_return_code(1), 1008);
    }
    // 1e-400 reads as 0: W is numeric (a weight of 0 leaves the observation out).
    EXPECT_EQ(w_.run("proc taxomap data=m noprint; class c; var t; weight w; run;").exit_status, 0);

    // A column the sidecar declares numeric is refused when it is opened, naming the value.
    w_.data("d", "c$,x", {"A,1", "A,1e400", "B,3", "B,4"});
    e2e::Run r = w_.run("proc taxomap data=d noprint; class c; var x; run;");
    EXPECT_TRUE(has_line(r, "ERROR 600-17:", "line 3, column 3: 1e400 is not a number")) << r.log;
    EXPECT_EQ(r.exit_status, 2);

    // A sidecar number out of the double range: message 600-12 naming the file, not a host failure.
    w_.write("j.csv", "c,x\nA,1\nB,2\n");
    w_.write("j.csv-metadata.json", R"({"x": 1e999, "tableSchema": {"columns": []}})");
    r = w_.run("proc taxomap data=j noprint; class c; var x; run;");
    EXPECT_TRUE(has_line(r, "ERROR 600-12:", "j.csv-metadata.json")) << r.log;
    EXPECT_NE(r.step_return_code(1), 9000);
    EXPECT_FALSE(r.log_contains("host failed")) << r.log;
}

}  // namespace
