// Bad TYPE= input through the zol command, one case per row of the table below. Every data
// set has two BY groups; the case changes the rows of the first one only, the second stays
// good. A case gives its catalogue-190 messages and return code; the second group is always
// classified, and the first group leaves what its fault allows:
//   - refused while its rows are read: no rows at all;
//   - refused later (205 and 206 from the log determinants): the OUTSTAT= rows written before;
//   - a note: everything.
// A fault in every group (both_refused) writes no row, so the step leaves no data set.
#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// The good rows of one BY group of each kind of data set (without the BY value), classes A
// and B, analysis variables x and y.
struct BaseSet {
    // The TYPE= the test data set is written with; the test passes it to the workspace and also
    // looks it up to decide whether the step asks for OUTSTAT=.
    const char* type;
    // The column list as the workspace takes it, without the BY column: the test puts "g," in
    // front of it, and every row gets its group number in the same place.
    const char* columns;
    // The rows of one BY group only, without g; the test writes them once for group 1 after the
    // case's edits and once, untouched, for group 2.
    std::vector<std::string> rows;
};

// Builds the table once, on the first call, through a lambda that initialises a function-local
// static; the keys are the names BadCase::set uses, and the test reads it with at(), so a misspelt
// set name throws rather than giving an empty set.
const std::map<std::string, BaseSet>& base_sets() {
    static const std::map<std::string, BaseSet> sets = [] {
        std::map<std::string, BaseSet> m = {
            {"cov",
             {"COV", "c$,_TYPE_$,_NAME_$,x,y",
              {"A,N,,4,4", "A,MEAN,,2,3", "A,COV,x,1,0.5", "A,COV,y,0.5,1", "B,N,,4,4", "B,MEAN,,6,2", "B,COV,x,1,-0.5",
               "B,COV,y,-0.5,2"}}},
            {"corr",
             {"CORR", "c$,_TYPE_$,_NAME_$,x,y",
              {"A,N,,4,4", "A,MEAN,,2,3", "A,STD,,1,1", "A,CORR,x,1,0.5", "A,CORR,y,0.5,1", "B,N,,4,4", "B,MEAN,,6,2",
               "B,STD,,1,1.5", "B,CORR,x,1,-0.25", "B,CORR,y,-0.25,1"}}},
            {"sscp",
             {"SSCP", "c$,_TYPE_$,_NAME_$,Intercept,x,y",
              {"A,N,,,4,4", "A,SSCP,Intercept,4,8,12", "A,SSCP,x,8,19,25.5", "A,SSCP,y,12,25.5,39", "B,N,,,4,4",
               "B,SSCP,Intercept,4,24,8", "B,SSCP,x,24,147,46.5", "B,SSCP,y,8,46.5,22"}}},
            {"pcov",
             {"COV", "c$,_TYPE_$,_NAME_$,x,y",
              {"A,N,,4,4", "A,MEAN,,2,3", "B,N,,4,4", "B,MEAN,,6,2", ",PCOV,x,1,0", ",PCOV,y,0,1.5"}}},
            {"pcorr",
             {"CORR", "c$,_TYPE_$,_NAME_$,x,y",
              {"A,N,,4,4", "A,MEAN,,2,3", "B,N,,4,4", "B,MEAN,,6,2", ",PSTD,,1,1.2", ",PCORR,x,1,0.2",
               ",PCORR,y,0.2,1"}}},
            {"linear",
             {"LINEAR", "c$,_TYPE_$,_NAME_$,x,y",
              {"A,PRIOR,,0.5,0.5", "A,LINEAR,_LINEAR_,2,3", "A,LINEAR,_CONST_,-6.5,-6.5", "B,PRIOR,,0.5,0.5",
               "B,LINEAR,_LINEAR_,6,2", "B,LINEAR,_CONST_,-20,-20"}}},
            {"quad",
             {"QUAD", "c$,_TYPE_$,_NAME_$,x,y",
              {"A,PRIOR,,0.5,0.5", "A,QUAD,x,-0.5,0", "A,QUAD,y,0,-0.5", "A,QUAD,_LINEAR_,2,3",
               "A,QUAD,_CONST_,-6.5,-6.5",
               "B,PRIOR,,0.5,0.5", "B,QUAD,x,-0.5,0", "B,QUAD,y,0,-0.25", "B,QUAD,_LINEAR_,6,1",
               "B,QUAD,_CONST_,-19,-19"}}},
            // A VAR variable named _CONST_ (the test data have one too).
            {"linear_reserved",
             {"LINEAR", "c$,_TYPE_$,_NAME_$,x,_CONST_",
              {"A,PRIOR,,0.5,0.5", "A,LINEAR,_LINEAR_,2,0", "A,LINEAR,_CONST_,-6.5,-6.5", "B,PRIOR,,0.5,0.5",
               "B,LINEAR,_LINEAR_,6,0", "B,LINEAR,_CONST_,-20,-20"}}},
            {"discal",
             {"DISCAL", "c$,_TYPE_$,_PRIOR_,_LNDET_,x,y",
              {",PLEQ,,2,,", ",STD,,,1,1.2", ",RINV,,,1,0", ",RINV,,,0,1", "A,MEAN,0.5,0,2,3", "A,STD,,,1,1",
               "A,RINV,,,1,0", "A,RINV,,,0,1", "B,MEAN,0.5,0.4,6,2", "B,STD,,,1,1.5", "B,RINV,,,1,0", "B,RINV,,,0,1"}}},
        };
        // MIXED data with and without QUAD rows.
        m["mixed_quad"] = {"MIXED", m["quad"].columns, m["quad"].rows};
        // Both MIXED entries copy the columns and rows of entries from the initializer above, so
        // they have to come after it; MixedWithQuadRows and MixedWithoutQuadRows use them unedited
        // and expect no message at all.
        m["mixed_linear"] = {"MIXED", m["linear"].columns, m["linear"].rows};
        return m;
    }();
    // The reference is to the static, so it stays valid for the rest of the run and each case
    // copies the rows it edits.
    return sets;
}

