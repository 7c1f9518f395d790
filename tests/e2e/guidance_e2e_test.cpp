// Programs a new user writes, through the zol command: warnings that leave the return code 0
// still raise the exit status, settings that cannot work are said, advice names what this
// host has, and CSV files as R and pandas write them (NA, row names, names with a dot) read
// or are refused with what to do.
#include "e2e/e2e_util.h"

namespace {

const std::vector<std::string> kTwoClasses = {"A,1,2", "A,2,3", "A,1.5,2.5", "B,5,1", "B,6,0", "B,5.5,0.5"};

// The log line of message `tag` ("WARNING 190-940:"), or "".
std::string line_of(const e2e::Run& r, const std::string& tag) {
    for (const std::string& line : r.log_lines())
        if (line.starts_with(tag)) return line;
    return "";
}

TEST(Guidance, AWarningThatLeavesReturnCode0GivesExitStatus1AndIsCounted) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", kTwoClasses);
    const e2e::Run r = w.run("proc taxomap data=a testout=t short; class c; var x y; run;\n"
                             "proc taxomap data=a all noprint outstat=s; class c; var x y; run;\n"
                             "proc taxomap data=a short; class c; var x y; run;");
    EXPECT_EQ(r.messages(190), (std::vector<int>{152, 212})) << r.log;
    EXPECT_EQ(r.exit_status, 1) << r.log;
    for (int step : {1, 2}) {
        EXPECT_EQ(r.step_return_code(step), 0) << r.log;
        EXPECT_EQ(r.step_warnings(step), 1) << r.log;
    }
    EXPECT_EQ(r.step_warnings(3), 0);
    EXPECT_TRUE(r.log_contains("NOTE: Step 1 (PROC TAXOMAP, line 1): return code 0, 1 warning.")) << r.log;
}

// THRESHOLD= of 1 or more sends every observation to Other: a warning with no return code.
TEST(Guidance, AThresholdOf1OrMoreIsSaid) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", kTwoClasses);
    struct Case {
        const char* step;
        bool warns;
    };
    const Case cases[] = {
        {"proc taxomap data=a threshold=1.5 noprint out=o; class c; var x y; run;", true},
        {"proc taxomap data=a threshold=1 noprint out=o; class c; var x y; run;", true},
        {"proc taxomap data=a threshold=0.99 noprint out=o; class c; var x y; run;", false},
        {"proc vicinous data=a k=2 threshold=1; class c; var x y; run;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const e2e::Run r = w.run(c.step);
        EXPECT_EQ(r.step_return_code(1), 0) << r.log;
        const std::string line = line_of(r, "WARNING 190-940: THRESHOLD=");
        EXPECT_EQ(!line.empty(), c.warns) << r.log;
        EXPECT_EQ(r.exit_status, c.warns ? 1 : 0) << r.log;
        if (c.warns) {
            EXPECT_NE(line.find("give THRESHOLD= a value below 1"), std::string::npos) << line;
        }
    }
    // What the warning says: every observation went to Other.
    w.run("proc taxomap data=a threshold=1 noprint out=o; class c; var x y; run;");
    const e2e::Csv o = w.data_set("o");
    for (size_t i = 0; i < o.rows.size(); ++i) EXPECT_EQ(o.cell(i, "_INTO_"), "") << i;
}

