// Mistakes a new user makes, through the zol command: each gets the numbered messages that name
// its likely cause and say what to write instead, with the exit status that follows from them.
// Also the advice of the OUTSTAT= notes of the nonparametric methods, taken as given, and the
// counts of the log's notes, which agree with their number and read right without BY groups.
#include "e2e/e2e_util.h"

namespace {

// Three observations of class A near x 1 to 2, y 2 to 3, and three of class B near x 5 to 6, y 0
// to 1: two small classes far apart, read as data sets a and b.
const std::vector<std::string> kTwoClasses = {"A,1,2", "A,2,3", "A,1.5,2.5", "B,5,1", "B,6,0", "B,5.5,0.5"};

// The numbered messages of the log in order, as "129-56".
std::vector<std::string> numbered_messages(const e2e::Run& r) {
    // Collects only the number pair of each tagged line, so a line such as "NOTE: Step 1 ..." that
    // has no number is left out of the comparison.
    std::vector<std::string> tags;
    // Anchored at the line's start: "WARNING 129-56: K= is given ..." yields "129-56", while a
    // number later in the line's text is not taken.
    const std::regex tag(R"(^(?:ERROR|WARNING|NOTE) (\d+-\d+):)");
    for (const std::string& line : r.log_lines()) {
        std::smatch m;
        // m[1] is the captured number pair, not the whole matched prefix.
        if (std::regex_search(line, m, tag)) tags.push_back(m[1]);
    }
    return tags;
}

// One program and what its log must show; messages is compared as a whole sequence, so an extra,
// missing or reordered number fails the case.
struct Case {
    std::string what;
    std::string program;
    std::vector<std::string> messages;  // every numbered message of the log, in order
    int exit_status;
    std::string text;                   // a part of the log that names the cause
};

// All cases share one workspace and run in array order, so some depend on earlier ones: the third
// reads ks, written by the first, and writes kt, and the later OUT=kt case therefore gets 600-47,
// replacing an earlier data set.
TEST(LikelyCause, EachMistakeGetsTheMessagesThatNameItsCause) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", kTwoClasses);
    w.data("b", "c$,x,y", kTwoClasses);
    // t has one row of each class; t1 has a single row, so its TESTOUT= note says "1 observation"
    // in the singular.
    w.data("t", "c$,x,y", {"A,1,2", "B,6,1"});
    w.data("t1", "c$,x,y", {"A,1,2"});
    // f's class values 0.5 and 1.5 are not whole numbers, which draws note 190-960; i has the same
    // rows with 1 and 2 and draws no message.
    w.data("f", "g,x,y", {"0.5,1,2", "0.5,2,3", "0.5,1.5,2.5", "1.5,5,1", "1.5,6,0", "1.5,5.5,0.5"});
    w.data("i", "g,x,y", {"1,1,2", "1,2,3", "1,1.5,2.5", "2,5,1", "2,6,0", "2,5.5,0.5"});
    // The "." in x of the third row is a missing value, so that observation is left out and
    // counted as 1 in note 190-174.
    w.data("m", "c$,x,y", {"A,1,2", "A,2,3", "A,.,2.5", "B,5,1", "B,6,0", "B,5.5,0.5"});
    // The header names x and X differ only in case; X starts at column 5 of "g,x,X", the place the
    // 600-61 text names.
    w.write("case.csv", "g,x,X\na,1,5\na,2,4\nb,6,1\nb,7,2\n");
    // as R's write.csv2 and write.table (with its defaults) write a data frame
    w.write("csv2.csv", "\"c\";\"x\";\"y\"\n\"A\";1,5;2\n\"B\";5,5;0,5\n");
    // Blank-separated with a row name first in each data row, so each data row has one value more
    // than the header.
    w.write("table.csv", "\"c\" \"x\" \"y\"\n\"1\" \"A\" 1.5 2\n\"2\" \"B\" 5.5 0.5\n");
    // Appended after a case's PROC options, it ends that statement and supplies the CLASS and VAR
    // statements with RUN.
    const std::string vars = "; class c; var x y; run;";
    // In these cases the exit status follows the most serious numbered message: 0 with notes only,
    // 1 with a warning such as 129-56, and 2 once any error appears, even after a warning, as with
    // the Windows path.
    const Case cases[] = {
        {"K= with OUTSTAT=", "proc taxomap data=a method=npar k=2 outstat=ks noprint" + vars, {"190-468", "600-46"}, 0,
         "holds statistics only (TYPE=CORR), not the observations that a nearest-neighbour rule counts: read back as "
         "DATA=, it serves METHOD=NORMAL; for K= neighbours again, give the raw data as DATA= with K=."},
        {"R= with OUTSTAT=", "proc taxomap data=a method=npar r=2 outstat=rs noprint" + vars, {"190-469", "600-46"}, 0,
         "for the kernel rule again, give the raw data as DATA= with R=."},
        {"that OUTSTAT= read back as the note says", "proc taxomap data=ks testdata=t testout=kt noprint" + vars,
         {"190-943", "600-46"}, 0, "The data set WORK.kt has 2 observations"},
        {"K= twice", "proc taxomap data=a k=2 k=3 short" + vars, {"129-56"}, 1,
         "WARNING 129-56: K= is given more than once in the PROC TAXOMAP statement; the value given last, 3, is used. "
         "Line 1, column 27."},
        {"KERNEL= twice", "proc taxomap data=a r=2 kernel=epa kernel=normal short" + vars, {"129-56"}, 1,
         "the value given last, NORMAL, is used."},
        {"a flag twice", "proc taxomap data=a short short" + vars, {}, 0, ""},
        {"the file's name", "proc taxomap data=a.csv noprint" + vars, {"129-57"}, 2,
         "ERROR 129-57: DATA= names a data set by its file's name, a.csv; name it without .csv: a. Line 1, column 19."},
        {"the file's name with its library", "proc taxomap data=work.a.csv noprint" + vars, {"129-57"}, 2,
         "name it without .csv: work.a."},
        {"data set options", "proc taxomap data=a(where=(x>1)) noprint" + vars, {"129-58"}, 2,
         "DATA=a is followed by data set options in parentheses, which are not taken"},
        {"no ';' before RUN", "proc taxomap data=a noprint; class c; var x y\nrun;", {"129-59"}, 2,
         "ERROR 129-59: Variable run is not in data set WORK.a; a semicolon may be missing before it: end the VAR "
         "statement with ';' before RUN. Line 2, column 1."},
        {"no ';' before a statement", "proc taxomap data=a noprint; var x y class c; run;", {"129-59"}, 2,
         "end the VAR statement with ';' before CLASS."},
        {"a variable that is not there", "proc taxomap data=a noprint; class c; var x z; run;", {"129-4"}, 2,
         "ERROR 129-4: Variable z is not in data set WORK.a."},
        {"write.csv2", "proc taxomap data=csv2 noprint" + vars, {"600-60", "129-9"}, 2,
         "line 1: the header row separates its values with semicolons, not with commas: R's write.csv2 writes files "
         "so, with decimal commas. Write the file comma-separated without row names, with R's write.csv(..., "
         "row.names = FALSE)"},
        {"write.table", "proc taxomap data=table noprint" + vars, {"600-60", "129-9"}, 2,
         "separates its values with blanks, not with commas: R's write.table writes files so by default, with row "
         "names first."},
        {"a Windows path", "libname win 'C:\\Users\\me\\data';\nproc taxomap data=win.a noprint" + vars,
         {"601-87", "600-62", "129-9"}, 2,
         "WARNING 601-87: Line 1: Library WIN is assigned to C:\\Users\\me\\data, which looks like a Windows path"},
        {"a directory that does not exist", "libname gone '" + w.dir() + "/gone';\nproc taxomap data=gone.a noprint" + vars,
         {"601-86", "600-62", "129-9"}, 2,
         "ERROR 600-62: Library GONE is assigned to " + w.dir() + "/gone, which is not an existing directory"},
        {"x and X", "proc taxomap data=case noprint; class g; var x; run;", {"600-61", "129-9"}, 2,
         "line 1, column 5: the header names x and X are one variable name, as names are compared without regard "
         "to case"},
        {"a measurement as the CLASS variable", "proc taxomap data=f short; class g; var x y; run;", {"190-960"}, 0,
         "NOTE 190-960: The CLASS variable g is numeric with values that are not whole numbers, and each of its 2 "
         "distinct values is a class of its own: is it a class variable?"},
        {"whole numbers as the CLASS variable", "proc taxomap data=i short; class g; var x y; run;", {}, 0, ""},
        {"OUT= that is DATA=", "proc taxomap data=b out=b noprint" + vars, {"600-63"}, 0,
         "NOTE 600-63: The data set WORK.b has 6 observations and 6 variables; it replaces the data set of that name "
         "that this step read as input"},
        {"TESTOUT= that is TESTDATA=", "proc taxomap data=a testdata=t testout=t noprint" + vars, {"600-63"}, 0,
         "it replaces the data set of that name that this step read as input"},
        {"OUT= that replaces another data set", "proc taxomap data=a out=kt noprint" + vars, {"600-47"}, 0,
         "NOTE 600-47: The data set WORK.kt has 6 observations and 6 variables; it replaces an earlier one."},
        {"one observation left out", "proc taxomap data=m short" + vars, {"190-174", "190-334"}, 0,
         "NOTE 190-174: Observations left out for a missing value of an analysis variable: 1."},
        {"one observation written", "proc taxomap data=a testdata=t1 testout=one noprint" + vars, {"600-46"}, 0,
         "NOTE 600-46: The data set WORK.one has 1 observation and 6 variables."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const e2e::Run r = w.run(c.program);
        // Holds the whole log to the listed numbers, so a message that is not listed fails the
        // case as surely as one that is absent.
        EXPECT_EQ(numbered_messages(r), c.messages) << r.log;
        EXPECT_EQ(r.exit_status, c.exit_status) << r.log;
        EXPECT_TRUE(r.log_contains(c.text)) << r.log;
        // None of these programs has a BY statement, so no note may carry a BY group label; the
        // counts must read correctly without one.
        EXPECT_FALSE(r.log_contains("BY group")) << "no step here has BY groups: " << r.log;
    }
}

}  // namespace