// A change of the first group's rows: the row `from` replaced by `to` (deleted when `to` is
// null), or `to` added at the end when `from` is null.
struct Edit {
    // The whole row text exactly as written in BaseSet::rows, without the group number; a match
    // must be character for character.
    const char* from;
    // Null deletes the matched row; when from is null this is the row appended after the others.
    const char* to;
};

// What the first group leaves: nothing gives neither test rows nor OUTSTAT= rows, outstat_rows
// gives OUTSTAT= rows but no test rows, everything gives both.
enum class Kept { nothing, outstat_rows, everything };

// One row of the table below, run as its own test with its own workspace.
struct BadCase {
    const char* name;
    const char* set;      // a base set
    const char* options;  // PROC options besides the data sets
    // Applied in order, each to the result of the ones before, all to group 1 only.
    std::vector<Edit> edits;
    // The numbers the log gives from catalogue 190, compared as a whole vector, so order and
    // repeats count: a fault in both groups, as in PooledOnlyPoolNo, lists its number twice.
    std::vector<int> messages;
    // Step 1's return code; in the table 108 goes with Kept::nothing and Kept::outstat_rows, and 0
    // with Kept::everything.
    int return_code;
    Kept kept;                    // what the first group leaves
    // With it the test checks only the messages, the return code and that neither output data set
    // exists.
    bool both_refused = false;    // the fault is in every group
    // The VAR list; only ReservedVariableName changes it, to name the _CONST_ column.
    const char* vars = "x y";
};