// K= (or KPROP=) that takes in a group's whole frequency leaves only the priors to decide.
TEST(Guidance, AKThatTakesInTheWholeGroupIsSaidPerGroup) {
    e2e::Workspace w;
    w.data("b", "g$,c$,x", {"big,A,1", "big,A,2", "big,A,3", "big,B,7", "big,B,8", "big,B,9", "small,A,1", "small,A,2",
                            "small,B,7", "small,B,8"});
    struct Case {
        const char* options;
        int warnings;
        const char* text;  // of the warning, or null
    };
    const Case cases[] = {
        {"k=4", 1, "WARNING 190-941: K=4 asks for 4 neighbours, but the total frequency is 4, so"},
        {"k=6", 2, "give K= a smaller value, one that makes K less than 6."},
        {"k=3", 0, nullptr},
        {"kprop=1", 2, "WARNING 190-941: KPROP=1 asks for 6 neighbours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const e2e::Run r =
            w.run(std::string("proc taxomap data=b noprint out=o ") + c.options + "; by g; class c; var x; run;");
        EXPECT_EQ(r.messages(190), std::vector<int>(static_cast<size_t>(c.warnings), 941)) << r.log;
        EXPECT_EQ(r.step_return_code(1), 0) << r.log;
        EXPECT_EQ(r.exit_status, c.warnings > 0 ? 1 : 0) << r.log;
        if (c.text) {
            EXPECT_TRUE(r.log_contains(c.text)) << r.log;
        }
    }
    const e2e::Run r = w.run("proc taxomap data=b noprint out=o k=4; by g; class c; var x; run;");
    EXPECT_TRUE(r.log_contains("BY group: g=small")) << "the warning names its group: " << r.log;
}

// The note on K=1 holds under both procedures: it names the one that cross-validates.
TEST(Guidance, TheNoteOnOneNeighbourNamesWhereCrossValidationIs) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", kTwoClasses);
    for (const char* step : {"proc vicinous data=a; class c; var x y; run;",
                             "proc taxomap data=a k=1 short; class c; var x y; run;"}) {
        const e2e::Run r = w.run(step);
        EXPECT_NE(line_of(r, "NOTE 190-355:").find("PROC TAXOMAP METHOD=NPAR K=1 CROSSVALIDATE"), std::string::npos)
            << step << "\n" << r.log;
    }
}

TEST(Guidance, AVarVariableMissingFromTestdataNamesTestdata) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", kTwoClasses);
    w.data("t", "c$,x,z", {"A,1,2"});
    const e2e::Run r = w.run("proc taxomap data=a testdata=t testout=o; class c; var x y; run;");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(line_of(r, "ERROR 190-942:"),
              "ERROR 190-942: The analysis variable y is not in TESTDATA=WORK.T: every variable of the VAR statement "
              "(without one, every numeric variable of DATA=) must be in TESTDATA= too; add it there, or leave it out "
              "of the VAR statement.")
        << r.log;
}

// A DATA step is reported once, as something this host does not have, with what to do.
TEST(Guidance, ADataStepIsOneErrorThatSaysWhatToDo) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", kTwoClasses);
    const e2e::Run r = w.run("proc taxomap data=a short; class c; var x y; run;\ndata x; set a; run;");
    EXPECT_EQ(r.messages(601), (std::vector<int>{70})) << r.log;
    EXPECT_NE(line_of(r, "ERROR 601-70: Line 2:").find("make the data set a CSV file"), std::string::npos) << r.log;
    EXPECT_EQ(r.step_return_code(1), 0);
    EXPECT_EQ(r.exit_status, 2);
}

// ---- CSV as R and pandas write it -----------------------------------------------------

// write.csv(airquality): NA for missing numbers, also in the class column.
TEST(Guidance, NAWrittenByRIsAMissingNumber) {
    e2e::Workspace w;
    w.write("aq.csv", "\"Ozone\",\"Temp\",\"Month\"\n41,67,5\nNA,72,5\n12,NA,5\n18,62,5\n28,NA,NA\n23,81,6\n"
                      "NA,84,6\n45,85,6\n30,79,6\n");
    const e2e::Run r = w.run("proc taxomap data=aq noprint out=o; class Month; var Ozone Temp; run;");
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    // rows 2, 3, 5 (its Month too) and 7
    EXPECT_TRUE(r.log_contains("NOTE 190-174: Observations left out for a missing value of an analysis variable: 4."))
        << r.log;
    const e2e::Csv o = w.data_set("o");
    ASSERT_EQ(o.rows.size(), 9u);
    EXPECT_EQ(o.cell(1, "Ozone"), "") << "written back as a missing number";
    EXPECT_EQ(o.cell(4, "Month"), "");
}