// googletest calls this to print the parameter in failure messages, so a failing case shows its
// name instead of the bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Takes the rows by value, so the shared base set is never changed; each edit acts on the first
// row that matches. Example: ClassWithoutN deletes "A,N,,4,4" from the eight cov rows, leaving
// seven for group 1.
std::vector<std::string> edited(std::vector<std::string> rows, const std::vector<Edit>& edits) {
    for (const Edit& e : edits) {
        if (e.from == nullptr) {
            rows.emplace_back(e.to);
            continue;
        }
        bool found = false;
        // The break after erase or assignment is needed: erase invalidates it, and the loop's ++it
        // must not run on it.
        for (auto it = rows.begin(); it != rows.end() && !found; ++it) {
            if (*it != e.from) continue;
            found = true;
            if (e.to == nullptr) {
                rows.erase(it);
            } else {
                *it = e.to;
            }
            break;
        }
        // A non-fatal failure: the test goes on with the rows unedited, so the expected messages
        // will usually not match either.
        EXPECT_TRUE(found) << "no row " << e.from;
    }
    return rows;
}

// Compares the double read from column g with an int; this is exact because the test writes g only
// as 1 or 2.
size_t rows_of_group(const e2e::Csv& csv, int g) {
    size_t n = 0;
    for (size_t i = 0; i < csv.rows.size(); ++i) n += csv.number(i, "g") == g ? 1 : 0;
    return n;
}

// No setup of its own: each test builds its own workspace, so cases share no files.
class BadTypeInput : public ::testing::TestWithParam<BadCase> {};

// Writes d and t, runs a single PROC step with BY g, and checks what each group left in TESTOUT=
// and, for statistics types, OUTSTAT=.
TEST_P(BadTypeInput, GivesItsMessageAndTheOtherGroupGoesOn) {
    const BadCase& c = GetParam();
    const BaseSet& base = base_sets().at(c.set);
    e2e::Workspace w;
    std::vector<std::string> rows;
    // Group 1 gets the edited rows and group 2 the base rows; the group number goes first on every
    // row to match the "g," header.
    for (int g = 1; g <= 2; ++g) {
        for (const std::string& r : g == 1 ? edited(base.rows, c.edits) : base.rows)
            rows.push_back(std::to_string(g) + "," + r);
    }
    // The fourth argument gives d its TYPE=, which the procedure reads to decide how to take the
    // rows.
    w.data("d", std::string("g,") + base.columns, rows, base.type);
    // Two test observations per group, one per class; the _CONST_ column lets ReservedVariableName
    // name it in VAR, as its LINEAR set does.
    w.data("t", "g,c$,x,y,_CONST_", {"1,A,2,3,0", "1,B,6,2,0", "2,A,2.5,3,0", "2,B,5,2,0"});
    // A substring search: COV (also the pcov set), CORR (also pcorr) and SSCP match, while LINEAR,
    // QUAD, MIXED and DISCAL do not, so only the first three ask for OUTSTAT=.
    const bool statistics = std::string("COV CORR SSCP").find(base.type) != std::string::npos;
    const std::string program = std::string("proc taxomap data=d testdata=t testout=to ") +
                                (statistics ? "outstat=st " : "") + c.options + "; class c; var " + c.vars +
                                "; by g; run;";
    // The program has one step, so its return code is step 1's.
    const e2e::Run r = w.run(program);
    EXPECT_EQ(r.messages(190), c.messages) << r.log;
    EXPECT_EQ(r.step_return_code(1), c.return_code) << r.log;
    if (c.both_refused) {  // a failed step that wrote no row leaves no data set
        EXPECT_FALSE(w.has_data_set("to")) << r.log;
        EXPECT_FALSE(w.has_data_set("st")) << r.log;
        return;
    }
    // Fatal here, since reading a data set that was not written would fail on every line after.
    ASSERT_TRUE(w.has_data_set("to")) << r.log;
    const e2e::Csv test = w.data_set("to");
    // Both test observations of group 1 when it kept everything; with outstat_rows, as with
    // nothing, group 1 has no test rows.
    EXPECT_EQ(rows_of_group(test, 1), c.kept == Kept::everything ? 2u : 0u) << r.log;
    EXPECT_EQ(rows_of_group(test, 2), 2u) << r.log;
    if (statistics) {
        const e2e::Csv st = w.data_set("st");
        // Only the presence of group 1's OUTSTAT= rows is checked, not how many there are.
        EXPECT_EQ(rows_of_group(st, 1) > 0, c.kept != Kept::nothing) << r.log;
        // The good group always writes its statistics, whatever the first group's fault.
        EXPECT_GT(rows_of_group(st, 2), 0u);
    }
}