// The README's sentence on missing numbers in input data sets names every way the reader takes
// one, and each of them reads as missing.
TEST(Guidance, TheReadmeNamesEachWayAnInputWritesAMissingNumber) {
    const std::string readme = std::regex_replace(e2e::read_text(ZOL_SOURCE_DIR "/README.md"), std::regex(R"(\s+)"), " ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex(R"(Input data sets may write a missing number as .*?\.(?= [A-Z]|$))")))
        << "the README says nothing of missing numbers in input data sets";
    const std::string sentence = m[0];
    struct Spelling {
        const char* in_readme;
        const char* field;
    };
    for (const Spelling& s : {Spelling{"`.`", "."}, Spelling{"empty field", ""}, Spelling{"`NA`", "NA"}}) {
        SCOPED_TRACE(s.in_readme);
        EXPECT_NE(sentence.find(s.in_readme), std::string::npos) << sentence;
        e2e::Workspace w;
        w.write("m.csv", std::string("c,x\nA,1\nA,") + s.field + "\nA,2\nB,5\nB,6\n");
        const e2e::Run r = w.run("proc taxomap data=m short; class c; var x; run;");
        EXPECT_TRUE(r.log_contains("NOTE 190-174: Observations left out for a missing value of an analysis variable: 1."))
            << r.log;
    }
}

// write.csv's row names and to_csv's index: a first column with no name.
TEST(Guidance, AnUnnamedFirstColumnIsRefusedWithHowToWriteTheFile) {
    e2e::Workspace w;
    w.write("rn.csv", "\"\",\"Ozone\",\"Temp\"\n\"1\",41,67\n\"2\",36,72\n");
    const e2e::Run r = w.run("proc taxomap data=rn noprint out=o; class Ozone; var Temp; run;");
    EXPECT_EQ(r.exit_status, 2);
    const std::string line = line_of(r, "ERROR 600-51:");
    EXPECT_NE(line.find("line 1, column 1: the header row gives this column no name"), std::string::npos) << r.log;
    EXPECT_NE(line.find("row.names = FALSE"), std::string::npos) << line;
    EXPECT_NE(line.find("index=False"), std::string::npos) << line;
}

// R's Solar.R: refused under V7 with the way to keep it, read under ANY and named by a literal.
TEST(Guidance, ANameWithADotIsReachedByANameLiteral) {
    e2e::Workspace w;
    w.write("aq.csv", "Solar.R,Month\n190,5\n118,5\n149,5\n313,6\n299,6\n99,6\n");
    const e2e::Run v7 = w.run("proc taxomap data=aq noprint out=o; class Month; var 'Solar.R'n; run;");
    EXPECT_EQ(v7.exit_status, 2);
    const std::string refused = line_of(v7, "ERROR 600-10:");
    EXPECT_NE(refused.find("set VALIDVARNAME=ANY"), std::string::npos) << v7.log;
    EXPECT_NE(refused.find("the name literal 'Solar.R'n"), std::string::npos) << refused;

    const e2e::Run any = w.run("options validvarname=any;\n"
                               "proc taxomap data=aq noprint out=o; class Month; var 'solar.r'N; run;");
    EXPECT_EQ(any.exit_status, 0) << any.log;
    const e2e::Csv o = w.data_set("o");
    ASSERT_EQ(o.rows.size(), 6u);
    EXPECT_EQ(o.cell(0, "Solar.R"), "190");
    EXPECT_EQ(o.cell(0, "_INTO_"), "5");

    const e2e::Run plain = w.run("options validvarname=any;\n"
                                 "proc taxomap data=aq noprint out=o; class Month; var Solar.R; run;");
    EXPECT_EQ(plain.exit_status, 2) << "without the literal the name ends at the dot: " << plain.log;
}

}  // namespace