// The options of most statistics cases; the LINEAR, QUAD, MIXED and DISCAL cases pass none, and
// NegativePooledDiagonalWithWcov passes wcov, so the step also prints.
const char* const kNoprint = "noprint";

// Each row gives name, base set, options, edits, messages, return code and what group 1 keeps,
// then, where needed, both_refused and the VAR list. Example: NBelowOne replaces A's N row by
// "A,N,,0.5,0.5", expects message 187, return code 108, no rows of group 1 in either output, and
// still two test rows for group 2.
const BadCase kCases[] = {
    // rows a class needs
    {"ClassWithoutN", "cov", kNoprint, {{"A,N,,4,4", nullptr}}, {189}, 108, Kept::nothing},
    {"ClassWithoutMean", "cov", kNoprint, {{"A,MEAN,,2,3", nullptr}}, {189}, 108, Kept::nothing},
    {"CorrClassWithoutStd", "corr", kNoprint, {{"A,STD,,1,1", nullptr}}, {189}, 108, Kept::nothing},
    {"WeightedClassWithoutSumwgt", "cov", kNoprint, {{nullptr, "B,SUMWGT,,4,4"}}, {189}, 108, Kept::nothing},
    {"SscpClassWithoutIntercept", "sscp", kNoprint, {{"A,SSCP,Intercept,4,8,12", nullptr}}, {189}, 108,
     Kept::nothing},
    // matrices with a missing element or row
    {"ClassMatrixMissingElement", "cov", kNoprint, {{"A,COV,y,0.5,1", "A,COV,y,0.5,"}}, {296}, 108, Kept::nothing},
    {"ClassMatrixMisspeltName", "cov", kNoprint, {{"A,COV,y,0.5,1", "A,COV,yy,0.5,1"}}, {296}, 108,
     Kept::nothing},
    {"ClassMatrixMisspeltType", "cov", kNoprint, {{"A,COV,x,1,0.5", "A,COVV,x,1,0.5"}}, {296}, 108,
     Kept::nothing},
    {"PooledOnlyMatrixIncomplete", "pcov", kNoprint, {{",PCOV,y,0,1.5", nullptr}}, {75}, 108, Kept::nothing},
    {"PooledOnlyCorrWithoutPstd", "pcorr", kNoprint, {{",PSTD,,1,1.2", nullptr}}, {195}, 108, Kept::nothing},
    // counts
    {"NBelowOne", "cov", kNoprint, {{"A,N,,4,4", "A,N,,0.5,0.5"}}, {187}, 108, Kept::nothing},
    {"SumwgtNotPositive", "cov", kNoprint, {{nullptr, "A,SUMWGT,,0,0"}}, {178}, 108, Kept::nothing},
    {"NWithAMissingValue", "cov", kNoprint, {{"A,N,,4,4", "A,N,,4,"}}, {}, 0, Kept::everything},
    {"NValuesThatDiffer", "cov", kNoprint, {{"A,N,,4,4", "A,N,,4,5"}}, {186}, 0, Kept::everything},
    {"OneObservationPoolNo", "cov", "noprint pool=no", {{"A,N,,4,4", "A,N,,1,1"}}, {180}, 108,
     Kept::nothing},
    {"OneObservationPoolTest", "cov", "noprint pool=test", {{"A,N,,4,4", "A,N,,1,1"}}, {181}, 0,
     Kept::everything},
    {"NoPooledDegreesOfFreedom", "cov", kNoprint, {{"A,N,,4,4", "A,N,,1,1"}, {"B,N,,4,4", "B,N,,1,1"}}, {183},
     108, Kept::nothing},
    {"OneClass", "cov", kNoprint,
     {{"B,N,,4,4", nullptr}, {"B,MEAN,,6,2", nullptr}, {"B,COV,x,1,-0.5", nullptr}, {"B,COV,y,-0.5,2", nullptr}},
     {182}, 108, Kept::nothing},
    // negative variances
    {"NegativeClassDiagonal", "cov", kNoprint, {{"A,COV,x,1,0.5", "A,COV,x,-1,0.5"}}, {190}, 108, Kept::nothing},
    {"NegativePooledDiagonal", "pcov", kNoprint, {{",PCOV,x,1,0", ",PCOV,x,-1,0"}}, {196}, 108, Kept::nothing},
    {"NegativePooledDiagonalWithWcov", "pcov", "wcov", {{",PCOV,x,1,0", ",PCOV,x,-1,0"}}, {194, 196, 194}, 108,
     Kept::nothing},
    // correlations
    {"NegativeStd", "corr", kNoprint, {{"A,STD,,1,1", "A,STD,,-1,1"}}, {191}, 108, Kept::nothing},
    {"CorrelationAboveOne", "corr", kNoprint,
     {{"A,CORR,x,1,0.5", "A,CORR,x,1,1.5"}, {"A,CORR,y,0.5,1", "A,CORR,y,1.5,1"}},
     {192}, 108, Kept::nothing},
    {"CorrelationDiagonal09999", "corr", kNoprint, {{"A,CORR,x,1,0.5", "A,CORR,x,0.9999,0.5"}}, {193}, 108,
     Kept::nothing},
    {"NegativePooledStd", "pcorr", kNoprint, {{",PSTD,,1,1.2", ",PSTD,,-1,1.2"}}, {197}, 108, Kept::nothing},
    {"PooledDiagonal0999", "pcorr", kNoprint, {{",PCORR,x,1,0.2", ",PCORR,x,0.999,0.2"}}, {198}, 108,
     Kept::nothing},
    {"PooledDiagonal09999Accepted", "pcorr", kNoprint, {{",PCORR,x,1,0.2", ",PCORR,x,0.9999,0.2"}}, {}, 0,
     Kept::everything},
    // matrices that are not positive semidefinite, and singular ones
    {"ClassNotPositiveSemidefinite", "cov", "noprint pool=no",
     {{"A,COV,x,1,0.5", "A,COV,x,1,2"}, {"A,COV,y,0.5,1", "A,COV,y,2,1"}}, {206}, 108, Kept::outstat_rows},
    {"PooledNotPositiveSemidefinite", "pcov", kNoprint,
     {{",PCOV,x,1,0", ",PCOV,x,1,2"}, {",PCOV,y,0,1.5", ",PCOV,y,2,1"}},
     {205}, 108, Kept::outstat_rows},
    {"ClassSingular", "cov", "noprint pool=no", {{"A,COV,x,1,0.5", "A,COV,x,1,1"}, {"A,COV,y,0.5,1", "A,COV,y,1,1"}},
     {145}, 0, Kept::everything},
    {"PooledSingular", "pcov", kNoprint, {{",PCOV,x,1,0", ",PCOV,x,1,1"}, {",PCOV,y,0,1.5", ",PCOV,y,1,1"}}, {144}, 0,
     Kept::everything},
    // rows that are not symmetric
    {"ClassRowsAsymmetric", "cov", kNoprint, {{"A,COV,y,0.5,1", "A,COV,y,0.6,1"}}, {147}, 0, Kept::everything},
    {"PooledRowsAsymmetric", "pcov", kNoprint, {{",PCOV,y,0,1.5", ",PCOV,y,0.1,1.5"}}, {148}, 0, Kept::everything},
    // pooled rows only
    {"PooledOnlyPoolNo", "pcov", "noprint pool=no", {}, {199, 199}, 108, Kept::nothing, true},
    {"PooledOnlyPoolTest", "pcorr", "noprint pool=test", {}, {199, 199}, 108, Kept::nothing, true},
    // LINEAR, QUAD, MIXED
    {"QuadRowInLinear", "linear", "", {{nullptr, "A,QUAD,x,1,0"}}, {201}, 108, Kept::nothing},
    {"ReservedVariableName", "linear_reserved", "", {}, {200, 200}, 108, Kept::nothing, true, "x _CONST_"},
    {"NoPrior", "linear", "", {{"A,PRIOR,,0.5,0.5", nullptr}}, {340}, 108, Kept::nothing},
    {"NoConstant", "linear", "", {{"A,LINEAR,_CONST_,-6.5,-6.5", nullptr}}, {203}, 108, Kept::nothing},
    {"MissingConstantOfAClassWithPriorZero", "linear", "",
     {{"A,PRIOR,,0.5,0.5", "A,PRIOR,,0,0"}, {"B,PRIOR,,0.5,0.5", "B,PRIOR,,1,1"},
      {"A,LINEAR,_CONST_,-6.5,-6.5", "A,LINEAR,_CONST_,.,."}},
     {}, 0, Kept::everything},
    {"NoCoefficients", "linear", "", {{"A,LINEAR,_LINEAR_,2,3", nullptr}}, {203}, 108, Kept::nothing},
    {"QuadMatrixIncomplete", "quad", "", {{"A,QUAD,y,0,-0.5", nullptr}}, {310}, 108, Kept::nothing},
    {"QuadRowsAsymmetric", "quad", "", {{"A,QUAD,y,0,-0.5", "A,QUAD,y,0.1,-0.5"}}, {167}, 0, Kept::everything},
    {"QuadRowNamesNoVariable", "quad", "", {{"A,QUAD,y,0,-0.5", "A,QUAD,z,0,-0.5"}}, {188}, 108, Kept::nothing},
    {"MixedWithQuadRows", "mixed_quad", "", {}, {}, 0, Kept::everything},
    // QUAD-typed functions without any QUAD matrix row: refused as TYPE=QUAD is, not scored
    // as linear functions
    {"MixedQuadFunctionsWithoutMatrices", "mixed_quad", "",
     {{"A,QUAD,x,-0.5,0", nullptr}, {"A,QUAD,y,0,-0.5", nullptr}, {"B,QUAD,x,-0.5,0", nullptr},
      {"B,QUAD,y,0,-0.25", nullptr}},
     {310}, 108, Kept::nothing},
    // priors that classify nothing
    {"LinearNegativePrior", "linear", "", {{"A,PRIOR,,0.5,0.5", "A,PRIOR,,-1,-1"}}, {319}, 108, Kept::nothing},
    {"QuadNegativePrior", "quad", "", {{"B,PRIOR,,0.5,0.5", "B,PRIOR,,-0.5,-0.5"}}, {319}, 108, Kept::nothing},
    {"LinearPriorsAllZero", "linear", "", {{"A,PRIOR,,0.5,0.5", "A,PRIOR,,0,0"}, {"B,PRIOR,,0.5,0.5", "B,PRIOR,,0,0"}},
     {312}, 108, Kept::nothing},
    {"MixedPriorsAllZero", "mixed_quad", "",
     {{"A,PRIOR,,0.5,0.5", "A,PRIOR,,0,0"}, {"B,PRIOR,,0.5,0.5", "B,PRIOR,,0,0"}}, {312}, 108, Kept::nothing},
    {"MixedWithoutQuadRows", "mixed_linear", "", {}, {}, 0, Kept::everything},
    // DISCAL
    {"DiscalWithoutHeader", "discal", "", {{",PLEQ,,2,,", nullptr}}, {318}, 108, Kept::nothing},
    {"DiscalBadHeader", "discal", "", {{",PLEQ,,2,,", ",POOLED,,2,,"}}, {318}, 108, Kept::nothing},
    {"DiscalClassCountMissing", "discal", "", {{",PLEQ,,2,,", ",PLEQ,,,,"}}, {}, 0, Kept::everything},
    {"DiscalClassCountHuge", "discal", "", {{",PLEQ,,2,,", ",PLEQ,,1e300,,"}}, {}, 0, Kept::everything},
    {"DiscalNegativePrior", "discal", "", {{"A,MEAN,0.5,0,2,3", "A,MEAN,-0.5,0,2,3"}}, {319}, 108, Kept::nothing},
    {"DiscalPriorsAllZero", "discal", "",
     {{"A,MEAN,0.5,0,2,3", "A,MEAN,0,0,2,3"}, {"B,MEAN,0.5,0.4,6,2", "B,MEAN,0,0.4,6,2"}}, {312}, 108,
     Kept::nothing},
    {"DiscalLogPriorOfAQuarter", "discal", "",
     {{",PLEQ,,2,,", ",PLPR,,2,,"}, {"A,MEAN,0.5,0,2,3", "A,MEAN,-2.772588722239781,0,2,3"},
      {"B,MEAN,0.5,0.4,6,2", "B,MEAN,-0.5753641449035618,0.4,6,2"}},
     {}, 0, Kept::everything},
    {"DiscalPriorAboveOne", "discal", "", {{",PLEQ,,2,,", ",PLPR,,2,,"}, {"A,MEAN,0.5,0,2,3", "A,MEAN,0.2,0,2,3"}},
     {320}, 108, Kept::nothing},
    {"DiscalClassStdZero", "discal", "", {{",PLEQ,,2,,", ",NOEQ,,2,,"}, {"A,STD,,,1,1", "A,STD,,,0,1"}}, {321}, 108,
     Kept::nothing},
    {"DiscalClassStdNegative", "discal", "", {{",PLEQ,,2,,", ",NOEQ,,2,,"}, {"A,STD,,,1,1", "A,STD,,,-1,1"}}, {191},
     108, Kept::nothing},
    {"DiscalPooledStdZero", "discal", "", {{",STD,,,1,1.2", ",STD,,,0,1.2"}}, {322}, 108, Kept::nothing},
    {"DiscalPooledStdNegative", "discal", "", {{",STD,,,1,1.2", ",STD,,,-1,1.2"}}, {197}, 108, Kept::nothing},
    {"DiscalClassRinvIncomplete", "discal", "", {{",PLEQ,,2,,", ",NOEQ,,2,,"}, {"A,RINV,,,0,1", nullptr}}, {296},
     108, Kept::nothing},
    {"DiscalPooledRinvIncomplete", "discal", "", {{",RINV,,,0,1", nullptr}}, {75}, 108, Kept::nothing},
    {"DiscalClassRinvAsymmetric", "discal", "", {{",PLEQ,,2,,", ",NOEQ,,2,,"}, {"A,RINV,,,0,1", "A,RINV,,,0.1,1"}},
     {147}, 0, Kept::everything},
    {"DiscalPooledRinvAsymmetric", "discal", "", {{",RINV,,,0,1", ",RINV,,,0.1,1"}}, {148}, 0, Kept::everything},
    {"DiscalRinvRowsBeyondPIgnored", "discal", "", {{nullptr, "A,RINV,,,5,5"}}, {}, 0, Kept::everything},
};

// The names come from BadCase::name, so each must be unique and use only letters, digits and
// underscores, as googletest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Cases, BadTypeInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
